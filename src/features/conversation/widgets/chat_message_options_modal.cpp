/*
 * Shows the sheet for one chat message: the message itself, its id, the log of its delivery
 * statuses and, when enabled, a grid of options. The static show() pushes the modal as a route,
 * hands it a closer that removes that route, and waits for the route's result. The constructor
 * builds all widgets from the inputs; fitMessage() then measures the message for the available
 * width, and placeHeader() turns each scroll offset into a header height. A tapped option runs
 * choose(), which asks first for a recall, then closes the sheet and passes the option to the
 * caller's callback. Colours are taken again when the theme changes.
 */
#include "features/conversation/widgets/chat_message_options_modal.h"

#include "features/conversation/widgets/message_bubble_view.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/utils/date_time_util.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/kit_buttons.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// The user's avatar beside an own message, the sender's beside a received one.
constexpr int kOwnAvatarSize = 24;
constexpr double kSenderAvatarSize = 32;
// The header's bar (the close button) once the message has scrolled away.
constexpr int kHeaderToolbarHeight = 56;

// Without a Translations instance the key itself is shown, so the sheet can be built before
// translations exist.
QString chatMessageOptionsModalTranslated(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

// Falls back to the Material error icon when the glyph has no Material counterpart, so a missing
// mapping shows up as a wrong icon and not as an empty space.
char16_t material(char16_t glyph) {
    return AppIcons::materialFor(glyph).value_or(MaterialIcon::error);
}

// The height of exactly 1 px matters to the header: headerBelowMessage() counts two of these lines
// as 2 px.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setFixedHeight(1);
    // The divider of the theme in force, laid over what is beneath it, again at every switch.
    followThemedBackground(line, [](const AppThemeData& theme) { return theme.divider; });
    return line;
}

// Plain text format keeps ids and status texts from being read as markup when they hold angle
// brackets.
QLabel* plainLabel(QWidget* parent, const QString& name, int pixels) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    // Grows with the desktop's text as the rest of the sheet does.
    setLogicalPixelSize(font, pixels);
    label->setFont(font);
    return label;
}

// The pinned header: opaque in the page's card colour, so the log rows it covers stay hidden.
class OptionsHeader : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), currentTheme().card);
    }
};

} // namespace

// The height depends on the width because the text may wrap, so the policy must announce
// heightForWidth; without the flag the layout would not ask for it.
ChatMessageOptionLabel::ChatMessageOptionLabel(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Must run before the label is measured for real, as the line height and font used by the size
// methods come from here. The new metrics change the size hints, hence updateGeometry() besides
// the repaint.
void ChatMessageOptionLabel::setTextStyle(const TextStyle& style) {
    m_style = style;
    m_lineHeight = style.lineHeightPx() * accessibilityTextScale(systemTextScale(), kAppTextScaleDamping);
    setFont(style.font());
    // Two lines at most; the lines stand from the top of whatever height the grid gives.
    setMaximumHeight(static_cast<int>(std::ceil(lineHeight() * 2)));
    updateGeometry();
    update();
}

// Breaks the text into at most two lines for a width, and is shared by measuring and painting so
// that both agree. Empty text or a width of zero or less gives no lines.
QStringList ChatMessageOptionLabel::linesFor(int width) const {
    QStringList lines;
    if (m_text.isEmpty() || width <= 0) {
        return lines;
    }
    const QFont font = m_style.font();
    QTextLayout layout(m_text, font);
    layout.beginLayout();
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The width has to be set before textLength() is read, since it decides where the line
        // breaks.
        line.setLineWidth(width);
        const bool more = line.textStart() + line.textLength() < m_text.size();
        // The second line takes all the text that remains and elides it. If the first line ends
        // after 12 of 40 characters, the text from position 12 is cut to the width with an
        // ellipsis; if the second line reaches the end, it is kept whole.
        if (i == 1 && more) {
            lines << QFontMetrics(font).elidedText(m_text.mid(line.textStart()).simplified(), Qt::ElideRight,
                                                   width);
        } else {
            lines << m_text.mid(line.textStart(), line.textLength()).trimmed();
        }
    }
    layout.endLayout();
    return lines;
}

// Counts at least one line, so an empty label still keeps a line's height. The sum is rounded up:
// two lines of 14.4 px give 28.8, returned as 29, and the last line is not clipped.
int ChatMessageOptionLabel::heightForWidth(int width) const {
    const auto count = std::max<qsizetype>(1, linesFor(width).size());
    return static_cast<int>(std::ceil(lineHeight() * static_cast<double>(count)));
}

// The preferred width is the whole text on one line. The height follows the width the label
// already has, or that preferred width before it has one, and never asks for a width below 1.
QSize ChatMessageOptionLabel::sizeHint() const {
    const int width = QFontMetrics(m_style.font()).horizontalAdvance(m_text);
    return {width, heightForWidth(std::max(1, this->width() > 0 ? this->width() : width))};
}

// A minimum width of zero lets the equal grid columns grow narrower than a long label, which then
// wraps or is elided.
QSize ChatMessageOptionLabel::minimumSizeHint() const {
    return {0, static_cast<int>(std::ceil(lineHeight()))};
}

void ChatMessageOptionLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(m_style.font());
    painter.setPen(m_style.color);
    const QFontMetricsF metrics(m_style.font());
    const double step = lineHeight();
    double top = 0;
    for (const QString& line : linesFor(width())) {
        // The glyphs sit in the middle of their line box, as a taller line spreads its
        // extra height above and below.
        const double baseline = top + (step - metrics.height()) / 2 + metrics.ascent();
        const double x = (width() - metrics.horizontalAdvance(line)) / 2;
        painter.drawText(QPointF(x, baseline), line);
        top += step;
    }
}

// The icon and the label must exist before restyle(), which writes to both. Later theme changes
// run the same method.
ChatMessageOptionButton::ChatMessageOptionButton(ChatMessageOption option, const QString& label, bool compact,
                                                 std::function<void()> action, QWidget* parent)
    : QWidget(parent)
    , m_option(option)
    , m_compact(compact)
    , m_action(std::move(action)) {
    setObjectName(QStringLiteral("option_") + toName(option));
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 4, 2, 4);
    column->setSpacing(2);
    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setFixedSize(compact ? 36 : 44, compact ? 36 : 44);
    m_label = new ChatMessageOptionLabel(label, this);
    m_label->setObjectName(QStringLiteral("optionLabel"));
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    column->addWidget(m_label);
    restyle();
    connect(&AppTheme::instance(), &AppTheme::changed, this, &ChatMessageOptionButton::restyle);
}

QString ChatMessageOptionButton::label() const {
    return m_label->text();
}

QColor ChatMessageOptionButton::colour() const {
    return isDestructiveOption(m_option) ? QColor(Qt::red) : currentTheme().primaryColor;
}

// The smaller text and glyph of the compact form are chosen here, not in the constructor, because
// the theme's text style is fetched afresh each time. A new style can change the label's height,
// so the icon is fitted again at the end.
void ChatMessageOptionButton::restyle() {
    const QColor colour = this->colour();
    m_icon->setPixmap(
        AppIcons::pixmap(material(optionGlyph(m_option)), m_compact ? 28 : 32, colour, devicePixelRatioF()));
    TextStyle style = currentTheme().textTheme.body;
    style.size = m_compact ? 10 : 15;
    style.height = 1.2;
    style.color = colour;
    m_label->setTextStyle(style);
    fitIcon();
}

void ChatMessageOptionButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitIcon();
}

// Gives the label the height it needs first and lets the icon's box shrink for it, but never below
// the glyph. In a compact button 72 px high with a 29 px label, 72 - 8 - 2 - 29 leaves 33, between
// 28 and 36, so the box becomes 33. In a 96 px button with a 36 px label, the 50 left over is held
// to 44.
void ChatMessageOptionButton::fitIcon() {
    const int box = m_compact ? 36 : 44;
    const int glyph = m_compact ? 28 : 32;
    const QMargins margins = layout()->contentsMargins();
    const int label = m_label->heightForWidth(width() - margins.left() - margins.right());
    const int room = height() - margins.top() - margins.bottom() - layout()->spacing() - label;
    const int side = std::clamp(room, glyph, box);
    // Setting the height makes the layout run again, so an unchanged value is skipped.
    if (m_icon->height() != side) {
        m_icon->setFixedHeight(side);
    }
}

// A release outside the button cancels the tap. After the action no member is touched, because the
// action may close the sheet this button belongs to.
void ChatMessageOptionButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_action) {
        m_action();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// The name is kept for an own message alone; for a received one it is dropped even when the caller
// gives it. The parameters are moved into the members, so the body must read m_row and not row.
ChatMessageStatusLogItem::ChatMessageStatusLogItem(ChatMessageStatusLogEntity row,
                                                   std::optional<QString> name, bool isSent,
                                                   StatusLogNameLookup lookup, QWidget* parent)
    : QWidget(parent)
    , m_row(std::move(row))
    , m_name(isSent ? std::move(name) : std::nullopt)
    , m_isSent(isSent)
    , m_lookup(std::move(lookup)) {
    setObjectName(QStringLiteral("statusLogItem"));
    auto* rowLayout = new QHBoxLayout(this);
    rowLayout->setContentsMargins(16, 8, 16, 8);
    rowLayout->setSpacing(8);
    m_icon = new QLabel(this);
    m_icon->setFixedWidth(24);
    m_icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    rowLayout->addWidget(m_icon);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    m_text = plainLabel(this, QStringLiteral("statusLogText"), 16);
    m_text->setWordWrap(true);
    // Room for the two lines that fitText() produces, with 2 px to spare.
    m_text->setMaximumHeight(m_text->fontMetrics().lineSpacing() * 2 + 2);
    m_time = plainLabel(this, QStringLiteral("statusLogTime"), 14);
    m_time->setText(DateTimeUtil::formatFullDateTimeWithComma(m_row.timestampLocal()));
    texts->addWidget(m_text);
    texts->addWidget(m_time);
    rowLayout->addLayout(texts, 1);
    render();
    connect(&AppTheme::instance(), &AppTheme::changed, this, &ChatMessageStatusLogItem::render);
}

ChatMessageStatusLogItem::~ChatMessageStatusLogItem() {}

// Returns the full status text, which the label on screen may show cut.
QString ChatMessageStatusLogItem::text() const {
    return m_fullText;
}

QString ChatMessageStatusLogItem::time() const {
    return m_time->text();
}

// Runs at construction, at a theme change and when a looked-up name arrives, so both the colour
// and the wording are worked out anew from the row.
void ChatMessageStatusLogItem::render() {
    const AppThemeData& theme = currentTheme();
    const QColor colour = statusLogIsPrimary(m_row.messageStatus) ? theme.primaryColor : theme.hintColor;
    m_icon->setPixmap(
        AppIcons::pixmap(material(statusLogGlyph(m_row.messageStatus)), 18, colour, devicePixelRatioF()));
    m_fullText = statusLogText(m_row, m_name);
    fitText();
}

void ChatMessageStatusLogItem::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitText();
}

// Cuts the status text to two lines by hand, as a word-wrapping QLabel does not elide. It starts
// from m_fullText each time, so a wider row gets back the words that a narrower one had lost.
void ChatMessageStatusLogItem::fitText() {
    const int width = m_text->contentsRect().width();
    // A recipient's status text comes from its device and may run long or hold breaks.
    const QString text = m_fullText.simplified();
    // Before the first layout there is no width to cut to; the whole text is set, and
    // resizeEvent() fits it later.
    if (width <= 0) {
        m_text->setText(text);
        return;
    }
    QTextLayout layout(text, m_text->font());
    QTextOption option;
    // Allows a break inside a word, so one long word without spaces still fills the first line
    // instead of running past it.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (!first.isValid()) {
        layout.endLayout();
        m_text->setText(text);
        return;
    }
    first.setLineWidth(width);
    // The index of the first character after the first line. With 30 characters of which 18 fit,
    // it is 18, and the remaining 12 go to the second line; at 30 or more, the text fits on one
    // line and is set whole.
    const int rest = first.textStart() + first.textLength();
    layout.endLayout();
    if (rest >= text.size()) {
        m_text->setText(text);
        return;
    }
    // The first line as it wraps, then the rest on one line, cut to the width.
    m_text->setText(text.left(rest).trimmed() + QLatin1Char('\n') +
                    m_text->fontMetrics().elidedText(text.mid(rest), Qt::ElideRight, width));
}

// The name is looked up when the row is first shown, not when it is built. m_asked is set before
// the lookup starts, so showing the row again does not ask twice, even if no name was found.
void ChatMessageStatusLogItem::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_asked || !m_lookup || !statusLogNeedsLookup(m_row, m_isSent, m_name)) {
        return;
    }
    m_asked = true;
    // The lambda captures nothing and takes all it needs as parameters: those are kept in the
    // coroutine's frame, while captures would vanish with the temporary lambda at the first
    // suspension. The row may be destroyed during the wait, so it is held by a QPointer and
    // checked afterwards. Dereferencing orvoId relies on statusLogNeedsLookup() being true just
    // for rows that have one.
    runDetached(
        [](QPointer<ChatMessageStatusLogItem> self, StatusLogNameLookup lookup,
           std::int64_t orvoId) -> Task<> {
            const std::optional<QString> name = co_await lookup(orvoId);
            if (self && name) {
                self->m_name = name;
                self->render();
            }
        }(QPointer(this), m_lookup, *m_row.orvoId),
        QStringLiteral("Looking up the status log's contact failed"));
}

ChatMessageOptionsModal::ChatMessageOptionsModal(ChatMessageOptionsInputs inputs, Navigator& navigator,
                                                 QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_navigator(navigator) {
    setObjectName(QStringLiteral("ChatMessageOptionsModal"));
    setAutoFillBackground(false);
    // The rows are prepared once here; the log does not follow later status changes while the
    // sheet is open.
    const std::vector<ChatMessageStatusLogEntity> rows = prepareStatusLog(m_inputs.statusLog);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // One scrolling area: the header (the message, then its id between two dividers) above
    // the status log. The header stands pinned over the area's top and gives up the message's
    // height as the log scrolls under it, down to the close button's bar and the id row.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("optionsScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(m_scroll);
    content->setObjectName(QStringLiteral("optionsScrollContent"));
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);
    // Holds the header's full height in the scrolled content.
    m_headerSpace = new QWidget(content);
    m_headerSpace->setObjectName(QStringLiteral("optionsHeaderSpace"));
    contentColumn->addWidget(m_headerSpace);
    m_log = new QWidget(content);
    m_log->setObjectName(QStringLiteral("statusLog"));
    auto* logColumn = new QVBoxLayout(m_log);
    logColumn->setContentsMargins(0, 0, 0, 0);
    logColumn->setSpacing(0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Dividers stand between rows, so n rows get n - 1 of them.
        if (i > 0) {
            logColumn->addWidget(divider(m_log));
        }
        logColumn->addWidget(new ChatMessageStatusLogItem(
            rows[i], statusLogName(rows[i], m_inputs.isSent, m_inputs.contacts, m_inputs.nameOrder),
            m_inputs.isSent, m_inputs.lookupName, m_log));
    }
    contentColumn->addWidget(m_log);
    contentColumn->addStretch(1);
    m_scroll->setWidget(content);
    // The area would fill it in the window colour; the page's card colour shows through instead.
    content->setAutoFillBackground(false);

    // A child of the viewport and not of the scrolled content, so scrolling moves the log beneath
    // it while the header stays at the top.
    m_header = new OptionsHeader(m_scroll->viewport());
    m_header->setObjectName(QStringLiteral("optionsHeader"));
    auto* headerColumn = new QVBoxLayout(m_header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(0);
    // The message's place: it keeps its whole height and is cut at the bottom as it shrinks.
    m_flexible = new QWidget(m_header);
    m_flexible->setObjectName(QStringLiteral("optionsMessagePlace"));
    // Ignoring the size hint lets the header's layout squeeze this place below the message's
    // height. The bubble row inside is in no layout; fitMessage() gives it its size, and this
    // widget clips what sticks out.
    m_flexible->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    m_bubbleRow = new QWidget(m_flexible);
    auto* headerRow = new QHBoxLayout(m_bubbleRow);
    headerRow->setContentsMargins(8, 8, 8, 0);
    MessageRow bubble;
    if (m_inputs.attachment) {
        bubble.item =
            ChatMessageWithAttachment::fromMessageAndAttachment(m_inputs.message, *m_inputs.attachment);
    } else {
        bubble.item = m_inputs.message;
    }
    bubble.isOwn = m_inputs.isSent;
    bubble.senderName = m_inputs.isSent ? QString() : m_inputs.senderName;
    if (!m_inputs.isSent) {
        bubble.avatarAddress = m_inputs.avatarAddress;
    }
    auto* message = new MessageBubbleView(std::move(bubble), m_bubbleRow);
    message->setQuote(m_inputs.quote);
    message->setVoice(m_inputs.voice);
    message->setTextScale(m_inputs.textScale);
    message->setFullWidth(m_inputs.smallPhone);
    message->setShowStatus(!m_inputs.smallPhone);
    // The message is for viewing here: clicks on its links, voice or attachment are not delivered
    // to it.
    message->setAttribute(Qt::WA_TransparentForMouseEvents);
    message->setAutoFillBackground(false);
    m_message = message;
    headerRow->addWidget(message, 1, Qt::AlignTop);
    if (m_inputs.isSent) {
        // The own bubble carries no avatar of its own: the user's sits beside it.
        m_ownAvatar = new AppLabeledAvatar(kOwnAvatarSize, m_bubbleRow);
        m_ownAvatar->setObjectName(QStringLiteral("optionsOwnAvatar"));
        m_ownAvatar->setName(m_inputs.avatarName);
        m_ownAvatar->setImageAddress(m_inputs.avatarAddress);
        m_ownAvatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        headerRow->addWidget(m_ownAvatar, 0, Qt::AlignTop);
    } else {
        message->setAvatarSize(kSenderAvatarSize);
    }
    m_close = new OrvoCloseButton(m_bubbleRow);
    m_close->setObjectName(QStringLiteral("closeOptionsButton"));
    // Fixed at once, because fitMessage() subtracts the button's width from the message's room and
    // may run before the layout has sized the button.
    m_close->setFixedSize(m_close->sizeHint());
    // Its own handler: the modal reports that it closed before it goes.
    m_close->setOnPressed([this] {
        if (m_inputs.dialogShown) {
            m_inputs.dialogShown(false);
        }
        if (m_closer) {
            m_closer();
        }
    });
    headerRow->addWidget(m_close, 0, Qt::AlignTop);
    headerColumn->addWidget(m_flexible, 1);

    headerColumn->addWidget(divider(m_header));
    m_idRow = new QWidget(m_header);
    m_idRow->setObjectName(QStringLiteral("messageIdRow"));
    m_idRow->setFixedHeight(56);
    m_idRow->setCursor(Qt::PointingHandCursor);
    // The whole row copies on a click, not just its button; eventFilter() handles the release.
    m_idRow->installEventFilter(this);
    auto* idLayout = new QHBoxLayout(m_idRow);
    idLayout->setContentsMargins(16, 4, 8, 4);
    auto* idTexts = new QVBoxLayout();
    idTexts->setSpacing(0);
    QLabel* idTitle = plainLabel(m_idRow, QStringLiteral("messageIdTitle"), 12);
    idTitle->setText(chatMessageOptionsModalTranslated(QStringLiteral("label.conversation.message_id")));
    QLabel* idValue = plainLabel(m_idRow, QStringLiteral("messageIdValue"), 14);
    idValue->setText(m_inputs.message.uuid);
    // Both labels let the mouse through, so a click on the text lands on the row that is being
    // watched.
    idTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    idValue->setAttribute(Qt::WA_TransparentForMouseEvents);
    idTexts->addWidget(idTitle);
    idTexts->addWidget(idValue);
    idLayout->addLayout(idTexts, 1);
    m_copyId = new QToolButton(m_idRow);
    m_copyId->setObjectName(QStringLiteral("copyMessageIdButton"));
    m_copyId->setAutoRaise(true);
    followThemedIcon(m_copyId, MaterialIcon::contentCopy, 20, &primaryColorOf);
    connect(m_copyId, &QToolButton::clicked, this, [this] {
        if (m_inputs.copyMessageInfo) {
            m_inputs.copyMessageInfo();
        }
    });
    idLayout->addWidget(m_copyId);
    headerColumn->addWidget(m_idRow);
    headerColumn->addWidget(divider(m_header));
    m_header->raise();
    // The viewport can change width without the modal being resized, for instance when the
    // vertical scroll bar appears, so its own resizes are watched too.
    m_scroll->viewport()->installEventFilter(this);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ChatMessageOptionsModal::placeHeader);
    column->addWidget(m_scroll, 1);

    // Without options there is no grid, and optionButton() returns null for every option.
    if (m_inputs.enableOptions) {
        m_offered =
            offeredMessageOptions(m_inputs.message, m_inputs.isSent, m_inputs.selectedText.has_value());
        // Removed before the columns are counted, so the grid is laid out for the options that
        // really appear.
        if (!m_inputs.canPrint) {
            std::erase(m_offered, ChatMessageOption::print);
        }
        m_columns = optionGridColumns(m_offered.size(), m_inputs.smallPhone);
        m_grid = new QWidget(this);
        m_grid->setObjectName(QStringLiteral("optionsGrid"));
        auto* grid = new QGridLayout(m_grid);
        grid->setContentsMargins(8, 8, 8, 8);
        grid->setSpacing(0);
        const int rowHeight = m_inputs.smallPhone ? 72 : 96;
        for (std::size_t i = 0; i < m_offered.size(); ++i) {
            const ChatMessageOption option = m_offered[i];
            auto* button = new ChatMessageOptionButton(
                option, chatMessageOptionsModalTranslated(optionLabelKey(option, m_inputs.message.isStarred)),
                m_inputs.smallPhone,
                [this, option] {
                    runDetached(choose(option), QStringLiteral("Choosing a message option failed"));
                },
                m_grid);
            button->setFixedHeight(rowHeight);
            m_buttons[option] = button;
            // Fills the grid row by row: with four columns, the option at index 5 lands in row 1,
            // column 1, both counted from zero.
            grid->addWidget(button, static_cast<int>(i) / m_columns, static_cast<int>(i) % m_columns);
        }
        // Equal stretch gives all columns the same share of the width, whatever the length of
        // their labels.
        for (int c = 0; c < m_columns; ++c) {
            grid->setColumnStretch(c, 1);
        }
        column->addWidget(m_grid);
    }
}

// Null when the option is not offered for this message, so callers must check the result.
ChatMessageOptionButton* ChatMessageOptionsModal::optionButton(ChatMessageOption option) const {
    const auto found = m_buttons.find(option);
    return found == m_buttons.end() ? nullptr : found->second;
}

// Looks at the log's direct children by type, which leaves out the dividers between the rows.
std::vector<ChatMessageStatusLogItem*> ChatMessageOptionsModal::statusItems() const {
    const QList<ChatMessageStatusLogItem*> items =
        m_log->findChildren<ChatMessageStatusLogItem*>(QString(), Qt::FindDirectChildrenOnly);
    return {items.begin(), items.end()};
}

// Returns false for the viewport's resize, so the scroll area still handles it, and true for a
// left click on the id row, which ends there.
bool ChatMessageOptionsModal::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        fitMessage();
        return false;
    }
    if (watched == m_idRow && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (m_inputs.copyMessageInfo) {
            m_inputs.copyMessageInfo();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ChatMessageOptionsModal::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitMessage();
}

// With the fixed 56 px row this is 58, the part of the header that never scrolls away.
int ChatMessageOptionsModal::headerBelowMessage() const {
    // The id row between its two dividers.
    return m_idRow->height() + 2;
}

// Sizes everything that depends on the width, in order: the bubble row, the message, the full
// header, then the space reserved for it in the scrolled content. That space must equal the full
// header height, or the log would start under the header or leave a gap below it.
void ChatMessageOptionsModal::fitMessage() {
    const int width = m_scroll->viewport()->width();
    if (width <= 0) {
        return;
    }
    // The message at its own height for the width it is given: the header is sized by it.
    m_bubbleRow->setFixedWidth(width);
    const QMargins margins = m_bubbleRow->layout()->contentsMargins();
    // The width taken by the widgets beside the message must match the row's layout, including one
    // spacing for each neighbour; otherwise the message is measured for a width it does not get
    // and its height is wrong.
    int beside = m_close->width() + m_bubbleRow->layout()->spacing();
    if (m_ownAvatar != nullptr) {
        beside += m_ownAvatar->sizeHint().width() + m_bubbleRow->layout()->spacing();
    }
    const int messageWidth = std::max(1, width - margins.left() - margins.right() - beside);
    const int messageHeight = m_message->heightForWidth(messageWidth);
    // A message 180 px high, with the 8 px top margin and no bottom one, makes a row of 188, and
    // the full header is 188 + 58 = 246. A short message still gets the 56 px of the bar.
    const int rowHeight = std::max(
        margins.top() + std::max(messageHeight, m_close->height()) + margins.bottom(), kHeaderToolbarHeight);
    m_bubbleRow->setFixedHeight(rowHeight);
    m_message->setFixedHeight(messageHeight);
    m_headerFull = rowHeight + headerBelowMessage();
    m_headerSpace->setFixedHeight(m_headerFull);
    // A new size starts again from the full header; the call below then limits it for the current
    // scroll position.
    m_floating = m_headerFull;
    placeHeader(m_scroll->verticalScrollBar()->value());
}

// Example with a full header of 246 and a least height of 56 + 58 = 114: scrolling to 100 leaves
// 146, scrolling on to 300 stops at 114. Going back up to 260 adds 40 at once and gives 154,
// although the top of the log is still far away.
void ChatMessageOptionsModal::placeHeader(int offset) {
    const int least = kHeaderToolbarHeight + headerBelowMessage();
    const int most = std::max(m_headerFull, least);
    // Pinned: never less than the bar and the id row; floating: a scroll back up brings the
    // message back down at once, wherever the log stands.
    m_floating = std::clamp(m_floating - (offset - m_lastOffset), least, most);
    // Stored after the difference above has been taken; the next call measures its scroll step
    // from here.
    m_lastOffset = offset;
    // The first term is what remains of the reserved space on screen. Taking the larger of the two
    // keeps that space covered, and at offset 0 the header has its full height whatever m_floating
    // holds.
    const int extent = std::clamp(std::max(most - offset, m_floating), least, most);
    m_header->setGeometry(0, 0, m_scroll->viewport()->width(), extent);
}

int ChatMessageOptionsModal::headerHeight() const {
    return m_header->height();
}

// Paints the ground that the scroll area, its viewport and its content leave transparent.
void ChatMessageOptionsModal::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), currentTheme().card);
}

Task<> ChatMessageOptionsModal::choose(ChatMessageOption option) {
    // While the recall question is open, further taps on options are ignored.
    if (m_asking) {
        co_return;
    }
    // The sheet can go while the question is being answered; no member may be touched after the
    // wait until this pointer has been checked.
    const QPointer alive(this);
    if (option == ChatMessageOption::recall) {
        m_asking = true;
        DeleteConfirmationDialog::Options options;
        options.title = QStringLiteral("message.conversation.recall_warning");
        options.useTranslate = true;
        const bool confirmed = co_await DeleteConfirmationDialog::show(m_navigator, options);
        if (!alive) {
            co_return;
        }
        // Cleared for both answers, so after a refusal the sheet stays open and takes another
        // choice.
        m_asking = false;
        if (!confirmed) {
            co_return;
        }
    }
    // The menu goes first; the screen then carries the option out over the conversation.
    const std::function<void(ChatMessageOption)> chosen = m_inputs.optionChosen;
    // Closing may destroy the modal. The callback was therefore copied to a local beforehand, and
    // what follows uses that copy and the option alone.
    if (m_closer) {
        m_closer();
    }
    if (chosen) {
        chosen(option);
    }
}

Task<> ChatMessageOptionsModal::show(Navigator& navigator, ChatMessageOptionsInputs inputs) {
    Json statuses = Json::array();
    for (const QString& entry : statusLogRouteEntries(inputs.statusLog)) {
        statuses.push_back(entry.toStdString());
    }
    const Json arguments = {{"statuses", statuses},
                            {"chatMessage", inputs.message.uuid.toStdString()},
                            {"enableOptions", inputs.enableOptions}};
    // Copied before build moves the inputs into the modal, as it is still needed once the route
    // has ended.
    const std::function<void(bool)> dialogShown = inputs.dialogShown;
    ChatMessageOptionsModal* modal = nullptr;
    // Captures locals by reference and moves the inputs away, so it is good for one call, made
    // while this coroutine's frame is alive.
    const auto build = [&]() -> QWidget* {
        modal = new ChatMessageOptionsModal(std::move(inputs), navigator);
        return modal;
    };
    RoutePtr route = navigator.push(RouteSettings{QString::fromLatin1(kRouteName), arguments}, build,
                                    RouteKind::modalPage, dismissibleModalPage);
    // If no route was opened, nothing was shown, and dialogShown is not called.
    if (!route) {
        co_return;
    }
    // The closer is stored in the modal, which is the route's content; a shared pointer there
    // would let the route keep itself alive.
    std::weak_ptr<Route> weak = route;
    if (modal != nullptr && route->content() == modal) {
        modal->setCloser([&navigator, weak] {
            // A route that is gone or no longer active is left alone, so calling the closer again
            // does no harm to the routes that remain.
            if (RoutePtr open = weak.lock(); open && open->isActive()) {
                navigator.removeRoute(open);
            }
        });
    }
    (void)co_await route->result;
    // Reached however the route ended. After a press on the close button the callback has already
    // received false once, so it must accept being told twice.
    if (dialogShown) {
        dialogShown(false);
    }
}

} // namespace orvo
