#pragma once

#include <QString>

#include <optional>

namespace orvo {

// The kind of a media file; decides how a file is listed, previewed and
// printed. Stored by index: never reorder.
enum class MediaFileType {
    unknown,
    document, // text, office and PDF files
    all,      // a filter value only: every kind
    image,
    audio,
    video,
};

QString toName(MediaFileType type);
QString toString(MediaFileType type);

// The value bound to the SQL LIKE filter on the stored type column: "%" for
// all, else the index as decimal text.
QString sqlFilterValue(MediaFileType type);
bool isImageOrVideo(MediaFileType type);
bool isMedia(MediaFileType type);
bool isPrintable(MediaFileType type);

// The type of a file extension (without the dot, any case); nullopt for an
// extension it does not know.
std::optional<MediaFileType> mediaFileTypeFromExtension(const QString& extension);
// The type from the extension first, then from the MIME type; unknown when
// neither tells.
MediaFileType mediaFileTypeFromExtensionOrMime(const std::optional<QString>& extension,
                                               const std::optional<QString>& mimeType = std::nullopt);
// The extension of the last path segment without its dot, lower-cased; empty
// when the name has none (a leading dot alone does not start an extension).
QString mediaFileTypeExtensionFromFileName(const QString& fileName);

} // namespace orvo
