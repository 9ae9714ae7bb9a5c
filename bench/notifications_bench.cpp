// The unread-messages reminder on an encrypted user database of 20,000 unread messages in
// 500 conversations, 50 of them muted (ORVO_BENCH_UNREAD_MESSAGES scales the messages for
// the smoke):
// - AppNotificationsManager::updateUnreadMessagesReminder from the call to the reminder
//   set, beside the bare unread query alone on the same connection;
// - the chat list holder while the unread total changes 100 times within 2 s (one unread
//   message stored every 20 ms): how many reminder recomputations it asks for
//   (counter recomputations; one is the target).
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/service/database_service.h"
#include "features/chat_list/chat_fixtures.h"
#include "features/chat_list/chats_cubit.h"
#include "features/shell/app_notifications_manager.h"
#include "features/startup/app_config_cubit.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/log/app_log.h"
#include "support/database_test_support.h"
#include "support/qt_bench_main.h"
#include "support/test_support.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <memory>
#include <stdexcept>

namespace {

using namespace orvo;

constexpr std::int64_t kMe = 1001;
constexpr int kConversations = 500;
constexpr int kMuted = 50;

int unreadMessages() {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("ORVO_BENCH_UNREAD_MESSAGES", &ok);
    return ok && value > 0 ? value : 20000;
}

QString conversationUuid(int i) {
    return QStringLiteral("c%1").arg(i);
}

std::unique_ptr<test::ScratchDatabases> g_databases;

void populate() {
    g_databases = std::make_unique<test::ScratchDatabases>(kMe);
    AppLog::initialize();
    const qint64 origin = QDateTime::currentMSecsSinceEpoch() - 24LL * 3600 * 1000;
    std::vector<IndividualEntity> people;
    for (int i = 0; i < kConversations; ++i) {
        people.push_back(test::person(2000 + i, QStringLiteral("P%1").arg(i)));
    }
    QCoro::waitFor(ContactsRepository::upsertIndividuals(std::move(people)));
    std::vector<ConversationEntity> conversations;
    for (int i = 0; i < kConversations; ++i) {
        ConversationEntity c = ConversationEntity::initial();
        c.uuid = conversationUuid(i);
        c.subject = QStringLiteral("Ward %1").arg(i);
        c.contactOrvoId = 2000 + i;
        c.contactType = OrvoContactType::user;
        c.isMuted = i < kMuted;
        c.lastUpdatedAt = test::atMs(origin);
        conversations.push_back(std::move(c));
    }
    QCoro::waitFor(ChatRepository::upsertConversationsList(conversations));
    std::vector<ChatMessageEntity> messages;
    const int count = unreadMessages();
    for (int i = 0; i < count; ++i) {
        const int c = i % kConversations;
        ChatMessageEntity m = test::chatMessage(QStringLiteral("u%1").arg(i), conversationUuid(c), 2000 + c,
                                                test::atMs(origin + i * 1000LL));
        m.text = QStringLiteral("Bed %1 needs a review before the evening round").arg(i);
        m.priority = i % 97 == 0 ? ChatMessagePriority::urgent : ChatMessagePriority::normal;
        messages.push_back(std::move(m));
    }
    QCoro::waitFor(ChatRepository::upsertChatMessagesList(std::move(messages)));
    // Each conversation shows its newest message (a conversation without one is not listed).
    QCoro::waitFor(DatabaseService::userDatabase()->database()->execute(QStringLiteral(
        "UPDATE conversations SET last_message_to_display_id = (SELECT max(id) FROM chat_messages m WHERE "
        "m.conversation_uuid = conversations.uuid)")));
}

void BM_UpdateUnreadMessagesReminder(benchmark::State& state) {
    std::int64_t reminders = 0;
    for (auto _ : state) {
        if (!QCoro::waitFor(AppNotificationsManager::updateUnreadMessagesReminder(kMe, false))) {
            state.SkipWithError("the reminder was not updated");
            break;
        }
        reminders += NotificationsReminder::isRunning() ? 1 : 0;
    }
    state.counters["reminder_set"] =
        double(reminders) / double(std::max<std::int64_t>(1, state.iterations()));
    state.counters["unread"] = double(unreadMessages());
}
BENCHMARK(BM_UpdateUnreadMessagesReminder)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the unread statement alone (the same text and arguments), rows read back.
void BM_BareUnreadQuery(benchmark::State& state) {
    const QString sql = QStringLiteral(
        "SELECT m.* FROM chat_messages m INNER JOIN conversation_view cv on (cv.status = ?1 AND cv.uuid = "
        "m.conversation_uuid) WHERE m.status IN (%1) AND m.sender_orvo_id != ?2 AND m.read_at IS NULL ORDER "
        "BY m.server_received_at ASC NULLS LAST, m.id ASC");
    QStringList statuses;
    for (ChatMessageStatus status : chatMessageStatusCanBeReadList()) {
        statuses << QString::number(int(status));
    }
    const QString statement = sql.arg(statuses.join(QLatin1Char(',')));
    std::size_t rows = 0;
    for (auto _ : state) {
        rows = QCoro::waitFor(
                   DatabaseService::userDatabase()->database()->rawQuery(
                       statement, {SqlValue(std::int64_t(ConversationStatus::active)), SqlValue(kMe)}))
                   .size();
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_BareUnreadQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 changes of the unread total in 2 s through the chat list holder.
void BM_UnreadChangesCoalesce(benchmark::State& state) {
    AppConfigCubit appConfig;
    int recomputations = 0;
    AppUserEntity user;
    user.orvoId = kMe;
    ChatsCubitDependencies dependencies;
    dependencies.sessionUser = [&]() -> std::optional<AppUserEntity> { return user; };
    dependencies.informWithNotification = [](const IndividualEntity&, const ConversationEntity&,
                                             const ChatMessageEntity&) {};
    dependencies.setAppBadge = [](std::int64_t) {};
    dependencies.updateUnreadMessagesReminder = [&](std::int64_t receiver, bool onlyUrgent) {
        ++recomputations;
        QCoro::waitFor(AppNotificationsManager::updateUnreadMessagesReminder(receiver, onlyUrgent));
    };
    auto cubit = std::make_unique<ChatsCubit>(appConfig, dependencies);
    AuthorizationEventsBlocMixin::emitSignIn(kMe, false);
    test::waitUntil([&] { return cubit->state().unreadMessagesAmount > 0; }, std::chrono::seconds(60));
    // The first total asks for its own recomputation after the delay.
    test::waitUntil([&] { return recomputations > 0; }, std::chrono::seconds(10));
    int round = 0;
    for (auto _ : state) {
        recomputations = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 100; ++i) {
            const std::int64_t before = cubit->state().unreadMessagesAmount;
            ChatMessageEntity m = test::chatMessage(QStringLiteral("burst-%1-%2").arg(round).arg(i),
                                                    conversationUuid(kMuted + i), 2000 + kMuted + i,
                                                    QDateTime::currentDateTimeUtc());
            QCoro::waitFor(ChatRepository::upsertChatMessage(m));
            test::waitUntil([&] { return cubit->state().unreadMessagesAmount != before; },
                            std::chrono::seconds(10));
            const qint64 due = (i + 1) * 20LL;
            test::waitUntil([&] { return clock.elapsed() >= due; }, std::chrono::seconds(10));
        }
        state.counters["burst_ms"] = double(clock.elapsed());
        // The recomputation comes 2 s after the last change.
        test::waitUntil([&] { return false; }, std::chrono::milliseconds(ChatsCubit::kReminderDelay) +
                                                   std::chrono::milliseconds(1000));
        state.counters["recomputations"] = double(recomputations);
        ++round;
    }
    QCoro::waitFor(cubit->close());
    cubit.reset();
    AuthorizationEventsBlocMixin::resetBusForTesting();
}
BENCHMARK(BM_UnreadChangesCoalesce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runQtBenchmarks(argc, argv, populate, [] { g_databases.reset(); });
}
