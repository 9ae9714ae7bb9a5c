/*
 * Defines the in-memory events that carry a change notification to its listeners, as one small
 * class hierarchy. An event is built with its payload, travels as a shared pointer to const, and
 * is read in two steps: first by its type, then by a cast to the concrete class, because several
 * classes share one type. Constructors take their payload by value and move it into const fields,
 * so listeners of one event share the same data without copying or changing it. Events with no
 * payload come from a template that fixes the type at compile time.
 */
#pragma once

#include "database/app/app_user_entity.h"
#include "database/entities/individual_entity.h"
#include "database/entities/invitation_entity.h"
#include "database/entities/media_file_upload_entity.h"
#include "domain/json/json.h"
#include "domain/settings/security_settings_bean.h"
#include "domain/ui/interface_enums.h"

#include <QString>

#include <memory>

namespace orvo {

// The kind of a change-notification event; in memory only, so the order carries
// no meaning.
enum class ChangeNotificationType {
    // Four classes carry this type: app user updated, app user changed, contact created and
    // contact updated. A listener that needs the payload has to test the class as well.
    user,
    group,
    // Shared by the app user's event, which carries the entity, and the contact's event, which
    // carries nothing.
    presence,
    // Shared by the wipe, locked and unsupported events; treating them alike on the type alone
    // would confuse a wipe with a lock.
    deviceStatus,
    logout,
    syncContacts,
    syncConversations,
    multiparty,
    loginCredentials,
    securitySettings,
    quickMessages,
    invitationRequest,
    invitationResponse,
    syncOnCallGroups,
    pellaryUploadStatus,
    joinCall,
    leaveCall,
    declinedCall,
    joinedCallAnotherDevice,
};

QString toName(ChangeNotificationType type);
// "ChangeNotificationType.<name>".
QString toString(ChangeNotificationType type);

// A change notification as the interface receives it. Immutable; passed as
// `CNEventPtr` and told apart by `type` and then by class.
class CNEvent {
public:
    // Each derived class passes its own fixed type here, so creators of a concrete event cannot
    // pair it with a wrong type.
    explicit CNEvent(ChangeNotificationType type)
        : m_type(type) {}
    // Being virtual, it also makes the hierarchy polymorphic, which a dynamic cast from the base
    // to a concrete event needs.
    virtual ~CNEvent() = default;
    ChangeNotificationType type() const { return m_type; }

private:
    ChangeNotificationType m_type;
};

using CNEventPtr = std::shared_ptr<const CNEvent>;

// An event without fields of its own.
template <ChangeNotificationType Type> class CNEventOf : public CNEvent {
public:
    CNEventOf()
        : CNEvent(Type) {}
};

class CNEventAppUserUpdated : public CNEvent {
public:
    explicit CNEventAppUserUpdated(AppUserEntity user)
        : CNEvent(ChangeNotificationType::user)
        , appUser(std::move(user)) {}
    const AppUserEntity appUser;
};

// Same type and payload as CNEventAppUserUpdated, yet unrelated to it by inheritance: a cast to
// one never matches the other.
class CNEventAppUserChanged : public CNEvent {
public:
    explicit CNEventAppUserChanged(AppUserEntity user)
        : CNEvent(ChangeNotificationType::user)
        , appUser(std::move(user)) {}
    const AppUserEntity appUser;
};

// Carries no contact, unlike CNEventContactUpdated, so a listener has to obtain the new contact by
// other means.
class CNEventContactCreated : public CNEventOf<ChangeNotificationType::user> {};

class CNEventContactUpdated : public CNEvent {
public:
    explicit CNEventContactUpdated(IndividualEntity individual)
        : CNEvent(ChangeNotificationType::user)
        , contact(std::move(individual)) {}
    const IndividualEntity contact;
};

class CNEventGroup : public CNEventOf<ChangeNotificationType::group> {};

class CNEventAppUserPresenceUpdated : public CNEvent {
public:
    explicit CNEventAppUserPresenceUpdated(AppUserEntity user)
        : CNEvent(ChangeNotificationType::presence)
        , appUser(std::move(user)) {}
    const AppUserEntity appUser;
};

class CNEventContactPresenceUpdated : public CNEventOf<ChangeNotificationType::presence> {};
class CNEventDeviceWipe : public CNEventOf<ChangeNotificationType::deviceStatus> {};
class CNEventDeviceLocked : public CNEventOf<ChangeNotificationType::deviceStatus> {};

class CNEventDeviceUnsupported : public CNEvent {
public:
    explicit CNEventDeviceUnsupported(QString text)
        : CNEvent(ChangeNotificationType::deviceStatus)
        , message(std::move(text)) {}
    const QString message;
};

class CNEventLogout : public CNEventOf<ChangeNotificationType::logout> {};
class CNEventSyncContacts : public CNEventOf<ChangeNotificationType::syncContacts> {};
class CNEventSyncConversations : public CNEventOf<ChangeNotificationType::syncConversations> {};
class CNEventMessagingGroupUpdated : public CNEventOf<ChangeNotificationType::multiparty> {};

// Both values are set once at construction; a listener reads the reason from here, since the type
// alone does not tell it.
class CNEventLoginCredentials : public CNEvent {
public:
    CNEventLoginCredentials(qint64 id, CredentialsChangeReason why)
        : CNEvent(ChangeNotificationType::loginCredentials)
        , userId(id)
        , reason(why) {}
    const qint64 userId;
    const CredentialsChangeReason reason;
};

class CNEventSecuritySettingsUpdate : public CNEvent {
public:
    explicit CNEventSecuritySettingsUpdate(SecuritySettingsBean bean)
        : CNEvent(ChangeNotificationType::securitySettings)
        , settings(std::move(bean)) {}
    const SecuritySettingsBean settings;
};

class CNEventQuickMessages : public CNEventOf<ChangeNotificationType::quickMessages> {};

class CNEventInvitationRequest : public CNEvent {
public:
    explicit CNEventInvitationRequest(InvitationEntity record)
        : CNEvent(ChangeNotificationType::invitationRequest)
        , invitation(std::move(record)) {}
    const InvitationEntity invitation;
};

class CNEventInvitationResponse : public CNEvent {
public:
    explicit CNEventInvitationResponse(InvitationEntity record)
        : CNEvent(ChangeNotificationType::invitationResponse)
        , invitation(std::move(record)) {}
    const InvitationEntity invitation;
};

class CNEventSyncOnCallGroups : public CNEventOf<ChangeNotificationType::syncOnCallGroups> {};

// The creator decides whether the upload belongs to the current device; the event only passes the
// flag on.
class CNEventPellaryUploadStatus : public CNEvent {
public:
    CNEventPellaryUploadStatus(MediaFileUploadEntity record, bool currentDevice)
        : CNEvent(ChangeNotificationType::pellaryUploadStatus)
        , upload(std::move(record))
        , isCurrentDevice(currentDevice) {}
    const MediaFileUploadEntity upload;
    const bool isCurrentDevice;
};

class CNEventJoinCall : public CNEvent {
public:
    CNEventJoinCall(qint64 id, QString session)
        : CNEvent(ChangeNotificationType::joinCall)
        , orvoId(id)
        , sessionId(std::move(session)) {}
    const qint64 orvoId;
    const QString sessionId;
};

// Has the same fields as CNEventJoinCall but no common base beyond CNEvent, so code handling both
// needs two casts.
class CNEventLeaveCall : public CNEvent {
public:
    CNEventLeaveCall(qint64 id, QString session)
        : CNEvent(ChangeNotificationType::leaveCall)
        , orvoId(id)
        , sessionId(std::move(session)) {}
    const qint64 orvoId;
    const QString sessionId;
};

// Carries no orvoId, so a listener can match the call only by its session id.
class CNEventDeclinedCall : public CNEvent {
public:
    CNEventDeclinedCall(CallDeniedReason why, QString session)
        : CNEvent(ChangeNotificationType::declinedCall)
        , reason(why)
        , sessionId(std::move(session)) {}
    const CallDeniedReason reason;
    const QString sessionId;
};

// The reverse of the declined event: there is an orvoId but no session id to match on.
class CNEventJoinedCallOnAnotherDevice : public CNEvent {
public:
    explicit CNEventJoinedCallOnAnotherDevice(qint64 id)
        : CNEvent(ChangeNotificationType::joinedCallAnotherDevice)
        , orvoId(id) {}
    const qint64 orvoId;
};

} // namespace orvo
