/*
 * Draws the window's navigation rail and its drawer, and turns presses on them into signals.
 * Neither applies a choice itself: a press emits a request, and the owner brings the outcome back
 * through setters such as setSelected, setSessionUser and setPresenceBusy. The rail replaces its
 * buttons whenever the selection, the destinations or their height change. The drawer keeps its
 * widgets and shows or hides them, while m_keys lists the text keys of the shown entries in their
 * order on screen. Labels are cut or wrapped to the fixed widths, so long translations and large
 * text do not widen either one.
 */
#include "features/shell/shell_widgets.h"

#include "foundation/i18n/translations.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/status/app_bar_status.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/divider_decorations.h"
#include "ui/widgets/app_version.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/outside_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

// Falls back to the key itself when no translations are loaded or the key is unknown, so a label
// shows something readable instead of staying empty.
QString text(const QString& key) {
    return Translations::hasInstance() && Translations::instance()->contains(key)
               ? Translations::instance()->tr(key)
               : key;
}

} // namespace

// These names are more than labels: menuTitle appends them to a text key and the rail builds
// object names from them, so changing one changes both.
QString toName(AppMenuPrimary item) {
    switch (item) {
    case AppMenuPrimary::onCall:
        return QStringLiteral("onCall");
    case AppMenuPrimary::calls:
        return QStringLiteral("calls");
    case AppMenuPrimary::chat:
        return QStringLiteral("chat");
    case AppMenuPrimary::contacts:
        return QStringLiteral("contacts");
    case AppMenuPrimary::files:
        return QStringLiteral("files");
    case AppMenuPrimary::more:
        return QStringLiteral("more");
    }
    return {};
}

QString menuTitle(AppMenuPrimary item) {
    // Text keys:
    // cta.side_menu.{calls,chat,contacts,files,onCall,more,myOnCallSchedules,textNonOrvoUsers,archived,editProfile,feedback,privacyPolicy,settings}
    return text(QStringLiteral("cta.side_menu.") + toName(item));
}

namespace {

// The application glyphs of a destination, unselected and selected.
std::pair<char16_t, char16_t> railGlyphs(AppMenuPrimary item) {
    switch (item) {
    case AppMenuPrimary::calls:
        return {OrvoGlyph::calls, OrvoGlyph::callsSelected};
    case AppMenuPrimary::chat:
        return {OrvoGlyph::chat, OrvoGlyph::chatSelected};
    case AppMenuPrimary::contacts:
        return {OrvoGlyph::contacts, OrvoGlyph::contactsSelected};
    case AppMenuPrimary::files:
        return {OrvoGlyph::genericFile, OrvoGlyph::filesSelected};
    case AppMenuPrimary::onCall:
        // The same glyph serves both states, so selection shows in the colour alone.
        return {OrvoGlyph::onCall, OrvoGlyph::onCall};
    case AppMenuPrimary::more:
        // This item has no glyph pair; icon() answers for it before asking here.
        break;
    }
    return {0, 0};
}

constexpr int kRailIconSize = 24;

} // namespace

// Fixes the size, the wrapped lines and the selected look once at construction. A change to any of
// them needs a new button, which is why the rail rebuilds. The font must be set before the label
// is measured.
AppRailDestination::AppRailDestination(AppMenuPrimary item, bool selected, int height, QWidget* parent)
    : QPushButton(menuTitle(item), parent)
    , m_item(item)
    , m_selected(selected)
    , m_compact(height < kSize) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFont(AppTheme::instance().current().textTheme.railLabel.font());
    setToolTip(menuTitle(item));
    // A label wider than the destination (a large desktop text size, a long translation) is
    // never cut: the destination widens up to the rail's width, and what still does not fit
    // breaks onto further lines, the destination growing by their height.
    const int advance = fontMetrics().horizontalAdvance(text()) + 2 * kLabelPadding;
    // The width follows the label between two bounds: a short label still gets kSize, and one
    // wider than the rail is held at kWidth and wrapped by the next step.
    const int width = std::clamp(advance, static_cast<int>(kSize), static_cast<int>(AppRail::kWidth));
    m_lines = clampedLines(text(), font(), width - 2 * kLabelPadding, kMaxLabelLines);
    // In the roomy layout the label starts at 32, so two lines with a spacing of 14 need 32 + 28 =
    // 60. The requested height is kept when it is larger than that.
    const int needed = labelTop() + static_cast<int>(m_lines.size()) * fontMetrics().lineSpacing();
    setFixedSize(width, std::max(height, needed));
}

// A destination lower than kSize moves its icon up to leave room for the label.
int AppRailDestination::iconTop() const {
    return m_compact ? 3 : 6;
}

// Gives 6 + 24 + 2 = 32 normally and 3 + 24 + 2 = 29 when compact. The constructor and paintEvent
// both use it, so the measured height matches what is drawn.
int AppRailDestination::labelTop() const {
    return iconTop() + kRailIconSize + 2;
}

char16_t AppRailDestination::icon() const {
    if (m_item == AppMenuPrimary::more) {
        return MaterialIcon::menu;
    }
    const auto [unselected, selected] = railGlyphs(m_item);
    // A glyph without a Material counterpart falls back to the menu icon, so a destination is not
    // left without a picture.
    return AppIcons::materialFor(m_selected ? selected : unselected).value_or(MaterialIcon::menu);
}

QColor AppRailDestination::foreground() const {
    return m_selected ? AppTheme::instance().current().primaryColor : QColor(0x9E9E9E);
}

// Draws everything itself without calling the base class; the style would otherwise paint the
// button's own text as one unwrapped line over m_lines.
void AppRailDestination::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor colour = foreground();
    if (underMouse() || isDown()) {
        QColor wash = colour;
        // The wash is the foreground colour, twice as strong while pressed as while hovered.
        wash.setAlphaF(isDown() ? 0.16f : 0.08f);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 12, 12);
        painter.fillPath(shape, wash);
    }
    painter.setPen(colour);
    painter.setFont(AppIcons::font(kRailIconSize));
    // Centred across the actual width, which varies with the label: a button 72 wide puts the icon
    // at (72 - 24) / 2 = 24.
    const QRectF iconBox((width() - kRailIconSize) / 2.0, iconTop(), kRailIconSize, kRailIconSize);
    painter.drawText(iconBox, Qt::AlignCenter, AppIcons::text(icon()));
    painter.setFont(font());
    // One box, a line high, moves down by its own height for each wrapped line.
    QRectF line(0, labelTop(), width(), fontMetrics().lineSpacing());
    for (const QString& shown : m_lines) {
        painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop, shown);
        line.translate(0, line.height());
    }
}

AppRail::AppRail(bool onCallGroups, QWidget* parent, CatchUpFeed* feed)
    : QWidget(parent)
    , m_onCallGroups(onCallGroups) {
    setObjectName(QStringLiteral("AppRail"));
    // With a feed the avatar shows catch-up state and opens the drawer through the same signal as
    // the "more" button; without one it is a plain labelled avatar with no such callback.
    if (feed != nullptr) {
        auto* avatar = new AppUserAvatarWithCatchUpState(*feed, this);
        avatar->onOpenDrawer = [this] { Q_EMIT moreRequested(); };
        m_avatar = avatar;
    } else {
        m_avatar = new AppLabeledAvatar(40, this);
    }
    m_avatar->setObjectName(QStringLiteral("railAvatar"));
    setFixedWidth(kWidth);
    // Comes last because rebuild places m_avatar in the new layout.
    rebuild();
}

void AppRail::paintEvent(QPaintEvent*) {
    // Painted from the theme in force, so a switch of brightness recolours it.
    QPainter painter(this);
    tcdDividerRightDecoration(painter, QRectF(rect()), currentTheme());
}

// Sets the order from top to bottom. On-call, when enabled, stands between files and calls.
std::vector<AppMenuPrimary> AppRail::destinations() const {
    std::vector<AppMenuPrimary> items{AppMenuPrimary::chat, AppMenuPrimary::contacts, AppMenuPrimary::files};
    if (m_onCallGroups) {
        items.push_back(AppMenuPrimary::onCall);
    }
    items.push_back(AppMenuPrimary::calls);
    items.push_back(AppMenuPrimary::more);
    return items;
}

// Replaces the layout and all the buttons but keeps the avatar. Pointers obtained earlier from
// button() must not be kept across a call, because those buttons are about to be deleted.
void AppRail::rebuild() {
    // A widget accepts one layout at a time, so the old one has to go before the new one is
    // installed. Deleting a layout leaves the widgets it arranged alive.
    delete layout();
    // The badge is a child of the chat button and goes with it.
    m_badge = nullptr;
    // Later: a rebuild may run inside a button's own click.
    for (auto& [item, button] : m_buttons) {
        button->hide();
        // The old button lives until the event loop deletes it. Clearing its name keeps a search
        // by object name from finding it instead of its replacement.
        button->setObjectName(QString());
        button->deleteLater();
    }
    m_buttons.clear();
    auto* column = new QVBoxLayout(this);
    // No side margins: the destinations are centred, and a wide label may take the whole width.
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(4);
    column->addWidget(m_avatar, 0, Qt::AlignHCenter);
    for (AppMenuPrimary item : destinations()) {
        auto* button = new AppRailDestination(item, item == m_selected, m_destinationHeight, this);
        button->setObjectName(item == AppMenuPrimary::more ? QStringLiteral("more")
                                                           : toName(item) + QStringLiteral("Key"));
        // The rail only asks; the selection comes back through setSelected from the
        // window's selected-tab provider.
        connect(button, &QPushButton::clicked, this, [this, item] {
            if (item == AppMenuPrimary::more) {
                Q_EMIT moreRequested();
            } else {
                Q_EMIT selected(item);
            }
        });
        column->addWidget(button, 0, Qt::AlignHCenter);
        m_buttons.emplace_back(item, button);
        // Shown now rather than on a later turn of the loop, as a layout would: whoever
        // measures the tabs right after this (the first-run guidance) finds them drawn.
        button->show();
    }
    column->addStretch();
    // Applies the geometry at once instead of on a later event, so positions are valid for the
    // badge and for code that measures the tabs straight after a rebuild.
    column->activate();
    showChatBadge();
}

// Removes any current badge first, then makes one if there is a chat button and a positive count.
// Called after each rebuild, because the badge belongs to the chat button that was replaced.
void AppRail::showChatBadge() {
    delete m_badge;
    m_badge = nullptr;
    QPushButton* chat = button(AppMenuPrimary::chat);
    if (chat == nullptr || m_unread <= 0) {
        return;
    }
    // The badge's count is fixed at its making: a new count gets a new badge.
    m_badge = new BadgeIcon(m_unread, QColor::fromRgba(0xFFED4B44), chat);
    m_badge->setObjectName(QStringLiteral("chatBadge"));
    // Clicks on the badge pass through to the chat button beneath it.
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The move below needs the final width. On a button 72 wide the wanted position is 24 + 18 =
    // 42; a badge 20 wide fits there, while one 40 wide is pulled back to 72 - 40 = 32 to stay
    // inside the button.
    m_badge->resize(m_badge->sizeHint());
    // Over the top right of the icon, wherever a wide label has put it.
    m_badge->move(std::min((chat->width() - kRailIconSize) / 2 + 18, chat->width() - m_badge->width()), 2);
    m_badge->show();
}

// Judged by the size of the whole window, not of the rail, whose width is fixed.
int AppRail::destinationHeight() const {
    const QWidget* top = window();
    return top != nullptr && LayoutBreakpoints{QSizeF(top->size())}.isSmallTablet()
               ? AppRailDestination::kSmallTabletHeight
               : AppRailDestination::kSize;
}

void AppRail::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    followWindowSize();
}

// Rebuilds when the height class has changed and not on every resize. This also ends the cycle if
// the rebuild itself causes another resize.
void AppRail::followWindowSize() {
    const int height = destinationHeight();
    if (height != m_destinationHeight) {
        m_destinationHeight = height;
        rebuild();
    }
}

void AppRail::setUserName(const QString& name) {
    // An empty name is passed on as no name at all.
    const std::optional<QString> shown = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    // The constructor chose one of two avatar types, so this setter and the next two test for each
    // and call the matching interface.
    if (auto* withState = qobject_cast<AppUserAvatarWithCatchUpState*>(m_avatar)) {
        withState->setUserName(shown);
    } else if (auto* plain = qobject_cast<AppLabeledAvatar*>(m_avatar)) {
        plain->setName(shown);
    }
}

void AppRail::setPresence(std::optional<PresenceStatus> presence) {
    if (auto* withState = qobject_cast<AppUserAvatarWithCatchUpState*>(m_avatar)) {
        withState->setPresence(presence);
    } else if (auto* plain = qobject_cast<AppLabeledAvatar*>(m_avatar)) {
        plain->setPresence(presence, true);
    }
}

void AppRail::setUserPicture(const std::optional<QString>& address) {
    if (auto* withState = qobject_cast<AppUserAvatarWithCatchUpState*>(m_avatar)) {
        withState->avatar()->setImageAddress(address);
    } else if (auto* plain = qobject_cast<AppLabeledAvatar*>(m_avatar)) {
        plain->setImageAddress(address);
    }
}

void AppRail::setSelected(AppMenuPrimary item) {
    // "More" opens the drawer and is not a place to stay, so it cannot become the selection. No
    // signal is sent from here, so the owner can call this in answer to selected() without a loop.
    if (item == m_selected || item == AppMenuPrimary::more) {
        return;
    }
    m_selected = item;
    rebuild();
}

void AppRail::setOnCallGroups(bool on) {
    if (on != m_onCallGroups) {
        m_onCallGroups = on;
        rebuild();
    }
}

void AppRail::setChatUnread(int count) {
    // A negative count is treated as zero, which removes the badge.
    const int shown = std::max(0, count);
    // Skips the work when the count is unchanged and the badge's presence agrees with it; a count
    // of 3 without a badge would still create one.
    if (shown == m_unread && (m_badge != nullptr) == (shown > 0)) {
        return;
    }
    m_unread = shown;
    showChatBadge();
}

// Returns the full count behind the badge, or an empty string when no badge is shown.
QString AppRail::chatBadge() const {
    return m_badge != nullptr ? QString::number(m_unread) : QString();
}

// Returns null for a destination that is not on the rail, such as on-call while its groups are
// off.
QPushButton* AppRail::button(AppMenuPrimary item) const {
    for (const auto& [i, b] : m_buttons) {
        if (i == item) {
            return b;
        }
    }
    return nullptr;
}

namespace {

// The entries' padding on each side (their style sheet's).
constexpr int kEntryPadding = 8;
// Used both as the row's spacing and in the width sum of fitPresenceControls; the two must agree
// for the fit test to be right.
constexpr int kPresenceSpacing = 4;

// A drawer entry: its label on one line, ending with an ellipsis where it does not fit.
class DrawerEntryButton : public QPushButton {
public:
    // m_full holds the whole label, because text() holds the shortened one after fit() and could
    // not be widened again from there.
    DrawerEntryButton(const QString& label, QWidget* parent)
        : QPushButton(label, parent)
        , m_full(label) {
        // The drawer's width decides, never the label's length.
        setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
        setToolTip(label);
    }
    void setFullText(const QString& label) {
        m_full = label;
        setToolTip(label);
        fit();
    }

protected:
    // Each new width is fitted from the full label. The ignored horizontal policy keeps the
    // changed text from asking for another width in return.
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        fit();
    }
    void changeEvent(QEvent* event) override {
        QPushButton::changeEvent(event);
        // Both a font and a style sheet can change the letter widths, so the cut is worked out
        // again; restyle() triggers this for the entries.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            fit();
        }
    }

private:
    void fit() {
        // Takes the padding off both sides: a button 240 wide leaves 240 - 16 = 224 for text. The
        // lower bound of zero covers a button narrower than its padding.
        const int room = std::max(0, width() - 2 * kEntryPadding);
        setText(fontMetrics().elidedText(m_full, Qt::ElideRight, room));
    }
    QString m_full;
};

// A line of outside text that never widens the drawer: cut with an ellipsis at its width.
class OneLineLabel : public QLabel {
public:
    explicit OneLineLabel(QWidget* parent)
        : QLabel(parent) {
        // The text comes from outside, so any markup in it is shown as typed instead of being
        // interpreted.
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    }
    void setFullText(const QString& text) {
        m_full = isolatedText(text);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            fit();
        }
    }

private:
    void fit() {
        // contentsRect leaves out the label's margins: with 8 on each side, a label 280 wide cuts
        // its text at 264.
        setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, contentsRect().width())));
    }
    QString m_full;
};

// The do-not-disturb switch: its label, then a sliding track in the presence's colour while
// on; the label reads the same in both positions. Its text colour comes from its style sheet.
class PresenceSwitch : public QAbstractButton {
public:
    // The kit switch's track, beside the label.
    static inline const QSize kTrack = SlidingSwitch::Look{}.size;
    static constexpr int kGap = 8;

    PresenceSwitch(const QString& label, QWidget* parent)
        : QAbstractButton(parent) {
        setText(label);
        // Being checkable, the button has already flipped by the time clicked is emitted; handlers
        // see the new position.
        setCheckable(true);
    }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(text()) + kGap + kTrack.width(),
                std::max(fontMetrics().height(), kTrack.height())};
    }
    // The minimum equals the hint, so a layout does not squeeze the label into the track.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = palette().color(QPalette::ButtonText);
        // The track sits at the right edge, centred in height, and the label gets what remains to
        // its left minus the gap.
        const QRect track(width() - kTrack.width(), (height() - kTrack.height()) / 2, kTrack.width(),
                          kTrack.height());
        painter.setPen(ink);
        painter.drawText(QRect(0, 0, track.left() - kGap, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         text());
        paintSwitchTrack(painter, QRectF(track), isChecked(), isEnabled(), ink, SlidingSwitch::Look{}.off);
    }
};

} // namespace

// Builds the drawer from top to bottom: header, presence line and controls, scrolling menu,
// version. The order matters in places: the entry setters need their buttons and the starred key
// in m_keys, and the styling needs the widgets it colours.
AppDrawer::AppDrawer(const QString& userName, bool onCallScheduling, bool personalContacts, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("AppDrawer"));
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    // The header's first row: the avatar, who is signed in, and the guidance button.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 12, 0, 8);
    header->setSpacing(12);
    m_avatar = new AppUserAvatar(
        userName.isEmpty() ? std::nullopt : std::optional<QString>(userName), std::nullopt, std::nullopt, 40,
        true, [this] { Q_EMIT avatarPressed(); }, this);
    m_avatar->setObjectName(QStringLiteral("drawerAvatar"));
    m_avatar->setCursor(Qt::PointingHandCursor);
    header->addWidget(m_avatar, 0, Qt::AlignTop);
    auto* who = new QVBoxLayout;
    who->setContentsMargins(0, 0, 0, 0);
    who->setSpacing(2);
    auto* name = outsideLabel(userName, this);
    name->setTextFormat(Qt::PlainText);
    name->setObjectName(QStringLiteral("drawerUserName"));
    m_name = name;
    who->addWidget(name);
    m_id = new QLabel(this);
    m_id->setObjectName(QStringLiteral("drawerUserId"));
    m_id->setTextFormat(Qt::PlainText);
    // Hidden until setSessionUser supplies an id other than zero.
    m_id->hide();
    who->addWidget(m_id);
    m_titleLine = outsideLabel(QString(), this);
    m_titleLine->setObjectName(QStringLiteral("drawerUserTitle"));
    // A long title and organisation (or a large desktop text size) takes further lines.
    m_titleLine->setWordWrap(true);
    m_titleLine->hide();
    who->addWidget(m_titleLine);
    header->addLayout(who, 1);
    // Runs the first-run guidance again.
    auto* guidance = new QPushButton(this);
    guidance->setObjectName(QStringLiteral("guidance"));
    guidance->setFixedSize(36, 36);
    guidance->setCursor(Qt::PointingHandCursor);
    AppIcons::apply(guidance, *AppIcons::materialFor(OrvoGlyph::guidance), 20, QColor(0x9E9E9E));
    guidance->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid #9E9E9E; border-radius: 18px; }"));
    // Emits dismissed before entryChosen, so a directly connected owner can close the drawer
    // before it acts on the choice. The other entries keep this order too, apart from logout,
    // which sends signOutRequested alone.
    connect(guidance, &QPushButton::clicked, this, [this] {
        Q_EMIT dismissed();
        Q_EMIT entryChosen(QStringLiteral("guidance"));
    });
    header->addWidget(guidance, 0, Qt::AlignTop);
    column->addLayout(header);
    m_presenceMessage = new OneLineLabel(this);
    m_presenceMessage->setObjectName(QStringLiteral("drawerPresenceMessage"));
    m_presenceMessage->setContentsMargins(8, 0, 8, 0);
    m_presenceMessage->hide();
    // The presence controls: online, away (which opens the away screen; the presence changes
    // only when it saves) and the do-not-disturb switch.
    // One view holds them, so the first-run guidance points at all three together.
    auto* presenceControls = new QWidget(this);
    presenceControls->setObjectName(QStringLiteral("presenceControls"));
    auto* presenceLines = new QVBoxLayout(presenceControls);
    presenceLines->setContentsMargins(0, 0, 0, 0);
    presenceLines->setSpacing(0);
    auto* presenceRow = new QHBoxLayout;
    presenceRow->setSpacing(kPresenceSpacing);
    m_presenceSecondRow = new QHBoxLayout;
    presenceLines->addLayout(presenceRow);
    presenceLines->addLayout(m_presenceSecondRow);
    m_presenceRow = presenceRow;
    m_online = new QPushButton(text(QStringLiteral("label.status_online")), this);
    m_online->setObjectName(QStringLiteral("online"));
    m_online->setFlat(true);
    m_online->setCursor(Qt::PointingHandCursor);
    connect(m_online, &QPushButton::clicked, this, [this] {
        // Asks nothing while a change is under way or when the user is already online.
        if (!m_presenceBusy && m_presence != PresenceStatus::online) {
            Q_EMIT presenceRequested(PresenceStatus::online);
        }
    });
    presenceRow->addWidget(m_online);
    m_away = new QPushButton(text(QStringLiteral("label.status_away")), this);
    auto* away = m_away;
    away->setObjectName(QStringLiteral("away"));
    away->setFlat(true);
    away->setCursor(Qt::PointingHandCursor);
    connect(away, &QPushButton::clicked, this, [this] {
        Q_EMIT dismissed();
        Q_EMIT entryChosen(QStringLiteral("away"));
    });
    presenceRow->addWidget(away);
    presenceRow->addStretch(1);
    m_dnd = new PresenceSwitch(text(QStringLiteral("label.status_dnd")), this);
    m_dnd->setObjectName(QStringLiteral("dnd"));
    m_dnd->setCursor(Qt::PointingHandCursor);
    // Only a person's press asks for a change: the switch follows the presence quietly.
    connect(m_dnd, &QAbstractButton::clicked, this, [this](bool on) {
        // The press has already flipped the switch, so a refused press must put it back to the
        // known presence. The blocker keeps that correction from being signalled as a change.
        if (m_presenceBusy) {
            const QSignalBlocker quiet(m_dnd);
            m_dnd->setChecked(m_presence == PresenceStatus::dnd);
            return;
        }
        // Switching off asks for online, whatever the presence was before do-not-disturb.
        Q_EMIT presenceRequested(on ? PresenceStatus::dnd : PresenceStatus::online);
    });
    presenceRow->addWidget(m_dnd);
    // The width the three presence controls may share, taken once because the drawer's width is
    // fixed.
    m_presenceRoom = kWidth - column->contentsMargins().left() - column->contentsMargins().right();
    column->addWidget(m_presenceMessage);
    column->addWidget(presenceControls);
    // The menu scrolls when it does not fit (a short window, a large desktop text size), so the
    // header above it and the version below it keep their height.
    auto* menuScroll = new QScrollArea(this);
    menuScroll->setObjectName(QStringLiteral("drawerMenu"));
    menuScroll->setFrameShape(QFrame::NoFrame);
    menuScroll->setWidgetResizable(true);
    menuScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    menuScroll->viewport()->setAutoFillBackground(false);
    auto* menu = new QWidget(menuScroll);
    menu->setAutoFillBackground(false);
    auto* menuColumn = new QVBoxLayout(menu);
    menuColumn->setContentsMargins(0, 0, 0, 0);
    menuColumn->setSpacing(column->spacing());
    const QStringList first{QStringLiteral("starred"), QStringLiteral("myOnCallSchedules"),
                            QStringLiteral("textNonOrvoUsers")};
    const QStringList second{QStringLiteral("archived"), QStringLiteral("editProfile"),
                             QStringLiteral("feedback"), QStringLiteral("privacyPolicy"),
                             QStringLiteral("settings")};
    // Adds the button, its key and its look together, so the three lists grow in the same order.
    // It captures locals by reference and is used during construction alone.
    const auto addEntry = [&](const QString& entry, const QString& key, EntryLook look) {
        auto* button = new DrawerEntryButton(text(key), this);
        button->setFlat(true);
        button->setObjectName(entry);
        button->setCursor(Qt::PointingHandCursor);
        menuColumn->addWidget(button);
        m_keys << key;
        m_entries.emplace_back(button, look);
        return button;
    };
    for (const QString& entry : first) {
        // This key must equal what starredKey() returns while m_ombrixChat is off, since later
        // insertions and replacements search m_keys for it.
        const QString key = entry == QStringLiteral("starred")
                                ? QStringLiteral("cta.side_menu.starred_messages")
                                : QStringLiteral("cta.side_menu.") + entry;
        auto* b = addEntry(entry, key, EntryLook::primary);
        connect(b, &QPushButton::clicked, this, [this, entry] {
            Q_EMIT dismissed();
            Q_EMIT entryChosen(entry);
        });
        if (entry == QStringLiteral("myOnCallSchedules")) {
            m_onCall = b;
        } else if (entry == QStringLiteral("textNonOrvoUsers")) {
            m_textNonMembers = b;
        } else if (entry == QStringLiteral("starred")) {
            m_starred = b;
        }
    }
    // Both entries were added above with their keys. These calls hide the unwanted ones and remove
    // their keys; for a wanted one the key is already there and is not added twice.
    setOnCallScheduling(onCallScheduling);
    setPersonalContacts(personalContacts);
    // The way into the visit path for a caregiver who is not clocked in yet (the
    // active-visit bar shows only while clocked in).
    m_visitPath =
        addEntry(QStringLiteral("visitPath"), QStringLiteral("label.title.visit_path"), EntryLook::primary);
    // Removes the key addEntry has just appended, because the entry starts hidden; setVisitPath
    // puts it back when it is shown. It must follow that call before any other entry is added.
    m_keys.removeLast();
    m_visitPath->hide();
    connect(m_visitPath, &QPushButton::clicked, this, [this] {
        Q_EMIT dismissed();
        Q_EMIT entryChosen(QStringLiteral("visitPath"));
    });
    menuColumn->addSpacing(8);
    for (const QString& entry : second) {
        auto* b = addEntry(entry, QStringLiteral("cta.side_menu.") + entry, EntryLook::plain);
        connect(b, &QPushButton::clicked, this, [this, entry] {
            Q_EMIT dismissed();
            Q_EMIT entryChosen(entry);
        });
    }
    auto* logout =
        addEntry(QStringLiteral("logout"), QStringLiteral("cta.side_menu.logout"), EntryLook::danger);
    connect(logout, &QPushButton::clicked, this, &AppDrawer::signOutRequested);
    restyle();
    restylePresence();
    // The entries' colours follow the desktop's light or dark scheme.
    connect(&AppTheme::instance(), &AppTheme::changed, this, &AppDrawer::restyle);
    menuColumn->addStretch();
    menuScroll->setWidget(menu);
    column->addWidget(menuScroll, 1);
    auto* version = new QLabel(appVersionText(), this);
    version->setObjectName(QStringLiteral("AppVersion"));
    version->setTextFormat(Qt::PlainText);
    version->setContentsMargins(8, 0, 8, 8);
    column->addWidget(version);
    m_version = version;
    // Runs again because the version label did not exist at the earlier call and still needs its
    // font and colour.
    restyle();
}

void AppDrawer::setUser(const QString& name, std::optional<PresenceStatus> presence,
                        const std::optional<QString>& pictureAddress) {
    setOutsideText(m_name, name);
    m_avatar->setName(name.isEmpty() ? std::nullopt : std::optional<QString>(name));
    m_avatar->setImageAddress(pictureAddress);
    m_avatar->setPresence(presence, true);
}

void AppDrawer::setSessionUser(std::int64_t orvoId, const QString& titleAndOrganization,
                               PresenceStatus presence, const QString& presenceMessage,
                               const QString& displayName) {
    // A blank display name leaves the name from the constructor or setUser in place.
    if (!displayName.trimmed().isEmpty()) {
        setOutsideText(m_name, displayName);
    }
    // Without translations the bare number is shown instead of the labelled text.
    m_id->setText(Translations::hasInstance()
                      ? Translations::instance()->tr(QStringLiteral("label.contacts.avatar_label.orvo_id"),
                                                     {{QStringLiteral("value"), QString::number(orvoId)}})
                      : QString::number(orvoId));
    m_id->setVisible(orvoId != 0);
    setOutsideText(m_titleLine, titleAndOrganization);
    m_titleLine->setVisible(!titleAndOrganization.isEmpty());
    static_cast<OneLineLabel*>(m_presenceMessage)->setFullText(presenceMessage);
    // The message belongs to the away state; it stays hidden in the others even when a text is
    // supplied.
    m_presenceMessage->setVisible(presence == PresenceStatus::away && !presenceMessage.isEmpty());
    m_presence = presence;
    {
        // setChecked emits toggled when the position changes; the blocker lets the switch follow
        // the presence without that looking like a user's action.
        const QSignalBlocker quiet(m_dnd);
        m_dnd->setChecked(presence == PresenceStatus::dnd);
    }
    restylePresence();
}

// While busy, the switch stays where the user put it. When the work ends it returns to m_presence,
// so a request that did not change the presence visibly springs back.
void AppDrawer::setPresenceBusy(bool busy) {
    m_presenceBusy = busy;
    if (!busy) {
        const QSignalBlocker quiet(m_dnd);
        m_dnd->setChecked(m_presence == PresenceStatus::dnd);
    }
    restylePresence();
}

void AppDrawer::restylePresence() {
    const QColor grey(0x9E9E9E);
    // The current presence gets its own colour and the others are grey: when away, the away button
    // is orange while online and do-not-disturb are grey.
    const auto colourOf = [&](PresenceStatus status, QRgb own) {
        return (m_presence == status ? QColor(own) : grey).name();
    };
    const QString look =
        QStringLiteral("QPushButton { text-align: left; padding: 6px 8px; border: none; color: %1; }");
    m_online->setStyleSheet(look.arg(colourOf(PresenceStatus::online, 0x29B100)));
    m_away->setStyleSheet(look.arg(colourOf(PresenceStatus::away, 0xEE7623)));
    m_dnd->setStyleSheet(
        QStringLiteral("QAbstractButton { color: %1; }").arg(colourOf(PresenceStatus::dnd, 0xED4B44)));
    m_presenceMessage->setStyleSheet(QStringLiteral("color: #EE7623;"));
    m_online->setEnabled(!m_presenceBusy && m_presence != PresenceStatus::online);
    // Stays enabled while already away, since it opens a screen and does not ask for the presence
    // directly.
    m_away->setEnabled(!m_presenceBusy);
    m_dnd->setEnabled(!m_presenceBusy);
    // Comes after the style sheets, whose padding is part of the size hints measured there.
    fitPresenceControls();
}

void AppDrawer::fitPresenceControls() {
    // The switch stays at the end of the buttons' line while the three fit the drawer's width;
    // otherwise (a large desktop text size, a long translation) it takes a line of its own
    // below them, whole rather than cut at the drawer's edge.
    const int needed = m_online->sizeHint().width() + m_away->sizeHint().width() + m_dnd->sizeHint().width() +
                       2 * kPresenceSpacing;
    // For example, widths of 80, 70 and 130 with two gaps of 4 need 288: in a room of 280 the
    // switch moves to the second row, in one of 288 it stays.
    QBoxLayout* wanted = needed <= m_presenceRoom ? m_presenceRow : m_presenceSecondRow;
    // The switch is already in the right row, so the layouts are left alone; this is the usual
    // case when just colours change.
    if (wanted->indexOf(m_dnd) >= 0) {
        return;
    }
    QBoxLayout* other = wanted == m_presenceRow ? m_presenceSecondRow : m_presenceRow;
    other->removeWidget(m_dnd);
    wanted->addWidget(m_dnd);
    if (wanted == m_presenceSecondRow) {
        // Its text lines up with the buttons' texts above it.
        m_presenceSecondRow->setContentsMargins(kEntryPadding, 0, 0, 0);
        m_presenceSecondRow->addStretch(1);
    } else {
        // The switch has already left this row, so the stretch is what remains. Without removing
        // it, each move down and back would add another one.
        while (QLayoutItem* item = m_presenceSecondRow->takeAt(0)) {
            delete item;
        }
    }
}

// Changes the button and its key together. With the starred key at index 0 the new key goes in at
// 1, and the contains test keeps a repeated call from adding a duplicate.
void AppDrawer::setOnCallScheduling(bool on) {
    const QString key = QStringLiteral("cta.side_menu.myOnCallSchedules");
    m_onCall->setVisible(on);
    if (on && !m_keys.contains(key)) {
        m_keys.insert(static_cast<int>(m_keys.indexOf(starredKey())) + 1, key);
    } else if (!on) {
        m_keys.removeAll(key);
    }
}

void AppDrawer::setPersonalContacts(bool on) {
    const QString key = QStringLiteral("cta.side_menu.textNonOrvoUsers");
    m_textNonMembers->setVisible(on);
    if (on && !m_keys.contains(key)) {
        // Keeps the keys in the buttons' order: after on-call schedules when that entry is shown,
        // giving index 2, and otherwise straight after starred, giving index 1.
        const QString before = m_keys.contains(QStringLiteral("cta.side_menu.myOnCallSchedules"))
                                   ? QStringLiteral("cta.side_menu.myOnCallSchedules")
                                   : starredKey();
        m_keys.insert(static_cast<int>(m_keys.indexOf(before)) + 1, key);
    } else if (!on) {
        m_keys.removeAll(key);
    }
}

QString AppDrawer::starredKey() const {
    return m_ombrixChat ? QStringLiteral("cta.side_menu.starred")
                        : QStringLiteral("cta.side_menu.starred_messages");
}

void AppDrawer::setOmbrixChat(bool on) {
    // The old key has to be read before the flag changes, because starredKey() depends on it. The
    // starred key is replaced in place and is not removed elsewhere, so the search finds it.
    const QString before = starredKey();
    m_ombrixChat = on;
    const QString key = starredKey();
    m_keys.replace(static_cast<int>(m_keys.indexOf(before)), key);
    static_cast<DrawerEntryButton*>(m_starred)->setFullText(text(key));
}

void AppDrawer::setVisitPath(bool on) {
    const QString key = QStringLiteral("label.title.visit_path");
    m_visitPath->setVisible(on);
    if (on && !m_keys.contains(key)) {
        // Goes in just before "archived", matching the button's place after the first group: with
        // all three first entries shown that is index 3.
        m_keys.insert(static_cast<int>(m_keys.indexOf(QStringLiteral("cta.side_menu.archived"))), key);
    } else if (!on) {
        m_keys.removeAll(key);
    }
}

// Sets every entry's font and colour anew, so it can be repeated on each theme change. Hidden
// entries are included and are therefore up to date when they are shown later.
void AppDrawer::restyle() {
    const AppThemeData& theme = AppTheme::instance().current();
    for (const auto& [button, look] : m_entries) {
        // Plain entries keep this colour at size 16; primary ones take the theme's primary colour
        // at 18, and the danger look changes the colour alone.
        QColor colour = theme.textTheme.drawerTitle.color;
        int size = 16;
        if (look == EntryLook::primary) {
            colour = theme.primaryColor;
            size = 18;
        } else if (look == EntryLook::danger) {
            colour = QColor(0xED4B44);
        }
        button->setFont(appFont(theme.fontFamily, size));
        button->setStyleSheet(
            QStringLiteral("QPushButton { text-align: left; padding: 6px %1px; border: none; color: %2; }")
                .arg(kEntryPadding)
                .arg(colour.name()));
    }
    m_name->setFont(appFont(theme.fontFamily, 16, 600));
    // The constructor calls this once before the version label is made.
    if (m_version != nullptr) {
        m_version->setFont(theme.textTheme.footnote.fixedFont());
        QPalette palette = m_version->palette();
        palette.setColor(QPalette::WindowText, theme.textTheme.footnote.color);
        m_version->setPalette(palette);
    }
}

} // namespace orvo
