/*
 * Sorts a typed recipient into e-mail, mobile or invalid, and sends a message to it through a
 * replaceable send function. The two steps are separate: the caller classifies first and passes
 * the kind to send(), which trusts it and doesn't look at the text again. While the request runs,
 * the state reports sending.
 */
#include "features/settings/non_member_message_cubit.h"

#include "api/apis/messages_api.h"
#include "foundation/errors/argument_error.h"
#include "foundation/utils/string_utils.h"

#include <QRegularExpression>

namespace orvo {

NonMemberRecipient classifyRecipient(const QString& typed) {
    // One "@", something on both sides, a dot in the domain, no blanks inside.
    static const QRegularExpression email(QStringLiteral("^[^\\s@]+@[^\\s@.]+(\\.[^\\s@.]+)+\\z"));
    const QString trimmed = typed.trimmed();
    if (email.match(trimmed).hasMatch()) {
        return NonMemberRecipient::email;
    }
    return StringUtils::containsNumber(trimmed) ? NonMemberRecipient::mobile : NonMemberRecipient::invalid;
}

NonMemberMessageCubit::NonMemberMessageCubit(Send send)
    : Cubit<NonMemberMessageState>({})
    , m_send(std::move(send)) {
    if (!m_send) {
        m_send = [](MessageToNonOrvoUserRequest request) -> Task<> {
            co_await MessagesAPI::sendMessageToNonOrvoUser(std::move(request));
        };
    }
}

NonMemberMessageCubit::~NonMemberMessageCubit() = default;

Task<> NonMemberMessageCubit::send(NonMemberRecipient kind, QString recipient, QString subject,
                                   QString body) {
    // Refused before the first emit, so listeners see no sending state for it.
    if (kind == NonMemberRecipient::invalid) {
        throw ArgumentError(QStringLiteral("The recipient is neither an e-mail address nor a number"));
    }
    MessageToNonOrvoUserRequest request;
    request.body = std::move(body);
    request.subject = std::move(subject);
    if (kind == NonMemberRecipient::email) {
        request.email = std::move(recipient);
    } else {
        request.mobile = std::move(recipient);
    }
    emit(NonMemberMessageState{true});
    try {
        co_await m_send(std::move(request));
    } catch (...) {
        // The flag is lowered before rethrowing, otherwise a failed request would leave listeners
        // showing it as still running.
        emit(NonMemberMessageState{false});
        throw;
    }
    emit(NonMemberMessageState{false});
}

} // namespace orvo
