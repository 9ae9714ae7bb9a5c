// The handlers of the change-notification subjects. They log ids and subjects,
// never a notification's Data: it can carry personal details.
#include "api/apis/auth_api.h"
#include "api/apis/device_api.h"
#include "api/apis/messages_api.h"
#include "api/apis/settings_api.h"
#include "api/apis/support_api.h"
#include "api/http/http_error.h"
#include "database/entities/quick_message_entity.h"
#include "database/logs/app_log_utils.h"
#include "database/repositories/app_sessions_repository.h"
#include "database/repositories/app_users_repository.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/media_files_repository.h"
#include "database/repositories/security_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "database/user/user_database.h"
#include "domain/device/device_info_service.h"
#include "engine/change_notifications/change_notification_processor.h"
#include "engine/chat_manager.h"
#include "engine/contacts/contact_resolver.h"
#include "engine/contacts/contacts_manager.h"
#include "engine/received_fields.h"
#include "foundation/async/detached.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"

namespace orvo {
namespace {

// Reads a field as text whatever its JSON type: a string comes back as it is, 42 as "42", true as
// "true", an object as its JSON. Null, a missing key and data that is not an object all give an
// empty text, so use optionalText() where absence matters.
QString textOf(const Json& data, const char* key) {
    if (!data.is_object() || !data.contains(key)) {
        return QString();
    }
    // The key is known to exist here, which matters because operator[] on a const Json must not be
    // given a missing key.
    const Json& value = data[key];
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return value.is_null() ? QString() : QString::fromStdString(value.dump());
}

// Keeps absence visible: a missing key or null gives nullopt, while "" gives a text that is set
// but empty. The presence message and the leave event of a call depend on that difference.
std::optional<QString> optionalText(const Json& data, const char* key) {
    if (!data.is_object() || !data.contains(key) || data[key].is_null()) {
        return std::nullopt;
    }
    return textOf(data, key);
}

using received::idOf;

QString idText(const std::optional<std::int64_t>& id) {
    return id ? QString::number(*id) : QStringLiteral("null");
}

// Returns a reference, either into the row or to one shared empty object, so the row must outlive
// it. Callers can read fields without testing for a missing payload. Both results of the
// conditional are const lvalues of the same type; if one were a temporary, the function would
// return a dangling reference.
const Json& payloadOf(const ChangeNotificationEntity& row) {
    static const Json none = Json::object();
    return row.data.is_object() && row.data.contains("payload") && row.data["payload"].is_object()
               ? row.data["payload"]
               : none;
}

// Events are shared as pointers to const, so several listeners can hold the same one without
// changing it for each other.
template <typename Event, typename... Args> CNEventPtr make(Args&&... args) {
    return std::make_shared<const Event>(std::forward<Args>(args)...);
}

} // namespace

// Fills the table from notification subject to handler. "device" and "app-in-foreground" share
// processDeviceStatus(), and "oncall_group" and "oncall_note_update" share processOnCallGroup().
// The subjects mix hyphens and underscores; they are keys for incoming data, so changing a
// spelling changes which notifications find their handler.
void ChangeNotificationProcessor::installHandlers() {
    // Turns a member function into a callable. The callable takes the row by reference but the
    // handler takes it by value, so the coroutine owns its copy and can still read it after a
    // suspension, when the caller's row may be gone.
    auto bind = [this](Task<> (ChangeNotificationProcessor::*handler)(ChangeNotificationEntity)) {
        return [this, handler](const ChangeNotificationEntity& row) { return (this->*handler)(row); };
    };
    m_handlers = {
        {QStringLiteral("user"), bind(&ChangeNotificationProcessor::processUser)},
        {QStringLiteral("group"), bind(&ChangeNotificationProcessor::processGroup)},
        {QStringLiteral("presence"), bind(&ChangeNotificationProcessor::processPresence)},
        {QStringLiteral("device"), bind(&ChangeNotificationProcessor::processDeviceStatus)},
        {QStringLiteral("logout"), bind(&ChangeNotificationProcessor::processLogout)},
        {QStringLiteral("sync_contacts"),
         [this](const ChangeNotificationEntity&) -> Task<> {
             // This subject needs no data from the row and no fetch, so the event goes out at
             // once; the co_return makes the lambda a coroutine.
             emitEvent(make<CNEventSyncContacts>());
             co_return;
         }},
        {QStringLiteral("sync_conversations"), bind(&ChangeNotificationProcessor::processSyncConversations)},
        {QStringLiteral("multiparty"), bind(&ChangeNotificationProcessor::processMultiparty)},
        {QStringLiteral("login_credentials"), bind(&ChangeNotificationProcessor::processLoginCredentials)},
        {QStringLiteral("email_changed"), bind(&ChangeNotificationProcessor::processEmailChanged)},
        {QStringLiteral("security_settings"), bind(&ChangeNotificationProcessor::processSecuritySettings)},
        {QStringLiteral("quick_messages"), bind(&ChangeNotificationProcessor::processQuickMessages)},
        {QStringLiteral("invitation-request"), bind(&ChangeNotificationProcessor::processInvitationRequest)},
        {QStringLiteral("invitation-response"),
         bind(&ChangeNotificationProcessor::processInvitationResponse)},
        {QStringLiteral("conversation"), bind(&ChangeNotificationProcessor::processConversation)},
        {QStringLiteral("oncall_group"), bind(&ChangeNotificationProcessor::processOnCallGroup)},
        {QStringLiteral("oncall_note_update"), bind(&ChangeNotificationProcessor::processOnCallGroup)},
        {QStringLiteral("sync_oncall_groups"), bind(&ChangeNotificationProcessor::processSyncOnCallGroups)},
        {QStringLiteral("pellary-upload-status"),
         bind(&ChangeNotificationProcessor::processPellaryUploadStatus)},
        {QStringLiteral("pl-request"), bind(&ChangeNotificationProcessor::processPullLogs)},
        {QStringLiteral("video-chat"), bind(&ChangeNotificationProcessor::processVideoChat)},
        {QStringLiteral("app-in-foreground"), bind(&ChangeNotificationProcessor::processDeviceStatus)},
    };
}

// ---- user and groups ----

Task<> ChangeNotificationProcessor::processUser(ChangeNotificationEntity row) {
    // Keeps the processor alive until the coroutine ends, because members are used after awaits
    // during which the last outside owner may let go. The other handlers that hold self need it
    // for the same reason.
    auto self = shared_from_this();
    if (!row.orvoId) {
        AppLog::warn(QStringLiteral("OrvoID is null on CN ") + row.subject);
        co_return;
    }
    const qint64 orvoId = *row.orvoId;
    const QString operation = textOf(row.data, "operation");
    // The id picks one of two paths. For the signed-in user the profile is fetched and merged into
    // the stored row; any other id is a contact or a group and is dealt with below.
    if (orvoId == m_user.orvoId) {
        try {
            AppLog::info(QStringLiteral("AppUser operation \"") + operation + QStringLiteral("\" requested"));
            // The stored row is looked up before the network call, so a user unknown to this store
            // costs no request.
            const std::optional<AppUserEntity> stored = co_await AppUsersRepository::getAppUser(orvoId);
            if (!stored) {
                AppLog::warn(QStringLiteral("AppUser ") + QString::number(orvoId) +
                             QStringLiteral(" was not found locally"));
                co_return;
            }
            const OrvoUser profile = co_await AuthAPI::getProfile();
            AppLog::info(QStringLiteral("AppUserEntity updated with profile response"));
            AppUserEntity::Changes changes;
            changes.firstName = profile.firstName;
            changes.lastName = profile.lastName;
            changes.email = profile.email;
            // The stored name is the fallback when the profile has no display name. The fields
            // wrapped in Optional work the other way: an absent value there clears the stored one,
            // since an empty Optional means clear and not keep.
            changes.displayName = profile.displayName.value_or(stored->displayName);
            changes.status = Optional<QString>(profile.status);
            changes.mobileNumber = Optional<QString>(profile.mobileNumber);
            changes.middleName = Optional<QString>(profile.middleName);
            // An empty title is stored as no title, not as an empty text.
            changes.title = Optional<QString>(
                profile.title.isEmpty() ? std::nullopt : std::optional<QString>(profile.title));
            changes.avatar = Optional<Avatar>(profile.avatar);
            changes.organization = Optional<QString>(profile.organization);
            const std::optional<AppUserEntity> changed =
                co_await AppUsersRepository::changeAppUser(stored->orvoId, changes);
            // When the store returns no changed row, the event still carries the new values,
            // applied to the row read earlier.
            const AppUserEntity updated = changed.value_or(stored->copyWith(changes));
            // Only the event depends on the operation, as the profile has been stored by now. An
            // operation other than update, change, remove or add ends here without an event.
            if (operation == QLatin1String("update")) {
                const Json reason = row.data.is_object() ? row.data.value("reason", Json()) : Json();
                // Two forms of the reason ask for a sync of all contacts: the text "Group
                // Membership", or an object whose full_group_access is not null. An object with
                // full_group_access set to false therefore counts as well. Any other reason syncs
                // only the user's groups.
                const bool fullSync =
                    (reason.is_string() && reason.get<std::string>() == "Group Membership") ||
                    (reason.is_object() && reason.contains("full_group_access") &&
                     !reason["full_group_access"].is_null());
                if (fullSync) {
                    emitEvent(make<CNEventSyncContacts>());
                } else {
                    // Not awaited, so the event below goes out without waiting for the group sync
                    // to finish.
                    runDetached(ContactsManager::syncUserGroups(),
                                QStringLiteral("Syncing user groups failed"));
                }
                emitEvent(make<CNEventAppUserUpdated>(updated));
            } else if (operation == QLatin1String("change") || operation == QLatin1String("remove") ||
                       operation == QLatin1String("add")) {
                emitEvent(make<CNEventAppUserChanged>(updated));
            }
        } catch (...) {
            AppLog::error(QStringLiteral("Error while processing CN user on update app user ") +
                              QString::number(orvoId) + QLatin1Char('.'),
                          std::current_exception());
        }
        co_return;
    }
    if (!m_contacts) {
        AppLog::warn(QStringLiteral("No contacts to refresh for CN ") + row.subject);
        co_return;
    }
    // The stored kind decides; a stored group is never fetched as a user.
    std::optional<OrvoContactType> storedKind;
    // The stores are asked one after another until one knows the id. A role is also noted as
    // organizationGroup, which is enough here: storedKind is only tested for presence, and
    // removeCurrentUserFromTheGroup() works out the exact kind itself.
    const auto groupOrRole = co_await ContactsRepository::findGroupOrRole(orvoId);
    if (groupOrRole) {
        storedKind = OrvoContactType::organizationGroup;
    } else {
        const auto onCallGroup = co_await ContactsRepository::findOnCallGroup(orvoId);
        if (onCallGroup) {
            storedKind = OrvoContactType::onCallGroup;
        } else {
            const auto messagingGroup = co_await ContactsRepository::findMessagingGroup(orvoId);
            if (messagingGroup) {
                storedKind = OrvoContactType::messagingGroup;
            }
        }
    }
    if (storedKind) {
        // Only a removal whose call id also contains R[groups] is acted on. Any other notification
        // about a stored group ends here without a fetch or an event.
        if (operation == QLatin1String("remove") && row.callId.contains(QLatin1String("R[groups]"))) {
            co_await removeCurrentUserFromTheGroup(orvoId);
        }
        co_return;
    }
    try {
        AppLog::info(QStringLiteral("Getting updated contact ") + QString::number(orvoId));
        // The result is not used: the contact is read back from the store further down, so this
        // fetch has to finish first.
        co_await m_contacts->getContact(orvoId, OrvoContactType::user, true);
        if (operation == QLatin1String("create")) {
            AppLog::info(QStringLiteral("Contact created ") + QString::number(orvoId));
            emitEvent(make<CNEventContactCreated>());
            co_return;
        }
        std::optional<IndividualEntity> individual = co_await ContactsRepository::getIndividual(orvoId);
        if (!individual) {
            co_return;
        }
        // A deleted or failed contact must not go on showing shared groups and roles, so both
        // lists are emptied and stored before the event hands the contact to listeners.
        if (individual->activityStatus == ContactActivityStatus::deleted ||
            individual->activityStatus == ContactActivityStatus::failed) {
            AppLog::info(QStringLiteral("Clear users shared groups and roles since contact ") +
                         QString::number(orvoId) + QStringLiteral(" is failed or deleted."));
            individual->sharedGroupOrvoIds.clear();
            individual->sharedRoleOrvoIds.clear();
            co_await ContactsRepository::updateContact(*individual);
        }
        emitEvent(make<CNEventContactUpdated>(*individual));
    } catch (...) {
        AppLog::error(QStringLiteral("Error while processing CN user on update contact."),
                      std::current_exception());
    }
}

// Refreshes two contacts after a removal: the signed-in user's own and then the group's. Each
// fetch has its own try, so a failure of the first does not stop the second. m_contacts must be
// set; processUser() tests it before it calls here.
Task<> ChangeNotificationProcessor::removeCurrentUserFromTheGroup(qint64 groupId) {
    auto self = shared_from_this();
    AppLog::info(QStringLiteral("Remove current user from the specified group ") + QString::number(groupId) +
                 QStringLiteral(". Updating current user contact"));
    try {
        co_await m_contacts->getContact(m_user.orvoId, OrvoContactType::user, true);
        AppLog::info(QStringLiteral("Current user contact updated successfully"));
    } catch (...) {
        AppLog::error(QStringLiteral("Error while getting user contact ") + QString::number(m_user.orvoId),
                      std::current_exception());
    }
    AppLog::info(QStringLiteral("Getting OrgGroup contact ") + QString::number(groupId));
    std::optional<OrvoContactType> kind;
    // Groups and roles come from the same lookup, and roleType tells which kind the fetch has to
    // name. Messaging groups are not looked up, so for one of those the kind stays empty and the
    // method ends with the warning below.
    const auto group = co_await ContactsRepository::findGroupOrRole(groupId);
    if (group) {
        AppLog::info(QStringLiteral("Found OrgGroup, is role: ") +
                     (group->roleType ? QStringLiteral("true") : QStringLiteral("false")));
        kind = group->roleType ? OrvoContactType::roleGroup : OrvoContactType::organizationGroup;
    } else {
        const auto onCallGroup = co_await ContactsRepository::findOnCallGroup(groupId);
        if (onCallGroup) {
            AppLog::info(QStringLiteral("Found OnCallGroup"));
            kind = OrvoContactType::onCallGroup;
        }
    }
    if (!kind) {
        AppLog::warn(QStringLiteral("Ignore since Group ") + QString::number(groupId) +
                     QStringLiteral(" not found"));
        co_return;
    }
    try {
        co_await m_contacts->getContact(groupId, *kind, true);
        AppLog::info(QStringLiteral("Group updated successfully"));
    } catch (...) {
        AppLog::error(QStringLiteral("Error while getting Group"), std::current_exception());
    }
}

// A change or a removal asks for a full contact sync through an event, while other operations
// refresh just this group. Without a contacts manager the fetch is skipped and the group event
// still goes out; if the fetch throws, the error is logged and no event follows.
Task<> ChangeNotificationProcessor::processGroup(ChangeNotificationEntity row) {
    auto self = shared_from_this();
    if (!row.orvoId) {
        AppLog::warn(QStringLiteral("Ignore CN group since OrvoID is null"));
        co_return;
    }
    const QString operation = textOf(row.data, "operation");
    if (operation == QLatin1String("change") || operation == QLatin1String("remove")) {
        AppLog::info(QStringLiteral("Syncing contacts since received group (") +
                     QString::number(*row.orvoId) + QStringLiteral(") change or remove CN"));
        emitEvent(make<CNEventSyncContacts>());
        co_return;
    }
    try {
        if (m_contacts) {
            co_await m_contacts->getContact(*row.orvoId, OrvoContactType::organizationGroup, true);
        }
        emitEvent(make<CNEventGroup>());
    } catch (...) {
        AppLog::error(QStringLiteral("_processGroup error on CN."), std::current_exception());
    }
}

// Applies a presence payload either to a stored contact or to the signed-in user. The fields are
// read into locals first because both paths use them; each path stores the change before it emits
// its own event.
Task<> ChangeNotificationProcessor::processPresence(ChangeNotificationEntity row) {
    auto self = shared_from_this();
    if (!row.hasPayload) {
        AppLog::warn(QStringLiteral("Presence status CN has no payload!"));
        co_return;
    }
    const Json& payload = payloadOf(row);
    const PresenceStatus status = presenceStatusFrom(optionalText(payload, "presence_status"));
    const std::optional<QString> message = optionalText(payload, "presence_message");
    const std::optional<QString> forwardingText = optionalText(payload, "forwarding_orvo_id");
    // A missing forwarding id and one that idOf() gives nothing for end the same way: the stored
    // forwarding is cleared.
    const std::optional<qint64> forwarding = forwardingText ? idOf(*forwardingText) : std::nullopt;
    // A row without an id also compares unequal, so it takes the contact path, finds no individual
    // and ends with the warning.
    if (row.orvoId != m_user.orvoId) {
        std::optional<IndividualEntity> individual;
        if (row.orvoId) {
            individual = co_await ContactsRepository::getIndividual(*row.orvoId);
        }
        // A contact that is not stored is not fetched for the sake of a presence change.
        if (!individual) {
            AppLog::warn(QStringLiteral("Contact presence status, contact not be found"));
            co_return;
        }
        individual->presenceStatus = status;
        individual->presenceMessage = message;
        individual->forwardingOrvoId = forwarding;
        co_await ContactsRepository::upsertIndividual(*individual);
        emitEvent(make<CNEventContactPresenceUpdated>());
        co_return;
    }
    // A notification cannot set the signed-in user offline: the stored status stays and no event
    // goes out.
    if (status == PresenceStatus::offline) {
        AppLog::warn(QStringLiteral("Ignoring presence status offline for current user."));
        co_return;
    }
    std::optional<AppUserEntity> stored = co_await AppUsersRepository::getAppUser(m_user.orvoId);
    AppUserEntity::Changes changes;
    changes.presenceStatus = status;
    // The wrapping makes an absent message or forwarding id clear the stored one; a bare absent
    // value would mean that the field is kept.
    changes.presenceMessage = Optional<QString>(message);
    changes.forwardingOrvoId = Optional<std::int64_t>(forwarding);
    const std::optional<AppUserEntity> changed =
        co_await AppUsersRepository::changeAppUser(m_user.orvoId, changes);
    // If the store returns no changed row, the changes are applied to the row read just before, or
    // to the processor's own user when there was none, so the event has a user in each case.
    const AppUserEntity updated = changed.value_or(stored.value_or(m_user).copyWith(changes));
    emitEvent(make<CNEventAppUserPresenceUpdated>(updated));
}

// ---- this device and account ----

Task<> ChangeNotificationProcessor::processDeviceStatus(ChangeNotificationEntity row) {
    auto self = shared_from_this();
    // The notification is only a prompt: it names a device, and the lock and wipe states are then
    // fetched from the server. A row for another device ends before any request is made.
    const QString target = textOf(row.data, "device_uuid");
    const QString mine = deviceUuid();
    if (target != mine) {
        AppLog::warn(QStringLiteral("Ignoring CN(") + row.subject +
                     QStringLiteral(") for a different device: ") + target + QStringLiteral(", my device: ") +
                     mine);
        co_return;
    }
    std::optional<QString> unsupported; // the server's text when this version is refused
    try {
        AppLog::info(QStringLiteral("Checking device status..."));
        const GetDeviceStatusResponse status = co_await DeviceAPI::getStatus();
        AppLog::info(QStringLiteral("Device status: ") + status.toString());
        // An answer without an error means that the server accepts this version, so a mark left by
        // an earlier refusal is removed.
        co_await UserStoreManager::deleteValue(UserStoreManagerKey::appUpgradeRequired, true);
        if (status.wipeState == DeviceWipeState::wiping) {
            // The event goes out before the server is answered, so a failing answer cannot hold
            // the wipe back. Wiping also comes before locking: the return skips the lock checks.
            emitEvent(make<CNEventDeviceWipe>());
            co_await DeviceAPI::setStatus(DeviceLockState::unlocked, DeviceWipeState::wiping);
            co_return;
        }
        // An unknown lock state is absent here: it never unlocks and never locks.
        if (status.lockState == DeviceLockState::locking) {
            // A lock being requested is confirmed to the server as done. A device already locked
            // needs no confirmation, but both states lead to the lock event below.
            co_await DeviceAPI::setStatus(DeviceLockState::locked, DeviceWipeState::none);
        }
        if (status.lockState == DeviceLockState::locking || status.lockState == DeviceLockState::locked) {
            emitEvent(make<CNEventDeviceLocked>());
        }
    } catch (const HttpError& failure) {
        const Json* body = failure.response() ? failure.response()->json() : nullptr;
        // Tells a refused version from other HTTP errors by the body: error.details.version must
        // be there and not null. Each level is tested before it is indexed, so a body of another
        // shape simply gives false and is logged as an ordinary error.
        const bool upgrade = body && body->is_object() && body->contains("error") &&
                             (*body)["error"].is_object() && (*body)["error"].contains("details") &&
                             (*body)["error"]["details"].is_object() &&
                             (*body)["error"]["details"].contains("version") &&
                             !(*body)["error"]["details"]["version"].is_null();
        if (upgrade) {
            // The text is carried out of the catch block because co_await is not allowed inside
            // one, and the steps for a refused version need it. A missing message gives an empty
            // text that is still set, so those steps run all the same.
            unsupported = textOf((*body)["error"], "message");
        } else {
            AppLog::error(QStringLiteral("Getting device status error"), std::current_exception());
        }
    } catch (...) {
        AppLog::error(QStringLiteral("Getting device status error"), std::current_exception());
    }
    if (!unsupported) {
        co_return;
    }
    AppLog::info(QStringLiteral("Device app upgrade is required, saving device data"));
    // Until the device service is initialised there is no device info to ask for, so a default one
    // is stored and the key is written either way.
    const QString device =
        DeviceInfoService::isInitialised() ? DeviceInfoService::deviceInfo().toJson() : DeviceInfo{}.toJson();
    co_await UserStoreManager::setValue(UserStoreManagerKey::appUpgradeRequired, device,
                                        UserStoreEntry{true, std::nullopt, std::nullopt});
    emitEvent(make<CNEventDeviceUnsupported>(*unsupported));
}

// Marks the user's last session as logged out if one with an id is stored, then emits the event
// whether or not one was found. The mark is awaited first, so a listener that looks at the session
// on logout sees it closed.
Task<> ChangeNotificationProcessor::processLogout(ChangeNotificationEntity) {
    auto self = shared_from_this();
    if (std::optional<AppSessionEntity> session =
            co_await AppSessionsRepository::findLastSessionByOrvoId(m_user.orvoId)) {
        if (session->id) {
            co_await AppSessionsRepository::markSessionLoggedOut(*session->id);
        }
    }
    emitEvent(make<CNEventLogout>());
}

// Rows that come from the API catch-up carry a fixed call id and are skipped, so only a
// notification with another call id starts a conversation sync.
Task<> ChangeNotificationProcessor::processSyncConversations(ChangeNotificationEntity row) {
    if (row.callId == QLatin1String(kCatchUpFakeCallId)) {
        AppLog::info(QStringLiteral("sync_conversations CN received through API catchup. Skipping"));
        co_return;
    }
    emitEvent(make<CNEventSyncConversations>());
}

// Reloads a messaging group and announces it. If the server answers that access is lost, the group
// is announced too, after its members have been removed when the operation was a removal.
Task<> ChangeNotificationProcessor::processMultiparty(ChangeNotificationEntity row) {
    auto self = shared_from_this();
    if (!row.orvoId) {
        AppLog::warn(QStringLiteral("OrvoID is null on CN ") + row.subject);
        co_return;
    }
    if (!m_contacts) {
        AppLog::warn(QStringLiteral("No contacts to refresh for CN ") + row.subject);
        co_return;
    }
    // Set in the catch block and acted on after it, because removing the members needs a co_await,
    // which a catch block may not contain.
    bool accessLost = false;
    try {
        // The server's error comes back after the failed outcome is stored: a lost access
        // must empty the group below, and any other error announces nothing.
        ContactLoadOptions options;
        options.forceLoad = true;
        options.throwErrorAfterStoringFailedContact = true;
        co_await ContactResolver::loadContact(*row.orvoId, OrvoContactType::messagingGroup, options);
        emitEvent(make<CNEventMessagingGroupUpdated>());
    } catch (const HttpError& failure) {
        AppLog::error(QStringLiteral("_processMultiparty API error on CN."), std::current_exception());
        // Status 422 is the one answer taken as lost access; any other code ends after the log
        // line.
        accessLost = failure.statusCode() == 422;
    } catch (...) {
        AppLog::error(QStringLiteral("_processMultiparty error on CN."), std::current_exception());
    }
    if (!accessLost) {
        co_return;
    }
    AppLog::error(QStringLiteral("_processMultiparty multiparty group access error"));
    // Members are removed only for a removal. With another operation they stay stored, and
    // listeners are still told below.
    if (textOf(row.data, "operation") == QLatin1String("remove")) {
        AppLog::info(QStringLiteral("Removing all users from MPC ") + QString::number(*row.orvoId));
        co_await ContactsRepository::removeAllUsersFromMPC(*row.orvoId);
    }
    emitEvent(make<CNEventMessagingGroupUpdated>());
}

// Announces that the signed-in user's credentials changed, unless the notification describes the
// key and email already held. Nothing is stored here: the event carries the user's id and the
// reason, and acting on it is left to listeners.
Task<> ChangeNotificationProcessor::processLoginCredentials(ChangeNotificationEntity row) {
    if (row.orvoId != m_user.orvoId) {
        AppLog::info(QStringLiteral("Ignore CN ") + row.subject +
                     QStringLiteral(" since orvo id is not the same ") + idText(row.orvoId) +
                     QStringLiteral(" != ") + QString::number(m_user.orvoId) + QLatin1Char('.'));
        co_return;
    }
    try {
        const std::shared_ptr<CryptoUtil> crypto = CryptoUtil::instance();
        // Without a crypto instance the digest is empty and the test below fails, so the
        // notification is handled and not mistaken for unchanged. Digest and email must both match
        // to skip it: a new email with the same key still goes on.
        const QString heldMd5 = crypto ? CryptoUtil::generateMd5(crypto->publicKeyPem()) : QString();
        if (!heldMd5.isEmpty() && textOf(row.data, "pubkey_md5") == heldMd5 &&
            textOf(row.data, "email") == m_user.email) {
            AppLog::info(QStringLiteral("Ignore CN ") + row.subject +
                         QStringLiteral(" since email and password not changed."));
            co_return;
        }
        const QString reasonText = textOf(row.data, "reason");
        CredentialsChangeReason reason;
        // The reason is compared as exact text, case included. Two spellings stand for a password
        // change, and a text that matches none of the four ends the handler without an event.
        if (reasonText == QLatin1String("Reset Password")) {
            reason = CredentialsChangeReason::resetPassword;
        } else if (reasonText == QLatin1String("Change Email")) {
            reason = CredentialsChangeReason::changedEmail;
        } else if (reasonText == QLatin1String("password-changed") ||
                   reasonText == QLatin1String("Password Change")) {
            reason = CredentialsChangeReason::passwordChanged;
        } else {
            AppLog::info(QStringLiteral("Ignore CN ") + row.subject +
                         QStringLiteral(" since reason unhandled \"") + reasonText + QStringLiteral("\" "));
            co_return;
        }
        const QString user = QString::number(m_user.orvoId);
        if (reason == CredentialsChangeReason::changedEmail) {
            AppLog::info(QStringLiteral("Changed email for user ") + user + QStringLiteral(" by CN ") +
                         row.subject);
        } else {
            AppLog::info((reason == CredentialsChangeReason::passwordChanged ? QStringLiteral("Changed")
                                                                             : QStringLiteral("Reset")) +
                         QStringLiteral(" password for user ") + user + QStringLiteral(" by CN ") +
                         row.subject);
        }
        emitEvent(make<CNEventLoginCredentials>(m_user.orvoId, reason));
    } catch (...) {
        AppLog::error(QStringLiteral("Error while clearing login credentials on CN"),
                      std::current_exception());
    }
    co_return;
}

// Emits the same event as processLoginCredentials() but with a fixed reason. The held key and
// email are not compared, as the subject alone says what changed.
Task<> ChangeNotificationProcessor::processEmailChanged(ChangeNotificationEntity row) {
    if (row.orvoId == m_user.orvoId) {
        emitEvent(make<CNEventLoginCredentials>(m_user.orvoId, CredentialsChangeReason::changedEmail));
    } else {
        AppLog::info(QStringLiteral("Ignore CN ") + row.subject +
                     QStringLiteral(" since orvo id is not the same ") + idText(row.orvoId) +
                     QStringLiteral(" != ") + QString::number(m_user.orvoId) + QLatin1Char('.'));
    }
    co_return;
}

// The settings are fetched, stored and only then announced, so a listener that reads the store on
// the event finds the new ones. If the fetch or the write throws, the error is logged and there is
// no event.
Task<> ChangeNotificationProcessor::processSecuritySettings(ChangeNotificationEntity) {
    auto self = shared_from_this();
    try {
        const SecuritySettingsBean settings = co_await SettingsAPI::getSecuritySettings();
        co_await SecurityRepository::upsertSecuritySettings(settings, m_user.orvoId);
        emitEvent(make<CNEventSecuritySettingsUpdate>(settings));
    } catch (...) {
        AppLog::error(QStringLiteral("Error while updating security settings on CN"),
                      std::current_exception());
    }
}

Task<> ChangeNotificationProcessor::processQuickMessages(ChangeNotificationEntity) {
    auto self = shared_from_this();
    try {
        // Network first; the stored list stays when the fetch fails.
        const QList<Json> items = co_await MessagesAPI::getQuickMessages();
        // All items are converted before the store is touched, so an item that throws leaves the
        // stored list as it was, just like a failed fetch.
        std::vector<QuickMessageEntity> messages;
        messages.reserve(static_cast<std::size_t>(items.size()));
        for (const Json& item : items) {
            messages.push_back(QuickMessageEntity::fromApiMap(item));
        }
        co_await ChatRepository::replaceAllQuickMessages(std::move(messages));
        emitEvent(make<CNEventQuickMessages>());
    } catch (...) {
        AppLog::error(QStringLiteral("Error on CN quick-messages."), std::current_exception());
    }
}

// ---- invitations ----

Task<> ChangeNotificationProcessor::processInvitationRequest(ChangeNotificationEntity row) {
    auto self = shared_from_this();
    // An invitation needs the inviter's id. There is no try around this, so the error goes to
    // whoever awaits the handler instead of ending in a log line here.
    if (!row.orvoId) {
        throw JsonReadError(QStringLiteral("orvo_id"), QStringLiteral("an integer is required"));
    }
    if (*row.orvoId == m_user.orvoId) {
        AppLog::warn(QStringLiteral("Ignore self invitation."));
        co_return;
    }
    InvitationEntity invitation;
    invitation.userOrvoId = *row.orvoId;
    invitation.invited_at = Clock::now();
    // Missing names become empty texts, while a missing email or token stays unset; that is why
    // two different readers are used.
    invitation.firstName = textOf(row.data, "first_name");
    invitation.lastName = textOf(row.data, "last_name");
    invitation.email = optionalText(row.data, "email");
    // Only an avatar record is taken; anything else leaves the invitation without one.
    if (row.data.contains("avatar") && row.data["avatar"].is_object()) {
        invitation.avatar = Avatar::fromMap(row.data["avatar"]);
    }
    invitation.confirmation_token = optionalText(row.data, "invitation_guid");
    invitation.status = InvitationStatus::pending;
    invitation.invitation_sent = true;
    // The event must use the returned entity, since the local one has been moved from.
    const InvitationEntity stored = co_await ContactsRepository::insertInvitation(std::move(invitation));
    emitEvent(make<CNEventInvitationRequest>(stored));
}

// Finds the stored invitation by its token, saves the new status, refreshes the contact if the
// invitation went through, and then emits the event. An invitation that is not stored ends the
// handler with an error in the log.
Task<> ChangeNotificationProcessor::processInvitationResponse(ChangeNotificationEntity row) {
    auto self = shared_from_this();
    // The type is tested here because textOf() would also turn a number or an object into text,
    // which would then be looked up as a token.
    if (!row.data.is_object() || !row.data.contains("invitation_guid") ||
        !row.data["invitation_guid"].is_string()) {
        throw JsonReadError(QStringLiteral("invitation_guid"), QStringLiteral("a text is required"));
    }
    const QString token = textOf(row.data, "invitation_guid");
    const std::optional<InvitationEntity> found =
        co_await ContactsRepository::getInvitationByConfirmationToken(token);
    if (!found) {
        // The token confirms the invitation: it stays out of the log.
        AppLog::error(QStringLiteral("Invitation not found to update. ") + row.callId);
        co_return;
    }
    const InvitationStatus status = invitationStatusFrom(textOf(row.data, "connection_state"));
    const InvitationEntity updated = co_await ContactsRepository::updateInvitation(found->copyWith(status));
    // Only an accepted or active invitation is followed by a contact fetch. A failed fetch is
    // logged and does not stop the event, because the new status is already stored by then.
    if ((status == InvitationStatus::accepted || status == InvitationStatus::active) && m_contacts) {
        try {
            co_await m_contacts->getContact(updated.userOrvoId, OrvoContactType::user, true);
        } catch (...) {
            AppLog::warn(QStringLiteral("Failed to retrieve a contact ") +
                             QString::number(updated.userOrvoId) +
                             QStringLiteral("on accept/active invitation CN"),
                         std::current_exception());
        }
    }
    emitEvent(make<CNEventInvitationResponse>(updated));
}

// Hands the work to ChatManager and emits no event of its own. An error ends in the log here and
// does not reach the caller.
Task<> ChangeNotificationProcessor::processConversation(ChangeNotificationEntity) {
    try {
        co_await ChatManager::syncConversationStatuses(true);
    } catch (...) {
        AppLog::error(QStringLiteral("Error while handling conversation CN. Skipping."),
                      std::current_exception());
    }
}

// The groups are fetched before anything is deleted, so a failed fetch leaves the stored ones
// alone. The delete also takes the list as an argument and has to run before the upsert, which
// moves the list away.
Task<> ChangeNotificationProcessor::processSyncOnCallGroups(ChangeNotificationEntity) {
    auto self = shared_from_this();
    try {
        std::vector<OnCallGroupEntity> groups = co_await ContactsManager::syncOnCallGroups(true, true);
        co_await ContactsRepository::deleteAllOnCallGroups(groups);
        co_await ContactsRepository::upsertOnCallGroupsList(std::move(groups));
        emitEvent(make<CNEventSyncOnCallGroups>());
    } catch (...) {
        AppLog::error(QStringLiteral("Error while syncing OnCall Groups on CN."), std::current_exception());
    }
}

// Applies a notification about one on-call group and emits no event itself. For create and update
// the group is fetched again; for delete the stored row is kept and only marked as deleted.
Task<> ChangeNotificationProcessor::processOnCallGroup(ChangeNotificationEntity row) {
    auto self = shared_from_this();
    const QString operation = textOf(row.data, "operation");
    try {
        // The id comes from the data, not from row.orvoId, and textOf() lets it be a number or a
        // text: 42 and "42" read the same. Without a usable id the throw lands in the catch below
        // and becomes a log line.
        const std::optional<qint64> groupId = idOf(textOf(row.data, "orvo_id"));
        if (!groupId) {
            throw JsonReadError(QStringLiteral("orvo_id"), QStringLiteral("a decimal id is required"));
        }
        if (operation == QLatin1String("create") || operation == QLatin1String("update")) {
            // The resolver stores the fetched group itself.
            std::optional<ChatEngineContact> group;
            if (m_contacts) {
                group = co_await m_contacts->getContact(*groupId, OrvoContactType::onCallGroup, true);
            }
            // Having no contacts manager, getting no result and getting a contact of another type
            // all end in this one log line.
            if (!group || group->base.type != OrvoContactType::onCallGroup) {
                AppLog::error(QStringLiteral("Failed to fetch OnCallGroup on CN oncall-group OP ") +
                              operation);
            }
        } else if (operation == QLatin1String("delete")) {
            std::optional<OnCallGroupEntity> group = co_await ContactsRepository::findOnCallGroup(*groupId);
            if (group) {
                group->activityStatus = ContactActivityStatus::deleted;
                co_await ContactsRepository::upsertOnCallGroup(std::move(*group));
            } else {
                AppLog::error(QStringLiteral("Failed to fetch OnCallGroup on CN oncall-group OP ") +
                              operation);
            }
        } else {
            AppLog::warn(QStringLiteral("Unrecognized operation \"") + operation +
                         QStringLiteral("\" on CN oncall-group."));
        }
    } catch (...) {
        AppLog::error(QStringLiteral("Error on CN oncall-group."), std::current_exception());
    }
}

// ---- uploads to the cloud store, EMR and fax ----

Task<> ChangeNotificationProcessor::processPellaryUploadStatus(ChangeNotificationEntity row) {
    auto self = shared_from_this();
    const Json& payload = payloadOf(row);
    const QString uploadType = textOf(payload, "upload_type");
    // Stays empty for an unknown upload type, which ends the handler right after the log lines.
    // For a known type it is the status given to a newly stored media file.
    std::optional<MediaFileStatus> fileStatus;
    QString typeName = QStringLiteral("none");
    if (uploadType == QLatin1String("pellary")) {
        fileStatus = MediaFileStatus::uploadedToPellary;
        typeName = QStringLiteral("pellary");
    } else if (uploadType == QLatin1String("EMR")) {
        fileStatus = MediaFileStatus::uploadedToEmr;
        typeName = QStringLiteral("emr");
    } else if (uploadType == QLatin1String("FAX")) {
        fileStatus = MediaFileStatus::uploadedToFax;
        typeName = QStringLiteral("fax");
    }
    // value() with a default throws on anything but an object; payloadOf() returns an object in
    // each case, so the call holds even without a payload.
    const Json uploadedBy = payload.value("uploaded_by", Json());
    const QString mine = deviceUuid();
    // The test for an empty id is needed because contains() is true for an empty text, which would
    // credit uploads from other devices to this one. With the id "ab12", a user agent "app ab12"
    // matches.
    const bool fromThisDevice = !mine.isEmpty() && textOf(uploadedBy, "user_agent").contains(mine);
    // The payload names files and keys: only its kind and upload id are logged.
    AppLog::info(QStringLiteral("Processing Pellary upload status update: uploadType: ") + typeName +
                 QStringLiteral("; upload: ") + textOf(payload, "upload_uuid"));
    if (!fileStatus) {
        AppLog::warn(QStringLiteral("Unsupported upload type: ") + typeName);
        co_return;
    }
    try {
        const MediaFileUploadEntity notified = MediaFileUploadEntity::fromMap(payload);
        std::optional<MediaFileUploadEntity> result;
        // An unknown upload is created together with its media file, while a known one only gets
        // the new status. Both helpers return nothing when they wrote nothing, and then no event
        // goes out, so a repeated notification stays silent.
        const auto known = co_await MediaFilesRepository::findMediaFileUploadByUuid(notified.uploadUuid);
        if (!known) {
            AppLog::info(QStringLiteral("Create new media file upload ") + notified.uploadUuid);
            // Not empty: the upload's own reading above refuses an empty list.
            MediaFileEntity file =
                MediaFileEntity::fromUploadMap(json::requireArray(payload, "media_files").front());
            file.status = *fileStatus;
            // The file's key arrives encrypted for one user. If the entry names someone else or
            // has no encrypted key, the file could not be opened here, so the handler ends before
            // anything is stored.
            if (file.extraKeyOrvoId != QString::number(m_user.orvoId) || !file.extraKeyEncryptedKey) {
                AppLog::error(QStringLiteral(
                    "Cannot process pellary upload status because no extra key matching current user"));
                co_return;
            }
            // The key has to be in the entity before the entity is moved into storeNewUpload().
            file.key = CryptoUtil::instance()->decryptFromBase64(*file.extraKeyEncryptedKey);
            result = co_await storeNewUpload(std::move(file), notified);
            if (result) {
                AppLog::info(QStringLiteral("Media file upload ") + notified.uploadUuid +
                             QStringLiteral(" created successfully"));
            }
        } else {
            result = co_await updateStoredUpload(notified);
        }
        if (result) {
            emitEvent(make<CNEventPellaryUploadStatus>(*result, fromThisDevice));
        }
    } catch (...) {
        AppLog::fatal(QStringLiteral("Failed to process CN ") + row.subject + QLatin1Char(' ') + row.callId,
                      std::current_exception());
    }
}

// The media file, its upload and the upload's first two status rows, in one
// transaction; absent when another writer stored the upload meanwhile.
Task<std::optional<MediaFileUploadEntity>>
ChangeNotificationProcessor::storeNewUpload(MediaFileEntity file, MediaFileUploadEntity upload) {
    // This pointer keeps the database object alive in the coroutine's frame until the transaction
    // has finished.
    const std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
    std::shared_ptr<ChangeListener> changes = database->changeListener();
    std::optional<MediaFileUploadEntity> stored;
    // The lambda captures locals by reference and suspends several times. That works because the
    // transaction is awaited on the spot, which keeps this frame in place until the lambda is
    // done.
    co_await database->database()->transaction([&](DatabaseExecutor& txn) -> Task<> {
        const MediaFileDao files(txn.shared_from_this(), changes);
        const MediaFileUploadDao uploads(txn.shared_from_this(), changes);
        const MediaFileUploadStatusLogDao logs(txn.shared_from_this(), changes);
        // The caller's own lookup ran outside the transaction, so its answer may be out of date;
        // this one decides.
        const auto existing = co_await uploads.findByUploadUuid(upload.uploadUuid);
        if (existing) {
            co_return;
        }
        // Read before the move on the next line, after which the file's fields can no longer be
        // relied on.
        const QDateTime createdAt = file.timestamp;
        const std::int64_t fileId = co_await files.upsert(std::move(file));
        // The order of the writes follows the ids: the upload needs the file's id, and the log
        // rows need the upload's id.
        MediaFileUploadEntity row = upload.copyWith(std::nullopt, fileId);
        const std::int64_t uploadId = co_await uploads.upsert(row);
        // The first row dates the creation by the file's own timestamp, and the second records the
        // notified status at the present time. updateStoredUpload() checks later notifications
        // against these rows.
        co_await logs.upsertAll(
            {MediaFileUploadStatusLogEntity{std::nullopt, uploadId, createdAt,
                                            MediaFileUploadStatus::created},
             MediaFileUploadStatusLogEntity{std::nullopt, uploadId, Clock::now(), row.status}});
        stored = row.copyWith(uploadId);
    });
    co_return stored;
}

// The notified status on the stored upload, unless its status log already has it;
// the check and the writes are one transaction.
Task<std::optional<MediaFileUploadEntity>>
ChangeNotificationProcessor::updateStoredUpload(MediaFileUploadEntity notified) {
    const std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
    std::shared_ptr<ChangeListener> changes = database->changeListener();
    std::optional<MediaFileUploadEntity> updated;
    co_await database->database()->transaction([&](DatabaseExecutor& txn) -> Task<> {
        const MediaFileUploadDao uploads(txn.shared_from_this(), changes);
        const MediaFileUploadStatusLogDao logs(txn.shared_from_this(), changes);
        const std::optional<MediaFileUploadEntity> stored =
            co_await uploads.findByUploadUuid(notified.uploadUuid);
        // The log rows are found by the upload's row id, so a stored upload without one cannot be
        // checked or updated.
        if (!stored || !stored->id) {
            co_return;
        }
        const std::vector<MediaFileUploadStatusLogEntity> seen = co_await logs.findAllByUploadId(*stored->id);
        // Looks through the whole log and not just the last entry, so a late or repeated
        // notification cannot turn the upload back: with A and then B logged, a second A is
        // skipped and the status stays B.
        if (std::any_of(seen.begin(), seen.end(), [&](const MediaFileUploadStatusLogEntity& entry) {
                return entry.status == notified.status;
            })) {
            AppLog::warn(QStringLiteral("Skip media file upload status update"));
            co_return;
        }
        AppLog::info(QStringLiteral("Update existing media file upload ") + notified.uploadUuid);
        // The two leading nullopt arguments keep the row's id and its media file id, so the upsert
        // changes the existing row; only the status and its message are new.
        MediaFileUploadEntity row =
            stored->copyWith(std::nullopt, std::nullopt, notified.status, notified.statusMessage);
        co_await uploads.upsert(row);
        co_await logs.upsert(
            MediaFileUploadStatusLogEntity{std::nullopt, *stored->id, Clock::now(), row.status});
        // Assigned last, since the log entry above still reads the row; on the early exits it
        // stays empty and the caller emits no event.
        updated = std::move(row);
    });
    co_return updated;
}

// Builds an error report on this device and sends it to support. There is no try here, so a
// failure goes to whoever awaits the handler.
Task<> ChangeNotificationProcessor::processPullLogs(ChangeNotificationEntity row) {
    auto self = shared_from_this();
    // The user database goes along only when the notification asks for it.
    const bool attachDatabase = row.data.is_object() &&
                                row.data.value("attach_database", Json(false)).is_boolean() &&
                                row.data.value("attach_database", Json(false)).get<bool>();
    const QString target = textOf(row.data, "device_uuid");
    const QString mine = deviceUuid();
    // An empty target counts as addressed to this device too; only an id that is given and differs
    // is turned away.
    if (!target.isEmpty() && target != mine) {
        AppLog::info(QStringLiteral("Ignoring CN(") + row.subject +
                     QStringLiteral(") for a different device: ") + target + QStringLiteral(", my device: ") +
                     mine);
        co_return;
    }
    // The archive (and its private folder) is removed when `archive` goes away,
    // whether the upload succeeded or not; the copied database has no private keys.
    ErrorReportArchive archive = co_await AppLogUtils::createErrorReport(
        attachDatabase, attachDatabase ? std::optional<std::int64_t>(m_user.orvoId) : std::nullopt);
    co_await SupportAPI::sendErrorReport(
        archive.path(), QStringLiteral("Pulled logs from device: ") + target + QLatin1Char('.'),
        QStringLiteral("Pulled Logs"));
}

Task<> ChangeNotificationProcessor::processVideoChat(ChangeNotificationEntity row) {
    const QString event = textOf(row.data, "event");
    const QString sessionId = textOf(row.data, "session_id");
    const std::optional<qint64> id = idOf(textOf(row.data, "orvo_id"));
    if (event == QLatin1String("invite")) {
        AppLog::info(QStringLiteral("CN connect orvoId:") + idText(id) + QStringLiteral(" to sessionId:") +
                     sessionId);
        if (id) {
            emitEvent(make<CNEventJoinCall>(*id, sessionId));
        }
    } else if (event == QLatin1String("leave")) {
        AppLog::info(QStringLiteral("CN leave call"));
        // sessionId is empty both for a missing field and for an empty one, so the field is read
        // once more to learn whether it was there at all.
        if (!id || !optionalText(row.data, "session_id")) {
            AppLog::warn(QStringLiteral("Ignore leave call CN since orvoId or sessionId is null"));
            co_return;
        }
        emitEvent(make<CNEventLeaveCall>(*id, sessionId));
    } else if (event == QLatin1String("joined")) {
        AppLog::info(QStringLiteral("CN joined orvoId:") + idText(id));
        if (id) {
            emitEvent(make<CNEventJoinedCallOnAnotherDevice>(*id));
        }
    } else if (event == QLatin1String("decline")) {
        AppLog::info(QStringLiteral("CN decline"));
        // A decline sent by the signed-in user needs no notice to that same user, so it ends here.
        if (row.orvoId == m_user.orvoId) {
            AppLog::info(QStringLiteral("Declined by current user. Ignoring."));
            co_return;
        }
        const QString reason = textOf(row.data, "reason");
        // Anything but "timeout" or "busy" counts as declined, a missing reason included.
        const CallDeniedReason denied = reason == QLatin1String("timeout") ? CallDeniedReason::timeout
                                        : reason == QLatin1String("busy")  ? CallDeniedReason::busy
                                                                           : CallDeniedReason::declined;
        emitEvent(make<CNEventDeclinedCall>(denied, sessionId));
    }
    co_return;
}

} // namespace orvo
