/*
 * Shows the security settings page and, opened from it, the list of the user's devices.
 * SettingsSecurity builds its rows once in the constructor and tags them with a titleKey property;
 * later policy or app config states arrive through subscriptions and replace just the values
 * beside the policy rows. DevicesList instead drops its whole content and builds it anew for each
 * state its holder reports. Loads and device locks run detached, so their outcome comes back as a
 * new state and not as a return value. Both pages draw the current state once before they
 * subscribe.
 */
#include "features/settings/settings_security.h"

#include "auth/auth_bloc.h"
#include "auth/biometrics_service.h"
#include "auth/local_security_bloc.h"
#include "auth/security_settings_cubit.h"
#include "features/settings/settings_rows.h"
#include "features/startup/app_config_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/state/retire.h"
#include "foundation/utils/date_time_util.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/placeholders.h"

#include <QDateTime>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvo {

namespace {

// Shared by the delete data row and the lock buttons of the devices list.
const QColor kRed(0xE5, 0x39, 0x35);

QString enabledText(bool on) {
    return uiText(on ? QStringLiteral("label.enabled") : QStringLiteral("label.disabled"));
}

// In the language's plural form: "1 minute", "15 minutes".
QString minutes(int value) {
    return uiPlural(QStringLiteral("cta.x_min.times"), value);
}

// Returned without a parent; the stack it is added to takes ownership. The stretches above and
// below keep the bar in the middle of the page.
QWidget* centredProgress() {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    auto* bar = new QProgressBar(holder);
    // A minimum and maximum of 0 put the bar in its busy state, which suits a load with no
    // measurable progress.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(120);
    column->addStretch();
    column->addWidget(bar, 0, Qt::AlignHCenter);
    column->addStretch();
    return holder;
}

// The policy rows in their order: title key and value text.
std::vector<std::pair<QString, QString>> policyRows(const SecuritySettingsBean& policy, bool archive) {
    // An inactivity time of 0 turns the inactivity lock off.
    const QString inactivity = policy.desktopMaxInactivityTime == 0
                                   ? uiText(QStringLiteral("label.off"))
                                   : minutes(policy.desktopMaxInactivityTime);
    // The keys also identify the rows: renderPolicy finds the rows made by the constructor through
    // them, so both calls must yield the same set of keys. Screen capture is shown inverted
    // because the field says whether screenshots are blocked: blockScreenshots true reads as
    // disabled.
    return {
        {QStringLiteral("cta.security_settings.remember_password"),
         enabledText(policy.desktopRememberPassword)},
        {QStringLiteral("cta.security_settings.inactivity_time"), inactivity},
        {QStringLiteral("cta.security_settings.failed_login_lockout_time"),
         minutes(policy.desktopLockOutTime)},
        {QStringLiteral("cta.security_settings.personal_contacts"), enabledText(policy.personalContacts)},
        {QStringLiteral("cta.security_settings.message_retention"),
         uiPlural(QStringLiteral("cta.number_days"), policy.messageRetention)},
        {QStringLiteral("cta.security_settings.screen_capture"), enabledText(!policy.blockScreenshots)},
        {QStringLiteral("label.pellary_archive"), enabledText(archive)},
    };
}

} // namespace

// Builds all rows up front, whatever the policy status is, and leaves it to render() to pick the
// visible page. Rows that depend on the local security state are decided here, from the state at
// the time of construction.
SettingsSecurity::SettingsSecurity(SecurityPageDependencies dependencies, Navigator& navigator,
                                   bool showTitleBar, QWidget* parent)
    : SettingsPage(uiText(QStringLiteral("label.title.settingsSecurity")), showTitleBar, parent)
    , m_dependencies(std::move(dependencies))
    , m_navigator(navigator) {
    setObjectName(QStringLiteral("SettingsSecurity"));
    m_stack = new QStackedWidget;
    // The order of the addWidget calls fixes the indexes render() uses: 0 is the progress bar, 1
    // the failure page and 2 the list.
    m_stack->addWidget(centredProgress());
    auto* failure = new ErrorPlaceholder(std::nullopt, uiText(QStringLiteral("cta.retry")), [this] {
        // The user is looked up at the time of the tap, not when the page is built. With nobody
        // signed in, retry does nothing.
        if (const auto& user = m_dependencies.auth.state().sessionUser) {
            runDetached(m_dependencies.securitySettings.load(user->orvoId),
                        QStringLiteral("Reloading the security policy failed"));
        }
    });
    m_stack->addWidget(failure);
    m_list = new SettingsColumn;
    m_stack->addWidget(m_list);
    setBody(m_stack);

    m_list->add(
        new SettingsListSection(uiText(QStringLiteral("label.section.security_settings_admin")), true));
    // The archive flag is a placeholder here; the render() call further down replaces the values,
    // using the real feature flag.
    for (const auto& [key, value] :
         policyRows(m_dependencies.securitySettings.state().securitySettings, false)) {
        auto* item = new SettingsListItem(
            {.title = uiText(key), .trailing = new SettingsListItemValue(value), .divider = true});
        // Stored so that row() can find the item by its untranslated key, whatever language the
        // title is shown in.
        item->setProperty("titleKey", key);
        // Policy rows have no tap action, so they keep the plain arrow.
        item->setCursor(Qt::ArrowCursor);
        m_list->add(item);
    }
    m_list->add(
        new SettingsListSection(uiText(QStringLiteral("label.section.security_settings_device")), false));
    // The list gets a fresh holder from makeDevices on each tap and owns it from then on, so no
    // device state is carried over from an earlier visit.
    auto* devices = new SettingsListItem(
        {.title = uiText(QStringLiteral("cta.security_settings.devices")),
         .icon = MaterialIcon::smartphone,
         .divider = true,
         .chevron = true,
         .onTap = [this] { DevicesList::push(m_navigator, m_dependencies.makeDevices()); }});
    devices->setProperty("titleKey", QStringLiteral("cta.security_settings.devices"));
    m_list->add(devices);
    // A reference into the bloc's state, used below for the biometric row and for the start
    // position of the media switch.
    const LocalSecurityState& local = m_dependencies.localSecurity.state();
    // The row is left out altogether unless the local state has loaded and biometrics can unlock
    // on this machine.
    if (local.status == StateStatus::success && BiometricsService::isBiometricUsableToUnlock()) {
        const bool safe = m_dependencies.auth.isBiometricLoginSafeToUse();
        auto* biometricSwitch = new SlidingSwitch;
        // The recorded flag alone is not enough: if it is set but no biometrics are available at
        // the moment, the switch shows off and openBiometric is given false.
        const bool enabled = local.isBiometricsEnabled && BiometricsService::hasAvailableBiometrics();
        biometricSwitch->setChecked(enabled);
        biometricSwitch->setEnabled(safe);
        // One handler for both the row and its switch. The captured values are those found while
        // building the page, so the handler acts on what the row shows.
        const auto tap = [this, safe, enabled] {
            // The switch is disabled in this case, but the row keeps its tap handler and uses it
            // to explain why biometrics cannot be used.
            if (!safe) {
                AlertModal::Options alert;
                alert.message = QStringLiteral("message.biometric.cannot_be_used.message");
                alert.useTranslate = true;
                runDetached(AlertModal::show(m_navigator,
                                             QStringLiteral("message.biometric.cannot_be_used.title"), alert),
                            QStringLiteral("Showing the biometric alert failed"));
                return;
            }
            if (m_dependencies.openBiometric) {
                m_dependencies.openBiometric(enabled);
            }
        };
        // A click has already flipped the switch when this runs, so it is first put back. The tap
        // merely opens the biometric screen and changes no setting itself: with enabled true, the
        // click flips the switch to off, setChecked(true) restores it, and openBiometric(true)
        // follows. setChecked does not emit clicked, so there is no loop.
        connect(biometricSwitch, &QAbstractButton::clicked, this, [biometricSwitch, enabled, tap] {
            biometricSwitch->setChecked(enabled);
            tap();
        });
        auto* biometric = new SettingsListItem(
            {.title = uiText(QStringLiteral("label.biometrics")),
             .icon = MaterialIcon::visibility,
             .color = safe ? std::nullopt : std::optional(currentTheme().textButtonDisabledForeground),
             .trailing = biometricSwitch,
             .divider = true,
             .onTap = tap});
        biometric->setProperty("titleKey", QStringLiteral("label.biometrics"));
        m_list->add(biometric);
    }
    auto* reset = new SettingsListItem(
        {.title = uiText(QStringLiteral("cta.security_settings.reset_password")),
         .icon = MaterialIcon::lock,
         .divider = true,
         .onTap = [this] {
             const auto& user = m_dependencies.auth.state().sessionUser;
             // For a user with remote authentication the tap ends in an alert and resetPassword is
             // not called. Without a signed-in user the check is passed over and the callback
             // decides what happens.
             if (user && user->isRemoteAuthentication) {
                 AlertModal::Options alert;
                 alert.message = QStringLiteral("message.sign_in.remote_authentication_error.message");
                 alert.useTranslate = true;
                 runDetached(AlertModal::show(
                                 m_navigator,
                                 QStringLiteral("message.sign_in.remote_authentication_error.title"), alert),
                             QStringLiteral("Showing the alert failed"));
                 return;
             }
             if (m_dependencies.resetPassword) {
                 m_dependencies.resetPassword();
             }
         }});
    reset->setProperty("titleKey", QStringLiteral("cta.security_settings.reset_password"));
    m_list->add(reset);
    m_media = new SlidingSwitch;
    m_media->setChecked(local.mediaRetention);
    // The signal carries the state after the click, so it is passed on as it is.
    connect(m_media, &QAbstractButton::clicked, this, [this](bool on) { setMediaRetention(on); });
    // A tap on the row does not touch the switch, so its handler passes the opposite of the
    // current position: an unchecked switch leads to setMediaRetention(true).
    auto* media = new SettingsListItem(
        {.title = uiText(QStringLiteral("cta.security_settings.delete_media_upon_expiry")),
         .icon = MaterialIcon::delete_,
         .trailing = m_media,
         .divider = true,
         .onTap = [this] { setMediaRetention(!m_media->isChecked()); }});
    media->setProperty("titleKey", QStringLiteral("cta.security_settings.delete_media_upon_expiry"));
    m_list->add(media);
    // The tap opens a confirmation first; see deleteData().
    auto* wipe = new SettingsListItem(
        {.title = uiText(QStringLiteral("cta.security_settings.delete_data")),
         .icon = MaterialIcon::delete_,
         .color = kRed,
         .divider = true,
         .onTap = [this] { runDetached(deleteData(), QStringLiteral("Deleting the data failed")); }});
    wipe->setProperty("titleKey", QStringLiteral("cta.security_settings.delete_data"));
    m_list->add(wipe);
    m_list->finish();

    // Comes before the subscriptions, so a policy that is already loaded appears without waiting
    // for the next state.
    render();
    m_policySubscription =
        m_dependencies.securitySettings.listen([this](const SecuritySettingsState&) { render(); });
    // The app config affects just the archive row's value, not which page of the stack is visible,
    // so renderPolicy() is enough.
    m_configSubscription = m_dependencies.appConfig.listen([this](const AppConfigState&) { renderPolicy(); });
    if (const auto& user = m_dependencies.auth.state().sessionUser) {
        // The current policy stays on screen while it reloads.
        runDetached(m_dependencies.securitySettings.load(user->orvoId, DataResolverPriority::network, false),
                    QStringLiteral("Reloading the security policy failed"));
    }
}

// Statuses other than success and failure show the progress bar. The values are refreshed even
// while the list is hidden, so they are current when it comes into view.
void SettingsSecurity::render() {
    const StateStatus status = m_dependencies.securitySettings.state().status;
    m_stack->setCurrentIndex(status == StateStatus::success ? 2 : status == StateStatus::failure ? 1 : 0);
    renderPolicy();
}

// Swaps the trailing value widgets and keeps the rows themselves. It can run any number of times,
// for a policy change as well as for a config change.
void SettingsSecurity::renderPolicy() {
    const bool archive =
        m_dependencies.appConfig.isFeatureAvailable(OptionalFeatureValue::pellaryMessagesArchive);
    for (const auto& [key, value] :
         policyRows(m_dependencies.securitySettings.state().securitySettings, archive)) {
        if (SettingsListItem* item = row(key)) {
            item->setTrailing(new SettingsListItemValue(value));
        }
    }
}

// Searches the page's child items one by one and returns the first match, or null for an unknown
// key. Callers must check for null.
SettingsListItem* SettingsSecurity::row(const QString& titleKey) const {
    for (SettingsListItem* item : findChildren<SettingsListItem*>()) {
        if (item->property("titleKey").toString() == titleKey) {
            return item;
        }
    }
    return nullptr;
}

// Gives an empty string both for an unknown key and for a row whose trailing widget is not a value
// text, such as the media row with its switch. qobject_cast accepts a null trailing widget and
// returns null.
QString SettingsSecurity::policyValue(const QString& titleKey) const {
    SettingsListItem* item = row(titleKey);
    auto* value = item != nullptr ? qobject_cast<SettingsListItemValue*>(item->trailing()) : nullptr;
    return value != nullptr ? value->text() : QString();
}

// Both ways of changing the setting end here. After a click on the switch setChecked changes
// nothing; after a tap on the row it moves the switch. It does not emit clicked, so the handler is
// not entered again.
void SettingsSecurity::setMediaRetention(bool on) {
    m_media->setChecked(on);
    m_dependencies.localSecurity.add(UpdateMediaRetention{on});
}

// Deletes nothing itself: after a yes it hands the bloc an event with the user's id. Any other
// answer ends without effect.
Task<> SettingsSecurity::deleteData() {
    ConfirmationOptions options;
    options.message = uiText(QStringLiteral("message.delete_data_warning.message"));
    options.negativeActionText = uiText(QStringLiteral("cta.cancel"));
    options.positiveActionText = uiText(QStringLiteral("label.delete_data"));
    options.positiveIsDestructive = true;
    // Taken before the suspension because the page may be gone when the dialog closes. From
    // co_await on, the code uses this reference and the local result, not the page's members.
    AuthBloc& auth = m_dependencies.auth;
    const bool yes = co_await showConfirmationDialog(
        m_navigator, uiText(QStringLiteral("message.delete_data_warning.title")), options);
    if (yes) {
        // Read after the dialog, since the session may have ended while it was open; then no event
        // is sent.
        if (const auto& user = auth.state().sessionUser) {
            auth.add(AuthEventWipedMobileData{user->orvoId, false});
        }
    }
}

// Takes ownership of the holder but does not start the load; push() does that once the route
// exists.
DevicesList::DevicesList(std::unique_ptr<DevicesCubit> cubit, QWidget* parent)
    : SettingsPage(uiText(QStringLiteral("label.devices.list")), true, parent)
    , m_cubit(std::move(cubit)) {
    setObjectName(QStringLiteral("DevicesList"));
    // A route of its own: it draws its background.
    setPaintsBackground(true);
    m_stack = new QStackedWidget;
    setBody(m_stack);
    render();
    m_subscription = m_cubit->listen([this](const DevicesState&) { render(); });
}

// The subscription is cancelled first, so no state can call render() on a page being torn down.
// The holder is handed to retire() instead of being destroyed here, because a detached load or
// lock may still be suspended in it.
DevicesList::~DevicesList() {
    m_subscription.cancel();
    retire(std::move(m_cubit));
}

void DevicesList::push(Navigator& navigator, std::unique_ptr<DevicesCubit> cubit) {
    // Taken before the move. Moving the unique_ptr changes the owner but not the object's address,
    // so the reference still works for the load below.
    DevicesCubit& holder = *cubit;
    auto* screen = new DevicesList(std::move(cubit));
    navigator.push(kRoute.settings(), screen, RouteKind::modalPage,
                   [](Route& route) { dismissibleModalPage(route); });
    runDetached(holder.load(), QStringLiteral("Loading the devices failed"));
}

// Leaves exactly one page in the stack: failure, progress or the device list. Rows and buttons do
// not outlive a state change, so pointers to them must not be kept.
void DevicesList::render() {
    while (m_stack->count() > 0) {
        QWidget* old = m_stack->widget(0);
        m_stack->removeWidget(old);
        // Deferred because a render can be reached from a button on the old page, for instance
        // retry; deleting at once could destroy the button while its signal is still being
        // delivered.
        old->deleteLater();
    }
    const DevicesState& state = m_cubit->state();
    if (state.status == StateStatus::failure) {
        m_stack->addWidget(new ErrorPlaceholder(
            uiText(QStringLiteral("message.issue.unexpected")), uiText(QStringLiteral("cta.retry")),
            [this] { runDetached(m_cubit->load(), QStringLiteral("Loading the devices failed")); }));
        return;
    }
    if (state.status != StateStatus::success) {
        m_stack->addWidget(centredProgress());
        return;
    }
    auto* column = new SettingsColumn;
    // Joins the type and the version with a space, so "desktop" and "1.2.0" give "desktop 1.2.0".
    const auto subtitle = [](const Device& device) {
        return device.applicationType.value_or(QString()) + QLatin1Char(' ') + device.appVersion;
    };
    const auto deviceRow = [&](const Device& device, QWidget* trailing) {
        auto* lines = new QWidget;
        auto* linesColumn = new QVBoxLayout(lines);
        linesColumn->setContentsMargins(0, 0, 0, 0);
        auto* sub = new QLabel(subtitle(device));
        // Plain text stops QLabel from detecting markup in values that come from the device
        // record.
        sub->setTextFormat(Qt::PlainText);
        linesColumn->addWidget(sub);
        // The line is left out when no login time is known. The value counts seconds since the
        // epoch and is converted to local time for display.
        if (device.lastLoginTs) {
            const QDateTime at = QDateTime::fromSecsSinceEpoch(*device.lastLoginTs).toLocalTime();
            auto* login =
                new QLabel(uiText(QStringLiteral("cta.security_settings_devices.last_login"),
                                  {{QStringLiteral("date"), DateTimeUtil::formatDateTimeyMdHms(at)}}));
            login->setTextFormat(Qt::PlainText);
            linesColumn->addWidget(login);
        }
        auto* item = new SettingsListItem(
            {.title = device.displayName, .bottom = lines, .trailing = trailing, .divider = true});
        item->setCursor(Qt::ArrowCursor);
        item->setProperty("deviceId", device.id.value_or(QString()));
        // shownDeviceNames() finds the device rows by this name.
        item->setObjectName(QStringLiteral("deviceRow"));
        return item;
    };
    column->add(new SettingsListSection(uiText(QStringLiteral("label.devices.this")), true));
    column->add(deviceRow(state.currentDevice, nullptr));
    column->add(new SettingsListSection(uiText(QStringLiteral("label.devices.other")), false));
    for (const Device& device : state.otherDevices) {
        QWidget* trailing = nullptr;
        // The id is tested first, so a device without one is not taken for the device being
        // locked.
        if (device.id && state.lockingDeviceId == device.id) {
            trailing = new SettingsItemProgress;
        } else {
            // A device in the unlocking state counts as unlocked, so it can be locked again. The
            // other states show the locked text on a disabled button.
            const bool unlocked =
                device.status == DeviceLockState::unlocked || device.status == DeviceLockState::unlocking;
            auto* button =
                new QPushButton(uiText(unlocked ? QStringLiteral("cta.security_settings_devices.lock")
                                                : QStringLiteral("cta.security_settings_devices.locked")));
            button->setObjectName(QStringLiteral("deviceLock"));
            button->setProperty("deviceId", device.id.value_or(QString()));
            // A locked or unlockable device keeps a readable, greyed button (the theme's
            // disabled fill is white on the light page).
            button->setStyleSheet(
                QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 12px; "
                               "padding: 4px 12px; } QPushButton:disabled { color: %2; border-color: %2; }")
                    .arg(kRed.name(), currentTheme().textButtonDisabledForeground.name()));
            // Both conditions must hold. An unlocked device with lockAllowed false still shows the
            // lock text, but greyed.
            button->setEnabled(device.lockAllowed && unlocked);
            // The device is captured by value: the loop variable refers to the holder's state,
            // which may have been replaced by the time of the click.
            connect(button, &QPushButton::clicked, this, [this, device] {
                runDetached(m_cubit->lockDevice(device), QStringLiteral("Locking the device failed"));
            });
            trailing = button;
        }
        column->add(deviceRow(device, trailing));
    }
    column->finish();
    m_stack->addWidget(column);
}

// Matches on the deviceId property, because all lock buttons share one object name. Also null for
// an id that is not in the list.
QAbstractButton* DevicesList::lockButton(const QString& deviceId) const {
    for (QPushButton* button : findChildren<QPushButton*>(QStringLiteral("deviceLock"))) {
        if (button->property("deviceId").toString() == deviceId && !button->property("gone").toBool()) {
            return button;
        }
    }
    return nullptr;
}

// Reads the titles from the widgets, not from the state, and includes the current device, since
// its row has the same object name.
QStringList DevicesList::shownDeviceNames() const {
    QStringList names;
    for (SettingsListItem* item : findChildren<SettingsListItem*>(QStringLiteral("deviceRow"))) {
        names << item->title();
    }
    return names;
}

} // namespace orvo
