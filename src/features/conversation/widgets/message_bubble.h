#pragma once

#include "features/conversation/widgets/chat_message_attachment_file.h"
#include "features/conversation/widgets/message_payload_views.h"
#include "features/conversation/widgets/message_rows.h"
#include "features/conversation/widgets/message_text.h"
#include "ui/theme/app_text_theme.h"

#include <QColor>
#include <QLineF>
#include <QRectF>
#include <QString>
#include <QTextDocument>

#include <memory>
#include <optional>
#include <vector>

class QBrush;
class QPainter;
class QPainterPath;

namespace orvo {

struct AppThemeData;
struct ChatMessageVoiceLook;

// The colours and sizes a bubble is drawn with, taken from the theme in force.
struct BubbleStyle {
    bool dark = false;
    QString family;
    QColor primary;
    QColor text;
    QColor title;
    QColor hint;
    QColor error;
    QColor card;
    double textScale = 1.0;
    // The colour the caller gives received bubbles in place of the theme's (a bubble not yet
    // read keeps its grey); none in the conversation's own list.
    std::optional<QColor> incomingBubble;
    // The avatar beside a received bubble: 40 pixels in the conversation, 24 in the places that
    // repeat a message in a smaller list.
    double avatarSize = 40;
    // The options sheet on a small phone layout: the row takes the whole width (85 % otherwise)
    // and an own bubble's status line shows its star and time only.
    bool fullWidth = false;
    bool showStatus = true;

    static BubbleStyle fromTheme(const AppThemeData& theme, double textScale);
    bool operator==(const BubbleStyle&) const = default;
};

// The text-scale factor of the user's setting: small 0.85, regular 1, large 1.25.
double textScaleFactor(int conversationTextScaleIndex);

// The type size of a message text: 48 for one emoji, 32 for several emojis and nothing
// else, otherwise the base size times the factor.
double messageTextSize(const QString& text, double baseSize, double factor);

// The colour of a bubble (own, incoming read, incoming not yet read). `given` replaces the
// theme's colour of a received bubble that is read or could not be decrypted.
QColor bubbleColor(bool own, bool read, bool undecipherable, bool dark,
                   const std::optional<QColor>& given = std::nullopt);

// Fills `path` as QPainter::fillPath does, a band of 16 pixel rows at a time where the bands
// draw the same pixels (a raster device whose rows stay whole pixels apart): a fill of many
// spans would go to the raster engine's thread pool and wait for it, and waking that pool
// can cost far more than the fill.
void fillPathInBands(QPainter& painter, const QPainterPath& path, const QBrush& brush);
// A bubble's outline: radius 15, 5 at the corner that points to its sender (top right for
// the user's own messages, top left for others').
QPainterPath bubbleOutline(const QRectF& rect, bool own);

// One row of the message list laid out at a width: the day header, then an event
// box or a bubble with its sender line, text, call-me hint, acknowledge bar, priority
// pill, status line, avatar and respond button. Built and painted on the interface
// thread; coordinates are the row's own.
class MessageBubbleLayout {
public:
    // The space above and below a row's day pill.
    static constexpr double kDayGap = 24;

    enum class Hit {
        none,
        text,
        link,
        ackBar,
        status,
        bubble,
        respond,
        attachment,
        voiceControl,
        voiceBar,
        quote,
        location
    };
    struct HitResult {
        Hit kind = Hit::none;
        std::optional<TextLink> link;
    };

    // `quote` is the quoted message of a quoting row once it was looked up; without it the
    // quote frame is left out. `detail` off (the forward dialog): no voice row. `windowWidth`:
    // the window the row is shown in, which a voice row takes its width from; absent, the row's.
    static std::shared_ptr<const MessageBubbleLayout>
    build(const MessageRow& row, const std::optional<QString>& eventText, const BubbleStyle& style, int width,
          const std::optional<QuotePresentation>& quote = std::nullopt, bool detail = true,
          std::optional<int> windowWidth = std::nullopt);

    int height() const { return m_height; }
    // `voice`: what the row's voice message shows now; absent, its initial look. `fill`: the
    // bubble's colour while it blends from an earlier one; absent, bubbleColor().
    void paint(QPainter& painter, const QPointF& origin, bool highlighted,
               const ChatMessageVoiceLook* voice = nullptr, std::optional<QColor> fill = std::nullopt) const;
    HitResult hitTest(const QPointF& point) const;

    // The text as the bubble shows it, with its formats, for the selection editor.
    const QTextDocument* document() const { return m_document.get(); }
    QRectF textRect() const { return m_textRect; }
    QRectF bubbleRect() const { return m_bubbleRect; }
    // The day pill's text ("Today" while its day is today's date) and its place, as of now.
    std::optional<QString> dayHeader() const;
    QRectF dayRect() const;
    QRectF ackBarRect() const { return m_ackRect; }
    QRectF statusRect() const { return m_statusRect; }
    QRectF respondRect() const { return m_respondRect; }
    QRectF avatarRect() const { return m_avatarRect; }
    // The row of the message's file, when it carries one.
    const std::optional<ChatMessageAttachmentFile>& attachment() const { return m_attachment; }
    QRectF attachmentRect() const { return m_attachmentRect; }
    // The voice message's row, when the message is one (null otherwise).
    QRectF voiceRect() const { return m_voiceRect; }
    // The quote frame and the shared place, when the row shows them.
    const std::optional<ChatQuoteMessageView>& quote() const { return m_quote; }
    const std::optional<ChatMessageResponseLineView>& responseLine() const { return m_response; }
    QRectF responseRect() const { return m_responseRect; }
    QRectF quoteRect() const { return m_quoteRect; }
    const std::optional<ChatMessageSharedLocationView>& location() const { return m_location; }
    QRectF locationRect() const { return m_locationRect; }
    // The texts drawn in the status line, one entry per status row, then the time.
    const std::vector<QString>& statusTexts() const { return m_statusTexts; }
    // The status rows as drawn, each within the width left to it.
    std::vector<QString> shownStatusTexts() const;
    std::optional<QString> priorityText() const { return m_priorityText; }
    std::optional<QString> ackText() const { return m_ackText; }
    QColor bubbleColor() const { return m_bubbleColor; }
    QColor starColor() const { return m_starColor; }
    double textPointSize() const { return m_textSize; }

private:
    struct StatusLine {
        QString glyph; // a Material icon, or empty
        bool progress = false;
        QString text;
        QString shown; // the text as drawn: cut with an ellipsis where it would run into the time
        QColor color;
    };

    void layoutMessage(const MessageRow& row, int width, double top,
                       const std::optional<QuotePresentation>& quote, bool detail, int windowWidth);
    PayloadPaintStyle payloadStyle() const;
    void layoutEvent(const QString& text, int width, double top);
    void paintStatus(QPainter& painter) const;
    void decideDayHeader() const;

    BubbleStyle m_style;
    int m_height = 0;
    bool m_own = false;
    bool m_event = false;
    std::optional<QDate> m_day;
    int m_rowWidth = 0;
    // The day pill's text and place as decided for the date in m_dayDecidedOn.
    mutable std::optional<QDate> m_dayDecidedOn;
    mutable QString m_dayText;
    mutable QRectF m_dayRect;
    QString m_eventText;
    QRectF m_eventRect;
    QRectF m_avatarRect;
    QString m_avatarLabel;
    std::optional<QString> m_avatarAddress;
    QRectF m_bubbleRect;
    QColor m_bubbleColor;
    QString m_senderName;
    QRectF m_senderRect;
    std::unique_ptr<QTextDocument> m_document;
    QRectF m_textRect;
    std::vector<QLineF> m_strikeLines; // in the text's own coordinates
    QColor m_strikeColor;
    // The web and e-mail links' underlines, drawn 2 px thick by hand; in the text's coordinates.
    std::vector<QLineF> m_linkUnderlines;
    QColor m_linkColor;
    std::vector<TextLink> m_links;
    double m_textSize = 0;
    std::optional<QString> m_callMeHint;
    QRectF m_callMeRect;
    std::optional<QString> m_ackText;
    QString m_ackGlyph;
    QRectF m_ackRect;
    std::optional<QString> m_priorityText;
    QColor m_priorityColor;
    QRectF m_priorityRect;
    bool m_starred = false;
    QColor m_starColor;
    std::vector<StatusLine> m_statusLines;
    std::vector<QString> m_statusTexts;
    QString m_time;
    QRectF m_statusRect;
    QRectF m_respondRect;
    std::optional<ChatMessageAttachmentFile> m_attachment;
    QImage m_attachmentPicture;
    QRectF m_attachmentRect;
    QRectF m_voiceRect;
    bool m_voiceRecalled = false;
    std::optional<ChatQuoteMessageView> m_quote;
    std::optional<ChatMessageResponseLineView> m_response;
    QRectF m_responseRect;
    QRectF m_quoteRect;
    std::optional<ChatMessageSharedLocationView> m_location;
    QRectF m_locationRect;
};

} // namespace orvo
