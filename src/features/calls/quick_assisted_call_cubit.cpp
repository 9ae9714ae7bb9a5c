/*
 * Holds the state of one assisted-call request and moves it between request, success and failure.
 * init() fills in the callee's contact, setCallbackNumber() stores the number to call back, and
 * requestOrvoAssistedCall() sends both numbers to the service. A change is made on a copy of
 * state() and then emitted; after an await the state is read again, and a closed holder is left
 * untouched.
 */
#include "features/calls/quick_assisted_call_cubit.h"

#include "api/apis/calls_api.h"
#include "api/http/http_error.h"
#include "database/repositories/contacts_repository.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/string_utils.h"

namespace orvo {

namespace {

// The reply body's text, when the failure carries a reply with a body.
std::optional<QString> replyText(const HttpError& error) {
    if (!error.response() || !error.response()->hasBody()) {
        return std::nullopt;
    }
    // A JSON string is taken without its quotes, so a body of "Busy" in quotes reads Busy, while
    // an object or number is written out as JSON text.
    if (const Json* json = error.response()->json()) {
        return QString::fromStdString(json->is_string() ? json->get<std::string>() : json->dump());
    }
    return error.response()->text();
}

} // namespace

// The initializer is positional, so it has to follow the field order of QuickAssistedCallState.
QuickAssistedCallCubit::QuickAssistedCallCubit(QString calleeNumber)
    : Cubit<QuickAssistedCallState>(QuickAssistedCallState{StateStatus::initial, std::nullopt, std::nullopt,
                                                           std::move(calleeNumber), std::nullopt}) {}

QuickAssistedCallCubit::~QuickAssistedCallCubit() = default;

Task<> QuickAssistedCallCubit::init(std::optional<IndividualEntity> contact) {
    QuickAssistedCallState next = state();
    next.status = StateStatus::request;
    emit(next);
    try {
        std::optional<IndividualEntity> callee = std::move(contact);
        if (!callee) {
            const QString digits = StringUtils::convertToDigitsNumber(state().calleeNumber);
            const std::vector<IndividualEntity> found =
                co_await ContactsRepository::searchContactByNumber(digits);
            if (isClosed()) {
                co_return;
            }
            // No match still ends as success, with calleeContact empty. Among several matches the
            // first is taken.
            if (!found.empty()) {
                callee = found.front();
            }
        }
        QuickAssistedCallState done = state();
        done.status = StateStatus::success;
        done.calleeContact = std::move(callee);
        emit(done);
    } catch (...) {
        if (isClosed()) {
            co_return;
        }
        QuickAssistedCallState failed = state();
        failed.status = StateStatus::failure;
        emit(failed);
        AppLog::error(QStringLiteral("QuickAssistedCallEventLoadCalleeContact error."),
                      std::current_exception());
    }
}

void QuickAssistedCallCubit::setCallbackNumber(QString number) {
    QuickAssistedCallState next = state();
    next.callbackNumber = std::move(number);
    emit(next);
}

Task<> QuickAssistedCallCubit::requestOrvoAssistedCall() {
    QuickAssistedCallState next = state();
    next.status = StateStatus::request;
    // Drops the message of an earlier attempt, so a retry does not show it while waiting.
    next.error.reset();
    emit(next);
    std::optional<QString> failure;
    bool failed = false;
    try {
        co_await CallsAPI::requestAssistedCall(state().callbackNumber.value_or(QString()),
                                               state().calleeNumber);
    } catch (const HttpError& error) {
        failed = true;
        failure = replyText(error);
        AppLog::error(QStringLiteral("RequestOrvoAssistedCall error."), std::current_exception());
    } catch (...) {
        // Not an HTTP failure: still end the waiting, with the generic text.
        failed = true;
        AppLog::error(QStringLiteral("RequestOrvoAssistedCall error."), std::current_exception());
    }
    if (isClosed()) {
        co_return;
    }
    // Read afresh: setCallbackNumber() may have run during the wait, and emitting the earlier copy
    // would undo it.
    QuickAssistedCallState done = state();
    done.status = failed ? StateStatus::failure : StateStatus::success;
    done.error = failure;
    emit(done);
}

} // namespace orvo
