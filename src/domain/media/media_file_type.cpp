#include "domain/media/media_file_type.h"

#include "domain/values/enum_names.h"

#include <QStringList>

namespace orvo {
namespace {

using T = MediaFileType;

constexpr enum_names::Table<6> kNames{"unknown", "document", "all", "image", "audio", "video"};

struct ExtensionRow {
    std::string_view extension;
    T type;
};

constexpr ExtensionRow kExtensions[] = {
    {"txt", T::document}, {"log", T::document},  {"yml", T::document},  {"yaml", T::document},
    {"ppt", T::document}, {"pptx", T::document}, {"xls", T::document},  {"xlsx", T::document},
    {"csv", T::document}, {"doc", T::document},  {"docx", T::document}, {"pdf", T::document},
    {"mp4", T::video},    {"mov", T::video},     {"avi", T::video},     {"mkv", T::video},
    {"m4a", T::audio},    {"mp3", T::audio},     {"wav", T::audio},     {"aac", T::audio},
    {"jpeg", T::image},   {"jpg", T::image},     {"png", T::image},     {"gif", T::image},
    {"ini", T::unknown},  {"svg", T::unknown},
};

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
    return enum_names::name(kNames, type);
}

QString toString(MediaFileType type) {
    return enum_names::qualified("MediaFileType", kNames, type);
}

QString sqlFilterValue(MediaFileType type) {
    return type == T::all ? QStringLiteral("%") : QString::number(static_cast<int>(type));
}

bool isImageOrVideo(MediaFileType type) {
    return type == T::image || type == T::video;
}

bool isMedia(MediaFileType type) {
    return type == T::image || type == T::video || type == T::audio;
}

bool isPrintable(MediaFileType type) {
    return type == T::document || type == T::image;
}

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
        return T::unknown;
    }
    const QStringList pieces = mimeType->split(QLatin1Char('/'));
    const QString& first = pieces.first();
    const QString& last = pieces.last();
    if (first == QLatin1String("image")) {
        return T::image;
    }
    if (first == QLatin1String("video")) {
        return T::video;
    }
    if (first == QLatin1String("audio")) {
        return T::audio;
    }
    if (first == QLatin1String("text")) {
        return T::document;
    }
    if (first == QLatin1String("application")) {
        for (const std::string_view subtype : kDocumentApplicationTypes) {
            if (equals(last, subtype)) {
                return T::document;
            }
        }
    }
    return T::unknown;
}

QString mediaFileTypeExtensionFromFileName(const QString& fileName) {
    // The last non-empty path segment, as a path library splits it.
    const QStringList segments = fileName.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty()) {
        return {};
    }
    const QString& file = segments.last();
    const qsizetype lastDot = file.lastIndexOf(QLatin1Char('.'));
    // No dot, or only a leading one (".bashrc"): no extension.
    if (lastDot <= 0) {
        return {};
    }
    return file.mid(lastDot + 1).toLower();
}

} // namespace orvo
