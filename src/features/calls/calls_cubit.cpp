/*
 * Keeps the signed-in user's call history as a state that views can follow. Signing in starts a
 * load, which fetches the calls, works out for each one how it looks from the user's side, and
 * emits the whole list together with the missed ones. The look-ups for a contact's calls and for
 * the other party then work on that list or on a call handed in. Loading suspends, so it checks
 * whether the cubit was closed before it goes on to emit.
 */
#include "features/calls/calls_cubit.h"

#include "api/apis/calls_api.h"
#include "api/resolver/data_resolver.h"
#include "database/repositories/calls_repository.h"
#include "database/repositories/contacts_repository.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"

namespace orvo {

namespace {

using Calls = std::vector<CallEntity>;

// Finds the user with `own` true, or the first participant who is someone else with `own` false.
// The result points into the call's own list, so it is valid only while that call lives unchanged.
const CallMember* firstWith(const CallEntity& call, qint64 userId, bool own) {
    for (const CallMember& member : call.participants) {
        if ((member.orvoId == userId) == own) {
            return &member;
        }
    }
    return nullptr;
}

// Empty when the call is not listed.
std::optional<CallStatus> statusSeenBy(const CallMember& own, const CallMember& other) {
    // A call someone else started is judged by the user's own status alone: noanswer or created
    // makes it missed, whatever the others did. A status without a case here, left among them,
    // counts as incoming.
    if (!own.isInitiator) {
        switch (own.status) {
        case CallMemberStatus::noanswer:
        case CallMemberStatus::created:
            return CallStatus::missed;
        case CallMemberStatus::declined:
            return CallStatus::declined;
        default:
            return CallStatus::incoming;
        }
    }
    switch (other.status) {
    case CallMemberStatus::left:
        return CallStatus::outgoing;
    case CallMemberStatus::declined:
        return CallStatus::declined;
    case CallMemberStatus::noanswer:
    case CallMemberStatus::created:
        return CallStatus::unanswered;
    // For any other status of the callee the caller drops the call from the list.
    default:
        return std::nullopt;
    }
}

Task<std::optional<Calls>> fromApi() {
    const CallsListResponse reply = co_await CallsAPI::getCallsList();
    Calls calls;
    calls.reserve(static_cast<std::size_t>(reply.data.size()));
    for (const Json& map : reply.data) {
        calls.push_back(CallEntity::fromApiMap(map));
    }
    co_return calls;
}

// Takes out spaces and hyphens, so "12 34-56" becomes "123456"; other characters stay as they are.
QString digitsAndPlusOnly(QString phone) {
    phone.remove(QLatin1Char(' '));
    phone.remove(QLatin1Char('-'));
    return phone;
}

} // namespace

std::vector<CallEntity> callsSeenBy(const std::vector<CallEntity>& calls, qint64 userId) {
    Calls seen;
    for (const CallEntity& call : calls) {
        const CallMember* own = firstWith(call, userId, true);
        const CallMember* other = firstWith(call, userId, false);
        if (own == nullptr || other == nullptr) {
            // One incomplete call is logged and skipped, so it does not cost the user the rest of
            // the history.
            AppLog::warn(
                QStringLiteral("Error while gathering call status for call ") + call.toString(),
                LogError::fromText(QStringLiteral("The call lacks the user's or the other participant")));
            continue;
        }
        if (const std::optional<CallStatus> status = statusSeenBy(*own, *other)) {
            seen.push_back(call.copyWith(*status));
        }
    }
    return seen;
}

CallsCubit::CallsCubit()
    : SensitiveCubit<CallsState>(CallsState{}) {}

CallsCubit::~CallsCubit() = default;

void CallsCubit::onSignIn(const AuthorizationSignInEvent& event) {
    m_userId = event.orvoId;
    runDetached(load(), QStringLiteral("Loading calls failed"));
}

void CallsCubit::onSignOut() {
    m_userId.reset();
    SensitiveCubit<CallsState>::onSignOut();
}

void CallsCubit::onError(std::exception_ptr error, const QString& stackTrace) {
    AppLog::error(QStringLiteral("CallsCubit error."), error, stackTrace);
    emit(state().copyWith(StateStatus::failure));
    SensitiveCubit<CallsState>::onError(error, stackTrace);
}

Task<> CallsCubit::load() {
    emit(state().copyWith(StateStatus::request));
    try {
        const std::optional<Calls> fetched = co_await DataResolver::fetch<Calls>(
            []() -> Task<std::optional<Calls>> {
                Calls stored = co_await CallsRepository::findAllCalls();
                co_return stored;
            },
            [](const Calls& fromNetwork) -> Task<std::optional<Calls>> {
                // The list is used as it came; the store catches up on its own.
                runDetached(CallsRepository::upsertCalls(fromNetwork),
                            QStringLiteral("Storing calls failed"));
                co_return fromNetwork;
            },
            fromApi, DataResolverPriority::network, false);
        // The cubit may have been closed during the wait, and a closed one must not emit; the same
        // check follows the next wait.
        if (isClosed()) {
            co_return;
        }
        const std::optional<qint64> userId = co_await signedUserOrvoId();
        if (isClosed()) {
            co_return;
        }
        // A fetch without a result counts as an empty history and ends in success, not in failure.
        Calls seen = callsSeenBy(fetched.value_or(Calls{}), userId.value_or(0));
        Calls missed;
        for (const CallEntity& call : seen) {
            if (call.status == CallStatus::missed) {
                missed.push_back(call);
            }
        }
        // Both lists go out in one state, so the missed calls match the full list they were copied
        // from.
        emit(state().copyWith(StateStatus::success, std::move(seen), std::move(missed)));
    } catch (...) {
        if (isClosed()) {
            co_return;
        }
        AppLog::error(QStringLiteral("Error while loading calls."), std::current_exception());
        emit(state().copyWith(StateStatus::failure));
    }
}

// An empty history is loaded again at each request. A failed load shows in the state rather than
// as an exception, so this then answers from whatever calls the state holds.
Task<std::vector<CallEntity>> CallsCubit::getRecentCalls(qint64 contactId) {
    if (state().calls.empty()) {
        co_await load();
        if (isClosed()) {
            co_return Calls{};
        }
    }
    Calls recent;
    for (const CallEntity& call : state().calls) {
        for (const CallMember& member : call.participants) {
            if (member.orvoId == contactId) {
                recent.push_back(call);
                break;
            }
        }
    }
    co_return recent;
}

CallMember CallsCubit::getCallMember(const CallEntity& call) const {
    // With nobody signed in there is no id and 0 is compared instead, which gives the first
    // participant whose id is not 0.
    const CallMember* other = firstWith(call, m_userId.value_or(0), false);
    return other != nullptr ? *other : CallMember{};
}

// The call is taken by value because a coroutine can outlive its caller's argument.
Task<std::optional<IndividualEntity>> CallsCubit::fetchCallContact(CallEntity call) {
    const CallMember member = getCallMember(call);
    std::optional<IndividualEntity> byId = co_await ContactsRepository::getIndividual(member.orvoId);
    if (byId) {
        co_return byId;
    }
    const QString number = digitsAndPlusOnly(member.phone);
    if (number.isEmpty()) {
        co_return std::nullopt;
    }
    const std::vector<IndividualEntity> found = co_await ContactsRepository::searchContactByNumber(number);
    if (found.empty()) {
        co_return std::nullopt;
    }
    // Several contacts may match the number; the first one found is taken.
    co_return found.front();
}

} // namespace orvo
