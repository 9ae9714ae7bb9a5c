#include "features/conversation/widgets/chat_message_attachment_file.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/color_extension.h"
#include "ui/widgets/blur_box.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImageReader>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orvo {
namespace {

// Material "play_circle_filled", over a video's picture.
constexpr char16_t kPlayCircle = 0xE038;
// The application's image and video glyphs.
constexpr char16_t kGlyphImage = 0xE94A;
constexpr char16_t kGlyphVideo = 0xE94B;

// Sizes in points at the normal text size; a larger desktop text grows them by the client's
// damping (`damping`), as raw points would grow fully past the row's fixed height and tile.
QFont rowFont(const QString& family, double size, int weight = 400,
              std::optional<double> damping = kAppTextScaleDamping) {
    QFont font(family);
    setLogicalPointSize(font, size, damping);
    font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace

ChatMessageAttachmentFile ChatMessageAttachmentFile::fromMediaFile(const MediaFileEntity& file, bool blur) {
    ChatMessageAttachmentFile row;
    row.fileExt = file.fileExt;
    row.thumbnail =
        file.thumbnailHigh && !file.thumbnailHigh->isEmpty() ? file.thumbnailHigh : file.thumbnail;
    row.mediaType = file.mediaType;
    row.fileName = file.fileName;
    row.size = file.size;
    row.previewable = file.canBePreviewed();
    row.archive = file.isUnsupported();
    row.deleted = file.status == MediaFileStatus::deleted;
    row.blur = blur;
    return row;
}

std::optional<QString> ChatMessageAttachmentFile::sizeText() const {
    if (!size || deleted) {
        return std::nullopt;
    }
    return QLocale().formattedDataSize(*size);
}

std::optional<QString> ChatMessageAttachmentFile::extraKey() const {
    if (previewable || archive || deleted) {
        return std::nullopt;
    }
    return QStringLiteral("message.unsupported_file");
}

QString ChatMessageAttachmentFile::typeLabel() const {
    return fileExt.isEmpty() ? QStringLiteral("?") : fileExt.left(4).toUpper();
}

QImage ChatMessageAttachmentFile::thumbnailImage() const {
    // A deleted file keeps no picture in its row: it shows the deleted look of its kind.
    if (deleted || !thumbnail || thumbnail->isEmpty() ||
        (mediaType != MediaFileType::image && mediaType != MediaFileType::video)) {
        return {};
    }
    // A peer's text: decoded with a bound on its size, a broken picture draws the tile.
    if (thumbnail->size() > 4 * 1024 * 1024) {
        return {};
    }
    QByteArray bytes = QByteArray::fromBase64(thumbnail->toLatin1());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // This runs on the interface thread, and a few kilobytes of a compressed picture can
    // claim tens of megapixels: the header's size is read first and such a thumbnail
    // draws the tile instead.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxThumbnailSide || size.height() > kMaxThumbnailSide) {
        return {};
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    image = image.scaled(int(kThumbnail), int(kThumbnail), Qt::KeepAspectRatioByExpanding,
                         Qt::SmoothTransformation);
    const QRect centre((image.width() - int(kThumbnail)) / 2, (image.height() - int(kThumbnail)) / 2,
                       int(kThumbnail), int(kThumbnail));
    image = image.copy(centre);
    if (blursThumbnail()) {
        image = gaussianBlur(image, 5);
    }
    return image;
}

void ChatMessageAttachmentFile::paintIcon(QPainter& painter, const QRectF& tile, const QString& family,
                                          const QImage& picture) const {
    painter.save();
    // Drawn for the row's 80 px tile; a smaller tile (a quote's, a shared file's) scales it.
    const double factor = tile.width() / kThumbnail;
    const double glyphSize = 40 * factor;
    QPainterPath clip;
    clip.addRoundedRect(tile, factor < 1 ? 4 : 5, factor < 1 ? 4 : 5);
    painter.setClipPath(clip, Qt::IntersectClip);
    const bool pictureKind = mediaType == MediaFileType::image || mediaType == MediaFileType::video;
    if (!picture.isNull()) {
        painter.drawImage(tile, picture);
        if (mediaType == MediaFileType::video) {
            // A video's picture is marked as one.
            painter.setPen(Qt::white);
            painter.setFont(AppIcons::font(glyphSize));
            painter.drawText(tile, Qt::AlignCenter, AppIcons::text(kPlayCircle));
        }
    } else {
        painter.fillRect(tile, deleted ? QColor(0xFF9E9E9E) : Palette::fromExtension(fileExt));
        painter.setPen(Qt::white);
        if (mediaType == MediaFileType::audio) {
            // Sound has no picture: the audio glyph says what the file is.
            painter.setFont(AppIcons::font(glyphSize));
            painter.drawText(tile, Qt::AlignCenter, AppIcons::text(MaterialIcon::audiotrack));
        } else if (pictureKind) {
            // A picture or video without its picture (deleted, or none sent) shows its kind.
            const char16_t glyph = mediaType == MediaFileType::video ? kGlyphVideo : kGlyphImage;
            painter.setFont(AppIcons::font(glyphSize));
            painter.drawText(
                tile, Qt::AlignCenter,
                AppIcons::text(AppIcons::materialFor(glyph).value_or(MaterialIcon::insertDriveFile)));
        } else {
            // The extension belongs to the fixed tile: it keeps its size.
            painter.setFont(rowFont(family, std::max(7.5, 13 * factor), 700, std::nullopt));
            painter.drawText(tile, Qt::AlignCenter, typeLabel());
        }
    }
    if (blursThumbnail()) {
        painter.fillRect(tile, QColor(255, 255, 255, 38));
    }
    painter.restore();
}

void ChatMessageAttachmentFile::paint(QPainter& painter, const QRectF& rect, const QString& family,
                                      const QColor& text, const QColor& hint, const QImage& picture) const {
    painter.save();
    const QRectF tile(rect.left(), rect.top(), kThumbnail, kThumbnail);
    paintIcon(painter, tile, family, picture);

    const double left = tile.right() + 10;
    const double width = std::max(10.0, rect.right() - left);
    const QFont nameFont = rowFont(family, 14);
    const QFontMetricsF nameMetrics(nameFont);
    const QFont small = rowFont(family, 10);
    const QFont smallBold = rowFont(family, 10, 600);
    const double smallHeight = QFontMetricsF(small).height();
    const int smallLines = (sizeText() ? 1 : 0) + (extraKey() ? 1 : 0) + (deleted ? 1 : 0);
    // The lines start 8 px down, or higher when larger text needs the room to stay in the row.
    const double lines = nameMetrics.height() + smallLines * (smallHeight + 2);
    double y = rect.top() + std::clamp((kThumbnail - lines) / 2, 0.0, 8.0);
    painter.setPen(text);
    painter.setFont(nameFont);
    painter.drawText(QRectF(left, y, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(isolatedText(fileName), Qt::ElideRight, width));
    y += nameMetrics.height() + 2;
    if (const std::optional<QString> sized = sizeText()) {
        painter.setPen(hint);
        painter.setFont(small);
        painter.drawText(QRectF(left, y, width, smallHeight), Qt::AlignLeft | Qt::AlignVCenter, *sized);
        y += smallHeight + 2;
    }
    if (const std::optional<QString> extra = extraKey()) {
        painter.setPen(text);
        painter.setFont(smallBold);
        painter.drawText(QRectF(left, y, width, smallHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(smallBold).elidedText(uiText(*extra), Qt::ElideRight, width));
        y += smallHeight + 2;
    }
    if (deleted) {
        painter.setPen(QColor::fromRgba(kDeletedRed));
        painter.setFont(smallBold);
        painter.drawText(QRectF(left, y, width, smallHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         uiText(QStringLiteral("label.deleted_file")));
    }
    painter.restore();
}

void ChatMessageAttachmentAudio::paint(QPainter& painter, const QRectF& rect, const QString& family,
                                       const QColor& text) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(rect.left(), rect.top(), kTile, kTile);
    QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
    gradient.setColorAt(0, QColor::fromRgba(kGradientFrom));
    gradient.setColorAt(1, QColor::fromRgba(kGradientTo));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(tile, 4, 4);
    painter.setPen(Qt::white);
    painter.setFont(AppIcons::font(24));
    painter.drawText(
        tile, Qt::AlignCenter,
        AppIcons::text(AppIcons::materialFor(OrvoGlyph::audio).value_or(MaterialIcon::audiotrack)));
    const double left = tile.right() + 10;
    const double width = std::max(10.0, rect.right() - left);
    const QFont nameFont = rowFont(family, 14);
    const QFontMetricsF nameMetrics(nameFont);
    painter.setPen(text);
    painter.setFont(nameFont);
    painter.drawText(QRectF(left, tile.top() + 8, width, nameMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(isolatedText(fileName), Qt::ElideRight, width));
    painter.restore();
}

void ChatMessageAttachmentPlaceholder::paint(QPainter& painter, const QRectF& rect, const QString& family,
                                             const QColor& title) const {
    painter.save();
    const QRectF glyph(rect.left(), rect.top(), kGlyph, kGlyph);
    painter.setPen(title);
    painter.setFont(AppIcons::font(kGlyph));
    painter.drawText(
        glyph, Qt::AlignCenter,
        AppIcons::text(
            AppIcons::materialFor(OrvoGlyph::genericFile).value_or(MaterialIcon::insertDriveFile)));
    const QRectF box(glyph.right() + 8, rect.top(), std::max(10.0, rect.right() - glyph.right() - 8), kGlyph);
    const QFont font = rowFont(family, 14);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    // At most two lines: what does not fit in them ends with an ellipsis on the second.
    const QString& shown = text;
    QString first = shown;
    QString rest;
    if (metrics.horizontalAdvance(shown) > box.width()) {
        int cut = shown.size();
        while (cut > 1 && metrics.horizontalAdvance(shown.left(cut)) > box.width()) {
            --cut;
        }
        const int space = shown.lastIndexOf(QLatin1Char(' '), cut);
        if (space > 0) {
            cut = space + 1;
        }
        first = shown.left(cut);
        rest = metrics.elidedText(shown.mid(cut), Qt::ElideRight, box.width());
    }
    const double line = metrics.height();
    const double top = box.top() + (box.height() - (rest.isEmpty() ? line : 2 * line)) / 2;
    painter.drawText(QRectF(box.left(), top, box.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                     isolatedText(first));
    if (!rest.isEmpty()) {
        painter.drawText(QRectF(box.left(), top + line, box.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                         isolatedText(rest));
    }
    painter.restore();
}

} // namespace orvo
