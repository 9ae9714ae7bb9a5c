/*
 * Measures and paints the parts a bubble can carry besides its text: the response line, the quote
 * frame and the shared location. Each part has a measuring method, used to reserve a rectangle,
 * and a paint method that fills the rectangle it is given. The two repeat the same fonts, paddings
 * and gaps, so a change to one must be made in the other or text gets cut or misplaced. Each paint
 * method saves the painter on entry and restores it on exit, because it replaces the clip, font
 * and pen.
 */
#include "features/conversation/widgets/message_payload_views.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/widgets/blur_box.h"
#include "ui/widgets/map_tiles.h"
#include "ui/widgets/outside_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace orvo {
namespace {

// The frame of the response line and of an own quote use it in the light theme only; the icon tile
// and the map pin use it in both themes.
constexpr QRgb kBrandBlue = 0xFF0069A6;
// Material "location_on" and "mic_none".
constexpr char16_t kLocationGlyph = 0xe0c8;
constexpr char16_t kMicrophoneGlyph = 0xe02a;

QFont payloadFont(const PayloadPaintStyle& style, double size, int weight = 400, bool italic = false) {
    QFont f = appFont(style.family, size, weight);
    f.setItalic(italic);
    return f;
}

// The glyph is sized by the rectangle's height. The painter keeps the icon font and colour
// afterwards, so callers set their own font and pen before drawing text.
void drawGlyph(QPainter& painter, const QRectF& rect, char16_t glyph, const QColor& color) {
    painter.setFont(AppIcons::font(rect.height()));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, AppIcons::text(glyph));
}

// Up to `maxLines` lines of `text` wrapped at `width`, the last one cut with an ellipsis.
QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines) {
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The width has to be set before the line's length is read, since it decides how many
        // characters the line takes.
        line.setLineWidth(width);
        // The last permitted line takes all the remaining text, not just its own share, so the
        // ellipsis appears only if the rest does not fit. With maxLines 3 this happens once two
        // lines are stored. simplified() turns line breaks in the rest into spaces, which keeps it
        // on one row.
        if (lines.size() == maxLines - 1) {
            const QFontMetricsF metrics(font);
            lines << metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

} // namespace

// Prepares the quote's small picture once, so that painting does not have to load and scale it
// each time. If there is no file or its picture is null, the thumbnail keeps its default value.
ChatQuoteMessageView ChatQuoteMessageView::make(QuotePresentation quote, bool own) {
    ChatQuoteMessageView view;
    view.own = own;
    if (quote.leading == QuotePresentation::Leading::fileThumbnail && quote.file) {
        // A quote's small tile is never in the deleted look.
        ChatMessageAttachmentFile row = ChatMessageAttachmentFile::fromMediaFile(*quote.file, false);
        row.deleted = false;
        const QImage picture = row.thumbnailImage();
        if (!picture.isNull()) {
            view.thumbnail =
                picture.scaled(int(kLeading), int(kLeading), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    // The move comes last because the file is read from `quote` above.
    view.quote = std::move(quote);
    return view;
}

// The three paddings stand before the icon, between icon and text, and after the text, in the
// order paint() steps through them. The extra pixel is slack against rounding: a text 100.2 wide
// reserves 102. When maxWidth cuts the result, paint() shortens the texts instead.
QSizeF ChatMessageResponseLineView::size(const PayloadPaintStyle& style, double maxWidth) const {
    const double points = 12 * style.textScale;
    const QFontMetricsF regular(payloadFont(style, points));
    const QFontMetricsF bold(payloadFont(style, points, 600));
    const double text = regular.horizontalAdvance(prefix) + bold.horizontalAdvance(name);
    const double height = std::max(kIcon, std::ceil(bold.height() * 1.15));
    return {std::min(maxWidth, std::ceil(text) + 1 + ChatQuoteMessageView::kBar + 3 * kPadding + kIcon),
            height + 2 * kPadding};
}

void ChatMessageResponseLineView::paint(QPainter& painter, const QRectF& rect,
                                        const PayloadPaintStyle& style) const {
    painter.save();
    const QColor frame = style.dark ? QColor(Qt::white) : QColor::fromRgba(kBrandBlue);
    QPainterPath path;
    path.addRoundedRect(rect, 5, 5);
    // The clip gives the square-cornered fill and bar below the frame's rounded corners. It
    // replaces any clip set on the painter before, which comes back with restore().
    painter.setClipPath(path);
    QColor fill = frame;
    fill.setAlphaF(0.2);
    painter.fillRect(rect, fill);
    // The bar lies on top of the fill, so its opacities add up to 1 - 0.8 × 0.4 = 0.68 of the
    // frame colour.
    QColor bar = frame;
    bar.setAlphaF(0.6);
    painter.fillRect(QRectF(rect.left(), rect.top(), ChatQuoteMessageView::kBar, rect.height()), bar);
    double x = rect.left() + ChatQuoteMessageView::kBar + kPadding;
    drawGlyph(painter, QRectF(x, rect.center().y() - kIcon / 2, kIcon, kIcon), MaterialIcon::reply,
              style.text);
    x += kIcon + kPadding;
    const double points = 12 * style.textScale;
    const QFont regular = payloadFont(style, points);
    const QFont bold = payloadFont(style, points, 600);
    const double right = rect.right() - kPadding;
    painter.setPen(style.text);
    painter.setFont(regular);
    // The prefix is given the room first and the name takes what is left, so in a narrow frame the
    // name is shortened before the prefix is.
    const QString shownPrefix =
        QFontMetricsF(regular).elidedText(prefix, Qt::ElideRight, std::max(0.0, right - x));
    painter.drawText(QRectF(x, rect.top(), right - x, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     shownPrefix);
    // Advances by the prefix as drawn, not by its full length, so the name follows directly after
    // a shortened prefix.
    x += QFontMetricsF(regular).horizontalAdvance(shownPrefix);
    painter.setFont(bold);
    const QString shownName =
        QFontMetricsF(bold).elidedText(isolatedText(name), Qt::ElideRight, std::max(0.0, right - x));
    painter.drawText(QRectF(x, rect.top(), std::max(0.0, right - x), rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, shownName);
    painter.restore();
}

// Whose message holds the quote matters only in the light theme; in the dark one both kinds get a
// white frame.
QColor ChatQuoteMessageView::frameColor(bool dark) const {
    if (dark) {
        return Qt::white;
    }
    return own ? QColor::fromRgba(kBrandBlue) : QColor::fromRgba(0xFF6E6E6E);
}

// The width follows the longer of sender and body, up to maxWidth, and the height counts a body
// line only if there is a body. Neither text wraps: each is one line that paint() shortens to the
// width it gets.
QSizeF ChatQuoteMessageView::size(const PayloadPaintStyle& style, double maxWidth) const {
    const double base = 14 * style.textScale;
    const QFontMetricsF senderMetrics(payloadFont(style, base, 600, quote.italic));
    const QFontMetricsF bodyMetrics(payloadFont(style, base, 400, quote.italic));
    double textWidth = senderMetrics.horizontalAdvance(quote.sender);
    double textHeight = senderMetrics.height();
    if (!quote.body.isEmpty()) {
        textWidth = std::max(textWidth, bodyMetrics.horizontalAdvance(quote.body));
        textHeight += bodyMetrics.height();
    }
    const bool leading = quote.leading != QuotePresentation::Leading::none;
    // A leading tile adds its own side and one more padding, the gap between tile and text that
    // paint() also steps over.
    const double chrome = kBar + 2 * kPadding + (leading ? kLeading + kPadding : 0);
    const double width = std::min(maxWidth, std::ceil(textWidth) + 1 + chrome);
    // With a tile the frame is never lower than the tile plus its paddings, even when the text is
    // shorter.
    const double height = std::max(leading ? kLeading : 0.0, textHeight) + 2 * kPadding;
    return {width, std::ceil(height)};
}

void ChatQuoteMessageView::paint(QPainter& painter, const QRectF& rect,
                                 const PayloadPaintStyle& style) const {
    painter.save();
    const QColor frame = frameColor(style.dark);
    QPainterPath path;
    path.addRoundedRect(rect, 5, 5);
    painter.setClipPath(path);
    QColor fill = frame;
    fill.setAlphaF(0.2);
    painter.fillRect(rect, fill);
    QColor bar = frame;
    bar.setAlphaF(0.6);
    painter.fillRect(QRectF(rect.left(), rect.top(), kBar, rect.height()), bar);

    double x = rect.left() + kBar + kPadding;
    const double innerTop = rect.top() + kPadding;
    const double innerHeight = rect.height() - 2 * kPadding;
    if (quote.leading != QuotePresentation::Leading::none) {
        const QRectF square(x, innerTop + (innerHeight - kLeading) / 2, kLeading, kLeading);
        if (quote.leading == QuotePresentation::Leading::fileThumbnail) {
            // The quoted file's type icon, as its own row draws it, in small.
            ChatMessageAttachmentFile row;
            // A file quote may come without its file; the icon is then painted from a
            // default-constructed row.
            if (quote.file) {
                row = ChatMessageAttachmentFile::fromMediaFile(*quote.file, false);
                row.deleted = false;
            }
            row.paintIcon(painter, square, style.family, thumbnail);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(kBrandBlue));
            painter.drawRoundedRect(square, 8, 8);
            // The inset of 8 on each side also sets the glyph's size, which is the tile's side
            // less 16. Any leading kind other than a file or a location gets the microphone.
            drawGlyph(painter, square.adjusted(8, 8, -8, -8),
                      quote.leading == QuotePresentation::Leading::locationIcon ? kLocationGlyph
                                                                                : kMicrophoneGlyph,
                      Qt::white);
        }
        x += kLeading + kPadding;
    }
    // Keeps some width for the texts when the frame is too narrow for its tile and paddings.
    const double width = std::max(10.0, rect.right() - kPadding - x);
    const double base = 14 * style.textScale;
    const QFont senderFont = payloadFont(style, base, 600, quote.italic);
    const QFont bodyFont = payloadFont(style, base, 400, quote.italic);
    const QFontMetricsF senderMetrics(senderFont);
    const QFontMetricsF bodyMetrics(bodyFont);
    const double textHeight = senderMetrics.height() + (quote.body.isEmpty() ? 0 : bodyMetrics.height());
    // Centres the text block beside the tile: with an inner height of 40 and 34 of text, the
    // sender line starts 3 below the inner top.
    double y = innerTop + (innerHeight - textHeight) / 2;
    painter.setPen(style.text);
    painter.setFont(senderFont);
    QString sender = senderMetrics.elidedText(isolatedText(quote.sender), Qt::ElideRight, width);
    sender.replace(QLatin1Char(' '), QChar(0x00A0));
    painter.drawText(QRectF(x, y, width, senderMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, sender);
    y += senderMetrics.height();
    if (!quote.body.isEmpty()) {
        painter.setFont(bodyFont);
        painter.drawText(QRectF(x, y, width, bodyMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         bodyMetrics.elidedText(quote.body, Qt::ElideRight, width));
    }
    painter.restore();
}

// Wraps the description at the width left beside the map, with the same gap of 10 and limit of
// three lines as paint(). The map sets the least height, so a missing or short description does
// not shrink the row.
double ChatMessageSharedLocationView::height(const PayloadPaintStyle& style, double width) const {
    const QStringList lines = wrappedLines(location.description.value_or(QString()), payloadFont(style, 14),
                                           width - kThumbnail - 10, 3);
    return std::max(kThumbnail, double(lines.size()) * QFontMetricsF(payloadFont(style, 14)).height());
}

void ChatMessageSharedLocationView::paint(QPainter& painter, const QRectF& rect,
                                          const PayloadPaintStyle& style) const {
    painter.save();
    const QRectF tile(rect.left(), rect.top(), kThumbnail, kThumbnail);
    // Drawn off screen first, so the recalled map can be blurred as a whole.
    QImage map(int(kThumbnail), int(kThumbnail), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it is cleared before anything is blended onto it.
    map.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the image is blurred, replaced or drawn.
        QPainter mapPainter(&map);
        MapTiles::instance().paint(mapPainter, QRectF(0, 0, kThumbnail, kThumbnail), location.lat,
                                   location.lng, kZoom, style.dark);
        // The pin's tip stands on the place.
        drawGlyph(mapPainter, QRectF(kThumbnail / 2 - 12, kThumbnail / 2 - 24, 24, 24), kLocationGlyph,
                  QColor::fromRgba(kBrandBlue));
    }
    if (blur) {
        map = gaussianBlur(map, 5);
    }
    QPainterPath clip;
    clip.addRoundedRect(tile, 5, 5);
    painter.setClipPath(clip);
    painter.drawImage(tile, map);
    if (blur) {
        // A white veil of about 15 % (38 of 255) over the blurred map. It is painted while the
        // clip is still set, so it keeps the rounded corners.
        painter.fillRect(tile, QColor(255, 255, 255, 38));
    }
    // The clip covers the map only; left on, it would hide the description to the right of it.
    painter.setClipping(false);

    const QFont font = payloadFont(style, 14);
    const QFontMetricsF metrics(font);
    const double left = tile.right() + 10;
    const double width = std::max(10.0, rect.right() - left);
    const QStringList lines = wrappedLines(location.description.value_or(QString()), font, width, 3);
    // Centres a description shorter than the map on it. A taller one starts at the top and runs
    // past the map's lower edge, which height() has allowed for.
    double y = rect.top() + std::max(0.0, (kThumbnail - double(lines.size()) * metrics.height()) / 2);
    painter.setPen(style.text);
    painter.setFont(font);
    for (const QString& line : lines) {
        painter.drawText(QRectF(left, y, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.height();
    }
    painter.restore();
}

} // namespace orvo
