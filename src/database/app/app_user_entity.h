#pragma once

#include "domain/contacts/avatar.h"
#include "domain/contacts/presence_status.h"
#include "domain/settings/contacts_name_order.h"
#include "domain/values/optional.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// A user who has signed in on this device: one row of app_users. `password` (of
// the last online sign-in) and `privateKey` (decrypted) are secrets: they live only
// in memory and in the encrypted app database, so this record has no text form.
struct AppUserEntity {
    std::int64_t orvoId = 0;
    std::optional<std::int64_t> chatUserId;
    QString email;
    QString firstName;
    std::optional<QString> middleName;
    QString lastName;
    QString displayName;
    std::optional<QString> title;
    std::optional<QString> mobileNumber;
    std::optional<QString> status;
    std::optional<QString> organization;
    std::optional<bool> isSetupCompleted;
    std::optional<Avatar> avatar;
    std::optional<QString> publicKey;
    std::optional<QString> privateKey;
    std::optional<QString> xHash;
    QString password;
    PresenceStatus presenceStatus = PresenceStatus::offline;
    std::optional<QString> presenceMessage;
    std::optional<std::int64_t> forwardingOrvoId;
    bool isRemoteAuthentication = false;
    std::int64_t lastLoginTime = 0; // milliseconds since the epoch

    bool operator==(const AppUserEntity&) const = default;

    // The copy options: plain fields keep their value when absent; Optional ones are
    // set to their content (possibly nothing) when given. `orvoId`, `chatUserId`,
    // `isSetupCompleted` and `isRemoteAuthentication` are always copied.
    struct Changes {
        std::optional<QString> email;
        std::optional<QString> firstName;
        std::optional<QString> lastName;
        std::optional<QString> displayName;
        std::optional<QString> password;
        std::optional<PresenceStatus> presenceStatus;
        std::optional<std::int64_t> lastLoginTime;
        std::optional<Optional<QString>> middleName;
        std::optional<Optional<QString>> title;
        std::optional<Optional<QString>> mobileNumber;
        std::optional<Optional<QString>> status;
        std::optional<Optional<QString>> organization;
        std::optional<Optional<Avatar>> avatar;
        std::optional<Optional<QString>> publicKey;
        std::optional<Optional<QString>> privateKey;
        std::optional<Optional<QString>> xHash;
        std::optional<Optional<QString>> presenceMessage;
        std::optional<Optional<std::int64_t>> forwardingOrvoId;
    };
    AppUserEntity copyWith(const Changes& changes) const;

    // First and last name joined by a blank, leaving out empty ones; the user id's
    // decimal text when both are empty.
    QString formattedName() const;
    // The same with the last name first, joined by ", ".
    QString formattedNameReverse() const;
    QString formatName(ContactsNameOrder order) const;
};

} // namespace orvo
