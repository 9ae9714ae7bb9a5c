/*
 * Draws the bottom of a chat: a composer with its strips, text field, priority bar and emoji
 * panel, or a placeholder sentence when the conversation's status does not allow writing. Taps and
 * edits go to the input cubit or to the given actions, and the cubits' new states come back
 * through listeners into renderRoom and renderInput, which set the widgets. The emoji panel knows
 * nothing of the cubits: it reports through two callbacks, and its recent list is shared by the
 * panels of the process. The state listeners are attached late in the constructor, once the
 * widgets they touch exist.
 */
#include "features/conversation/widgets/composer_bottom_bar.h"

#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/conversation/widgets/chat_message_payload.h"
#include "features/conversation/widgets/chat_message_voice_view.h"
#include "features/conversation/widgets/chat_quote_message_attachment.h"
#include "features/conversation/widgets/composer_priority_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "features/conversation/widgets/conversation_bar_button.h"
#include "features/conversation/widgets/conversation_share_media_file.h"
#include "features/conversation/widgets/message_bubble.h"
#include "features/startup/user_settings_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/utils/date_time_util.h"
#include "ui/input/orvo_text_field.h"
#include "ui/spellcheck/hunspell_spell_check_host.h"
#include "ui/spellcheck/orvo_spell_check_service.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/divider_decorations.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <variant>

namespace orvo {

namespace {

constexpr char16_t kEmojiOpen = 0xEA22;   // emoji_emotions (filled)
constexpr char16_t kEmojiClosed = 0xE24E; // insert_emoticon (outlined)
constexpr char16_t kBackspace = 0xE14A;

// Without a Translations instance the key itself becomes the text, so the bar can be built where
// none was set up.
QString composerBottomBarTranslated(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

// With no instance the parameters are dropped together with the translation, and the bare key is
// returned.
QString composerBottomBarTranslated(const QString& key, const QMap<QString, QString>& params) {
    return Translations::hasInstance() ? Translations::instance()->tr(key, params) : key;
}

// A part of the bottom bars with the shared divider along its top edge, in the theme of the
// moment.
class TopDividedStrip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The theme is read at each paint and not stored, so a plain update() is enough to redraw the
    // line after a theme switch; restyleQuote relies on that.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        tcdDividerTopDecoration(painter, QRectF(rect()), currentTheme());
    }
};

// A strip of the composer with a divider along its top edge and a close button.
QWidget* strip(QWidget* parent, const QString& name, QLabel*& text, std::function<void()> close) {
    auto* frame = new TopDividedStrip(parent);
    frame->setObjectName(name);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(16, 6, 8, 6);
    // Handed back to the caller through the reference parameter. The frame is its parent and
    // deletes it, so the caller keeps a plain pointer.
    text = new QLabel(frame);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    auto* closeButton = new QToolButton(frame);
    closeButton->setObjectName(name + QStringLiteral("Close"));
    closeButton->setAutoRaise(true);
    AppIcons::apply(closeButton, MaterialIcon::close, 20, currentTheme().textTheme.secondary.color);
    // The frame is the connection's context object: the callback cannot run once the strip has
    // been destroyed.
    QObject::connect(closeButton, &QToolButton::clicked, frame, std::move(close));
    row->addWidget(closeButton, 0, Qt::AlignTop);
    // Starts hidden; renderInput shows the strip while the state has something for it.
    frame->hide();
    return frame;
}

// The server's time of receipt wins, and the device's own time stands in when there is none. A
// message from 15:05 today gets the "today" wording with the time alone; one from yesterday gets
// the wording with both time and date.
QString quotedAt(const ChatMessageEntity& message) {
    const QDateTime at = message.serverReceivedAtLocal().value_or(message.deviceReceivedAtLocal());
    const QString time = DateTimeUtil::formatTimeAmPm(at);
    if (at.date() == QDate::currentDate()) {
        return composerBottomBarTranslated(QStringLiteral("label.today_at"),
                                           {{QStringLiteral("time"), time}});
    }
    return composerBottomBarTranslated(QStringLiteral("label.date_at"),
                                       {{QStringLiteral("time"), time},
                                        {QStringLiteral("date"), DateTimeUtil::formatFullDateWithComma(at)}});
}

// Empty when the room has no contact. The contact is a variant, so each of its alternatives has to
// offer formatName for this generic visitor to compile.
QString counterpartName(const ChatRoomState& state) {
    if (!state.contact) {
        return {};
    }
    return std::visit([&](const auto& contact) { return contact.formatName(state.displayNameOrder); },
                      *state.contact);
}

} // namespace

namespace {

// Both ends of a range are included: {0x1F600, 0x1F64F} yields 80 entries. The code points lie
// above 0xFFFF, so each entry is a QString of two UTF-16 units and must not be handled as one
// QChar.
QStringList emojiRanges(std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
    QStringList out;
    for (const auto& [first, last] : ranges) {
        for (char32_t c = first; c <= last; ++c) {
            out.append(QString::fromUcs4(&c, 1));
        }
    }
    return out;
}

// A flag is a pair of regional indicator letters.
QStringList flags(const QStringList& countries) {
    QStringList out;
    for (const QString& country : countries) {
        // Shifts a letter by its distance from 'A': for "AR", A gives 0x1F1E6 and R, 17 further
        // on, gives 0x1F1F7. The codes must therefore be two capital letters from A to Z; anything
        // else lands on unrelated characters.
        const char32_t pair[2] = {char32_t(0x1F1E6 + (country[0].unicode() - 'A')),
                                  char32_t(0x1F1E6 + (country[1].unicode() - 'A'))};
        out.append(QString::fromUcs4(pair, 2));
    }
    return out;
}

// One list for the whole process, kept in memory alone: it outlives a panel that is closed and is
// gone when the program ends. choose() keeps it newest first and free of duplicates.
QStringList& recentEmoji() {
    static QStringList list;
    return list;
}

} // namespace

// Built once, on the first call. The order matters: the entry at index i belongs to tab i + 1,
// because tab 0 holds the recent emoji, and smileys() takes the front entry.
const std::vector<ConversationEmojiPanel::Category>& ConversationEmojiPanel::categories() {
    static const std::vector<Category> list = {
        {0xEA22, emojiRanges({{0x1F600, 0x1F64F}, {0x1F910, 0x1F92F}})},                     // smileys
        {0xEA1D, emojiRanges({{0x1F466, 0x1F487}, {0x1F44A, 0x1F450}})},                     // people
        {0xEA1C, emojiRanges({{0x1F400, 0x1F43E}, {0x1F330, 0x1F335}, {0x1F337, 0x1F344}})}, // nature
        {0xEA1B, emojiRanges({{0x1F345, 0x1F37C}})},                                         // food
        {0xEA23, emojiRanges({{0x1F380, 0x1F393}, {0x1F3A0, 0x1F3CA}})},                     // activities
        {0xEA1F, emojiRanges({{0x1F680, 0x1F6C5}, {0x1F3E0, 0x1F3F0}})},                     // travel
        {0xEA24, emojiRanges({{0x1F4A1, 0x1F4FC}})},                                         // objects
        {0xEA1E, emojiRanges({{0x1F493, 0x1F49F}, {0x1F500, 0x1F53D}})},                     // symbols
        {0xEA1A, flags({"AR", "AT", "AU", "BE", "BR", "CA", "CH", "CN", "DE", "DK", "ES",
                        "FI", "FR", "GB", "GR", "IE", "IN", "IT", "JP", "KR", "MX", "NL",
                        "NO", "NZ", "PL", "PT", "SE", "TR", "UA", "US", "ZA"})}, // flags
    };
    return list;
}

const QStringList& ConversationEmojiPanel::smileys() {
    return categories().front().emoji;
}

// Returns a copy, which later choices do not change.
QStringList ConversationEmojiPanel::recents() {
    return recentEmoji();
}

// The list survives the panels, so without this one test's choices would show up in the next. A
// panel that is already open is not redrawn.
void ConversationEmojiPanel::resetRecentsForTesting() {
    recentEmoji().clear();
}

// m_tabButtons, m_pages and m_pageBuilt share one index: 0 is the recent emoji, and 1 and up
// follow categories(). A tab added or moved in one of them has to change in the others too.
ConversationEmojiPanel::ConversationEmojiPanel(std::function<void(const QString&)> chosen,
                                               std::function<void()> backspace, QWidget* parent)
    : QWidget(parent)
    , m_chosen(std::move(chosen)) {
    setObjectName(QStringLiteral("emojiPanel"));
    setFixedHeight(kHeight);
    // A QWidget subclass paints no style sheet background of its own without this attribute, so
    // the colour set in restyle() would not show.
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* tabBar = new QWidget(this);
    auto* tabs = new QHBoxLayout(tabBar);
    tabs->setContentsMargins(0, 0, 0, 2);
    tabs->setSpacing(0);
    QList<char16_t> icons{char16_t(0xE192)}; // access_time: the recent emoji
    for (const Category& category : categories()) {
        icons.append(category.icon);
    }
    for (int i = 0; i < icons.size(); ++i) {
        auto* tab = new QToolButton(tabBar);
        tab->setObjectName(QStringLiteral("emojiTab%1").arg(i));
        tab->setAutoRaise(true);
        // A tab never takes the focus, so a click on it leaves the caret in the message field.
        tab->setFocusPolicy(Qt::NoFocus);
        tab->setFixedSize(36, 30);
        // Kept on the button so that restyleTabs can draw the same icon again in another colour.
        tab->setProperty("glyph", int(icons[i]));
        connect(tab, &QToolButton::clicked, this, [this, i] { select(i); });
        tabs->addWidget(tab);
        m_tabButtons.append(tab);
    }
    tabs->addStretch(1);
    auto* back = new QToolButton(tabBar);
    back->setObjectName(QStringLiteral("emojiBackspace"));
    back->setAutoRaise(true);
    followThemedIcon(back, kBackspace, 22, [](const AppThemeData& theme) { return theme.primaryColor; });
    connect(back, &QToolButton::clicked, this, std::move(backspace));
    tabs->addWidget(back);
    // Belongs to no layout: its geometry is set by hand or by the animation, and a layout would
    // pull it back. It shares its parent with the tab buttons, so their coordinates can be used as
    // they are.
    m_indicator = new QWidget(tabBar);
    m_indicator->setObjectName(QStringLiteral("emojiTabIndicator"));
    m_indicator->setAttribute(Qt::WA_StyledBackground);
    m_slide = new QPropertyAnimation(m_indicator, "geometry", this);
    m_slide->setDuration(kIndicatorMs);
    column->addWidget(tabBar);

    m_pages = new QStackedWidget(this);
    m_recentsPage = new QWidget(m_pages);
    auto* recentColumn = new QVBoxLayout(m_recentsPage);
    recentColumn->setContentsMargins(0, 0, 0, 0);
    m_noRecents = new QLabel(uiText(QStringLiteral("label.emoji.no_recents")), m_recentsPage);
    m_noRecents->setObjectName(QStringLiteral("emojiNoRecents"));
    m_noRecents->setAlignment(Qt::AlignCenter);
    recentColumn->addWidget(m_noRecents);
    m_pages->addWidget(m_recentsPage);
    // Blank pages hold the places of the categories, so the stack's indexes are right from the
    // start. ensurePage swaps in the real grid when a tab is first shown, which spares building
    // the many buttons of tabs that stay unopened.
    for (std::size_t i = 0; i < categories().size(); ++i) {
        m_pages->addWidget(new QWidget(m_pages));
    }
    // One more than the categories, for the recent tab.
    m_pageBuilt.assign(categories().size() + 1, false);
    // The recent page is real from the start and refilled by fillRecents, so ensurePage must not
    // replace it.
    m_pageBuilt[0] = true;
    column->addWidget(m_pages, 1);
    fillRecents();
    // Opens on the first category, not on the recent tab, which may be empty. The panel is not
    // visible yet, so the grid and the indicator wait for showEvent.
    select(1);
    // The organisation's colour may change while the user is signed in, and light and dark switch.
    followTheme(this, [this](const AppThemeData&) { restyle(); });
}

// Gives the blank placeholder for a category that has not been shown yet, and null for an index
// outside the stack.
QWidget* ConversationEmojiPanel::page(int tab) const {
    return m_pages->widget(tab);
}

void ConversationEmojiPanel::ensurePage(int tab) {
    // Leaves early for the recent tab, for an index out of range and for a page that is already
    // built, so callers may ask on every change of tab.
    if (tab <= 0 || std::size_t(tab) >= m_pageBuilt.size() || m_pageBuilt[std::size_t(tab)]) {
        return;
    }
    m_pageBuilt[std::size_t(tab)] = true;
    QWidget* placeholder = m_pages->widget(tab);
    // The grid goes in first and pushes the placeholder from tab to tab + 1; removing the
    // placeholder then brings the later pages back to their old indexes. For tab 3 the page of tab
    // 4 moves to 5 and returns to 4. The stack's current index can shift meanwhile, which is why
    // both callers set it afterwards.
    m_pages->insertWidget(tab, grid(categories()[std::size_t(tab - 1)].emoji, m_pages));
    m_pages->removeWidget(placeholder);
    delete placeholder;
}

QWidget* ConversationEmojiPanel::grid(const QStringList& emoji, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the inner widget follow the width of the scroll area instead of keeping its own size.
    scroll->setWidgetResizable(true);
    auto* grid = new QWidget(scroll);
    auto* cells = new QGridLayout(grid);
    cells->setSpacing(0);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    int index = 0;
    for (const QString& one : emoji) {
        auto* cell = new QToolButton(grid);
        cell->setAutoRaise(true);
        cell->setText(one);
        QFont font = cell->font();
        setLogicalPixelSize(font, 20);
        cell->setFont(font);
        cell->setFixedSize(32, 32);
        // As with the tabs, a click must not take the focus from the message field.
        cell->setFocusPolicy(Qt::NoFocus);
        // The emoji is captured by value: the list passed in may be the recent list, which
        // choose() rearranges while this button still exists.
        connect(cell, &QToolButton::clicked, this, [this, one] { choose(one); });
        // Fills row by row: the emoji at index kColumns is the first of the second row.
        cells->addWidget(cell, index / kColumns, index % kColumns);
        ++index;
    }
    scroll->setWidget(grid);
    return scroll;
}

void ConversationEmojiPanel::choose(const QString& emoji) {
    QStringList& list = recentEmoji();
    // Removing before prepending moves a repeated emoji to the front instead of listing it twice:
    // with A, B, C in the list, choosing C leaves C, A, B.
    list.removeAll(emoji);
    list.prepend(emoji);
    // The oldest choices drop off the end once the list is longer than kMaxRecents.
    while (list.size() > kMaxRecents) {
        list.removeLast();
    }
    // A panel's recent tab is redrawn when it is shown next, so a choice does not move the grid
    // under the pointer.
    if (m_tab != 0) {
        // fillRecents deletes the recent grid. With the recent tab open, that grid holds the very
        // button whose click is being handled, so this call has to stay behind the check.
        fillRecents();
    }
    if (m_chosen) {
        m_chosen(emoji);
    }
}

void ConversationEmojiPanel::fillRecents() {
    // Deleting the grid also takes it out of its parent and its layout, and deleting null does
    // nothing, so the first call needs no special case.
    delete m_recentsGrid;
    // With an empty list no new grid follows, and the next call would otherwise delete the old
    // pointer a second time.
    m_recentsGrid = nullptr;
    const QStringList& list = recentEmoji();
    m_noRecents->setVisible(list.isEmpty());
    if (!list.isEmpty()) {
        m_recentsGrid = grid(list, m_recentsPage);
        m_recentsPage->layout()->addWidget(m_recentsGrid);
    }
}

void ConversationEmojiPanel::select(int tab) {
    // Choices made while the recent tab was open have not been drawn yet, so they appear on the
    // way back to it. Clicking the tab that is already open changes nothing in the grid.
    if (tab == 0 && m_tab != 0) {
        fillRecents();
    }
    m_tab = tab;
    // A hidden panel only notes the tab; showEvent builds the page later. When visible, the page
    // must be built before it is made current, as the swap can move the stack's index.
    if (isVisible()) {
        ensurePage(tab);
    }
    m_pages->setCurrentIndex(tab);
    restyleTabs();
    // Before the panel is shown the buttons may not have their final places, so there is nothing
    // to slide to; showEvent places the indicator.
    if (!isVisible()) {
        return;
    }
    m_slide->stop();
    // Starts from where the bar is at this moment, so a second click during a slide carries on
    // from there without a jump.
    m_slide->setStartValue(m_indicator->geometry());
    m_slide->setEndValue(indicatorTarget());
    m_slide->start();
}

// A bar 2 pixels high right under the current tab, in the space the tab row's bottom margin leaves
// for it. A button at (72, 0) of 36 by 30 gives a bar at (72, 30) of 36 by 2. Without a button for
// the tab the rectangle is empty.
QRect ConversationEmojiPanel::indicatorTarget() const {
    const QToolButton* button = m_tabButtons.value(m_tab);
    return button == nullptr ? QRect()
                             : QRect(button->x(), button->y() + button->height(), button->width(), 2);
}

void ConversationEmojiPanel::showEvent(QShowEvent* event) {
    // Makes up for a select() that ran while the panel was hidden: the page is built now and then
    // made current.
    ensurePage(m_tab);
    m_pages->setCurrentIndex(m_tab);
    QWidget::showEvent(event);
    // Brings the layout up to date first, since indicatorTarget reads the tab buttons' positions.
    // The slide is stopped before the bar is placed, or its next step would move the bar again.
    layout()->activate();
    m_slide->stop();
    m_indicator->setGeometry(indicatorTarget());
}

void ConversationEmojiPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A running slide would overwrite a geometry set here at its next step, so the bar is placed
    // directly only when it is at rest.
    if (m_slide->state() != QAbstractAnimation::Running) {
        m_indicator->setGeometry(indicatorTarget());
    }
}

void ConversationEmojiPanel::restyle() {
    const AppThemeData& theme = currentTheme();
    // The selector limits the background to the panel itself; without it the rule would spread to
    // the child widgets. It must match the object name set in the constructor.
    setStyleSheet(QStringLiteral("#emojiPanel { background: %1; }").arg(theme.scaffoldBackground.name()));
    m_indicator->setStyleSheet(QStringLiteral("background: %1;").arg(theme.primaryColor.name()));
    restyleTabs();
}

void ConversationEmojiPanel::restyleTabs() {
    const AppThemeData& theme = currentTheme();
    for (int i = 0; i < m_tabButtons.size(); ++i) {
        // The selected tab is drawn in the theme's primary colour and the others in a fixed grey.
        // The QColor constructor for an RGB number ignores the alpha byte, so the grey is opaque.
        AppIcons::apply(m_tabButtons[i], char16_t(m_tabButtons[i]->property("glyph").toInt()), 20,
                        i == m_tab ? theme.primaryColor : QColor(0x6E6E6E));
    }
}

// The room and input cubits are kept by reference, and a callback of the priority bar holds the
// settings cubit the same way, so the three must outlive the bar.
ConversationBottomBar::ConversationBottomBar(ChatRoomCubit& room, ChatRoomInputCubit& input,
                                             UserSettingsCubit& settings, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_room(room)
    , m_input(input)
    , m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("ConversationBottomBar"));
    const AppThemeData& theme = currentTheme();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Placeholder and composer lie one above the other in the outer column, and renderRoom shows
    // exactly one of them.
    m_placeholder = new TopDividedStrip(this);
    m_placeholder->setObjectName(QStringLiteral("conversationAbnormalPlaceholder"));
    auto* placeholderColumn = new QVBoxLayout(m_placeholder);
    placeholderColumn->setContentsMargins(16, 16, 16, 16);
    m_placeholderText = new QLabel(m_placeholder);
    m_placeholderText->setObjectName(QStringLiteral("abnormalPlaceholderText"));
    m_placeholderText->setAlignment(Qt::AlignCenter);
    m_placeholderText->setWordWrap(true);
    // The texts are put together as HTML in renderRoom, so each piece set here has to be escaped
    // first.
    m_placeholderText->setTextFormat(Qt::RichText);
    QFont placeholderFont = m_placeholderText->font();
    setLogicalPixelSize(placeholderFont, 18);
    m_placeholderText->setFont(placeholderFont);
    placeholderColumn->addWidget(m_placeholderText);
    // The kit's pill, as wide as its label, with 8 px of its own below it: the desktop window
    // has no bottom inset.
    auto* unarchiveRow = new QWidget(m_placeholder);
    // renderRoom finds this row by its object name to show or hide it, so the name has to be
    // changed in both places.
    unarchiveRow->setObjectName(QStringLiteral("unarchiveRow"));
    auto* unarchiveColumn = new QVBoxLayout(unarchiveRow);
    unarchiveColumn->setContentsMargins(0, 0, 0, 8);
    auto* unarchive =
        new PrimaryButton(composerBottomBarTranslated(QStringLiteral("cta.conversation.unarchive")),
                          PrimaryButton::Style::primary, unarchiveRow);
    unarchive->setObjectName(QStringLiteral("unarchiveButton"));
    unarchive->setCompact(true);
    unarchive->setWrapToContent(true);
    // An action may be left empty by the owner, and calling an empty std::function throws, hence
    // this check here and in the callbacks further down.
    unarchive->setOnPressed([this] {
        if (m_actions.unarchive) {
            m_actions.unarchive();
        }
    });
    unarchiveColumn->addWidget(unarchive, 0, Qt::AlignHCenter);
    placeholderColumn->addWidget(unarchiveRow);
    m_placeholder->hide();
    outer->addWidget(m_placeholder);

    m_composer = new QWidget(this);
    m_composer->setObjectName(QStringLiteral("composer"));
    auto* column = new QVBoxLayout(m_composer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_respond = strip(m_composer, QStringLiteral("respondStrip"), m_respondText,
                      [this] { m_input.resetRespondToContact(); });
    // One line of 14 px in the theme's tertiary colour; a long name is cut at the strip's end.
    m_respondText->setTextFormat(Qt::RichText);
    m_respondText->setWordWrap(false);
    // The label takes the width it is given, whatever its text. Otherwise each new cut in
    // renderRespondText could change the width, which would lead to another resize and another
    // cut.
    m_respondText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont respondFont = m_respondText->font();
    respondFont.setPixelSize(14);
    m_respondText->setFont(respondFont);
    // The name is cut to the strip's width, so each resize cuts it again.
    m_respondText->installEventFilter(this);
    // Ends with restyleQuote, which touches the placeholder, the respond strip and its label, so
    // these must have been created before this call.
    buildQuoteStrip();
    m_file = new ConversationShareMediaFile([this] { m_input.resetShareMediaFile(); }, m_composer);
    column->addWidget(m_respond);
    column->addWidget(m_quote);
    column->addWidget(m_file);

    ConversationBarButton::Options emojiOptions;
    emojiOptions.glyph = kEmojiClosed;
    emojiOptions.glyphSize = 28;
    // The colours given here and to the two buttons below are only the first ones; restyleIcons
    // sets them again on a change of state or theme.
    emojiOptions.color = theme.toolkitText.headlineSmall.color;
    emojiOptions.onTap = [this] { m_input.toggleEmoji(); };
    m_emojiButton = new ConversationBarButton(std::move(emojiOptions), m_composer);
    m_emojiButton->setObjectName(QStringLiteral("emojiButton"));

    auto* trailing = new QWidget(m_composer);
    auto* trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    ConversationBarButton::Options clearOptions;
    clearOptions.glyph = MaterialIcon::close;
    clearOptions.glyphSize = 24;
    clearOptions.color = theme.textTheme.secondary.color;
    clearOptions.onTap = [this] {
        // The text is cleared through the cubit, and the focus then goes back to the field so that
        // typing can go on.
        m_input.setText(QString());
        m_textBar->field()->setFocus(Qt::OtherFocusReason);
    };
    m_clear = new ConversationBarButton(std::move(clearOptions), trailing);
    m_clear->setObjectName(QStringLiteral("clearButton"));
    ConversationBarButton::Options quickOptions;
    quickOptions.text = composerBottomBarTranslated(QStringLiteral("cta.qm"));
    quickOptions.color = theme.toolkitText.headlineSmall.color;
    quickOptions.outlined = true;
    quickOptions.onTap = [this] {
        if (m_actions.quickMessages) {
            m_actions.quickMessages();
        }
    };
    m_quick = new ConversationBarButton(std::move(quickOptions), trailing);
    m_quick->setObjectName(QStringLiteral("quickMessagesButton"));
    trailingRow->addWidget(m_clear);
    trailingRow->addWidget(m_quick);
    m_clear->hide();

    ConversationTextMessageBar::Actions barActions;
    barActions.send = [this] {
        if (m_actions.send) {
            m_actions.send();
        }
    };
    barActions.attach = [this] {
        if (m_actions.attach) {
            m_actions.attach();
        }
    };
    barActions.record = [this] {
        if (m_actions.voice) {
            m_actions.voice();
        }
    };
    barActions.imagePasted = [this](const QString& path) {
        if (m_actions.imagePasted) {
            m_actions.imagePasted(path);
        }
    };
    barActions.textChanged = [this](const QString& text, int lines) {
        m_input.onTextFieldChange(text, lines);
    };
    m_textBar = new ConversationTextMessageBar(m_input.document(), m_emojiButton, trailing,
                                               std::move(barActions), m_composer);
    column->addWidget(m_textBar);
    // The spell check service is given a reference to this host, so the host is created first.
    m_spellHost = std::make_unique<HunspellSpellCheckHost>();
    // The callback holds a bare pointer to the field. The destructor detaches and disposes the
    // service while the field is still alive.
    m_spellCheck = std::make_unique<OrvoSpellCheckService>(
        [field = m_textBar->field()] { return field->toPlainText(); }, *m_spellHost);
    m_textBar->field()->setSpellCheck(m_spellCheck.get());
    // A file dropped anywhere on the composer, its text field included, is attached rather
    // than pasted as text.
    setAcceptDrops(true);
    // Drags over a text field arrive at its viewport and not at this bar, so eventFilter picks
    // them up there.
    m_textBar->field()->viewport()->installEventFilter(this);

    ConversationPriorityBar::Actions priorityActions;
    priorityActions.priorityChanged = [this](ChatMessagePriority priority) { m_input.setPriority(priority); };
    priorityActions.acknowledgeChanged = [this](bool acknowledge) { m_input.setAcknowledge(acknowledge); };
    // Only stores the chosen scale; the listener on the settings below applies the stored value to
    // the priority bar and to a quoted quote.
    priorityActions.textScaleChanged = [&settings](ConversationTextScale scale) {
        runDetached(settings.setConversationTextScale(scale),
                    QStringLiteral("Storing the user settings failed"));
    };
    m_priorityBar = new ConversationPriorityBar(std::move(priorityActions), m_composer);
    column->addWidget(m_priorityBar);

    m_emoji = new ConversationEmojiPanel([this](const QString& emoji) { insertEmoji(emoji); },
                                         [this] { backspace(); }, m_composer);
    m_emoji->hide();
    column->addWidget(m_emoji);
    outer->addWidget(m_composer);

    m_textBar->setSubmitAction(settings.state().desktopConversationSubmitAction);
    m_priorityBar->setTextScale(settings.state().conversationTextScale);
    // Has to be known before the first renderInput below, which may build a quoted quote at this
    // scale.
    m_textScale = textScaleFactor(int(settings.state().conversationTextScale));
    m_settingsSubscription = settings.listen([this](const UserSettingsBean& bean) {
        m_textBar->setSubmitAction(bean.desktopConversationSubmitAction);
        m_priorityBar->setTextScale(bean.conversationTextScale);
        m_textScale = textScaleFactor(int(bean.conversationTextScale));
        // The widget in the quote strip may be a file, a place, a voice row or nothing; the cast
        // gives null for these, and only a quoted quote follows the text scale.
        if (auto* quote = qobject_cast<ChatQuotedQuoteWidget*>(m_quoteExtra)) {
            quote->setTextScale(m_textScale);
        }
    });
    m_roomSubscription = room.listen([this](const ChatRoomState& state) { renderRoom(state); });
    m_inputSubscription = input.listen([this](const ChatRoomInputState& state) { renderInput(state); });
    m_focus = input.focusRequests().listen(
        [this](const bool&) { m_textBar->field()->setFocus(Qt::OtherFocusReason); });
    // Brings the widgets in line with the states the cubits hold now, such as a quote chosen
    // before this bar was built.
    renderRoom(room.state());
    renderInput(input.state());
    // restyleIcons ends in restyleQuote, so this one connection also recolours the strips' texts
    // and dividers.
    connect(&AppTheme::instance(), &AppTheme::changed, this, &ConversationBottomBar::restyleIcons);
}

// The body runs before the members are destroyed and before QWidget deletes the children, so both
// the field and the service can still be used here.
ConversationBottomBar::~ConversationBottomBar() {
    // The field is a child, deleted after the service: it must not ask it again.
    m_textBar->field()->setSpellCheck(nullptr);
    // Comes after the field has let go of the service, so that the field cannot reach a disposed
    // one.
    m_spellCheck->dispose();
}

// The quote strip: a header row (quote icon, sender, time, close) over the quoted text or
// the quoted file or place.
void ConversationBottomBar::buildQuoteStrip() {
    const AppThemeData& theme = currentTheme();
    m_quote = new TopDividedStrip(m_composer);
    m_quote->setObjectName(QStringLiteral("quoteStrip"));
    auto* column = new QVBoxLayout(m_quote);
    column->setContentsMargins(16, 4, 8, 6);
    column->setSpacing(2);
    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    m_quoteIcon = new QLabel(m_quote);
    m_quoteIcon->setObjectName(QStringLiteral("quoteIcon"));
    // Falls back to the reply icon when the quote glyph has no Material counterpart. No colour is
    // passed, because restyleQuote sets it through the label's palette.
    AppIcons::apply(m_quoteIcon, AppIcons::materialFor(OrvoGlyph::quote).value_or(MaterialIcon::reply), 10);
    header->addWidget(m_quoteIcon);
    m_quoteHeader = new QLabel(m_quote);
    m_quoteHeader->setObjectName(QStringLiteral("quoteSender"));
    // A sender's name is shown letter for letter, so markup inside it has no effect.
    m_quoteHeader->setTextFormat(Qt::PlainText);
    QFont senderFont = m_quoteHeader->font();
    setLogicalPixelSize(senderFont, 12);
    m_quoteHeader->setFont(senderFont);
    header->addWidget(m_quoteHeader);
    m_quoteTime = new QLabel(m_quote);
    m_quoteTime->setObjectName(QStringLiteral("quoteTime"));
    m_quoteTime->setTextFormat(Qt::PlainText);
    QFont timeFont = m_quoteTime->font();
    setLogicalPixelSize(timeFont, 10);
    m_quoteTime->setFont(timeFont);
    header->addWidget(m_quoteTime);
    header->addStretch(1);
    auto* closeButton = new QToolButton(m_quote);
    closeButton->setObjectName(QStringLiteral("quoteStripClose"));
    closeButton->setAutoRaise(true);
    AppIcons::apply(closeButton, MaterialIcon::close, 20, theme.textTheme.secondary.color);
    connect(closeButton, &QToolButton::clicked, this, [this] { m_input.resetQuotedMessage(); });
    header->addWidget(closeButton);
    column->addLayout(header);
    // A layout of its own, so that renderQuoteExtra can put a file, place or quote at index 0,
    // above the text, without knowing about the header.
    m_quoteBody = new QVBoxLayout;
    m_quoteBody->setContentsMargins(0, 0, 0, 0);
    m_quoteText = new ClampedLabel(QString(), m_quote);
    m_quoteText->setObjectName(QStringLiteral("quoteText"));
    // Two lines at the font's own spacing, recut at the strip's width, which it never widens.
    m_quoteText->setLineHeight(std::nullopt);
    m_quoteText->setToolTipWhenCut(false);
    m_quoteText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont textFont = m_quoteText->font();
    setLogicalPixelSize(textFont, 16);
    m_quoteText->setFont(textFont);
    m_quoteBody->addWidget(m_quoteText);
    column->addLayout(m_quoteBody);
    restyleQuote();
    m_quote->hide();
}

void ConversationBottomBar::restyleQuote() {
    const AppThemeData& theme = currentTheme();
    // The strips' top lines follow a switch of the theme like their texts.
    for (QWidget* strip : {m_respond, m_quote, m_placeholder}) {
        strip->update();
    }
    auto paint = [](QLabel* label, const QColor& color) {
        // Works on a copy of the label's palette and changes one role, so the other colours stay
        // as they were.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    };
    paint(m_quoteIcon, theme.textTheme.secondary.color);
    paint(m_quoteHeader, theme.primaryColor);
    paint(m_respondText, theme.scheme.tertiary);
    paint(m_quoteTime, theme.toolkitText.displaySmall.color);
}

void ConversationBottomBar::renderRoom(const ChatRoomState& state) {
    const ChatRoomStatus status = state.conversationStatus();
    // The initial status counts as composing too; every other status, also one with no sentence of
    // its own below, brings up the placeholder.
    const bool composing = status == ChatRoomStatus::normal || status == ChatRoomStatus::initial;
    m_composer->setVisible(composing);
    m_placeholder->setVisible(!composing);
    // A hidden placeholder may keep an old sentence, as it is written anew whenever it is shown.
    if (composing) {
        return;
    }
    // The placeholder takes the composer's place: it comes back as new, at its least height.
    m_textBar->input()->resetMinimumHeight();
    // The name comes from outside: its direction controls cannot turn the sentence around.
    const QString name = isolatedText(counterpartName(state)).toHtmlEscaped();
    const QString bold =
        QStringLiteral("<span style=\"font-weight:600\">") + name + QStringLiteral("</span>");
    // The translated sentences are escaped like the name, since the label reads rich text and a
    // "<" or "&" in them would be taken for markup. The name leads the sentence in one case, ends
    // it in another and is left out of the rest.
    QString text;
    switch (status) {
    case ChatRoomStatus::participantDeleted:
        text =
            bold + QLatin1Char(' ') +
            composerBottomBarTranslated(QStringLiteral("message.conversation.not_contact")).toHtmlEscaped();
        break;
    case ChatRoomStatus::notMember:
        text = composerBottomBarTranslated(QStringLiteral("message.conversation.not_participant"))
                   .toHtmlEscaped();
        break;
    case ChatRoomStatus::cantSendMessage:
        text = composerBottomBarTranslated(QStringLiteral("message.conversation.not_allowed_send_message"))
                   .toHtmlEscaped() +
               QLatin1Char(' ') + bold;
        break;
    case ChatRoomStatus::archived:
        text =
            composerBottomBarTranslated(QStringLiteral("message.conversation.is_archived")).toHtmlEscaped();
        break;
    case ChatRoomStatus::selfConversation:
        text = composerBottomBarTranslated(QStringLiteral("message.conversation.cannot_send_to_yourself"))
                   .toHtmlEscaped();
        break;
    // normal and initial have already returned above; a status without a case here leaves the
    // placeholder's sentence empty.
    default:
        break;
    }
    // Lines at 1.22 times the text's height, as the panel's texts are set.
    m_placeholderText->setText(QStringLiteral("<p style=\"margin:0; line-height:122%\">") + text +
                               QStringLiteral("</p>"));
    // Only an archived conversation can be reopened from here, so the button's row shows for that
    // status alone.
    m_placeholder->findChild<QWidget*>(QStringLiteral("unarchiveRow"))
        ->setVisible(status == ChatRoomStatus::archived);
}

// Keeps the extra widget in step with the quoted message, with the uuid as key. renderInput calls
// this for every new input state, and rebuilding the widget each time would start its file or
// message lookup over again. A message that changes under the same uuid therefore keeps its
// widget.
void ConversationBottomBar::renderQuoteExtra(const std::optional<ChatMessageEntity>& quoted) {
    // No quote is a key of its own, so repeated calls without a quote also return at once.
    const std::optional<QString> key = quoted ? std::optional<QString>(quoted->uuid) : std::nullopt;
    if (key == m_quoteExtraFor) {
        return;
    }
    m_quoteExtraFor = key;
    if (m_quoteExtra) {
        // Out of the strip at once; the widget may still have a lookup to finish.
        m_quoteExtra->hide();
        m_quoteExtra->setParent(nullptr);
        // Without a parent nothing else would free the widget. It is deleted from the event loop
        // and not on the spot.
        m_quoteExtra->deleteLater();
        m_quoteExtra = nullptr;
    }
    // A quoted file shown before may have hidden the label, so it is made visible again before the
    // new case is decided.
    m_quoteText->show();
    if (!quoted) {
        return;
    }
    // A payload with no text below it keeps no empty line.
    m_quoteText->setVisible(!quoted->payload || !quoted->text.trimmed().isEmpty());
    if (!quoted->payload) {
        if (quoted->mediaFileId) {
            // The file view carries the text itself.
            m_quoteExtra = new ChatQuoteMessageAttachment(
                *quoted, [&room = m_room](std::int64_t id) { return room.quotedMediaFile(id); });
            m_quoteText->hide();
        }
    } else {
        // The bubbles' own rule picks the payload's view, as seen in detail: a place, a quote, a
        // voice message with its file (as a compact row); any other kind draws nothing.
        switch (payloadViewFor(quoted->payloadType, quoted->payload, true, quoted->mediaFileId)) {
        case PayloadView::location: {
            auto* place = new ChatMessageSharedLocationWidget(*quoted->payload);
            // The view draws itself at the size it asks for; fixing that size keeps the layout
            // from stretching or squeezing it.
            place->setFixedSize(place->sizeHint());
            m_quoteExtra = place;
            break;
        }
        case PayloadView::voice:
            // When no voice inputs can be read from the message, no row is made and the strip
            // shows only what the text label holds.
            if (const std::optional<ChatMessageVoiceInputs> voice = voiceInputsOf(*quoted)) {
                m_quoteExtra = new ChatMessageVoiceRow(*voice, m_actions.voiceFiles);
                m_quoteExtra->setObjectName(QStringLiteral("quoteVoiceRow"));
            }
            break;
        case PayloadView::quote: {
            // Both callbacks hold the room cubit and not the bar, so a lookup that ends after the
            // widget has left the strip does not touch the bar.
            auto* quote = new ChatQuotedQuoteWidget(
                *quoted->payload,
                [&room = m_room](QString uuid) { return room.quotedMessage(std::move(uuid)); },
                [&room = m_room](const ChatMessageItem& item) {
                    // Read when the callback runs and not when it is made, so the contacts and the
                    // name order are those of the moment the quoted message is found.
                    const ChatRoomState& state = room.state();
                    return presentQuote(item, state.user.orvoId, state.allRelatedContacts,
                                        state.displayNameOrder);
                });
            // Sets the present scale; later changes arrive through the settings listener in the
            // constructor.
            quote->setTextScale(m_textScale);
            m_quoteExtra = quote;
            break;
        }
        case PayloadView::none:
            break;
        }
    }
    if (m_quoteExtra) {
        // The payload views were created without a parent. Adding them to the strip's layout makes
        // the strip their parent, and index 0 puts them above the text.
        m_quoteBody->insertWidget(0, m_quoteExtra, 0, Qt::AlignLeft);
    }
}

// Sets the widgets from the given state alone, without comparing it with the one before, so it can
// be called again at will. Only renderQuoteExtra remembers what it drew last.
void ConversationBottomBar::renderInput(const ChatRoomInputState& state) {
    m_respond->setVisible(state.respondToContact.has_value());
    if (state.respondToContact) {
        // The full name is kept aside, because a resize has to cut it afresh; cutting the shown
        // text again could never bring letters back when the strip grows.
        m_respondName = state.respondToContact->senderName.value_or(QString());
        renderRespondText();
    }
    m_quote->setVisible(state.quotedMessage.has_value());
    if (state.quotedMessage) {
        const ChatMessageEntity& quoted = *state.quotedMessage;
        const ChatRoomState& room = m_room.state();
        const QString sender =
            quotedSenderName(quoted, room.user.orvoId, room.allRelatedContacts, room.displayNameOrder);
        m_quoteHeader->setText(sender);
        m_quoteTime->setText(QStringLiteral("\u2022 ") + quotedAt(quoted));
        // Set before renderQuoteExtra, which then decides whether the label is shown at all.
        m_quoteText->setText(quoted.text);
        renderQuoteExtra(quoted);
    } else {
        // Takes away the widget of the last quote and forgets its uuid, so that quoting the same
        // message again builds a new one.
        renderQuoteExtra(std::nullopt);
    }
    m_file->setFile(state.shareMediaFile);
    m_file->setVisible(state.shareMediaFile.has_value());
    m_textBar->setBusy(state.inputProcessing || state.status == StateStatus::request);
    m_textBar->setFileAttached(state.shareMediaFile.has_value());
    // The clear and the quick message buttons share one place: exactly one of them is visible.
    m_clear->setVisible(state.clearButtonVisible);
    m_quick->setVisible(!state.clearButtonVisible);
    // Needed here as well as on a theme change, since the emoji button's glyph depends on whether
    // the panel is open.
    restyleIcons();
    m_emoji->setVisible(state.emojiVisible);
    m_priorityBar->setState(state.priority, state.acknowledge);
}

void ConversationBottomBar::restyleIcons() {
    const AppThemeData& theme = currentTheme();
    // Reads the cubit's state directly, since the theme's change signal brings no input state
    // along.
    m_emojiButton->setGlyph(m_input.state().emojiVisible ? kEmojiOpen : kEmojiClosed);
    m_emojiButton->setColor(theme.toolkitText.headlineSmall.color);
    m_clear->setColor(theme.textTheme.secondary.color);
    m_quick->setColor(theme.toolkitText.headlineSmall.color);
    restyleQuote();
}

void ConversationBottomBar::insertEmoji(const QString& emoji) {
    OrvoTextField* field = m_textBar->field();
    QTextCursor cursor = field->textCursor();
    // insertText replaces the selected text, if there is some, or else inserts at the caret.
    cursor.insertText(emoji);
    // textCursor() returned a copy, so the caret moves behind the emoji only once the copy is set
    // back.
    field->setTextCursor(cursor);
    field->setFocus(Qt::OtherFocusReason);
}

void ConversationBottomBar::backspace() {
    OrvoTextField* field = m_textBar->field();
    QTextCursor cursor = field->textCursor();
    // A selection is removed as a whole, as the Backspace key would do; with the caret at the very
    // start and nothing selected, no text is removed.
    if (cursor.hasSelection()) {
        cursor.removeSelectedText();
    } else if (cursor.position() > 0) {
        // The whole emoji before the caret: a flag or a joined sequence is several code points
        // that the cursor's own previous character would split.
        const QString text = field->toPlainText();
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
        graphemes.setPosition(cursor.position());
        const qsizetype start = graphemes.toPreviousBoundary();
        // Selects back from the caret to the start of the cluster. For "Hi" and a flag, the caret
        // stands at 6, as the flag takes four UTF-16 units; the boundary before it is 2, so units
        // 2 to 6 go at once. If no boundary is found, the finder returns -1 and a single unit is
        // removed.
        cursor.setPosition(int(start < 0 ? cursor.position() - 1 : start), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    field->setTextCursor(cursor);
    m_input.toggleEmoji();
}

namespace {

// Picks the first URL that names a local file and passes over others, so a web link followed by a
// file yields the file. Missing data or no local file gives nullopt, which the drag handlers take
// as "not for us".
std::optional<QString> firstDroppedFile(const QMimeData* mime) {
    if (mime == nullptr) {
        return std::nullopt;
    }
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) {
            return url.toLocalFile();
        }
    }
    return std::nullopt;
}

} // namespace

void ConversationBottomBar::dragEnterEvent(QDragEnterEvent* event) {
    // A drag without a local file stays unaccepted here, and Qt then sends this widget no moves or
    // drop for it.
    if (firstDroppedFile(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void ConversationBottomBar::dragMoveEvent(QDragMoveEvent* event) {
    if (firstDroppedFile(event->mimeData())) {
        event->acceptProposedAction();
    }
}

// Also called by eventFilter for a drop on the text field, so both ways end in the same action.
void ConversationBottomBar::dropEvent(QDropEvent* event) {
    // Several files dropped at once: only the first is attached.
    const std::optional<QString> path = firstDroppedFile(event->mimeData());
    if (!path) {
        return;
    }
    event->acceptProposedAction();
    if (m_actions.fileDropped) {
        m_actions.fileDropped(*path);
    }
}

void ConversationBottomBar::renderRespondText() {
    const QString prefix = composerBottomBarTranslated(QStringLiteral("label.responding_to"));
    QFont semiBold = m_respondText->font();
    // Measured in the weight the name is drawn with: DemiBold is 600, as in the span below. The
    // regular weight is usually narrower, and the name would run past the edge.
    semiBold.setWeight(QFont::DemiBold);
    // The name is cut with an ellipsis where the strip ends.
    const int room = m_respondText->contentsRect().width() -
                     m_respondText->fontMetrics().horizontalAdvance(prefix + QLatin1Char(' '));
    // In a label 300 pixels wide, with 110 for the prefix and its space, the name gets 190. Before
    // the first layout there may be no room at all; the whole name is then set, and the resize
    // that follows cuts it.
    const QString cut =
        room > 0 ? QFontMetrics(semiBold).elidedText(m_respondName, Qt::ElideRight, room) : m_respondName;
    // The name is the sender's own text: escaped, its direction kept to itself, in semi-bold.
    m_respondText->setText(prefix.toHtmlEscaped() + QStringLiteral(" <span style=\"font-weight:600\">") +
                           isolatedText(cut).toHtmlEscaped() + QStringLiteral("</span>"));
}

bool ConversationBottomBar::eventFilter(QObject* watched, QEvent* event) {
    // This check must stay first. The filter is put on the label before the constructor creates
    // m_textBar, so events of the label that arrive early must return before the field is looked
    // up.
    if (watched == m_respondText) {
        if (event->type() == QEvent::Resize) {
            renderRespondText();
        }
        // The event is only observed; the label still has to handle its own resize.
        return false;
    }
    if (watched == m_textBar->field()->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            // The drag enter and drag move events derive from QDropEvent, so one cast serves the
            // three types.
            auto* drop = static_cast<QDropEvent*>(event);
            // Without a local file the event goes on to the field, which can then take dragged
            // text in its usual way.
            if (!firstDroppedFile(drop->mimeData())) {
                break;
            }
            if (event->type() == QEvent::Drop) {
                dropEvent(drop);
            } else {
                drop->acceptProposedAction();
            }
            // Stops the event here, so the field does not also insert the file's address as text.
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvo
