/*
 * Lists the sound preferences and edits one of them on a details page laid over the list.
 * SettingsSounds reads the shared SettingsSoundCubit; a tap on a row creates a
 * SoundPreferenceCubit for that preference and gives it to a new SettingsSoundsDetails. Volume,
 * sound and reminder choices go into that cubit, whose states come back through render(). Done
 * stores the choice and back discards it; both leave through a callback, as the list page owns the
 * details page's place in the stack. SettingsVolumeLevelSelector is the hand-painted four-step
 * volume control used there.
 */
#include "features/settings/settings_sounds.h"

#include "auth/auth_bloc.h"
#include "features/settings/settings_rows.h"
#include "features/startup/settings_sound_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/choice_sheets.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace orvo {

namespace {

// Sizes of the volume selector in logical pixels. Four slots of 48 make a track 192 wide, and the
// label strip below brings the height to 72. Painting and hit testing both rely on these values.
constexpr int kSlot = 48;
constexpr int kTrackWidth = 4 * kSlot;
constexpr int kLabelHeight = 24;

// The names serve three purposes: they complete the label.sound_ text key, tag the row and are
// compared with the soundName of the state. Changing one therefore needs a matching text key and
// affects preferences stored under the old name.
const QStringList& productSounds() {
    static const QStringList sounds{QStringLiteral("ruvidevir"), QStringLiteral("send"),
                                    QStringLiteral("acknowledge"), QStringLiteral("urgent"),
                                    QStringLiteral("pager")};
    return sounds;
}

// Shown as a second section. render() goes through both lists, so a stored name found in neither
// leaves all rows without a tick.
const QStringList& otherSounds() {
    static const QStringList sounds{QStringLiteral("horn"),       QStringLiteral("bamboo"),
                                    QStringLiteral("chopsticks"), QStringLiteral("droplet"),
                                    QStringLiteral("star"),       QStringLiteral("zing")};
    return sounds;
}

// Also sets the order of the rows in the incoming messages section.
const std::vector<SoundPreferenceKey>& incomingKeys() {
    static const std::vector<SoundPreferenceKey> keys{
        SoundPreferenceKey::incomingMessagesNormal, SoundPreferenceKey::incomingMessagesUrgent,
        SoundPreferenceKey::incomingMessagesAsap, SoundPreferenceKey::incomingMessagesFyi};
    return keys;
}

// Returns a reference into the given set, so it is valid only as long as that set lives and is not
// replaced. A key that matches no case falls back to the normal incoming message.
const SoundPreference& preferenceOf(const SoundPreferencesEntity& set, SoundPreferenceKey key) {
    switch (key) {
    case SoundPreferenceKey::incomingMessagesNormal:
        return set.incomingMessageNormal;
    case SoundPreferenceKey::incomingMessagesUrgent:
        return set.incomingMessageUrgent;
    case SoundPreferenceKey::incomingMessagesAsap:
        return set.incomingMessageAsap;
    case SoundPreferenceKey::incomingMessagesFyi:
        return set.incomingMessageFyi;
    case SoundPreferenceKey::careChannelMessagesNormal:
        return set.careChannelMessageNormal;
    case SoundPreferenceKey::careChannelMessagesUrgent:
        return set.careChannelMessageUrgent;
    case SoundPreferenceKey::careChannelMessagesAsap:
        return set.careChannelMessageAsap;
    case SoundPreferenceKey::careChannelMessagesFyi:
        return set.careChannelMessageFyi;
    case SoundPreferenceKey::otherSendMessage:
        return set.sendMessage;
    case SoundPreferenceKey::otherAcknowledged:
        return set.acknowledged;
    }
    return set.incomingMessageNormal;
}

// A value outside the four levels gets the same icon as high.
char16_t volumeIcon(SoundPreferenceVolumeLevel level) {
    switch (level) {
    case SoundPreferenceVolumeLevel::mute:
        return 0xE04F; // volume off
    case SoundPreferenceVolumeLevel::low:
        return 0xE04E; // volume mute
    case SoundPreferenceVolumeLevel::medium:
        return 0xE04D; // volume down
    case SoundPreferenceVolumeLevel::high:
        return 0xE050; // volume up
    }
    return 0xE050;
}

// The default colour is a function of the theme and not a fixed colour, so it is worked out from
// whichever theme is passed to it.
QWidget* boldValue(const QString& text, std::optional<ThemeColor> color = std::nullopt) {
    return new SettingsListItemValue(
        text, nullptr,
        color.value_or(ThemeColor([](const AppThemeData& theme) { return theme.scheme.onSurface; })), true);
}

} // namespace

// 0 is a choice of its own, not a duration. From 60 on the text counts hours: 45 gives 45 minutes,
// 120 gives 2 hours. Negative values mean off and must be handled before the call, as
// SettingsSoundsDetails::render() does.
QString reminderIntervalText(int minutes) {
    if (minutes == 0) {
        return uiText(QStringLiteral("cta.do_not_remind"));
    }
    if (minutes >= 60) {
        return uiPlural(QStringLiteral("cta.x_hour.times"), minutes / 60);
    }
    return uiPlural(QStringLiteral("cta.x_min.times"), minutes);
}

// The numeric value of a level is its slot index from the left, so the values must run from 0 to
// 3. A level with the value 2 starts with the highlight at 2 * 48 = 96.
SettingsVolumeLevelSelector::SettingsVolumeLevelSelector(
    SoundPreferenceVolumeLevel level, std::function<void(SoundPreferenceVolumeLevel)> onChanged,
    QWidget* parent)
    : QWidget(parent)
    , m_level(level)
    , m_onChanged(std::move(onChanged))
    , m_offset(static_cast<int>(level) * kSlot) {
    setObjectName(QStringLiteral("SettingsVolumeLevelSelector"));
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

// Stops the animation while the members its handler writes to still exist.
SettingsVolumeLevelSelector::~SettingsVolumeLevelSelector() {
    if (m_animation) {
        m_animation->stop();
    }
}

QSize SettingsVolumeLevelSelector::sizeHint() const {
    return {kTrackWidth, kSlot + kLabelHeight};
}

// Covers the icon's slot without the label below it, although a click on the label counts as well.
QRect SettingsVolumeLevelSelector::optionRect(SoundPreferenceVolumeLevel level) const {
    return {static_cast<int>(level) * kSlot, 0, kSlot, kSlot};
}

// Moves the highlight at once and does not call m_onChanged. The details page can therefore call
// it on each state without setting off another change. A running animation is stopped first, or
// its next step would overwrite the new offset.
void SettingsVolumeLevelSelector::setLevel(SoundPreferenceVolumeLevel level) {
    if (m_animation) {
        m_animation->stop();
    }
    m_level = level;
    m_offset = static_cast<int>(level) * kSlot;
    update();
}

// Paints from back to front: track, highlight, then icons and labels. The highlight follows
// m_offset while the colours follow m_level, so the chosen icon turns white at once even if the
// highlight is still moving.
void SettingsVolumeLevelSelector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = currentTheme();
    QPainterPath track;
    track.addRoundedRect(QRectF(0, 0, kTrackWidth, kSlot), kSlot / 2.0, kSlot / 2.0);
    painter.fillPath(track, theme.divider);
    QPainterPath highlight;
    highlight.addRoundedRect(QRectF(m_offset, 0, kSlot, kSlot), kSlot / 2.0, kSlot / 2.0);
    painter.fillPath(highlight, theme.primaryColor);
    for (int i = 0; i < 4; ++i) {
        const auto level = static_cast<SoundPreferenceVolumeLevel>(i);
        const bool chosen = level == m_level;
        const QPixmap icon = AppIcons::pixmap(
            volumeIcon(level), 24, chosen ? QColor(Qt::white) : theme.hintColor, devicePixelRatioF());
        // A 24 pixel icon in a 48 pixel slot leaves 12 on each side; the icon of slot 2 starts at
        // 2 * 48 + 12 = 108.
        painter.drawPixmap(i * kSlot + 12, 12, icon);
        painter.setPen(chosen ? theme.primaryColor : theme.hintColor);
        QFont font = painter.font();
        font.setPixelSize(10);
        painter.setFont(font);
        // Text keys: cta.volume_lvl_{mute,low,medium,high}
        painter.drawText(QRect(i * kSlot, kSlot, kSlot, kLabelHeight), Qt::AlignCenter,
                         uiText(QStringLiteral("cta.volume_lvl_") + toValue(level)));
    }
}

// Finds the slot from the horizontal position alone, so the label strip works like the icon above
// it. A release left button is required; other buttons are ignored.
void SettingsVolumeLevelSelector::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || event->pos().y() > kSlot + kLabelHeight) {
        return;
    }
    // Clamped because the mouse may be released outside the widget after a press inside: x = 100
    // gives slot 2, while x = 200 would give 4 and becomes 3.
    const int index = std::clamp(event->pos().x() / kSlot, 0, 3);
    const auto level = static_cast<SoundPreferenceVolumeLevel>(index);
    m_level = level;
    if (m_onChanged) {
        // Called even if the level has not changed, so tapping the chosen level again plays the
        // sound once more on the details page. The callback may come back through setLevel(), so
        // the animation is dealt with after it.
        m_onChanged(level);
    }
    if (m_animation) {
        m_animation->stop();
    }
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(300);
    animation->setStartValue(m_offset);
    // The cast keeps the end value a double; QVariantAnimation interpolates between two values
    // only if their types match.
    animation->setEndValue(static_cast<double>(index * kSlot));
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_offset = value.toDouble();
        update();
    });
    m_animation = animation;
    // The animation deletes itself when it ends or is stopped, so the code that stops it does not
    // delete it.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    update();
}

// Owns the cubit for the one preference being edited. isSendMessage leaves out the reminder row,
// and m_reminder then stays null.
SettingsSoundsDetails::SettingsSoundsDetails(std::unique_ptr<SoundPreferenceCubit> cubit, bool isSendMessage,
                                             Navigator& navigator, std::function<void()> onBack,
                                             QWidget* parent)
    : QWidget(parent)
    , m_cubit(std::move(cubit))
    , m_navigator(navigator)
    , m_onBack(std::move(onBack)) {
    setObjectName(QStringLiteral("SettingsSoundsDetails"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 16, 8);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("soundDetailsBack"));
    back->setAutoRaise(true);
    AppIcons::apply(back, MaterialIcon::arrowBack, 20, currentTheme().scheme.onSurface);
    m_back = back;
    connect(back, &QToolButton::clicked, this, [this] {
        // Leaving without "done" keeps nothing.
        const std::function<void()> leave = m_onBack;
        // Called through a local copy because the callback closes this page; the copy keeps the
        // function object alive even if m_onBack goes away during the call.
        leave();
    });
    barRow->addWidget(back);
    // Text keys: label.incoming_messages.{normal,urgent,asap,fyi}
    // Text keys: label.other.{send_message,acknowledged}
    auto* title = new QLabel(uiText(QStringLiteral("label.") + toValue(m_cubit->state().key)), bar);
    // Without this QLabel would decide for itself whether the text is markup.
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    barRow->addWidget(title, 1);
    auto* done = new QToolButton(bar);
    done->setObjectName(QStringLiteral("soundDetailsDone"));
    done->setText(uiText(QStringLiteral("cta.done")));
    done->setAutoRaise(true);
    m_done = done;
    connect(done, &QToolButton::clicked, this,
            [this] { runDetached(handleDonePressed(), QStringLiteral("Saving the sound failed")); });
    barRow->addWidget(done);
    column->addWidget(bar);

    auto* list = new SettingsColumn(this);
    auto* volumeHolder = new QWidget;
    auto* volumeRow = new QHBoxLayout(volumeHolder);
    volumeRow->setContentsMargins(0, 16, 0, 16);
    // The level is set before playing: playPreference takes no arguments, so it can go only by
    // what the cubit already holds.
    m_volume = new SettingsVolumeLevelSelector(m_cubit->state().volumeLevel,
                                               [this](SoundPreferenceVolumeLevel level) {
                                                   m_cubit->setVolumeLevel(level);
                                                   m_cubit->playPreference();
                                               });
    volumeRow->addStretch();
    volumeRow->addWidget(m_volume);
    volumeRow->addStretch();
    list->add(volumeHolder);
    if (!isSendMessage) {
        // The value starts out empty and is filled by the render() call at the end of the
        // constructor.
        m_reminder = new SettingsListItem({.title = uiText(QStringLiteral("cta.remind_interval")),
                                           .icon = char16_t(0xE855), // alarm
                                           .trailing = boldValue(QString()),
                                           .divider = true,
                                           .onTap = [this] {
                                               runDetached(handleReminderIntervalPressed(),
                                                           QStringLiteral("Choosing the reminder failed"));
                                           }});
        m_reminder->setObjectName(QStringLiteral("soundReminderRow"));
        list->add(m_reminder);
    }
    // Captures by reference because it is used just within this constructor. The tap handlers
    // outlive it and capture the name by value instead.
    const auto addSounds = [&](const QString& section, const QStringList& names, bool first) {
        list->add(new SettingsListSection(uiText(section), first));
        for (const QString& name : names) {
            // Text keys:
            // label.sound_{ruvidevir,send,acknowledge,urgent,pager,horn,bamboo,chopsticks,droplet,star,zing}
            auto* item = new SettingsListItem({.title = uiText(QStringLiteral("label.sound_") + name),
                                               .icon = char16_t(0xE037), // play arrow
                                               .divider = true,
                                               .onTap = [this, name] {
                                                   // As with the volume, the choice is made first and
                                                   // then played. Nothing is stored until done is
                                                   // pressed.
                                                   m_cubit->setSoundName(name);
                                                   m_cubit->playPreference();
                                               }});
            // The mark soundRow() searches for; the title cannot serve, as it is translated.
            item->setProperty("soundName", name);
            list->add(item);
        }
    };
    addSounds(QStringLiteral("label.orvo_sounds"), productSounds(), true);
    addSounds(QStringLiteral("label.other_sounds"), otherSounds(), false);
    list->finish();
    column->addWidget(list, 1);
    // Fills in the volume, reminder and tick from the cubit's present state; the subscription
    // takes care of later ones.
    render();
    m_subscription = m_cubit->listen([this](const SoundPreferenceState&) { render(); });
}

SettingsSoundsDetails::~SettingsSoundsDetails() {
    // A store of the choice may still be suspended: the holder goes once it has ended.
    retire(std::move(m_cubit));
}

// Returns null if no row carries the name, which callers have to check.
SettingsListItem* SettingsSoundsDetails::soundRow(const QString& name) const {
    for (SettingsListItem* item : findChildren<SettingsListItem*>()) {
        if (item->property("soundName").toString() == name) {
            return item;
        }
    }
    return nullptr;
}

// Brings all controls in line with the cubit's state. User actions do not move the tick or change
// the reminder text themselves; they change the cubit, and the new state ends up here.
void SettingsSoundsDetails::render() {
    const SoundPreferenceState& state = m_cubit->state();
    m_volume->setLevel(state.volumeLevel);
    if (m_reminder != nullptr) {
        // Negative and zero differ: -1 reads as off, 0 as do not remind, and 15 as 15 minutes.
        m_reminder->setTrailing(boldValue(state.remind < 0 ? uiText(QStringLiteral("label.off"))
                                                           : reminderIntervalText(state.remind)));
    }
    for (const QStringList* names : {&productSounds(), &otherSounds()}) {
        for (const QString& name : *names) {
            if (SettingsListItem* item = soundRow(name)) {
                if (name == state.soundName) {
                    auto* check = new QLabel;
                    check->setPixmap(AppIcons::pixmap(MaterialIcon::done, 20, currentTheme().primaryColor,
                                                      devicePixelRatioF()));
                    check->setObjectName(QStringLiteral("soundChosen"));
                    item->setTrailing(check);
                } else {
                    // Takes the tick away from the previously chosen row, as the state does not
                    // say which one that was.
                    item->setTrailing(nullptr);
                }
            }
        }
    }
}

// Unlike a volume or sound choice, a new reminder plays nothing.
Task<> SettingsSoundsDetails::handleReminderIntervalPressed() {
    const QPointer alive(this);
    const std::optional<int> minutes =
        co_await ReminderSheet::show(m_navigator, uiText(QStringLiteral("cta.select_reminder_time")));
    // No value means that no interval was chosen, and the old one stays. The page may have been
    // closed while the sheet was open, so it is checked before m_cubit is touched.
    if (minutes && alive) {
        m_cubit->setRemind(*minutes);
    }
}

// A failed save says so and keeps the page open with the user's choice, to try again or leave.
Task<> SettingsSoundsDetails::handleDonePressed() {
    // What is needed after the suspension is taken from the page now, since the page may be gone
    // by then. The raw cubit pointer stays usable because the destructor passes the cubit to
    // retire(), which keeps it until the running store has ended.
    const QPointer alive(this);
    Navigator& navigator = m_navigator;
    SoundPreferenceCubit* cubit = m_cubit.get();
    bool saved = true;
    try {
        // The bool is just a completion value for the modal; a failed store shows up as an
        // exception.
        co_await ProcessingModal::showModal<bool>(navigator, [cubit]() -> Task<bool> {
            co_await cubit->updatePreference();
            co_return true;
        });
    } catch (...) {
        // The exception stops here and only the flag is carried on, so the page's own error text
        // is shown instead of the detached task reporting a failure.
        AppLog::warn(QStringLiteral("Saving the sound preference failed"), std::current_exception());
        saved = false;
    }
    if (!saved) {
        // Uses the local navigator and not the page, so the toast does not depend on the page
        // still being open.
        runDetached(
            showFlushbarToast(navigator, FlushbarType::error, QStringLiteral("message.issue.unexpected"), {}),
            QStringLiteral("Showing the error toast failed"));
        co_return;
    }
    // Must come before reading m_onBack, which belongs to the page. The copy has the same purpose
    // as in the back button's handler.
    if (alive) {
        const std::function<void()> leave = m_onBack;
        leave();
    }
}

// Uses two nested stacks: m_stack switches between the list and the details page, m_listStack
// between the progress bar and the rows. A change of loading status thus leaves an open details
// page in view.
SettingsSounds::SettingsSounds(SettingsSoundCubit& sounds, AuthBloc& auth, Navigator& navigator,
                               bool showTitleBar, QWidget* parent)
    : SettingsPage(uiText(QStringLiteral("label.title.settingsSound")), showTitleBar, parent)
    , m_sounds(sounds)
    , m_auth(auth)
    , m_navigator(navigator) {
    setObjectName(QStringLiteral("SettingsSounds"));
    m_stack = new QStackedWidget;
    m_listStack = new QStackedWidget;
    auto* spinnerHolder = new QWidget;
    auto* spinnerColumn = new QVBoxLayout(spinnerHolder);
    auto* spinner = new QProgressBar(spinnerHolder);
    // Range 0 to 0 makes the bar a busy indicator.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(120);
    spinnerColumn->addStretch();
    spinnerColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    spinnerColumn->addStretch();
    // Index 0 has to be the progress bar and index 1 the list, as render() selects them by number.
    m_listStack->addWidget(spinnerHolder);
    auto* list = new SettingsColumn;
    // The key is captured by value and not the preference itself, so a tap opens the details with
    // the values current at that time.
    const auto addRow = [&](SoundPreferenceKey key) {
        auto* item = new SettingsListItem({.title = uiText(QStringLiteral("label.") + toValue(key)),
                                           .divider = true,
                                           .onTap = [this, key] { openDetails(key); }});
        item->setProperty("soundKey", toValue(key));
        list->add(item);
    };
    list->add(new SettingsListSection(uiText(QStringLiteral("label.section.incoming_messages")), true));
    for (SoundPreferenceKey key : incomingKeys()) {
        addRow(key);
    }
    list->add(new SettingsListSection(uiText(QStringLiteral("label.section.other")), false));
    addRow(SoundPreferenceKey::otherSendMessage);
    addRow(SoundPreferenceKey::otherAcknowledged);
    list->finish();
    m_listStack->addWidget(list);
    // The list must be the first page, because closeDetails() returns to index 0.
    m_stack->addWidget(m_listStack);
    setBody(m_stack);
    render();
    m_subscription = m_sounds.listen([this](const SoundPreferencesEntity&) { render(); });
}

// Searches below m_listStack and not the whole page, so the rows of an open details page are left
// out. Null if the key has no row, as with the care channel keys.
SettingsListItem* SettingsSounds::row(SoundPreferenceKey key) const {
    for (SettingsListItem* item : m_listStack->findChildren<SettingsListItem*>()) {
        if (item->property("soundKey").toString() == toValue(key)) {
            return item;
        }
    }
    return nullptr;
}

// Runs on each change of the shared preferences. The rows are refreshed even while the progress
// bar or a details page covers them.
void SettingsSounds::render() {
    m_listStack->setCurrentIndex(m_sounds.status() == StateStatus::success ? 1 : 0);
    const SoundPreferencesEntity& set = m_sounds.state();
    // The same six keys the constructor adds rows for. A new row needs its key here too, or it
    // would stay without a value.
    for (SoundPreferenceKey key :
         {SoundPreferenceKey::incomingMessagesNormal, SoundPreferenceKey::incomingMessagesUrgent,
          SoundPreferenceKey::incomingMessagesAsap, SoundPreferenceKey::incomingMessagesFyi,
          SoundPreferenceKey::otherSendMessage, SoundPreferenceKey::otherAcknowledged}) {
        const SoundPreference& preference = preferenceOf(set, key);
        if (SettingsListItem* item = row(key)) {
            // A muted preference shows off in the hint colour in place of its sound name, since
            // the sound would not be heard.
            item->setTrailing(preference.volume == SoundPreferenceVolumeLevel::mute
                                  ? boldValue(uiText(QStringLiteral("label.off")), &AppThemeData::hintColor)
                                  : boldValue(uiText(QStringLiteral("label.sound_") + preference.soundName)));
        }
    }
}

// Replaces a details page that is still open, so there is at most one. Without a signed-in user
// the list stays in view, because the user's id is needed to create the cubit.
void SettingsSounds::openDetails(SoundPreferenceKey key) {
    closeDetails();
    // A reference into the shared cubit's state, used below for the log entry and for the start
    // values of the details cubit.
    const SoundPreference& preference = preferenceOf(m_sounds.state(), key);
    const std::optional<AppUserEntity>& user = m_auth.state().sessionUser;
    if (!user) {
        AppLog::warn(QStringLiteral("The sound details open only for a signed-in user"));
        return;
    }
    AppLog::info(QStringLiteral("Route SettingsSoundsDetails ") +
                 QString::fromStdString(Json{{"soundPreference", preference.toJson().toStdString()}}.dump()));
    auto cubit = std::make_unique<SoundPreferenceCubit>(m_sounds, preference, user->orvoId);
    // The details page does not remove itself; it calls the closure given here for both back and
    // done.
    m_details = new SettingsSoundsDetails(std::move(cubit), key == SoundPreferenceKey::otherSendMessage,
                                          m_navigator, [this] { closeDetails(); });
    m_stack->addWidget(m_details);
    m_stack->setCurrentWidget(m_details);
}

// Also works with no details page open; it then just makes sure that the list is showing.
void SettingsSounds::closeDetails() {
    if (m_details) {
        m_stack->removeWidget(m_details);
        // Deferred because this is called from the details page's own handlers, the back click and
        // the end of a save, which still have to return.
        m_details->deleteLater();
        m_details = nullptr;
    }
    m_stack->setCurrentIndex(0);
}

} // namespace orvo
