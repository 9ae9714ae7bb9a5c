/*
 * Measures one chat row (day pill, event text or message bubble) into fixed rectangles, then
 * paints and hit-tests it from them. MessageBubbleLayout::build() does the measuring:
 * layoutMessage() stacks the parts downwards inside the bubble, settles the bubble's width from
 * the widest part, and only then moves the parts to row coordinates. paint() and hitTest() read
 * those stored rectangles, so a size changed in the measuring must match the numbers used in the
 * drawing. The one value decided later is the day pill's text and width, which decideDayHeader()
 * refreshes when the date has changed. Large fills go through fillPathInBands(), which cuts them
 * into short strips.
 */
#include "features/conversation/widgets/message_bubble.h"

#include "features/conversation/message_status_presentation.h"
#include "features/conversation/widgets/chat_message_voice_view.h"
#include "foundation/time/clock.h"
#include "foundation/utils/date_time_util.h"
#include "foundation/utils/string_utils.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme_data.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/avatar_picture_source.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

constexpr double kRowGap = 16;
constexpr double kSideMargin = 16;
constexpr double kAvatarGap = 8;
constexpr double kPadH = 12;
constexpr double kPadV = 10;
constexpr double kSpacing = 4;
// Wins over the room in the row: on a very narrow row the bubble stays this wide and may pass the
// row's edge. It also keeps the lower bound of the later std::clamp from exceeding the upper one.
constexpr double kMinBubble = 144;
// The priority label is 16 high and starts this far above the bubble, so its upper half stands out
// and its lower half covers the bubble's edge.
constexpr double kPriorityOverhang = 8;
constexpr double kStatusRowHeight = 18;
constexpr double kAckBarHeight = 32;
constexpr double kRespond = 32;

constexpr QRgb kBrandBlue = 0xFF0069A6;
// One grey in both themes, so a message not read yet stands out from the read ones.
constexpr QRgb kUnreadBubble = 0xFFBABABA;
constexpr QRgb kLinkLight = 0xFF017AFF;

// Measuring and painting both take their fonts from here. A part has to be painted with the size
// and weight it was measured with, or its text will not fit its rectangle.
QFont font(const BubbleStyle& style, double size, int weight = 400, bool italic = false) {
    QFont f = appFont(style.family, size, weight);
    f.setItalic(italic);
    return f;
}

// A recalled own text is struck through with a line thicker than the font's own (which
// QTextDocument cannot change): one line per laid-out line, through its text only.
constexpr double kStrikeThickness = 1.5;

// Returns the lines in the document's own coordinates, so the painter must be translated to the
// text's top left before they are drawn. The document has to have its final width first, because
// the line breaks and the x positions depend on it.
std::vector<QLineF> strikeLines(const QTextDocument& document, double strikeOutPos) {
    std::vector<QLineF> lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QPointF origin = document.documentLayout()->blockBoundingRect(block).topLeft();
        const QTextLayout* layout = block.layout();
        for (int i = 0; layout != nullptr && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const QRectF text = line.naturalTextRect().translated(origin);
            // An empty line in the text has no natural width and gets no stroke.
            if (text.width() <= 0) {
                continue;
            }
            // The baseline is the line's top plus its ascent, and strikeOutPos counts upwards from
            // it. With an ascent of 15 and a strikeOutPos of 5 the stroke runs 10 below the line's
            // top.
            const double y = origin.y() + line.y() + line.ascent() - strikeOutPos;
            lines.emplace_back(text.left(), y, text.right(), y);
        }
    }
    return lines;
}

// Links are underlined 2 px thick, which QTextDocument cannot draw: one line per laid-out line
// that the characters [start, end) cover, centred that far under the baseline.
constexpr double kLinkUnderlineThickness = 2;

// Appends to the given lines, so that several links can share one vector. A link that wraps gives
// one stroke per line: for the characters [10, 25) over lines holding [0, 18) and [18, 30) the
// strokes cover [10, 18) and [18, 25).
void addUnderlines(const QTextDocument& document, int start, int end, double underlinePos,
                   std::vector<QLineF>& lines) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QPointF origin = document.documentLayout()->blockBoundingRect(block).topLeft();
        const QTextLayout* layout = block.layout();
        for (int i = 0; layout != nullptr && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // The range is in positions of the whole document, while a line counts from the start
            // of its block. The block's position is added here and taken off again for
            // cursorToX().
            const int from = std::max(start, block.position() + line.textStart());
            const int to = std::min(end, block.position() + line.textStart() + line.textLength());
            if (from >= to) {
                continue;
            }
            // Half the thickness is added because a pen is centred on its line. With an ascent of
            // 15 and an underlinePos of 2 the centre lies at 18, and the stroke covers 17 to 19.
            const double y =
                origin.y() + line.y() + line.ascent() + underlinePos + kLinkUnderlineThickness / 2;
            lines.emplace_back(origin.x() + line.cursorToX(from - block.position()), y,
                               origin.x() + line.cursorToX(to - block.position()), y);
        }
    }
}

// Gives an empty string for a glyph without a counterpart. The status line takes an empty glyph as
// "no icon" and then reserves no room for one.
QString glyphText(char16_t orvoGlyph) {
    const std::optional<char16_t> material = AppIcons::materialFor(orvoGlyph);
    return material ? AppIcons::text(*material) : QString();
}

// The progress state has no glyph because paintStatus() draws it as an arc; it is told apart by
// StatusLine::progress, not by the empty string returned here.
QString statusGlyph(MessageStatusIcon icon) {
    switch (icon) {
    case MessageStatusIcon::error:
        return glyphText(OrvoGlyph::messageError);
    case MessageStatusIcon::delivered:
        return glyphText(OrvoGlyph::delivered);
    case MessageStatusIcon::read:
        return glyphText(OrvoGlyph::read);
    case MessageStatusIcon::recalled:
        return glyphText(OrvoGlyph::recalled);
    case MessageStatusIcon::undecipherable:
        return glyphText(OrvoGlyph::undecipherable);
    case MessageStatusIcon::none:
    case MessageStatusIcon::progress:
        break;
    }
    return {};
}

QString countOfTotal(std::pair<std::int64_t, std::int64_t> counts, const QString& key) {
    return uiText(key, {{QStringLiteral("count"), QString::number(counts.first)},
                        {QStringLiteral("total"), QString::number(counts.second)}});
}

// The glyph's size follows the rectangle's height. The painter's font and pen stay changed
// afterwards, so a caller that goes on to draw text must set both again.
void drawGlyph(QPainter& painter, const QRectF& rect, const QString& glyph, const QColor& color) {
    painter.setFont(AppIcons::font(rect.height()));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, glyph);
}

// A rounded rectangle with its own radius per corner.
QPainterPath roundedPath(const QRectF& r, double topLeft, double topRight, double bottomRight,
                         double bottomLeft) {
    // Runs clockwise from the end of the top left corner. In arcTo() angles start at three o'clock
    // and grow counter-clockwise, so each corner sweeps -90: the top right one goes from 90 (its
    // top) to 0 (its right side).
    QPainterPath path;
    path.moveTo(r.left() + topLeft, r.top());
    path.lineTo(r.right() - topRight, r.top());
    path.arcTo(QRectF(r.right() - 2 * topRight, r.top(), 2 * topRight, 2 * topRight), 90, -90);
    path.lineTo(r.right(), r.bottom() - bottomRight);
    path.arcTo(
        QRectF(r.right() - 2 * bottomRight, r.bottom() - 2 * bottomRight, 2 * bottomRight, 2 * bottomRight),
        0, -90);
    path.lineTo(r.left() + bottomLeft, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bottomLeft, 2 * bottomLeft, 2 * bottomLeft), 270, -90);
    path.lineTo(r.left(), r.top() + topLeft);
    path.arcTo(QRectF(r.left(), r.top(), 2 * topLeft, 2 * topLeft), 180, -90);
    path.closeSubpath();
    return path;
}

// The device pixel rows of one band of a banded fill.
constexpr int kFillBandPixels = 16;

// How many rows of the painter's coordinates make a band, or 0 when its rows are not whole
// device pixel rows apart on a raster device (a document, a fractional scale): there bands
// clipped at whole rows would not split a shape exactly where its pixels split.
int fillBandRows(const QPainter& painter) {
    // A transform type above TxScale means rotation, shear or perspective, where a horizontal clip
    // would no longer follow the pixel rows. The small tolerance in whole() accepts scales that
    // differ from a whole number only by floating point rounding.
    const QPaintEngine* engine = painter.paintEngine();
    const QTransform t = painter.deviceTransform();
    const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-9; };
    if (!engine || engine->type() != QPaintEngine::Raster || t.type() > QTransform::TxScale ||
        !whole(t.m22()) || !whole(t.dy()) || t.m22() == 0) {
        return 0;
    }
    // At scale 1 a band is 16 rows, at scale 2 it is 8, and at scale 3 it is 5 (15 pixels). The
    // lower limit of 1 matters above scale 16, where the division would give 0, the value that
    // means "do not split", and the caller's loop needs a step above zero.
    return std::max(1, int(kFillBandPixels / std::abs(t.m22())));
}

QPainterPath ellipsePath(const QRectF& r) {
    QPainterPath path;
    path.addEllipse(r);
    return path;
}

QPainterPath roundedRectPath(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

} // namespace

// Gives the same picture as a single fillPath(): the whole path is filled for each band, and the
// clip lets through only that band's rows. The bands touch without overlapping, which matters for
// translucent brushes, since a row painted twice would come out darker.
void fillPathInBands(QPainter& painter, const QPainterPath& path, const QBrush& brush) {
    const QRectF bounds = path.boundingRect();
    const int band = fillBandRows(painter);
    if (band == 0 || bounds.height() <= band) {
        painter.fillPath(path, brush);
        return;
    }
    // An antialiased shape a few dozen pixel rows high makes more than about a hundred spans,
    // the size from which the raster engine shares a fill out to its threads and waits for them.
    const int left = int(std::floor(bounds.left())) - 1;
    const int width = int(std::ceil(bounds.right())) + 1 - left;
    const int bottom = int(std::ceil(bounds.bottom()));
    // A shape from 10.5 to 50.2 with bands of 16 is cut into 10 to 26, 26 to 42 and 42 to 51; the
    // last band is only 9 high.
    for (int top = int(std::floor(bounds.top())); top < bottom; top += band) {
        // Saved and restored for each band because the clips intersect: without it the second band
        // would be cut with the first one and nothing more would be painted. Intersecting also
        // keeps a clip the caller has set.
        painter.save();
        painter.setClipRect(QRect(left, top, width, std::min(band, bottom - top)), Qt::IntersectClip);
        painter.fillPath(path, brush);
        painter.restore();
    }
}

QPainterPath bubbleOutline(const QRectF& rect, bool own) {
    return roundedPath(rect, own ? 15 : 5, own ? 5 : 15, 15, 15);
}

// Sets the colours, the font family and the text scale only. avatarSize, fullWidth, showStatus and
// incomingBubble keep their defaults until a caller changes them on the result.
BubbleStyle BubbleStyle::fromTheme(const AppThemeData& theme, double textScale) {
    BubbleStyle style;
    style.dark = theme.isDark();
    style.family = theme.fontFamily;
    style.primary = theme.primaryColor;
    style.text = theme.textTheme.body.color;
    style.title = theme.isDark() ? QColor(Qt::white) : QColor(0xFF1B1B1F);
    style.hint = theme.hintColor;
    style.error = theme.textTheme.inputError.color;
    style.card = theme.card;
    style.textScale = textScale;
    return style;
}

// An index other than 0 or 2, also one out of range, gives the unscaled size.
double textScaleFactor(int conversationTextScaleIndex) {
    switch (conversationTextScaleIndex) {
    case 0:
        return 0.85;
    case 2:
        return 1.25;
    default:
        return 1.0;
    }
}

// Spaces are dropped for the emoji test only, so emojis typed with spaces between them still count
// as emojis. The two emoji sizes ignore both the base size and the factor; other text is scaled,
// so a base of 16 gives 20 at 1.25 and 13.6 at 0.85.
double messageTextSize(const QString& text, double baseSize, double factor) {
    QString compact = text;
    compact.remove(QLatin1Char(' '));
    if (StringUtils::isSingleEmoji(compact)) {
        return 48;
    }
    if (StringUtils::isMultipleEmojis(compact)) {
        return 32;
    }
    return baseSize * factor;
}

// The order of the cases decides. An own bubble ignores the other arguments apart from the theme,
// and the grey for unread messages comes before the given colour, so that colour reaches only
// received messages that are read or undecipherable.
QColor bubbleColor(bool own, bool read, bool undecipherable, bool dark, const std::optional<QColor>& given) {
    if (own) {
        return dark ? QColor(kBrandBlue) : QColor(0xFFDDF0FF);
    }
    if (!read && !undecipherable) {
        return QColor(kUnreadBubble);
    }
    if (given) {
        return *given;
    }
    return dark ? QColor(0xFF26252A) : QColor(0xFFF5F5F5);
}

// The day pill, if there is one, comes first and pushes the rest down through `top`. An event row
// ignores the quote, the detail flag and the window's width. Without a window width the row's own
// width stands in for it.
std::shared_ptr<const MessageBubbleLayout>
MessageBubbleLayout::build(const MessageRow& row, const std::optional<QString>& eventText,
                           const BubbleStyle& style, int width, const std::optional<QuotePresentation>& quote,
                           bool detail, std::optional<int> windowWidth) {
    auto layout = std::make_shared<MessageBubbleLayout>();
    layout->m_style = style;
    double top = 0;
    if (row.dayHeader) {
        // Only the pill's height is fixed here: its text (and so its width) is decided against
        // today's date when it is drawn, so a row laid out yesterday does not go on saying "Today".
        layout->m_day = row.dayHeader;
        layout->m_rowWidth = width;
        const QFontMetricsF metrics(font(style, 14));
        const double h = std::max(24.0, metrics.height() + 8);
        // Width 0 is a placeholder at the row's middle. The top and the height are final, so the
        // row's height never depends on the date on which it is drawn.
        layout->m_dayRect = QRectF(width / 2.0, kDayGap, 0, h);
        top = kDayGap + h + kDayGap;
    }
    if (row.isEvent) {
        layout->m_event = true;
        layout->layoutEvent(eventText.value_or(QString()), width, top);
    } else {
        layout->layoutMessage(row, width, top, quote, detail, windowWidth.value_or(width));
    }
    return layout;
}

// Called from const methods, so it writes to fields that may change in a const layout. The text is
// worked out once per calendar date and the next call on the same date returns at once. Code that
// reads m_dayText or m_dayRect has to call this first.
void MessageBubbleLayout::decideDayHeader() const {
    const QDate today = Clock::now().date();
    if (!m_day || m_dayDecidedOn == today) {
        return;
    }
    m_dayDecidedOn = today;
    // Noon is used because it exists on each day, while a clock change can skip midnight in some
    // time zones.
    m_dayText = *m_day == today ? uiText(QStringLiteral("cta.today"))
                                : DateTimeUtil::formatDateFull(QDateTime(*m_day, QTime(12, 0)));
    // The pill has 16 on each side of its text. In a row 400 wide a text of 68 gives a pill of 100
    // that starts at 150.
    const double w = QFontMetricsF(font(m_style, 14)).horizontalAdvance(m_dayText) + 32;
    m_dayRect = QRectF((m_rowWidth - w) / 2, m_dayRect.top(), w, m_dayRect.height());
}

std::optional<QString> MessageBubbleLayout::dayHeader() const {
    if (!m_day) {
        return std::nullopt;
    }
    decideDayHeader();
    return m_dayText;
}

QRectF MessageBubbleLayout::dayRect() const {
    decideDayHeader();
    return m_dayRect;
}

// The text is measured 32 narrower than the pill may be, which leaves 16 on each side. In a row of
// 400 the pill may take 336 and the text wraps at 304; a text measuring 200 by 40 gives a pill of
// 232 by 56 that starts at 84. The height of 10000 is only a limit too large to be reached.
void MessageBubbleLayout::layoutEvent(const QString& text, int width, double top) {
    m_eventText = text;
    if (text.isEmpty()) {
        // Nothing is shown until the event's text is known.
        m_height = int(std::ceil(top + kRowGap));
        return;
    }
    const QFont f = font(m_style, 16);
    const QFontMetricsF metrics(f);
    const double maxWidth = std::max(80.0, width - 4 * kSideMargin);
    const QRectF bound =
        metrics.boundingRect(QRectF(0, 0, maxWidth - 32, 10000), Qt::TextWordWrap | Qt::AlignCenter, text);
    const double w = bound.width() + 32;
    const double h = bound.height() + 16;
    m_eventRect = QRectF((width - w) / 2, top, w, h);
    m_height = int(std::ceil(top + h + kRowGap));
}

PayloadPaintStyle MessageBubbleLayout::payloadStyle() const {
    return PayloadPaintStyle{m_style.family, m_style.dark, m_style.text, m_style.textScale};
}

// Works in two passes. First each part gets a rectangle at x 0 with its top counted from the
// bubble's top, while contentWidth keeps the widest one. Only when the bubble's width and place
// are known does place() move the rectangles into the row. A new part needs its rectangle, its
// share of contentWidth and y, and its own call of place().
void MessageBubbleLayout::layoutMessage(const MessageRow& row, int width, double top,
                                        const std::optional<QuotePresentation>& quote, bool detail,
                                        int windowWidth) {
    const ChatMessageEntity& m = row.message();
    m_own = row.isOwn;
    const bool recalled = m.status == ChatMessageStatus::recalled;
    const bool undecipherable = m.isUndecipherable();
    // The priority label, the acknowledge bar and a quote belong to the detailed bubble only
    // (the forward dialog's preview shows none of them).
    const bool ackShown =
        detail && (m.isAckRequired || m.priority == ChatMessagePriority::urgent) && (m_own || !recalled);
    // An urgent priority brings both the label and the acknowledge bar; another priority that is
    // not normal brings the label alone. A recalled received message loses both, while a recalled
    // own one keeps them.
    const bool labelled = detail && m.priority != ChatMessagePriority::normal && (m_own || !recalled);
    const bool read = m_own || m.readAt.has_value();

    const double rowWidth = m_style.fullWidth ? width : width * 0.85;
    const double avatarSpace = m_own ? 0 : m_style.avatarSize + kAvatarGap;
    const double respondSpace = row.canRespond ? kRespond + kAvatarGap : 0;
    // For a received message in a row of 400 with an avatar of 40 and a respond button: 85% is
    // 340, less 16 for the margin, 48 for the avatar and 40 for the button leaves 236 for the
    // bubble. The padding then leaves 212 for the content.
    const double maxBubble = std::max(kMinBubble, rowWidth - kSideMargin - avatarSpace - respondSpace);
    const double maxContent = maxBubble - 2 * kPadH;

    m_bubbleColor = orvo::bubbleColor(m_own, read, undecipherable, m_style.dark, m_style.incomingBubble);
    m_starred = m.isStarred;

    // Content sizes, from the top of the bubble's content.
    double contentWidth = 0;
    // Counted from the bubble's top. Each part adds its height and kSpacing, so the parts must be
    // measured in the order in which they stand.
    double y = kPadV;
    if (!m_own) {
        m_senderName = row.senderName.isEmpty() ? uiText(QStringLiteral("label.placeholder.orvo_contact"))
                                                : row.senderName;
        const QFontMetricsF metrics(font(m_style, 14, 700));
        // A priority other than normal moves the line down, also where its label is not shown;
        // the detailed bubble keeps the label's room at the line's end.
        const bool prioritised = m.priority != ChatMessagePriority::normal;
        if (prioritised) {
            y += 4;
        }
        // With 212 for the content a prioritised name gets 148. The smallest bubble still has 120
        // for its content, so the name's limit does not fall below 56.
        const double free = detail && prioritised ? 64 : 0;
        // The width comes from the full name before it is shortened, so a shortened name keeps the
        // whole room it was given.
        const double w = std::min(maxContent - free, metrics.horizontalAdvance(m_senderName));
        m_senderName = metrics.elidedText(m_senderName, Qt::ElideRight, maxContent - free);
        m_senderRect = QRectF(0, y, w, metrics.height());
        contentWidth = std::max(contentWidth, w + free);
        y += metrics.height() + kSpacing;
    }
    if (m_own && m.responseToOrvoId) {
        // A member no longer among the contacts is still named, as a contact of the service.
        m_response = ChatMessageResponseLineView{
            uiText(QStringLiteral("label.response_to")),
            row.responseName.isEmpty() ? uiText(QStringLiteral("label.placeholder.orvo_contact"))
                                       : row.responseName};
        const QSizeF size = m_response->size(payloadStyle(), maxContent);
        m_responseRect = QRectF(0, y, size.width(), size.height());
        contentWidth = std::max(contentWidth, size.width());
        y += size.height() + kSpacing;
    }

    // An own bubble's payload sits 4 pixels lower while the priority is not normal, clear of the
    // priority label: also where it draws nothing and where the label is not shown (the forward
    // dialog); all under it moves with it.
    if (m_own && m.priority != ChatMessagePriority::normal) {
        y += 4;
    }

    // The payload: a shared place (blurred once recalled), or the quoted message as stored now.
    // A recalled incoming message shows neither; a recalled own one keeps only its place.
    const PayloadView payloadView = payloadViewFor(m.payloadType, m.payload, true, m.mediaFileId);
    if (payloadView == PayloadView::location && (m_own || !recalled)) {
        // A payload from which no place can be read adds no height and leaves m_location empty, so
        // painting and hit testing pass over it.
        if (const std::optional<LocationMessagePayload> place = sharedLocation(m.payload)) {
            m_location = ChatMessageSharedLocationView{*place, recalled};
            const double w = std::min(maxContent, 260.0);
            const double h = m_location->height(payloadStyle(), w);
            m_locationRect = QRectF(0, y, w, h);
            contentWidth = std::max(contentWidth, w);
            y += h + kSpacing;
        }
    } else if (payloadView == PayloadView::quote && detail && !recalled && quote) {
        m_quote = ChatQuoteMessageView::make(*quote, m_own);
        const QSizeF size = m_quote->size(payloadStyle(), maxContent);
        m_quoteRect = QRectF(0, y, size.width(), size.height());
        contentWidth = std::max(contentWidth, size.width());
        y += size.height() + kSpacing;
    }

    // A recalled received voice message offers nothing to play, as its other payloads.
    if (const std::optional<ChatMessageVoiceInputs> voice =
            detail && (m_own || !recalled) ? voiceInputsOf(row) : std::nullopt) {
        const double w = ChatMessageVoiceGeometry::width(windowWidth, true, maxContent);
        m_voiceRect = QRectF(0, y, w, ChatMessageVoiceGeometry::kHeight);
        // Kept for paint(), which needs it when the caller passes no look for the voice row.
        m_voiceRecalled = voice->recalled;
        contentWidth = std::max(contentWidth, w);
        y += ChatMessageVoiceGeometry::kHeight + kSpacing;
    }

    // A voice message's file is played by its voice row, not shown as a file.
    const auto* withFile = std::get_if<ChatMessageWithAttachment>(&row.item);
    // A recalled incoming message offers its file no more; a recalled own one keeps it in
    // view, its picture blurred.
    if (withFile && m.messagePayloadType() != ChatMessagePayloadType::audio && (m_own || !recalled)) {
        m_attachment = ChatMessageAttachmentFile::fromMediaFile(withFile->mediaFile, m_own && recalled);
        // Taken once here and kept with the layout, so that repainting only has to draw it.
        m_attachmentPicture = m_attachment->thumbnailImage();
        // An own file row keeps further clear of the priority label than the payload does.
        if (m_own && m.priority != ChatMessagePriority::normal) {
            // Added to the 4 from above: an own file row with a priority starts 14 lower than the
            // same row without one.
            y += 10;
        }
        const double w = std::min(maxContent, 260.0);
        m_attachmentRect = QRectF(0, y, w, ChatMessageAttachmentFile::kThumbnail);
        contentWidth = std::max(contentWidth, w);
        y += ChatMessageAttachmentFile::kThumbnail + kSpacing;
    }

    // A received message that was recalled shows the notice in place of its text, so the steps
    // below that test for this case treat the notice as plain text without links.
    const QString text =
        recalled && !m_own ? uiText(QStringLiteral("label.message_recalled")) : m.text.trimmed();
    const QStringList phones = undecipherable ? QStringList() : StringUtils::extractPhoneNumbers(m.text);
    if (!text.isEmpty()) {
        const double baseSize = m_own ? 16 : 15;
        m_textSize = messageTextSize(text, baseSize, m_style.textScale);
        m_document = std::make_unique<QTextDocument>();
        // QTextDocument adds a margin of 4 by default. Without it the document's coordinates start
        // exactly at m_textRect, which the underlines, the strokes and the hit test rely on.
        m_document->setDocumentMargin(0);
        m_document->setUndoRedoEnabled(false);
        QFont base = font(m_style, m_textSize, 400, recalled);
        m_document->setDefaultFont(base);
        QTextOption option;
        option.setAlignment(m_own ? Qt::AlignRight : Qt::AlignLeft);
        // Breaks inside a word only where the word alone is wider than the line, as a long web
        // address can be, so that it does not run out of the bubble.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_document->setDefaultTextOption(option);
        QTextCursor cursor(m_document.get());
        QTextBlockFormat block;
        block.setAlignment(m_own ? Qt::AlignRight : Qt::AlignLeft);
        block.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
        cursor.setBlockFormat(block);
        QTextCharFormat plain;
        plain.setForeground(undecipherable ? m_style.error : m_style.text);
        plain.setFont(base);
        // The links count from the start of the trimmed `text`, the string that is inserted below.
        // The document must hold exactly these characters, because hitTest() and addUnderlines()
        // compare its positions with the links.
        m_links = (recalled && !m_own) ? std::vector<TextLink>() : findTextLinks(text, phones);
        int at = 0;
        // Needs the links in rising order and without overlap. For "Call 12345 now" with a link at
        // 5 of length 5 the pieces are "Call ", the link "12345" and, after the loop, " now".
        for (const TextLink& link : m_links) {
            cursor.insertText(text.mid(at, link.start - at), plain);
            QTextCharFormat format = plain;
            if (link.kind == TextLink::Kind::phone) {
                QFont phoneFont = font(m_style, m_own ? 16 : 15, 700);
                format.setFont(phoneFont);
                format.setForeground(QColor(kBrandBlue));
                format.setBackground(Qt::white);
            } else {
                // Underlined by hand, 2 px thick, once the text is laid out.
                format.setFontItalic(true);
                format.setForeground(m_style.dark ? QColor(Qt::white) : QColor(kLinkLight));
                m_linkColor = format.foreground().color();
            }
            cursor.insertText(text.mid(link.start, link.length), format);
            at = link.start + link.length;
        }
        cursor.insertText(text.mid(at), plain);
        // Laid out first at the full width to learn how wide the wrapped text really is, then
        // narrowed to that so the bubble fits closely. An ideal width of 87.3 becomes 89: rounded
        // up, plus 1 so that rounding cannot wrap a line anew.
        m_document->setTextWidth(maxContent);
        const double ideal = std::min(maxContent, std::ceil(m_document->idealWidth()) + 1);
        m_document->setTextWidth(ideal);
        const QSizeF size = m_document->size();
        m_textRect = QRectF(0, y, size.width(), size.height());
        // Measured in italics because that is how these links are drawn. The lines are gathered
        // only now, after the last setTextWidth(), since a new width moves them.
        QFont linkFont = base;
        linkFont.setItalic(true);
        for (const TextLink& link : m_links) {
            if (link.kind != TextLink::Kind::phone) {
                addUnderlines(*m_document, link.start, link.start + link.length,
                              QFontMetricsF(linkFont).underlinePos(), m_linkUnderlines);
            }
        }
        if (recalled && m_own) {
            m_strikeLines = strikeLines(*m_document, QFontMetricsF(base).strikeOutPos());
            m_strikeColor = plain.foreground().color();
        }
        contentWidth = std::max(contentWidth, size.width());
        y += size.height() + kSpacing;
    }
    if (!phones.isEmpty()) {
        m_callMeHint = uiText(QStringLiteral("cta.call_me_hint"));
        const QFontMetricsF metrics(font(m_style, 11));
        const double w = std::min(maxContent, metrics.horizontalAdvance(*m_callMeHint));
        m_callMeRect = QRectF(0, y, w, metrics.height());
        contentWidth = std::max(contentWidth, w);
        y += metrics.height() + kSpacing;
    }
    // Takes off the gap after the last part and adds the lower padding. A single text 24 high
    // gives 10 + 24 + 4 - 4 + 10 = 44; a bubble without parts is 16 high.
    double contentBottom = y - kSpacing + kPadV;
    if (ackShown) {
        const AckBar bar = ackBar(m, m_own);
        m_ackText = bar.countOfTotal ? countOfTotal(*bar.countOfTotal, bar.textKey) : uiText(bar.textKey);
        m_ackGlyph = glyphText(bar.icon == AckIcon::awaited ? OrvoGlyph::checkBoxUnchecked
                                                            : OrvoGlyph::checkBoxChecked);
        const QFontMetricsF metrics(font(m_style, 12));
        // The 12 and 6 are the box and the gap after it, the same numbers paint() uses to centre
        // the bar's content.
        contentWidth = std::max(contentWidth, metrics.horizontalAdvance(*m_ackText) + 12 + 6);
    }
    // A content of 90 would need 114 and is raised to 144. The upper limit catches the acknowledge
    // text, which is not held to maxContent.
    const double bubbleWidth = std::clamp(contentWidth + 2 * kPadH, kMinBubble, maxBubble);
    double bubbleHeight = contentBottom;
    if (ackShown) {
        // Spans the bubble from edge to edge without padding, so it is moved on its own later and
        // not by place().
        m_ackRect = QRectF(0, contentBottom, bubbleWidth, kAckBarHeight);
        bubbleHeight += kAckBarHeight;
    }

    // Status line: star, status rows (own messages, or an incoming one that could not be decrypted), time.
    const auto colourOf = [this](MessageStatusColour colour) {
        return colour == MessageStatusColour::error  ? m_style.error
               : colour == MessageStatusColour::hint ? m_style.hint
               : m_style.dark                        ? QColor(Qt::white)
                                                     : m_style.primary;
    };
    const std::vector<MessageStatusRow> statusRows = messageStatusRows(m);
    // The star takes the status's colour, also where the status itself is not shown.
    m_starColor = colourOf(statusRows.empty() ? MessageStatusColour::normal : statusRows.front().colour);
    // Without these rows the status line still shows the time and, for a starred message, the
    // star.
    if ((m_own && m_style.showStatus) || undecipherable) {
        for (const MessageStatusRow& status : statusRows) {
            StatusLine line;
            line.progress = status.icon == MessageStatusIcon::progress;
            line.glyph = statusGlyph(status.icon);
            // A received or deleted message has an empty status text: nothing to translate.
            line.text = status.isServerText || status.text.isEmpty() ? status.text : uiText(status.text);
            if (status.detail) {
                line.text += QStringLiteral(" (") + *status.detail + QStringLiteral(")");
            }
            if (status.countOfTotal) {
                line.text += QLatin1Char(' ') +
                             countOfTotal(*status.countOfTotal, QStringLiteral("label.count_of_total"));
            }
            line.color = colourOf(status.colour);
            m_statusTexts.push_back(line.text);
            m_statusLines.push_back(std::move(line));
        }
    }
    m_time = DateTimeUtil::formatTimeAmPm(messageStatusTime(m));
    // The list holds the full texts with the time as its last entry; shownStatusTexts() gives the
    // shortened ones without the time.
    m_statusTexts.push_back(m_time);
    const QFontMetricsF statusMetrics(font(m_style, 10));
    double statusWidth = statusMetrics.horizontalAdvance(m_time) + 8 + (m_starred ? 18 : 0);
    double widestLine = 0;
    for (const StatusLine& line : m_statusLines) {
        widestLine = std::max(widestLine, statusMetrics.horizontalAdvance(line.text) + 20);
    }
    // The widest row is added to the time although only the first row shares its line with it, so
    // the estimate can be a little generous.
    statusWidth += widestLine;
    // The status line may be wider than its bubble, up to maxBubble: under a bubble of 144 a
    // status that needs 180 gets a column of 180.
    const double columnWidth = std::min(maxBubble, std::max(bubbleWidth, statusWidth));
    // A long text from the server would otherwise run under the time: each row keeps to the
    // width left beside the star, its icon and (on the first row) the time.
    const double timeRoom = statusMetrics.horizontalAdvance(m_time) + 8;
    for (std::size_t i = 0; i < m_statusLines.size(); ++i) {
        StatusLine& line = m_statusLines[i];
        const bool hasIcon = line.progress || !line.glyph.isEmpty();
        // In a column of 144 with a star, an icon and a time 40 wide, the first row keeps 144 - 18
        // - 18 - 48 = 60 and the next ones 108. On a narrow column the result can be negative,
        // hence the limit of 0 below.
        const double room = columnWidth - (m_starred ? 18 : 0) - (hasIcon ? 18 : 0) - (i == 0 ? timeRoom : 0);
        line.shown = statusMetrics.elidedText(line.text, Qt::ElideRight, std::max(0.0, room));
    }
    // Counts at least one row, because the time needs its line even when no status is shown.
    const double statusHeight = kStatusRowHeight * double(std::max<std::size_t>(1, m_statusLines.size()));

    // Place the column.
    const double bubbleTop = top + (labelled ? kPriorityOverhang : 0);
    // An own column and its bubble share the right edge, a received one the left edge. In a row of
    // 400 an own column of 180 starts at 204 and its bubble of 144 at 240, both ending at 384.
    double columnLeft;
    if (m_own) {
        columnLeft = width - kSideMargin - columnWidth;
        m_bubbleRect = QRectF(width - kSideMargin - bubbleWidth, bubbleTop, bubbleWidth, bubbleHeight);
    } else {
        m_avatarRect = QRectF(kSideMargin, bubbleTop, m_style.avatarSize, m_style.avatarSize);
        // Made from the name as the row gives it, not from the placeholder that the bubble shows
        // for an empty name. A name of "?" is kept as it is.
        m_avatarLabel =
            row.senderName == QStringLiteral("?") ? row.senderName : avatarInitials(row.senderName);
        m_avatarAddress = row.avatarAddress;
        columnLeft = kSideMargin + avatarSpace;
        m_bubbleRect = QRectF(columnLeft, bubbleTop, bubbleWidth, bubbleHeight);
        if (row.canRespond) {
            // Stands beside the column and not the bubble, so a status line wider than the bubble
            // does not run under the button.
            m_respondRect = QRectF(columnLeft + columnWidth + kAvatarGap, bubbleTop, kRespond, kRespond);
        }
    }
    const QPointF contentOrigin(m_bubbleRect.left() + kPadH, m_bubbleRect.top());
    auto place = [&](QRectF& rect) {
        // A part that was not measured still has its null rectangle and must keep it, since
        // paint() and hitTest() take that to mean the part is absent.
        if (rect.isNull()) {
            return;
        }
        // Own parts line up on the right: in a bubble from 240 to 384 a part 100 wide starts at
        // 272. The rectangle's top is still relative to the bubble here, so each rectangle may be
        // placed only once.
        const double x = m_own ? m_bubbleRect.right() - kPadH - rect.width() : contentOrigin.x();
        rect.moveTopLeft(QPointF(x, contentOrigin.y() + rect.top()));
    };
    place(m_senderRect);
    place(m_responseRect);
    place(m_quoteRect);
    place(m_locationRect);
    place(m_voiceRect);
    place(m_attachmentRect);
    place(m_textRect);
    place(m_callMeRect);
    if (ackShown) {
        m_ackRect.moveTopLeft(QPointF(m_bubbleRect.left(), m_bubbleRect.top() + m_ackRect.top()));
    }
    if (labelled) {
        const PriorityLabel label = priorityLabel(m.priority);
        m_priorityText = uiText(label.key);
        m_priorityColor = QColor::fromRgba(label.background);
        const QFontMetricsF metrics(font(m_style, 10, 500));
        const double w = std::max(56.0, metrics.horizontalAdvance(*m_priorityText) + 16);
        // Sits at the end away from the sender's side. In a received bubble a label of 56 starts
        // 72 before the right edge, while the room kept free beside the name starts 76 before it,
        // so the two stay 4 apart.
        const double x = m_own ? m_bubbleRect.left() + 16 : m_bubbleRect.right() - 16 - w;
        m_priorityRect = QRectF(x, bubbleTop - kPriorityOverhang, w, 16);
    }
    m_statusRect = QRectF(columnLeft, m_bubbleRect.bottom() + 2, columnWidth, statusHeight);
    // A received row must also hold its avatar, which can reach lower than a short bubble with its
    // status line. Rounding up keeps a fraction of a pixel from spilling into the next row.
    const double bottom = std::max(m_statusRect.bottom(), m_own ? 0.0 : m_avatarRect.bottom());
    m_height = int(std::ceil(bottom + kRowGap));
}

// Draws the row with its top left at `origin`. The order matters: the highlight lies under
// everything, and the priority label comes after the bubble whose edge it covers. `fill` replaces
// the bubble's colour only. The painter gets its state back on both ways out.
void MessageBubbleLayout::paint(QPainter& painter, const QPointF& origin, bool highlighted,
                                const ChatMessageVoiceLook* voice, std::optional<QColor> fill) const {
    painter.save();
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (highlighted) {
        QColor highlight = m_style.primary;
        highlight.setAlphaF(0.25);
        QPainterPath band;
        // Far wider than a row, because the layout keeps its row's width only when it has a day
        // header. The painter's device and clip cut off the rest.
        band.addRect(QRectF(0, 0, 100000, m_height));
        fillPathInBands(painter, band, highlight);
    }
    if (m_day) {
        // Must come before m_dayRect is read, since the gradient and the pill both use the width
        // decided here.
        decideDayHeader();
        QLinearGradient gradient(m_dayRect.topLeft(), m_dayRect.topRight());
        gradient.setColorAt(0, QColor(0, 0, 0, 0x99));
        gradient.setColorAt(1, QColor(0, 0, 0, 0x66));
        fillPathInBands(painter, roundedRectPath(m_dayRect, 24), gradient);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.setPen(Qt::white);
        painter.setFont(font(m_style, 14));
        painter.drawText(m_dayRect, Qt::AlignCenter, m_dayText);
    }
    if (m_event) {
        if (!m_eventText.isEmpty()) {
            painter.setPen(QPen(m_style.primary, 1));
            painter.setBrush(Qt::NoBrush);
            // Moved in by half a pixel, so that the border of width 1 lies on whole pixels and
            // stays within the rectangle.
            painter.drawRoundedRect(m_eventRect.adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
            painter.setFont(font(m_style, 16));
            // The insets of 16 and 8 are the room that layoutEvent() added around the measured
            // text; other values could wrap the text differently from the measured way.
            painter.drawText(m_eventRect.adjusted(16, 8, -16, -8), Qt::AlignCenter | Qt::TextWordWrap,
                             m_eventText);
        }
        painter.restore();
        return;
    }
    if (!m_avatarRect.isNull()) {
        const QPainterPath avatar = ellipsePath(m_avatarRect);
        // White goes under the translucent tint so that the row's highlight or the background does
        // not show through the avatar.
        fillPathInBands(painter, avatar, QColor(Qt::white));
        QColor tint = m_style.primary;
        tint.setAlphaF(0.25);
        fillPathInBands(painter, avatar, tint);
        // Asking the source for a picture it lacks starts its load; the list repaints on its
        // pictureReady. Until then, or without one, the initials show.
        AvatarPictureSource* source = AvatarPictureSource::installed();
        const QImage picture =
            m_avatarAddress && source != nullptr ? source->picture(*m_avatarAddress) : QImage();
        if (!picture.isNull()) {
            // The round clip must end with the picture, or the bubble drawn next would be cut to
            // the avatar's circle.
            painter.save();
            painter.setClipPath(avatar);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // Scaled to cover, as the kit's avatar.
            painter.drawImage(m_avatarRect, picture, avatarCoverSquare(picture));
            painter.restore();
        } else {
            painter.setPen(m_style.primary);
            // 15 points in the conversation's 40-pixel avatar, in proportion in a smaller one.
            painter.setFont(font(m_style, m_avatarRect.height() * 15 / 40, 600));
            painter.drawText(m_avatarRect, Qt::AlignCenter, m_avatarLabel);
        }
    }
    // The bubble: radius 15, 5 at the corner that points to its sender.
    const QColor bubble = fill.value_or(m_bubbleColor);
    fillPathInBands(painter, bubbleOutline(m_bubbleRect, m_own), bubble);
    painter.setPen(Qt::NoPen);
    painter.setBrush(bubble);
    if (!m_senderRect.isNull()) {
        painter.setPen(m_style.title);
        painter.setFont(font(m_style, 14, 700));
        painter.drawText(m_senderRect, Qt::AlignLeft | Qt::AlignVCenter, isolatedText(m_senderName));
    }
    if (m_response) {
        m_response->paint(painter, m_responseRect, payloadStyle());
    }
    if (m_quote) {
        m_quote->paint(painter, m_quoteRect, payloadStyle());
    }
    if (m_location) {
        m_location->paint(painter, m_locationRect, payloadStyle());
    }
    if (!m_voiceRect.isNull()) {
        // Used when the caller has no look for this row. A look that is passed in is used whole,
        // so it has to carry its own recalled flag.
        ChatMessageVoiceLook initial;
        initial.recalled = m_voiceRecalled;
        paintChatMessageVoice(painter, m_voiceRect, voice ? *voice : initial, m_style);
    }
    if (m_attachment) {
        m_attachment->paint(painter, m_attachmentRect, m_style.family, m_style.text, m_style.hint,
                            m_attachmentPicture);
    }
    if (m_document) {
        painter.save();
        // The document, the underlines and the strokes all use coordinates that start at the
        // text's top left.
        painter.translate(m_textRect.topLeft());
        m_document->drawContents(&painter);
        if (!m_linkUnderlines.empty()) {
            QPen pen(m_linkColor, kLinkUnderlineThickness);
            // A flat cap ends the line exactly at the text. The pen's default square cap would add
            // half the thickness, 1 pixel here, at each end.
            pen.setCapStyle(Qt::FlatCap);
            painter.setPen(pen);
            painter.drawLines(m_linkUnderlines.data(), int(m_linkUnderlines.size()));
        }
        if (!m_strikeLines.empty()) {
            QPen pen(m_strikeColor, kStrikeThickness);
            pen.setCapStyle(Qt::FlatCap);
            painter.setPen(pen);
            painter.drawLines(m_strikeLines.data(), int(m_strikeLines.size()));
        }
        painter.restore();
    }
    if (m_callMeHint) {
        painter.setPen(m_style.title);
        painter.setFont(font(m_style, 11));
        painter.drawText(m_callMeRect, m_own ? Qt::AlignRight : Qt::AlignLeft, *m_callMeHint);
    }
    if (m_ackText) {
        const QColor color = m_style.text;
        painter.setPen(QPen(m_style.dark ? QColor(Qt::black) : QColor::fromRgba(0x1F000000), 1));
        painter.drawLine(m_ackRect.topLeft(), m_ackRect.topRight());
        const QFont f = font(m_style, 12);
        const double textWidth = QFontMetricsF(f).horizontalAdvance(*m_ackText);
        const double total = 12 + 6 + textWidth;
        // Box, gap and text are centred as one group: a text of 60 makes 78 in total, so the box
        // starts 39 left of the middle and the text 18 after that.
        const double left = m_ackRect.center().x() - total / 2;
        drawGlyph(painter, QRectF(left, m_ackRect.center().y() - 6, 12, 12), m_ackGlyph, color);
        painter.setPen(color);
        painter.setFont(f);
        painter.drawText(QRectF(left + 18, m_ackRect.top(), textWidth + 1, m_ackRect.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, *m_ackText);
    }
    if (m_priorityText) {
        painter.setPen(QPen(m_style.dark ? QColor(Qt::black) : m_style.card, 1));
        painter.setBrush(m_priorityColor);
        // Moved out by half a pixel, so that the border lies around the label and takes nothing
        // from its measured size.
        painter.drawRoundedRect(m_priorityRect.adjusted(-0.5, -0.5, 0.5, 0.5), 8, 8);
        painter.setPen(Qt::white);
        painter.setFont(font(m_style, 10, 500));
        painter.drawText(m_priorityRect, Qt::AlignCenter, *m_priorityText);
    }
    paintStatus(painter);
    if (!m_respondRect.isNull()) {
        fillPathInBands(painter, ellipsePath(m_respondRect), m_style.primary);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_style.primary);
        // The inset of 7 leaves the glyph 18 of the button's 32.
        drawGlyph(painter, m_respondRect.adjusted(7, 7, -7, -7), glyphText(OrvoGlyph::respond), Qt::white);
    }
    painter.restore();
}

// Draws the texts that layoutMessage() has already shortened. The star, the icons and the time
// take the widths that were subtracted there, so both places must change together.
void MessageBubbleLayout::paintStatus(QPainter& painter) const {
    const QFont f = font(m_style, 10);
    double x = m_statusRect.left();
    const double top = m_statusRect.top();
    const QColor timeColor = m_style.dark ? QColor(Qt::white) : QColor(0xFF8E8594);
    if (m_starred) {
        drawGlyph(painter, QRectF(x, top + 1, 16, 16), glyphText(OrvoGlyph::star), m_starColor);
        // The later rows also start after the star, which keeps the icons in one column although
        // the star stands in the first row only.
        x += 18;
    }
    double y = top;
    for (const StatusLine& line : m_statusLines) {
        double textLeft = x;
        if (line.progress) {
            painter.setPen(QPen(line.color, 1));
            painter.setBrush(Qt::NoBrush);
            // Qt counts arcs in sixteenths of a degree. This one starts at twelve o'clock and runs
            // 270 degrees clockwise to nine o'clock, which leaves the upper left quarter open.
            painter.drawArc(QRectF(x + 4, y + 5, 8, 8), 90 * 16, -270 * 16);
            textLeft += 18;
        } else if (!line.glyph.isEmpty()) {
            drawGlyph(painter, QRectF(x, y + 1, 16, 16), line.glyph, line.color);
            textLeft += 18;
        }
        painter.setPen(line.color);
        painter.setFont(f);
        painter.drawText(QRectF(textLeft, y, m_statusRect.right() - textLeft, kStatusRowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, line.shown);
        y += kStatusRowHeight;
    }
    painter.setPen(timeColor);
    painter.setFont(f);
    // Always on the first row, at the right end, in the room that was kept free when that row's
    // text was shortened.
    painter.drawText(QRectF(m_statusRect.left(), top, m_statusRect.width(), kStatusRowHeight),
                     Qt::AlignRight | Qt::AlignVCenter, m_time);
}

std::vector<QString> MessageBubbleLayout::shownStatusTexts() const {
    std::vector<QString> texts;
    texts.reserve(m_statusLines.size());
    for (const StatusLine& line : m_statusLines) {
        texts.push_back(line.shown);
    }
    return texts;
}

// Expects the point relative to the origin that was given to paint(). The inner parts are tested
// before the bubble that contains them. A rectangle never set is empty and contains no point, so
// absent parts need no test of their own. Event rows, the day pill and the avatar give the default
// result.
MessageBubbleLayout::HitResult MessageBubbleLayout::hitTest(const QPointF& point) const {
    if (m_event) {
        return {};
    }
    if (m_textRect.contains(point) && m_document) {
        // ExactHit gives -1 where no character lies under the point, for instance beside a short
        // last line. That matches no link, so the press counts as one on the text.
        const int position =
            m_document->documentLayout()->hitTest(point - m_textRect.topLeft(), Qt::ExactHit);
        for (const TextLink& link : m_links) {
            // The end is exclusive: a link at 5 of length 5 takes the positions 5 to 9.
            if (position >= link.start && position < link.start + link.length) {
                return {Hit::link, link};
            }
        }
        return {Hit::text, std::nullopt};
    }
    // A press in the voice row that meets neither its control nor its bar falls through the tests
    // below and ends as a press on the bubble.
    if (!m_voiceRect.isNull() && m_voiceRect.contains(point)) {
        const ChatMessageVoiceGeometry voice = ChatMessageVoiceGeometry::of(m_voiceRect, true);
        if (voice.leading.contains(point)) {
            return {Hit::voiceControl, std::nullopt};
        }
        // The bar takes presses a little above and below its 8 points.
        if (voice.bar.adjusted(0, -6, 0, 6).contains(point)) {
            return {Hit::voiceBar, std::nullopt};
        }
    }
    if (m_attachment && m_attachmentRect.contains(point)) {
        return {Hit::attachment, std::nullopt};
    }
    if (m_quote && m_quoteRect.contains(point)) {
        return {Hit::quote, std::nullopt};
    }
    if (m_location && m_locationRect.contains(point)) {
        return {Hit::location, std::nullopt};
    }
    if (m_ackRect.contains(point)) {
        return {Hit::ackBar, std::nullopt};
    }
    if (m_statusRect.contains(point)) {
        return {Hit::status, std::nullopt};
    }
    if (m_respondRect.contains(point)) {
        return {Hit::respond, std::nullopt};
    }
    if (m_bubbleRect.contains(point)) {
        return {Hit::bubble, std::nullopt};
    }
    return {};
}

} // namespace orvo
