/*
 * Loads the escalated call settings and saves changes to them, keeping a JSON copy in the user
 * store beside the server's record. Loading hands the resolver three callbacks (read the store,
 * save a received record, ask the server) with network priority, and publishes the outcome as a
 * state. Saving emits no state and lets its errors reach the awaiting caller, whereas loading
 * turns errors into a failure state.
 */
#include "features/settings/escalated_call_notify_cubit.h"

#include "api/apis/settings_api.h"
#include "api/resolver/data_resolver.h"
#include "database/store/user_store_manager.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <optional>

namespace orvo {

EscalatedCallNotifyCubit::Api EscalatedCallNotifyCubit::Api::server() {
    Api api;
    api.get = [] { return SettingsAPI::getEscalationCallNotify(); };
    api.put = [](EscalatedCallNotify record) {
        return SettingsAPI::updateEscalationCallNotify(std::move(record));
    };
    return api;
}

EscalatedCallNotifyCubit::EscalatedCallNotifyCubit(Api api)
    : Cubit<EscalatedCallNotifyState>({})
    , m_api(std::move(api)) {}

Task<> EscalatedCallNotifyCubit::load() {
    // This also resets the record in the state, so the previous settings are not kept while
    // loading.
    emit(EscalatedCallNotifyState{StateStatus::request, {}});
    try {
        // The network callback captures this copy, so it does not depend on the cubit's own
        // member.
        Api api = m_api;
        const std::optional<EscalatedCallNotify> record = co_await DataResolver::fetch<EscalatedCallNotify>(
            []() -> Task<std::optional<EscalatedCallNotify>> {
                const std::optional<QString> text =
                    co_await UserStoreManager::getValue(UserStoreManagerKey::escalated_call_notify);
                co_return EscalatedCallNotify::fromJson(text);
            },
            [](const EscalatedCallNotify& received) -> Task<std::optional<EscalatedCallNotify>> {
                co_await UserStoreManager::setValue(UserStoreManagerKey::escalated_call_notify,
                                                    received.toJson());
                co_return received;
            },
            [api]() -> Task<std::optional<EscalatedCallNotify>> {
                EscalatedCallNotify received = co_await api.get();
                co_return received;
            },
            DataResolverPriority::network);
        // An empty result is thrown so that it takes the same path as a failed request: logged,
        // then emitted as a failure.
        if (!record) {
            throw StateError(QStringLiteral("No escalated call settings, stored or from the server"));
        }
        emit(EscalatedCallNotifyState{StateStatus::success, *record});
    } catch (...) {
        AppLog::error(QStringLiteral("Error on load Escalated Call Notify"), std::current_exception());
        emit(EscalatedCallNotifyState{StateStatus::failure, state().escalatedCallNotify});
    }
}

Task<> EscalatedCallNotifyCubit::update(bool weekdays, bool weekends, bool weeknights, QString number) {
    EscalatedCallNotify record;
    record.escalationNumber = std::move(number);
    record.escalateWeekdays = weekdays;
    record.escalateWeekends = weekends;
    record.escalateWeeknights = weeknights;
    // The server comes first: if it rejects the record, the exception leaves before the store is
    // written, and the stored copy stays as it was. If the store write fails instead, the server
    // already has the new settings.
    co_await m_api.put(record);
    co_await UserStoreManager::setValue(UserStoreManagerKey::escalated_call_notify, record.toJson());
}

} // namespace orvo
