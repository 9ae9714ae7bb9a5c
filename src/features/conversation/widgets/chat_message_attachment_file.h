#pragma once

#include "database/entities/media_file_entity.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace orvo {

// The attachment row of a bubble: the file's thumbnail or type tile, its name and size,
// and the notices (not previewable, deleted). Laid out and painted inside the bubble.
struct ChatMessageAttachmentFile {
    static constexpr double kThumbnail = 80;
    // A peer's thumbnail larger than this on a side is not decoded (ours are at most 384).
    static constexpr int kMaxThumbnailSide = 2048;
    static constexpr QRgb kDeletedRed = 0xFFED4B44;

    QString fileExt;
    std::optional<QString> thumbnail; // base64 JPEG: thumbnailHigh, else thumbnail
    MediaFileType mediaType = MediaFileType::unknown;
    QString fileName;
    std::optional<qint64> size;
    bool previewable = false;
    bool archive = false;
    bool deleted = false;
    bool blur = false;

    // The row of a message's file; `blur` is set for a recalled own message.
    static ChatMessageAttachmentFile fromMediaFile(const MediaFileEntity& file, bool blur);

    // The size line, absent when deleted or without a size.
    std::optional<QString> sizeText() const;
    // "message.unsupported_file" for a file neither previewable, nor an archive, nor deleted.
    std::optional<QString> extraKey() const;
    // The text on a plain type tile: the extension in capitals, at most 4 letters as in
    // the Files lists, or "?" without one.
    QString typeLabel() const;
    // The thumbnail is drawn blurred: only pictures and videos of recalled own messages.
    bool blursThumbnail() const {
        return blur && (mediaType == MediaFileType::image || mediaType == MediaFileType::video);
    }

    // The decoded picture (null for none), scaled to the tile.
    QImage thumbnailImage() const;
    // Paints the file's type icon into `tile`: the picture (a video's marked), the audio or
    // picture glyph, or the extension on its type's colour. The row's tile is kThumbnail
    // square; a quote's or a shared file's smaller one scales it.
    void paintIcon(QPainter& painter, const QRectF& tile, const QString& family, const QImage& picture) const;
    // Paints the row into `rect` (height kThumbnail) with the text colours given.
    void paint(QPainter& painter, const QRectF& rect, const QString& family, const QColor& text,
               const QColor& hint, const QImage& picture) const;

    bool operator==(const ChatMessageAttachmentFile&) const = default;
};

// The row of an audio file that has no player: a gradient tile with the audio glyph, then the
// name. The virtual-conversation workspace shows its patients' audio files with it.
struct ChatMessageAttachmentAudio {
    static constexpr double kTile = 52;
    static constexpr QRgb kGradientFrom = 0xFF003553;
    static constexpr QRgb kGradientTo = 0xFF0069A6;

    QString fileName;

    // Paints the row into `rect` (height kTile); the name in `text`.
    void paint(QPainter& painter, const QRectF& rect, const QString& family, const QColor& text) const;
};

// The row of an attachment that cannot be shown otherwise: the generic-file glyph and a text
// of at most two lines.
struct ChatMessageAttachmentPlaceholder {
    static constexpr double kGlyph = 40;

    QString text;

    // Paints the row into `rect` (height kGlyph); the glyph and the text in `title`.
    void paint(QPainter& painter, const QRectF& rect, const QString& family, const QColor& title) const;
};

} // namespace orvo
