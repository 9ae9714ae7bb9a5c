#pragma once

#include "domain/settings/local_security_bean.h"
#include "domain/settings/security_settings_bean.h"
#include "foundation/async/task.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace orvo {

// Two per-user records kept as JSON text in the secure key-value store, not in a
// database: the organisation's security policy ("<id>_security_settings") and the
// user's local security record ("<id>_local_security"). Both hold secrets (the PIN
// settings among them): never log them. Reads fail with UserStoreManagerException
// on an entry the store marks unreadable, and with JsonReadError on a text that
// does not decode.
class SecurityRepository {
public:
    // Absent when the user never received a policy.
    static Task<std::optional<SecuritySettingsBean>> getSecuritySettings(std::int64_t orvoId);
    static Task<> upsertSecuritySettings(SecuritySettingsBean settings, std::int64_t orvoId);

    // Absent when the user has no record.
    static Task<std::optional<LocalSecurityBean>> getLocalSecurity(std::int64_t orvoId);
    // Writes the record in one overwrite of the entry, so a failed write leaves the
    // previous record in place. Without `orvoId` the signed-in user's entry is used.
    static Task<LocalSecurityBean> upsertLocalSecurity(LocalSecurityBean record,
                                                       std::optional<std::int64_t> orvoId = std::nullopt);
    // Reads the user's record (absent when there is none), applies `edit` and writes
    // the result, with no other write of a local record in between; yields what was
    // written. Writers that change a few fields of the stored record use this, so
    // two of them never drop each other's change.
    static Task<LocalSecurityBean>
    updateLocalSecurity(std::int64_t orvoId,
                        std::function<LocalSecurityBean(std::optional<LocalSecurityBean>)> edit);
};

} // namespace orvo
