/*
 * Holds the sign-in status beside the session itself, with a copy helper that changes the status
 * and keeps the session.
 */
#pragma once

#include "domain/values/state_status.h"
#include "vcclient/proto/auth.pb.h"

#include <optional>

namespace orvo {

// The agent's session with the virtual-conversation service.
struct OmbrixAuthState {
    StateStatus status = StateStatus::initial;
    std::optional<::orvo_protobuf::auth::Session> session;

    OmbrixAuthState copyWith(StateStatus newStatus) const {
        OmbrixAuthState copy = *this;
        copy.status = newStatus;
        return copy;
    }
    bool operator==(const OmbrixAuthState& other) const {
        if (status != other.status || session.has_value() != other.session.has_value()) {
            return false;
        }
        // Both sides have a session or neither does by now. Protobuf messages have no equality
        // operator, so their serialized bytes are compared.
        return !session || session->SerializeAsString() == other.session->SerializeAsString();
    }
};

} // namespace orvo
