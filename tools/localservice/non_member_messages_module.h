#pragma once

#include "rest_module.h"

namespace orvo::localservice {

// POST /send_message_to_non_orvo_user: a message by e-mail or text message to someone
// without an account. The body needs a "body" text and exactly one of "email" and
// "mobile" as a non-empty text (the other null); anything else is a 422. The request
// itself is recorded with every other request.
class NonMemberMessagesModule : public RestModule {
public:
    std::optional<RestReply> handle(const RestCall& call) override;
};

} // namespace orvo::localservice
