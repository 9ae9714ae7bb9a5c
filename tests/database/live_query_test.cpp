#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/schema/user_database_schema.h"
#include "database/service/database_service.h"
#include "database/user/user_database.h"
#include "foundation/async/completion.h"
#include "foundation/time/clock.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <chrono>
#include <optional>

namespace orvo {
namespace {

struct QuickMessage {
    std::int64_t id = 0;
    QString uuid;
    QString message;
    std::optional<QString> category;
    bool operator==(const QuickMessage&) const = default;
};

ColumnValues quickMessageRow(const QuickMessage& item) {
    return {{"id", static_cast<long long>(item.id)},
            {"uuid", item.uuid},
            {"message", item.message},
            {"category", item.category}};
}

QuickMessage readQuickMessage(const SqlRow& row) {
    return {row.integer("id"), row.text("uuid"), row.text("message"), row.optionalText("category")};
}

struct Call {
    QString id;
    int status = 0;
};

ColumnValues callRow(const Call& call) {
    return {{"id", call.id},
            {"type", SqlValue()},
            {"call_type", SqlValue()},
            {"reason", SqlValue()},
            {"failed_reason", SqlValue()},
            {"initiated_at", SqlValue()},
            {"terminated_at", SqlValue()},
            {"session_id", SqlValue()},
            {"status", call.status},
            {"participants", "[]"}};
}

// Counts what a live query emits.
template <typename T> struct Recorder {
    std::vector<T> values;
    int done = 0;
    Subscription subscription;

    void follow(LiveQuery<T>& query) {
        subscription = query.listen([this](const T& value) { values.push_back(value); }, [this] { ++done; });
    }
};

class LiveQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_database = test::await(UserDatabaseBuilder(QStringLiteral("7.db"), QStringLiteral("live-query-key"))
                                     .addCallback(DatabaseService::databaseCallback())
                                     .build());
        m_db = m_database->database();
        m_changes = m_database->changeListener();
    }
    void TearDown() override { test::await(m_database->close()); }

    InsertionAdapter<QuickMessage> quickInserts() const {
        return InsertionAdapter<QuickMessage>(m_db, QStringLiteral("quick_messages"), quickMessageRow,
                                              m_changes);
    }
    InsertionAdapter<Call> callInserts() const {
        return InsertionAdapter<Call>(m_db, QStringLiteral("calls"), callRow, m_changes);
    }
    static QuickMessage quick(std::int64_t id) {
        return {id, QStringLiteral("q-%1").arg(id), QStringLiteral("text %1").arg(id), std::nullopt};
    }
    // Lets every announcement and every run it causes finish: the worker runs in
    // order, so a round trip through it comes back after the runs started before it.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            test::drainEvents();
            if (m_db->isOpen()) {
                test::await(m_db->execute(QStringLiteral("SELECT 1")));
            }
        }
        test::drainEvents();
    }

    test::ScratchSupportDir m_support;
    std::shared_ptr<UserDatabase> m_database;
    std::shared_ptr<SqliteDatabase> m_db;
    std::shared_ptr<ChangeListener> m_changes;
};

TEST_F(LiveQueryTest, AViewQueryRunsAgainOnAnyWriteAndANamedListOnlyOnItsTables) {
    QueryAdapter adapter(m_db, m_changes);
    ExtendedQueryAdapter extended(m_db, m_changes);
    const QString sql = QStringLiteral("SELECT uuid FROM conversation_view");
    RowMapper<QString> uuid = [](const SqlRow& row) { return row.text("uuid"); };
    auto viewFlag = adapter.queryListStream<QString>(sql, QStringLiteral("conversation_view"), true, uuid);
    auto namedTables =
        extended.queryViewListStream<QString>(sql, uuid, UserDatabaseSchema::conversationViewTables());
    Recorder<std::vector<QString>> anyWrite, ownTables;
    anyWrite.follow(viewFlag);
    ownTables.follow(namedTables);
    settle();
    EXPECT_EQ(anyWrite.values.size(), 1u) << "one run when the first listener arrives";
    EXPECT_EQ(ownTables.values.size(), 1u);

    test::await(callInserts().insert(Call{QStringLiteral("call-1"), 0}, OnConflictStrategy::abort));
    settle();
    EXPECT_EQ(anyWrite.values.size(), 2u);
    EXPECT_EQ(ownTables.values.size(), 1u) << "calls is not one of the view's tables";

    test::await(adapter.queryNoReturn(
        QStringLiteral(
            "INSERT INTO individuals (type, first_name, shared_group_orvo_ids, shared_role_orvo_ids, "
            "orvo_id, contact_type, contact_activity_status, is_starred, last_updated_at) "
            "VALUES ('user', 'Ann', '[]', '[]', ?1, 0, 0, 0, 1)"),
        {5}));
    settle();
    EXPECT_EQ(anyWrite.values.size(), 3u);
    EXPECT_EQ(ownTables.values.size(), 2u) << "a raw write names its table through the authorizer";
}

TEST_F(LiveQueryTest, ATableQueryRunsOnlyForItsTableAndEveryAnnouncementCausesARun) {
    QueryAdapter adapter(m_db, m_changes);
    auto all =
        adapter.queryListStream<QuickMessage>(QStringLiteral("SELECT * FROM quick_messages ORDER BY id DESC"),
                                              QStringLiteral("quick_messages"), false, readQuickMessage);
    // Named as SQL allows, in any case.
    auto upper =
        adapter.queryListStream<QuickMessage>(QStringLiteral("SELECT * FROM quick_messages"),
                                              QStringLiteral("Quick_Messages"), false, readQuickMessage);
    Recorder<std::vector<QuickMessage>> recorder, upperRecorder;
    recorder.follow(all);
    upperRecorder.follow(upper);
    settle();
    ASSERT_EQ(recorder.values.size(), 1u);
    EXPECT_TRUE(recorder.values.back().empty());

    test::await(callInserts().insert(Call{QStringLiteral("call-2"), 1}, OnConflictStrategy::abort));
    test::await(quickInserts().insert(quick(1), OnConflictStrategy::replace));
    test::await(quickInserts().insert(quick(1), OnConflictStrategy::replace)); // same row again: still a run
    settle();
    ASSERT_EQ(recorder.values.size(), 3u);
    EXPECT_EQ(recorder.values[1], recorder.values[2]) << "equal results are emitted too";
    EXPECT_EQ(recorder.values.back(), std::vector<QuickMessage>{quick(1)});
    EXPECT_EQ(upperRecorder.values.size(), 3u);
}

TEST_F(LiveQueryTest, WritesThatChangeNothingAnnounceNothing) {
    auto inserts = quickInserts();
    test::await(inserts.insert(quick(1), OnConflictStrategy::replace));
    QStringList heard;
    Subscription subscription = m_changes->listen([&](const QString& table) { heard << table; });

    UpdateAdapter<QuickMessage> updates(m_db, QStringLiteral("quick_messages"), {QStringLiteral("uuid")},
                                        quickMessageRow, m_changes);
    DeletionAdapter<QuickMessage> deletes(m_db, QStringLiteral("quick_messages"), {QStringLiteral("uuid")},
                                          quickMessageRow, m_changes);
    EXPECT_EQ(test::await(updates.update(quick(9), OnConflictStrategy::abort)), 0);
    EXPECT_EQ(test::await(deletes.remove(quick(9))), 0);
    test::await(inserts.insertList({}, OnConflictStrategy::replace));
    EXPECT_EQ(test::await(inserts.insert(quick(1), OnConflictStrategy::ignore)), 0);
    QueryAdapter announcing(m_db, m_changes);
    test::await(
        announcing.queryNoReturn(QStringLiteral("DELETE FROM quick_messages WHERE uuid = ?1"), {"absent"}));
    // The quick-messages store's query adapter has no change listener.
    QueryAdapter silent(m_db);
    test::await(silent.queryNoReturn(QStringLiteral("DELETE FROM quick_messages WHERE uuid = ?1"), {"q-1"}));
    test::drainEvents();
    EXPECT_TRUE(heard.isEmpty()) << heard.join(',').toStdString();

    test::await(inserts.insertList({quick(2), quick(3)}, OnConflictStrategy::replace));
    EXPECT_EQ(test::await(updates.update(quick(2), OnConflictStrategy::abort)), 1);
    test::await(
        announcing.queryNoReturn(QStringLiteral("DELETE FROM quick_messages WHERE uuid = ?1"), {"q-3"}));
    test::drainEvents();
    EXPECT_EQ(heard, (QStringList{"quick_messages", "quick_messages", "quick_messages"}));
}

TEST_F(LiveQueryTest, WritesInsideATransactionAreAnnouncedOnceAfterItsCommit) {
    QStringList heard;
    std::vector<QStringList> groups;
    Subscription subscription = m_changes->listen([&](const QString& table) { heard << table; });
    Subscription grouped =
        m_changes->listenToGroups([&](const QStringList& tables) { groups.push_back(tables); });
    QueryAdapter adapter(m_db, m_changes);
    auto quickList =
        adapter.queryListStream<QuickMessage>(QStringLiteral("SELECT * FROM quick_messages ORDER BY id"),
                                              QStringLiteral("quick_messages"), false, readQuickMessage);
    auto anyTable = adapter.queryListStream<QString>(QStringLiteral("SELECT id AS n FROM calls"),
                                                     QStringLiteral("calls_view"), true,
                                                     [](const SqlRow& row) { return row.text("n"); });
    Recorder<std::vector<QuickMessage>> quickRuns;
    Recorder<std::vector<QString>> viewRuns;
    quickRuns.follow(quickList);
    viewRuns.follow(anyTable);
    settle();

    test::await(m_db->transaction([&](DatabaseExecutor& txn) -> QCoro::Task<> {
        auto executor = txn.shared_from_this();
        InsertionAdapter<QuickMessage> inserts(executor, QStringLiteral("quick_messages"), quickMessageRow,
                                               m_changes);
        co_await inserts.insert(quick(4), OnConflictStrategy::abort);
        co_await inserts.insertList({quick(5), quick(6)}, OnConflictStrategy::abort);
        QueryAdapter raw(executor, m_changes);
        co_await raw.queryNoReturn(QStringLiteral("UPDATE quick_messages SET message = 'changed'"));
        InsertionAdapter<Call> calls(executor, QStringLiteral("calls"), callRow, m_changes);
        co_await calls.insert(Call{QStringLiteral("call-9"), 0}, OnConflictStrategy::abort);
        test::drainEvents();
        EXPECT_TRUE(heard.isEmpty());
    }));
    settle();
    EXPECT_EQ(heard, (QStringList{"quick_messages", "calls"}))
        << "each table once, in the order first written";
    ASSERT_EQ(groups.size(), 1u) << "one announcement for the commit";
    ASSERT_EQ(quickRuns.values.size(), 2u) << "one run for four writes of its table";
    EXPECT_EQ(quickRuns.values.back().size(), 3u);
    EXPECT_EQ(quickRuns.values.back().front().message, QStringLiteral("changed"));
    EXPECT_EQ(viewRuns.values.size(), 2u) << "a view query runs once for a commit naming two tables";

    // A transaction that fails announces nothing and runs nothing.
    EXPECT_THROW(test::await(m_db->transaction([&](DatabaseExecutor& txn) -> QCoro::Task<> {
                     InsertionAdapter<QuickMessage> inserts(txn.shared_from_this(),
                                                            QStringLiteral("quick_messages"), quickMessageRow,
                                                            m_changes);
                     co_await inserts.insert(quick(7), OnConflictStrategy::abort);
                     throw StateError(QStringLiteral("stop"));
                 })),
                 StateError);
    settle();
    EXPECT_EQ(groups.size(), 1u);
    EXPECT_EQ(quickRuns.values.size(), 2u);
}

// Runs asked for while one is in flight merge into one follow-up run, which sees the
// last write; a run asked for after that starts a new one.
TEST_F(LiveQueryTest, RunsAskedForWhileOneIsInFlightMergeIntoOneFollowUp) {
    auto changes = std::make_shared<ChangeListener>();
    int started = 0;
    int stored = 0; // what the "table" holds
    std::vector<Completion<>> gates;
    LiveQuery<int> query(
        changes, [](const QString& table) { return table == QLatin1String("t"); },
        [&]() -> QCoro::Task<int> {
            ++started;
            gates.emplace_back();
            Completion<> gate = gates.back();
            co_await gate;
            co_return stored; // read when the run ends, like a statement queued behind writes
        });
    std::vector<int> values;
    Subscription subscription = query.listen([&](const int& value) { values.push_back(value); });
    test::drainEvents();
    ASSERT_EQ(started, 1) << "the first listener's run";

    for (int i = 1; i <= 5; ++i) {
        stored = i;
        changes->add(QStringLiteral("t"));
        changes->add(QStringLiteral("other"));
    }
    test::drainEvents();
    EXPECT_EQ(started, 1) << "five announcements while the run is in flight start nothing yet";
    gates[0].complete();
    test::drainEvents();
    EXPECT_EQ(started, 2) << "one follow-up for all five";
    EXPECT_EQ(values, (std::vector<int>{5}));
    gates[1].complete();
    test::drainEvents();
    EXPECT_EQ(started, 2) << "nothing was asked for during the follow-up";
    EXPECT_EQ(values, (std::vector<int>{5, 5}));

    stored = 6;
    changes->addAll({QStringLiteral("other"), QStringLiteral("t")});
    test::drainEvents();
    ASSERT_EQ(started, 3) << "an announcement after the runs settled starts a run at once";
    gates[2].completeError(std::make_exception_ptr(StateError(QStringLiteral("failed run"))));
    changes->add(QStringLiteral("t"));
    test::drainEvents();
    ASSERT_EQ(started, 4) << "a failed run does not stop the stream";
    gates[3].complete();
    test::drainEvents();
    EXPECT_EQ(values, (std::vector<int>{5, 5, 6}));

    changes->add(QStringLiteral("t"));
    test::drainEvents();
    ASSERT_EQ(started, 5);
    changes->add(QStringLiteral("t")); // asks for a follow-up
    test::drainEvents();
    changes->close();
    test::drainEvents();
    gates[4].complete();
    test::drainEvents();
    EXPECT_EQ(started, 5) << "a closed stream runs no follow-up";
    EXPECT_TRUE(query.isClosed());
}

// With a minimum interval the first run is not delayed; what is asked for sooner, while
// a run is in flight too, becomes one run when the interval has passed, which sees the
// last write; a quiet interval lets the next write run at once.
TEST_F(LiveQueryTest, AMinimumIntervalSpacesRunsAndTheLastRunSeesTheLastWrite) {
    using namespace std::chrono_literals;
    FakeClock clock;
    auto changes = std::make_shared<ChangeListener>();
    int started = 0;
    int stored = 0;
    std::optional<Completion<>> gate; // holds the next run in flight when set
    LiveQuery<int> query(
        changes, [](const QString& table) { return table == QLatin1String("t"); },
        [&]() -> QCoro::Task<int> {
            ++started;
            if (gate) {
                Completion<> held = *gate;
                co_await held;
            }
            co_return stored;
        });
    query.setMinimumInterval(250ms);
    std::vector<int> values;
    Subscription subscription = query.listen([&](const int& value) { values.push_back(value); });
    test::drainEvents();
    ASSERT_EQ(started, 1) << "the first listener's run";

    for (int i = 1; i <= 5; ++i) {
        stored = i;
        changes->add(QStringLiteral("t"));
        test::drainEvents();
    }
    clock.advance(249ms);
    EXPECT_EQ(started, 1) << "five announcements inside the interval start nothing yet";
    clock.advance(1ms);
    EXPECT_EQ(started, 2) << "one run for all five";
    EXPECT_EQ(values, (std::vector<int>{0, 5}));

    clock.advance(1s);
    gate.emplace();
    stored = 6;
    changes->add(QStringLiteral("t"));
    test::drainEvents();
    ASSERT_EQ(started, 3) << "after a quiet interval a write runs at once";
    stored = 7;
    changes->add(QStringLiteral("t"));
    test::drainEvents();
    clock.advance(300ms);
    EXPECT_EQ(started, 3) << "nothing starts while the run is in flight";
    Completion<> finishing = *gate;
    gate.reset();
    finishing.complete();
    test::drainEvents();
    EXPECT_EQ(started, 4) << "the interval has passed: the follow-up starts when the run ends";
    EXPECT_EQ(values, (std::vector<int>{0, 5, 7, 7}));

    stored = 8;
    changes->add(QStringLiteral("t"));
    test::drainEvents();
    subscription.cancel();
    clock.advance(1s);
    EXPECT_EQ(started, 4) << "a run still waiting when the last listener leaves never starts";
}

TEST_F(LiveQueryTest, ClosingTheDatabaseEndsEveryLiveQuery) {
    QueryAdapter adapter(m_db, m_changes);
    auto first =
        adapter.queryStream<QuickMessage>(QStringLiteral("SELECT * FROM quick_messages WHERE uuid = ?1"),
                                          QStringLiteral("quick_messages"), false, readQuickMessage, {"q-1"});
    auto second = ExtendedQueryAdapter(m_db, m_changes)
                      .queryViewStream<QString>(QStringLiteral("SELECT count(*) AS n FROM contacts_view"),
                                                [](const SqlRow& row) { return row.value("n").debugText(); },
                                                {QStringLiteral("individuals")});
    Recorder<std::optional<QuickMessage>> one;
    Recorder<std::optional<QString>> two;
    one.follow(first);
    two.follow(second);
    settle();
    ASSERT_EQ(one.values.size(), 1u);
    EXPECT_FALSE(one.values.front().has_value());
    EXPECT_EQ(two.values.front(), std::optional<QString>(QStringLiteral("0")));

    test::await(m_database->close());
    settle();
    EXPECT_EQ(one.done, 1);
    EXPECT_EQ(two.done, 1);
    EXPECT_TRUE(first.isClosed());
}

TEST_F(LiveQueryTest, AQueryListenedAgainAfterEveryListenerLeftEmitsOnceAndStopsFollowing) {
    QueryAdapter adapter(m_db, m_changes);
    auto query =
        adapter.queryListStream<QuickMessage>(QStringLiteral("SELECT * FROM quick_messages"),
                                              QStringLiteral("quick_messages"), false, readQuickMessage);
    {
        Recorder<std::vector<QuickMessage>> first;
        first.follow(query);
        settle();
        EXPECT_EQ(first.values.size(), 1u);
    }
    Recorder<std::vector<QuickMessage>> again;
    again.follow(query);
    settle();
    test::await(quickInserts().insert(quick(5), OnConflictStrategy::abort));
    settle();
    ASSERT_EQ(again.values.size(), 1u);
    EXPECT_TRUE(again.values.front().empty());
}

// A failed run reaches the listeners that take errors, and the stream goes on; without
// such a listener it is logged as an uncaught error.
TEST_F(LiveQueryTest, AFailedRunEmitsItsErrorToErrorListenersAndTheStreamGoesOn) {
    QueryAdapter adapter(m_db, m_changes);
    RowMapper<QuickMessage> picky = [](const SqlRow& row) {
        QuickMessage item = readQuickMessage(row);
        if (item.message == QLatin1String("bad")) {
            throw SqlRowReadError(QStringLiteral("bad row"));
        }
        return item;
    };
    for (const bool takesErrors : {true, false}) {
        SCOPED_TRACE(takesErrors ? "with an error listener" : "without one");
        test::await(m_db->execute(QStringLiteral("DELETE FROM quick_messages")));
        auto query = adapter.queryListStream<QuickMessage>(QStringLiteral("SELECT * FROM quick_messages"),
                                                           QStringLiteral("quick_messages"), false, picky);
        Recorder<std::vector<QuickMessage>> recorder;
        recorder.follow(query);
        QStringList errors;
        Subscription errorListener;
        if (takesErrors) {
            errorListener = query.listen(
                {}, {}, [&errors](const std::exception_ptr& error) { errors << LogError(error).text(); });
        }
        settle();
        test::LogCapture logs;
        test::await(
            quickInserts().insert(QuickMessage{1, "q-1", "bad", std::nullopt}, OnConflictStrategy::replace));
        settle();
        EXPECT_EQ(recorder.values.size(), 1u);
        EXPECT_EQ(errors.size(), takesErrors ? 1 : 0);
        EXPECT_TRUE(errors.isEmpty() || errors.front().contains(QStringLiteral("bad row")));
        EXPECT_EQ(logs.count(QStringLiteral("ZONED ERROR"), AppLogLevel::error), takesErrors ? 0 : 1);
        test::await(
            quickInserts().insert(QuickMessage{1, "q-1", "good", std::nullopt}, OnConflictStrategy::replace));
        settle();
        ASSERT_EQ(recorder.values.size(), 2u);
        EXPECT_EQ(recorder.values.back().front().message, QStringLiteral("good"));
        EXPECT_EQ(errors.size(), takesErrors ? 1 : 0);
        EXPECT_EQ(recorder.done, 0);
    }
}

TEST_F(LiveQueryTest, QueriesRefuseResultsOfTheWrongShape) {
    test::await(quickInserts().insertList({quick(1), quick(2)}, OnConflictStrategy::abort));
    QueryAdapter adapter(m_db);
    const QString all = QStringLiteral("SELECT * FROM quick_messages");
    try {
        test::await(adapter.query<QuickMessage>(all, readQuickMessage));
        FAIL() << "two rows for a single-row query";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Query returned more than one row for '") + all + "'");
    }
    const QString remove = QStringLiteral("DELETE FROM quick_messages");
    try {
        test::await(adapter.queryList<QuickMessage>(remove, readQuickMessage));
        FAIL() << "a list query must be a SELECT";
    } catch (const StateError& error) {
        EXPECT_TRUE(
            error.message().startsWith(QStringLiteral("Unsupported query \"DELETE FROM quick_messages\" for "
                                                      "List return type.")));
    }
    EXPECT_EQ(listPlaceholders(1, 3), QStringLiteral("?2,?3,?4"));
    auto found = test::await(adapter.query<QuickMessage>(
        QStringLiteral("SELECT * FROM quick_messages WHERE id IN (%1)").arg(listPlaceholders(0, 2)),
        readQuickMessage, {7, 2}));
    EXPECT_EQ(found, std::optional<QuickMessage>(quick(2)));
}

// A pooled list maps a large result off the interface thread (in slices side by side,
// joined in row order) and a small one in place; inside a grouped job, which must never
// suspend, it maps in place on the job's thread.
TEST_F(LiveQueryTest, APooledListMapsALargeResultOnThePoolAndAGroupedJobsInPlace) {
    const int pooled = static_cast<int>(QueryAdapter::kPooledRows);
    const int many = pooled * 4 + 3;
    std::vector<QuickMessage> stored;
    for (int id = 1; id <= many; ++id) {
        stored.push_back(quick(id));
    }
    test::await(quickInserts().insertList(stored, OnConflictStrategy::abort));
    const QString sql = QStringLiteral("SELECT * FROM quick_messages WHERE id <= ?1 ORDER BY id");
    std::atomic<QThread*> mappedOn = nullptr;
    const RowMapper<QuickMessage> mapper = [&mappedOn](const SqlRow& row) {
        mappedOn = QThread::currentThread();
        return readQuickMessage(row);
    };
    const auto firsts = [&](int count) {
        return std::vector<QuickMessage>(stored.begin(), stored.begin() + count);
    };

    struct Case {
        int rows;
        bool offInterface;
    };
    for (const Case& c :
         {Case{pooled - 1, false}, Case{pooled, true}, Case{pooled + 10, true}, Case{many, true}}) {
        QueryAdapter adapter(m_db);
        const auto mapped = test::await(
            adapter.queryList<QuickMessage>(sql, mapper, {c.rows}, QueryAdapter::RowMapping::pooled));
        EXPECT_EQ(mapped, firsts(c.rows)) << c.rows << " rows";
        EXPECT_EQ(mappedOn != QThread::currentThread(), c.offInterface) << c.rows << " rows";
    }

    // A row that cannot be read fails the whole list, whichever slice holds it.
    const RowMapper<QuickMessage> failsLate = [=](const SqlRow& row) {
        if (row.integer(QStringLiteral("id")) == many - 1) {
            throw SqlRowReadError(QStringLiteral("unreadable"));
        }
        return readQuickMessage(row);
    };
    QueryAdapter failing(m_db);
    EXPECT_THROW(test::await(failing.queryList<QuickMessage>(sql, failsLate, {many},
                                                             QueryAdapter::RowMapping::pooled)),
                 SqlRowReadError);

    std::vector<QuickMessage> inJob;
    QThread* jobThread = nullptr;
    test::await(m_db->runGrouped([&](DatabaseExecutor& worker) -> QCoro::Task<> {
        jobThread = QThread::currentThread();
        QueryAdapter adapter(worker.shared_from_this());
        inJob =
            co_await adapter.queryList<QuickMessage>(sql, mapper, {many}, QueryAdapter::RowMapping::pooled);
    }));
    EXPECT_EQ(inJob, stored);
    EXPECT_EQ(mappedOn, jobThread);
    EXPECT_NE(jobThread, QThread::currentThread());
}

} // namespace
} // namespace orvo
