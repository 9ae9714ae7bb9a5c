#pragma once

#include "foundation/async/task.h"

#include <QString>

#include <optional>

namespace orvo {

// A place that keeps the signed-in session's authorization info as JSON text
// ({"accessToken", "refreshToken", ...}). The REST client only rewrites the
// two tokens of an entry that exists; it never creates one.
class AuthorizationInfoStore {
public:
    virtual ~AuthorizationInfoStore() = default;
    virtual Task<std::optional<QString>> read() = 0;
    virtual Task<> write(const QString& text) = 0;
};

// The platform's shared value store: inert on the desktop (reads nothing,
// writes nothing).
class InertAuthorizationInfoStore : public AuthorizationInfoStore {
public:
    Task<std::optional<QString>> read() override;
    Task<> write(const QString& text) override;
};

} // namespace orvo
