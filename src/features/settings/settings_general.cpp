#include "features/settings/settings_general.h"

#include "features/shell/app_notifications_manager.h"
#include "features/shell/push_notifications_request_modal.h"

#include "auth/local_security_bloc.h"
#include "features/settings/settings_rows.h"
#include "features/startup/user_settings_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "ui/sheets/choice_sheets.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"

#include <QEvent>
#include <QPointer>

namespace orvo {

namespace {

const QString kUpload = QStringLiteral("cta.upload_to_pellary");
const QString kSortOrder = QStringLiteral("label.contacts.sort_order");
const QString kDisplayOrder = QStringLiteral("label.contacts.display_order");
const QString kSubmit = QStringLiteral("label.conversation.keyboard_submit.title");
const QString kTextScale = QStringLiteral("label.conversation.text_scale.title");

// The general page's switches are drawn at 0.7 of the full 51 x 31 switch: SlidingSwitch's
// own size is already 75 % of that, so 0.95 of it.
QAbstractButton* smallSwitch(QWidget* parent) {
    auto* button = new SlidingSwitch(parent);
    button->setFixedSize(button->sizeHint() * 0.95);
    return button;
}

QString valueKey(const QString& titleKey, const UserSettingsBean& settings) {
    if (titleKey == kSortOrder) {
        // Text keys: label.contacts.{sort_order,display_order}_{firstNameLastName,lastNameFirstName}
        // Text keys: label.conversation.keyboard_submit.{enter,shiftEnter}
        // Text keys: label.conversation.text_scale.{small,regular,large}
        return QStringLiteral("label.contacts.sort_order_") + toName(settings.contactsSortOrder);
    }
    if (titleKey == kDisplayOrder) {
        return QStringLiteral("label.contacts.display_order_") + toName(settings.contactsDisplayOrder);
    }
    if (titleKey == kSubmit) {
        return QStringLiteral("label.conversation.keyboard_submit.") +
               toName(settings.desktopConversationSubmitAction);
    }
    return QStringLiteral("label.conversation.text_scale.") + toName(settings.conversationTextScale);
}

} // namespace

SettingsGeneral::SettingsGeneral(LocalSecurityBloc& localSecurity, UserSettingsCubit& settings,
                                 Navigator& navigator, bool showTitleBar, QWidget* parent)
    : SettingsPage(uiText(QStringLiteral("label.title.settingsGeneral")), showTitleBar, parent)
    , m_localSecurity(localSecurity)
    , m_settings(settings)
    , m_navigator(navigator) {
    setObjectName(QStringLiteral("SettingsGeneral"));
    auto* column = new SettingsColumn;
    column->add(new SettingsListSection(
        uiText(QStringLiteral("label.section.settings_general.fill_and_sign")), true));
    m_upload = smallSwitch(nullptr);
    connect(m_upload, &QAbstractButton::clicked, this,
            [this](bool on) { m_localSecurity.add(UpdateUploadToPellary{on}); });
    auto* upload = new SettingsListItem({.title = uiText(kUpload), .trailing = m_upload, .divider = true});
    upload->setProperty("titleKey", kUpload);
    column->add(upload);
    const auto addPicker = [&](const QString& section, const QString& key, bool chevron) {
        if (!section.isEmpty()) {
            column->add(new SettingsListSection(uiText(section), false));
        }
        auto* item = new SettingsListItem(
            {.title = uiText(key),
             .trailing = new SettingsListItemValue(QString()),
             .divider = true,
             .chevron = chevron,
             .onTap = [this, key] {
                 runDetached(pick(key), QStringLiteral("Changing a general setting failed"));
             }});
        item->setProperty("titleKey", key);
        column->add(item);
    };
    addPicker(QStringLiteral("label.section.settings_general.contacts"), kSortOrder, true);
    addPicker(QString(), kDisplayOrder, true);
    addPicker(QStringLiteral("label.section.settings_general.conversation"), kSubmit, false);
    addPicker(QString(), kTextScale, false);
    column->finish();
    setBody(column);
    render();
    m_localSecuritySubscription = m_localSecurity.listen([this](const LocalSecurityState&) { render(); });
    m_settingsSubscription = m_settings.listen([this](const UserSettingsBean&) { render(); });
}

SettingsListItem* SettingsGeneral::row(const QString& titleKey) const {
    for (SettingsListItem* item : findChildren<SettingsListItem*>()) {
        if (item->property("titleKey").toString() == titleKey) {
            return item;
        }
    }
    return nullptr;
}

QString SettingsGeneral::valueOf(const QString& titleKey) const {
    SettingsListItem* item = row(titleKey);
    auto* value = item != nullptr ? qobject_cast<SettingsListItemValue*>(item->trailing()) : nullptr;
    return value != nullptr ? value->text() : QString();
}

void SettingsGeneral::render() {
    m_upload->setChecked(m_localSecurity.state().uploadToPellary);
    const UserSettingsBean& settings = m_settings.state();
    for (const QString& key : {kSortOrder, kDisplayOrder, kSubmit, kTextScale}) {
        if (SettingsListItem* item = row(key)) {
            item->setTrailing(new SettingsListItemValue(uiText(valueKey(key, settings))));
        }
    }
}

// A cancelled sheet changes nothing and writes nothing.
Task<> SettingsGeneral::pick(QString titleKey) {
    QPointer<SettingsGeneral> guard(this);
    UserSettingsCubit& settings = m_settings;
    if (titleKey == kSortOrder || titleKey == kDisplayOrder) {
        const std::optional<ContactsNameOrder> order =
            co_await ContactsNameOrderSheet::show(m_navigator, uiText(titleKey));
        if (!order) {
            co_return;
        }
        if (titleKey == kSortOrder) {
            co_await settings.setContactsSortOrder(*order);
        } else {
            co_await settings.setContactsDisplayOrder(*order);
        }
    } else if (titleKey == kSubmit) {
        const std::optional<ConversationSubmitAction> action =
            co_await ConversationSubmitActionSheet::show(m_navigator);
        if (action) {
            co_await settings.setDesktopConversationSubmitAction(*action);
        }
    } else {
        const std::optional<ConversationTextScale> scale =
            co_await ConversationTextScaleSheet::show(m_navigator);
        if (scale) {
            co_await settings.setConversationTextScale(*scale);
        }
    }
}

NotificationPermissions NotificationPermissions::desktop() {
    NotificationPermissions permissions;
    permissions.isRequestAvailable = &AppNotificationsManager::isRequestAvailable;
    permissions.isPermissionGranted = []() -> Task<bool> {
        co_return AppNotificationsManager::isPermissionGranted();
    };
    // The forced check of the settings: the prompt where a request is possible, else the
    // desktop's notification settings (of which this desktop has none).
    // The prompt belongs to the page that asked: one left meanwhile shows none.
    permissions.checkPermissions = [](QWidget* page) -> Task<> {
        co_await PushNotificationsPermission::checkPermissions(true, QPointer<QWidget>(page), {});
    };
    permissions.openSystemSettings = [] {
        AppLog::info(QStringLiteral("No notification settings page exists on this desktop"));
    };
    return permissions;
}

SettingsDesktopNotifications::SettingsDesktopNotifications(UserSettingsCubit& settings,
                                                           NotificationPermissions permissions,
                                                           QWidget* parent)
    : SettingsPage(uiText(QStringLiteral("label.title.desktop_notifications")), false, parent)
    , m_settings(settings)
    , m_permissions(std::move(permissions)) {
    setObjectName(QStringLiteral("SettingsDesktopNotifications"));
    auto* column = new SettingsColumn;
    column->add(new SettingsListSection(
        uiText(QStringLiteral("label.section.settings_desktop_notifications.notifications")), true));
    m_permissionRow = new SettingsListItem(
        {.title = uiText(QStringLiteral("cta.desktop_notification_permissions_required")), .divider = true});
    m_permissionRow->setCursor(Qt::ArrowCursor);
    column->add(m_permissionRow);
    m_shown = smallSwitch(nullptr);
    m_messageText = smallSwitch(nullptr);
    connect(m_shown, &QAbstractButton::clicked, this, [this](bool on) {
        runDetached(m_settings.setDesktopNotificationsShown(on),
                    QStringLiteral("Storing the setting failed"));
    });
    connect(m_messageText, &QAbstractButton::clicked, this, [this](bool on) {
        runDetached(m_settings.setDesktopNotificationsMessageTextShown(on),
                    QStringLiteral("Storing the setting failed"));
    });
    for (auto [key, control] :
         {std::pair{QStringLiteral("cta.desktop_notification_show_notifications"), m_shown},
          std::pair{QStringLiteral("cta.desktop_notification_show_message_text_in_notification"),
                    m_messageText}}) {
        auto* item = new SettingsListItem({.title = uiText(key), .trailing = control, .divider = true});
        item->setCursor(Qt::ArrowCursor);
        column->add(item);
    }
    column->finish();
    setBody(column);
    render();
    renderPermission();
    m_settingsSubscription = m_settings.listen([this](const UserSettingsBean&) { render(); });
    runDetached(checkNotificationPermissionStatus(),
                QStringLiteral("Reading the notification permission failed"));
}

SettingsDesktopNotifications::~SettingsDesktopNotifications() {
    if (m_watchedWindow) {
        m_watchedWindow->removeEventFilter(this);
    }
}

void SettingsDesktopNotifications::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    if (QWidget* top = window(); top != m_watchedWindow) {
        if (m_watchedWindow) {
            m_watchedWindow->removeEventFilter(this);
        }
        m_watchedWindow = top;
        top->installEventFilter(this);
    }
}

// A permission changed in the system settings shows when the window has focus again.
bool SettingsDesktopNotifications::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedWindow && event->type() == QEvent::WindowActivate) {
        runDetached(checkNotificationPermissionStatus(),
                    QStringLiteral("Reading the notification permission failed"));
    }
    return SettingsPage::eventFilter(watched, event);
}

Task<> SettingsDesktopNotifications::checkNotificationPermissionStatus() {
    const QPointer alive(this);
    const bool requestAvailable = co_await m_permissions.isRequestAvailable();
    std::optional<bool> next;
    if (!requestAvailable) {
        next = co_await m_permissions.isPermissionGranted();
    }
    if (alive) {
        m_permission = next;
        renderPermission();
    }
}

Task<> SettingsDesktopNotifications::handleShowNotificationRequest() {
    const QPointer alive(this);
    co_await m_permissions.checkPermissions(this);
    // The page, and the permissions it holds, may have gone while the question was open.
    if (!alive) {
        co_return;
    }
    const bool granted = co_await m_permissions.isPermissionGranted();
    if (alive) {
        m_permission = granted;
        renderPermission();
    }
}

void SettingsDesktopNotifications::renderPermission() {
    m_permissionRow->setVisible(m_permission != true);
    if (m_permission == true) {
        return;
    }
    const bool canRequest = !m_permission.has_value();
    auto* button = new PrimaryButton(
        uiText(canRequest ? QStringLiteral("cta.request_permissions") : QStringLiteral("cta.open_settings")),
        PrimaryButton::Style::filled);
    button->setCompact(true);
    button->setOnPressed([this, canRequest] {
        if (canRequest) {
            runDetached(handleShowNotificationRequest(), QStringLiteral("Requesting the permission failed"));
        } else {
            m_permissions.openSystemSettings();
        }
    });
    m_permissionRow->setTrailing(button);
}

void SettingsDesktopNotifications::render() {
    m_shown->setChecked(m_settings.state().isDesktopNotificationsShown);
    m_messageText->setChecked(m_settings.state().isDesktopNotificationsMessageTextShown);
}

} // namespace orvo
