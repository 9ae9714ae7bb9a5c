/*
 * Gathers counts from the user database and the state of the messaging connection into one state
 * for the support screens. Live queries go through `followCount` and one-time reads through
 * `readCount`, and both end in `setCount`, which emits a new state. The map starts empty, so a
 * missing key means that no value has arrived yet. `connect` and `disconnect` only start the work;
 * a change of connection comes back through the stream the constructor listens to.
 */
#include "features/settings/support_cubit.h"

#include "auth/auth_bloc.h"
#include "database/repositories/catch_up_packets_repository.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/media_files_repository.h"
#include "engine/chat_manager.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvo {

namespace {

// A catch-up writes its batches many times a second; a person reads no faster, and a
// re-run per batch would slow the catch-up itself.
constexpr std::chrono::milliseconds kCountInterval{250};

} // namespace

// The current connection state is read at once, so there is a value before the stream reports a
// change. `auth` may be null as long as `connect` never has to restart the messaging.
SupportCubit::SupportCubit(AuthBloc* auth)
    : Cubit<SupportState>(SupportState{.counts = {}, .connection = ChatManager::connectionState()})
    , m_auth(auth) {
    m_subscriptions.push_back(
        ChatManager::connectionStateStream().listen([this](const SipConnectionState& connection) {
            SupportState next = state();
            next.connection = connection;
            emit(std::move(next));
        }));
}

template <typename Query> void SupportCubit::followCount(const char* key, Query query) {
    // Limits re-runs to about four a second (1000 / 250), however many batches are written in that
    // time.
    query.setMinimumInterval(kCountInterval);
    m_subscriptions.push_back(query.listen([this, key = QString::fromLatin1(key)](const auto& value) {
        // Some queries deliver an optional number. An empty one becomes 0, so the row shows a
        // count instead of looking as if it were still loading.
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::optional<std::int64_t>>) {
            setCount(key, value.value_or(0));
        } else {
            setCount(key, value);
        }
    }));
}

// Works on a copy of the state, so the other counts and the connection are kept. A repeated key
// replaces its old value.
void SupportCubit::setCount(const QString& key, std::int64_t count) {
    SupportState next = state();
    next.counts[key] = count;
    emit(std::move(next));
}

// Takes the key and the task by value because the coroutine runs detached and can outlive the
// caller's temporaries.
Task<> SupportCubit::readCount(QString key, Task<std::int64_t> count) {
    try {
        const std::int64_t value = co_await std::move(count);
        setCount(key, value);
    } catch (...) {
        // The row keeps its spinner: the count cannot be had now.
        AppLog::warn(QStringLiteral("A support count failed"), std::current_exception());
    }
}

// Only the messages count stays live. The media and contact counts are read once and do not follow
// later changes.
void SupportCubit::followOverview() {
    followCount("cta.support_settings_messages", ChatRepository::streamConversationsCount());
    for (const auto& [key, type] : {std::pair{"cta.support_settings_documents", MediaFileType::document},
                                    std::pair{"cta.support_settings_photos", MediaFileType::image},
                                    std::pair{"cta.support_settings_audio", MediaFileType::audio},
                                    std::pair{"cta.support_settings_video", MediaFileType::video}}) {
        runDetached(readCount(QString::fromLatin1(key), MediaFilesRepository::countMediaFiles(type)),
                    QString());
    }
    runDetached(
        readCount(QStringLiteral("cta.support_settings_contacts"), ContactsRepository::countContacts()),
        QString());
}

// Each call adds its own set of subscriptions, so calling this twice on one cubit would run each
// query twice. The user id serves only the received and sent counts.
void SupportCubit::followMessageStatistics(std::int64_t userId) {
    followCount("label.messages_details.individual_conversations",
                ChatRepository::streamConversationsCountByContactType({OrvoContactType::user}));
    followCount("label.messages_details.multiparty_conversations",
                ChatRepository::streamConversationsCountByContactType({OrvoContactType::messagingGroup}));
    // Three contact types share this row and are counted by one query.
    followCount(
        "label.messages_details.group_conversations",
        ChatRepository::streamConversationsCountByContactType(
            {OrvoContactType::organizationGroup, OrvoContactType::onCallGroup, OrvoContactType::roleGroup}));
    followCount("label.messages_details.total_messages", ChatRepository::streamAllMessagesCount());
    followCount("label.messages_details.messages_received",
                ChatRepository::streamAllReceivedMessagesCount(userId));
    followCount("label.messages_details.messages_sent", ChatRepository::streamAllSentMessagesCount(userId));
    followCount("label.messages_details.unprocessed_messages",
                CatchUpPacketsRepository::streamMessagePacketsCount());
    followCount("label.messages_details.unprocessed_statuses",
                CatchUpPacketsRepository::streamNotifyPacketsCount());
    followCount("label.messages_details.failed_to_process", ChatRepository::streamUnprocessedMessagesCount());
}

// Without a current chat manager there is nothing to resume, so a restart is requested from the
// sign-in side. With one, its paused connection is resumed.
void SupportCubit::connect() {
    if (!ChatManager::hasCurrent()) {
        if (m_auth == nullptr) {
            throw StateError(QStringLiteral("Restarting the messaging needs the sign-in holder"));
        }
        m_auth->add(AuthEventRestartChatManager{});
        return;
    }
    // The lambda captures nothing on purpose: the temporary closure is destroyed after this
    // statement, while its coroutine may still be running.
    runDetached([]() -> Task<> { co_await ChatManager::instance().resumeSip(); }(),
                QStringLiteral("Connecting failed"));
}

void SupportCubit::disconnect() {
    if (ChatManager::hasCurrent()) {
        runDetached(ChatManager::instance().pauseSip(), QStringLiteral("Disconnecting failed"));
    }
}

// The listeners capture `this` and emit states, so they are dropped before the base class closes.
void SupportCubit::closeHolder() {
    m_subscriptions.clear();
    Cubit<SupportState>::closeHolder();
}

} // namespace orvo
