/*
 * Classifies media files by extension or MIME type and answers how each kind is filtered, grouped
 * and printed. The usual path runs from a file name through mediaFileTypeExtensionFromFileName to
 * mediaFileTypeFromExtensionOrMime, which searches the extension table first and turns to the MIME
 * type when that gives no row. The extractor returns lower case without a dot, the form the table
 * is written in.
 */
#include "domain/media/media_file_type.h"

#include "domain/values/enum_names.h"

#include <QStringList>

namespace orvo {
namespace {

// Enum order, not alphabetical: all sits at 2, between document and image.
constexpr enum_names::Table<6> kMediaFileTypeNames{"unknown", "document", "all", "image", "audio", "video"};

struct ExtensionRow {
    std::string_view extension;
    MediaFileType type;
};

// Extensions are lower case, as the search lower-cases its input before comparing. A row with type
// unknown differs from a missing row: "ini" ends the decision as unknown, while an unlisted
// extension lets the MIME type decide.
constexpr ExtensionRow kExtensions[] = {
    {"txt", MediaFileType::document},  {"log", MediaFileType::document},  {"yml", MediaFileType::document},
    {"yaml", MediaFileType::document}, {"ppt", MediaFileType::document},  {"pptx", MediaFileType::document},
    {"xls", MediaFileType::document},  {"xlsx", MediaFileType::document}, {"csv", MediaFileType::document},
    {"doc", MediaFileType::document},  {"docx", MediaFileType::document}, {"pdf", MediaFileType::document},
    {"mp4", MediaFileType::video},     {"mov", MediaFileType::video},     {"avi", MediaFileType::video},
    {"mkv", MediaFileType::video},     {"m4a", MediaFileType::audio},     {"mp3", MediaFileType::audio},
    {"wav", MediaFileType::audio},     {"aac", MediaFileType::audio},     {"jpeg", MediaFileType::image},
    {"jpg", MediaFileType::image},     {"png", MediaFileType::image},     {"gif", MediaFileType::image},
    {"ini", MediaFileType::unknown},   {"svg", MediaFileType::unknown},
};

// Subtypes of "application/" that count as documents, compared whole with the text after the
// slash.
constexpr std::string_view kDocumentApplicationTypes[] = {
    "pdf",
    "vnd.ms-excel",
    "vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "msword",
    "vnd.openxmlformats-officedocument.wordprocessingml.document",
    "vnd.ms-powerpoint",
    "vnd.openxmlformats-officedocument.presentationml.presentation",
};

bool equals(const QString& text, std::string_view literal) {
    return text == QLatin1String(literal.data(), static_cast<qsizetype>(literal.size()));
}

} // namespace

QString toName(MediaFileType type) {
    return enum_names::name(kMediaFileTypeNames, type);
}

QString toString(MediaFileType type) {
    return enum_names::qualified("MediaFileType", kMediaFileTypeNames, type);
}

// For example, image gives "3" and unknown gives "0", so unknown selects just the files stored as
// such, whereas all matches any stored number.
QString sqlFilterValue(MediaFileType type) {
    return type == MediaFileType::all ? QStringLiteral("%") : QString::number(static_cast<int>(type));
}

bool isImageOrVideo(MediaFileType type) {
    return type == MediaFileType::image || type == MediaFileType::video;
}

bool isMedia(MediaFileType type) {
    return type == MediaFileType::image || type == MediaFileType::video || type == MediaFileType::audio;
}

bool isPrintable(MediaFileType type) {
    return type == MediaFileType::document || type == MediaFileType::image;
}

// "PDF" finds the "pdf" row, but ".pdf" finds nothing because the dot is compared too.
std::optional<MediaFileType> mediaFileTypeFromExtension(const QString& extension) {
    const QString lower = extension.toLower();
    for (const ExtensionRow& row : kExtensions) {
        if (equals(lower, row.extension)) {
            return row.type;
        }
    }
    return std::nullopt;
}

MediaFileType mediaFileTypeFromExtensionOrMime(const std::optional<QString>& extension,
                                               const std::optional<QString>& mimeType) {
    if (extension && !extension->isEmpty()) {
        // A known extension decides even against the MIME type ("svg" stays unknown).
        if (const auto type = mediaFileTypeFromExtension(*extension)) {
            return *type;
        }
    }
    if (!mimeType || mimeType->isEmpty()) {
        return MediaFileType::unknown;
    }
    // Splitting a non-empty text yields at least one piece, so first() and last() are valid here.
    // "application/pdf" gives "application" and "pdf"; a text without a slash gives the same piece
    // for both.
    const QStringList pieces = mimeType->split(QLatin1Char('/'));
    const QString& first = pieces.first();
    const QString& last = pieces.last();
    if (first == QLatin1String("image")) {
        return MediaFileType::image;
    }
    if (first == QLatin1String("video")) {
        return MediaFileType::video;
    }
    if (first == QLatin1String("audio")) {
        return MediaFileType::audio;
    }
    if (first == QLatin1String("text")) {
        return MediaFileType::document;
    }
    if (first == QLatin1String("application")) {
        for (const std::string_view subtype : kDocumentApplicationTypes) {
            if (equals(last, subtype)) {
                return MediaFileType::document;
            }
        }
    }
    return MediaFileType::unknown;
}

QString mediaFileTypeExtensionFromFileName(const QString& fileName) {
    // The last non-empty path segment, as a path library splits it.
    const QStringList segments = fileName.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // An empty name or one made of slashes alone has no segment, and last() must not be called on
    // an empty list.
    if (segments.isEmpty()) {
        return {};
    }
    const QString& file = segments.last();
    const qsizetype lastDot = file.lastIndexOf(QLatin1Char('.'));
    // No dot, or only a leading one (".bashrc"): no extension.
    if (lastDot <= 0) {
        return {};
    }
    // "docs/Report.PDF" gives "pdf", "archive.tar.gz" gives "gz", and "notes." gives an empty text
    // because nothing follows the dot.
    return file.mid(lastDot + 1).toLower();
}

} // namespace orvo
