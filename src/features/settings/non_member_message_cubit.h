#pragma once

#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QString>

#include <functional>

namespace orvo {

struct MessageToNonOrvoUserRequest;

// A trimmed recipient that is an e-mail address goes out in `email`, one holding a
// phone-like number in `mobile`, both as typed; anything else is refused.
enum class NonMemberRecipient { email, mobile, invalid };
NonMemberRecipient classifyRecipient(const QString& typed);

struct NonMemberMessageState {
    bool sending = false;
    bool operator==(const NonMemberMessageState&) const = default;
};

// Sends a message by e-mail or text message to someone without an account.
class NonMemberMessageCubit : public Cubit<NonMemberMessageState> {
public:
    using Send = std::function<Task<>(MessageToNonOrvoUserRequest)>;
    // By default the service's endpoint for it.
    explicit NonMemberMessageCubit(Send send = {});
    ~NonMemberMessageCubit() override;

    // Puts the recipient in the field its kind names; errors reach the caller.
    Task<> send(NonMemberRecipient kind, QString recipient, QString subject, QString body);

private:
    Send m_send;
};

} // namespace orvo
