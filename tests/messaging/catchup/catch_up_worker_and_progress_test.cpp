// The catch-up's pure parts: its delays and batch sizes, the progress record and
// its log texts, and the decryption worker on its own thread with real keys.
#include "foundation/crypto/crypto_util.h"
#include "messaging/catchup/catch_up_coordinator.h"
#include "messaging/session/session_test_support.h"
#include "support/test_support.h"

#include <QThread>

#include <gtest/gtest.h>

#include <optional>

namespace orvo {
namespace {

using test::await;

// The table holds both edges of each band: 1 and 2 processors, 3 and 4, 5 and 8, then 9 and a
// large 64. More processors mean shorter waits, and the eager delay is below the normal one in
// each band.
TEST(CatchUpTuning, DelaysFollowTheProcessorCountAndBatchesGrowFrom30To100) {
    const struct {
        int processors;
        int normal;
        int eager;
    } delays[] = {{1, 50, 40}, {2, 50, 40}, {3, 37, 35}, {4, 37, 35},
                  {5, 25, 12}, {8, 25, 12}, {9, 12, 2},  {64, 12, 2}};
    for (const auto& row : delays) {
        EXPECT_EQ(CatchUpCoordinator::delaysFor(row.processors),
                  (CatchUpCoordinator::Delays{row.normal, row.eager}))
            << row.processors;
    }
    // 250 rows: 30, 30, 30, 40, 50, 60, then the last 10 of a batch allowed 70.
    std::vector<qint64> reads;
    qint64 left = 250;
    // Iterations count from 1. The limit is asked for each pass, and the smaller of it and the
    // remaining rows is read, so the loop ends exactly at zero.
    for (int iteration = 1; left > 0; ++iteration) {
        const qint64 read = std::min(left, CatchUpCoordinator::batchLimit(iteration));
        reads.push_back(read);
        left -= read;
    }
    EXPECT_EQ(reads, (std::vector<qint64>{30, 30, 30, 40, 50, 60, 10}));
    // The limit grows by 10 a pass after the third, which gives 40 at pass 4 and 100 at pass 10.
    // Pass 50 shows that it stays there.
    EXPECT_EQ(CatchUpCoordinator::batchLimit(10), 100);
    EXPECT_EQ(CatchUpCoordinator::batchLimit(50), 100);
}

TEST(CatchUpTuning, TheConversationKindComesFromTheGroupHeaders) {
    EXPECT_EQ(CatchUpCoordinator::resolveContactTypeFromHeaders(
                  {{QStringLiteral("X-groupmessage"), QStringLiteral("yes")}}),
              OrvoContactType::organizationGroup);
    // The multiparty header has no value here, so its presence alone decides. With the group
    // header at no and no multiparty header, as in the next case, the kind stays unknown.
    EXPECT_EQ(CatchUpCoordinator::resolveContactTypeFromHeaders(
                  {{QStringLiteral("X-groupmessage"), QStringLiteral("no")},
                   {QStringLiteral("X-multiparty"), QString()}}),
              OrvoContactType::messagingGroup);
    EXPECT_EQ(CatchUpCoordinator::resolveContactTypeFromHeaders(
                  {{QStringLiteral("X-groupmessage"), QStringLiteral("no")}}),
              OrvoContactType::unknown);
}

TEST(CatchUpProgress, CountsAddUpFinishedNeedsAllFourFlagsAndTheSummaryListsEveryField) {
    OrvoSipCatchUpProgress progress;
    EXPECT_FALSE(progress.isFinished());
    // Each call's result is used for the next and the last is assigned back. The amounts add up
    // instead of replacing each other: 3 and then 2 processed messages give 5.
    progress = progress.addProcessedMessages(3)
                   .addProcessedMessages(2)
                   .addFailureMessages(1)
                   .addProcessedStatuses(7)
                   .addFailureStatuses(4);
    EXPECT_EQ(progress.processedMessagesCount, 5);
    EXPECT_EQ(progress.failureStatusesCount, 4);
    // Three of the four flags are set, leaving out only the processing of statuses, to show that
    // one open part keeps the whole catch-up unfinished.
    progress.messagesFetchFinished = progress.statusesFetchFinished = progress.messagesProcessingFinished =
        true;
    EXPECT_FALSE(progress.isFinished());
    progress.statusesProcessingFinished = true;
    EXPECT_TRUE(progress.isFinished());
    EXPECT_EQ(progress, OrvoSipCatchUpProgress(progress));
    // The text is compared whole, so a change to its wording, line order or line breaks has to be
    // made here as well. The totals and downloads were never set and print as 0.
    EXPECT_EQ(progress.toPrintString(),
              QStringLiteral(
                  "Catch-up progress summary:\nFetching finised: Messages(true); Statuses(true)\n"
                  "Processing finised: Messages(true); Statuses(true)\nTotal messages: 0\nTotal statuses: 0\n"
                  "Downloaded messages: 0\nDownloaded statuses: 0\nProcessed messages: 5\n"
                  "Processed statuses: 7\nFailed messages: 1\nFailed statuses: 4\n"));

    OrvoSipCatchUpStat stat = OrvoSipCatchUpStat::start();
    // Durations are summarised: 4 and 1 give a quantity of 2, a total of 5, a minimum of 1, a
    // maximum of 4 and an average of 2.5.
    stat.addStat(OrvoSipCatchUpStatKey::messageDecryption, 4);
    stat.addStat(OrvoSipCatchUpStatKey::messageDecryption, 1);
    // Counts are listed one by one instead, and a count of 0 is kept as an item, hence 200, 0 in
    // the text below.
    stat.addStat(OrvoSipCatchUpStatKey::messagesApiCount, 200);
    stat.addStat(OrvoSipCatchUpStatKey::messagesApiCount, 0);
    stat.finish();
    const QString text = stat.toPrintString();
    EXPECT_TRUE(text.contains(
        QStringLiteral("messageDecryption: quantity: 2 total: 5.000ms min: 1ms max: 4ms avg: 2.500ms\n")));
    // A key that never got a value still has its line, with zeros throughout, the minimum and the
    // average included.
    EXPECT_TRUE(text.contains(
        QStringLiteral("keyPairFetching: quantity: 0 total: 0.000ms min: 0ms max: 0ms avg: 0.000ms\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral(
        "messagesApiCount: quantity: 2 items: 200, 0\nstatusesApiCount: quantity: 0 items: \n")));
}

// Builds a message from 1002 to 1001. The content type is what sets an encrypted packet apart from
// a plain one; the body is taken as given, so the caller must encrypt it beforehand. The length
// counts the characters of the string, which equals its bytes for the ASCII bodies used here.
SipPacket packetWith(const QString& callId, const QString& body, bool encrypted) {
    SipPacket packet;
    packet.callId = callId;
    packet.contentType =
        encrypted ? QStringLiteral("application/octet-stream") : QStringLiteral("text/plain");
    packet.body = body;
    packet.contentLength = body.size();
    packet.headers = SipHeaders{{QStringLiteral("X-hash"), QStringLiteral("h")}};
    packet.fromOrvoId = QStringLiteral("1002");
    packet.toOrvoId = QStringLiteral("1001");
    return packet;
}

TEST(CatchUpProcessor, DecryptsWithTheOwnOrAGroupKeyOffTheCallingThreadAndFailsOneItemAlone) {
    const test::SessionKeys& keys = test::sessionKeys();
    // The sender is built on the recipient's own pair, so encrypting without naming a key yields a
    // body that the recipient's private key opens.
    const CryptoUtil sender(keys.own.publicPem, keys.own.privatePem);
    const QString envelope = QStringLiteral(
        R"({"Message":{"Type":"u2u","Command":"extended-im","Subject":"text","Data":{"text":"hello"}}})");
    OrvoSipCatchUpProcessorItem item;
    item.receivedAt = QDateTime::currentDateTime();
    item.sender = BaseOrvoContact{QStringLiteral("1002"), OrvoContactType::user};
    item.recipient = BaseOrvoContact{QStringLiteral("1001"), OrvoContactType::user};
    item.keyPair = ContactKeyPairEntity{std::nullopt, 1001, keys.own.privatePem, keys.own.publicPem,
                                        QStringLiteral("h")};
    item.packet = packetWith(QStringLiteral("own-1"), sender.encryptToBase64(envelope), true);

    OrvoSipCatchUpProcessor worker;
    // The worker gets the user's own keys once, at its start, and the start is awaited before
    // anything is scheduled.
    await(worker.start(keys.own.privatePem, keys.own.publicPem));
    const SipJsonMessage own = await(worker.scheduleProcessMessage(item));
    EXPECT_EQ(own.callId, QStringLiteral("own-1"));
    EXPECT_EQ(own.command, QStringLiteral("extended-im"));
    EXPECT_EQ(own.data["text"], "hello");
    EXPECT_EQ(own.recipient.id, QStringLiteral("1001"));

    // A group's key (here another pair), parsed for that message only.
    OrvoSipCatchUpProcessorItem group = item;
    // Encrypted for the peer's public key, so the own key the worker was started with cannot open
    // it; success proves that the pair carried by the item was used.
    group.packet = packetWith(QStringLiteral("group-1"),
                              sender.encryptToBase64WithKey(envelope, keys.peer.publicPem), true);
    group.keyPair = ContactKeyPairEntity{std::nullopt, 77, keys.peer.privatePem, keys.peer.publicPem,
                                         QStringLiteral("g")};
    EXPECT_EQ(await(worker.scheduleProcessMessage(group)).callId, QStringLiteral("group-1"));

    // Plain packets need no key; the failures stay with their item.
    OrvoSipCatchUpProcessorItem plain = item;
    plain.keyPair.reset();
    plain.packet = packetWith(QStringLiteral("plain-1"), envelope, false);
    EXPECT_EQ(await(worker.scheduleProcessMessage(plain)).subject, QStringLiteral("text"));
    // Each row begins as an item that works and is altered to fail: the private key removed,
    // another pair attached, or the body replaced.
    const struct {
        const char* name;
        OrvoSipCatchUpProcessorItem item;
    } failing[] = {
        {"no private key",
         item.copyWith(ContactKeyPairEntity{std::nullopt, 1001, std::nullopt, keys.own.publicPem, {}})},
        {"wrong key", group.copyWith(item.keyPair)},
        {"not an envelope",
         [&] {
             // The plain item is copied, so the change stays out of the next row, which starts
             // from it too.
             auto i = plain;
             i.packet.body = QStringLiteral("{\"x\":1}");
             return i;
         }()},
        {"no text field",
         [&] {
             auto i = plain;
             i.packet.body = QStringLiteral(R"({"Message":{"Type":"u2u","Command":"x"}})");
             return i;
         }()},
    };
    for (const auto& row : failing) {
        EXPECT_THROW(await(worker.scheduleProcessMessage(row.item)), OrvoSipCatchUpProcessorException)
            << row.name;
    }
    // The very first item is sent again after four failures and must still be decrypted.
    EXPECT_EQ(await(worker.scheduleProcessMessage(item)).callId, QStringLiteral("own-1"))
        << "the worker goes on";

    worker.stop();
    // Stopping takes effect before the call returns. Work scheduled afterwards fails with
    // StateError, not the exception of a failed item, so the two cases can be told apart.
    EXPECT_FALSE(worker.isRunning());
    EXPECT_THROW(await(worker.scheduleProcessMessage(item)), StateError);
    // The keys are passed again, since a start after a stop sets the worker up anew.
    await(worker.start(keys.own.privatePem, keys.own.publicPem));
    EXPECT_EQ(await(worker.scheduleProcessMessage(item)).callId, QStringLiteral("own-1")) << "a fresh worker";
}

// The session ends while the catch-up's worker parses the keys: closing the catch-up
// waits for the run, which ends without a page, so the catch-up is freed with nothing
// of it still running (AddressSanitizer reports a late write otherwise).
TEST(CatchUpLifetime, ClosingTheCatchUpWhileItsWorkerStartsEndsTheRunBeforeItIsFreed) {
    const test::SessionKeys& keys = test::sessionKeys();
    // The coordinator is built without being handed any keys, so they are set up in CryptoUtil's
    // shared state first. The reset at the end keeps them from reaching later tests.
    CryptoUtil::initialize(keys.own.publicPem, keys.own.privatePem);
    // The worker may finish its start before the run awaits it (a loaded machine):
    // then the run never waits and the case did not arise; a fresh catch-up tries again.
    std::unique_ptr<CatchUpCoordinator> catchUp;
    // Holds the run that is still waiting, and stays empty as long as every attempt has finished
    // at once, which is what the loop condition looks at.
    std::optional<QCoro::Task<>> pending;
    for (int attempt = 0; attempt < 20 && !pending; ++attempt) {
        if (catchUp) {
            // The coordinator of the last attempt must be closed before the assignment below
            // destroys it.
            await(catchUp->close());
        }
        catchUp = std::make_unique<CatchUpCoordinator>();
        QCoro::Task<> started = catchUp->apiCatchUp(false);
        // A QCoro task runs as soon as it is called, up to its first wait. One that is not ready
        // here is therefore suspended, which is the state this test needs.
        if (!started.isReady()) {
            pending.emplace(std::move(started));
        } else {
            test::drainEvents();
        }
    }
    ASSERT_TRUE(pending.has_value()) << "the run waits for its worker";
    QCoro::Task<>& run = *pending;
    QCoro::Task<> closing = catchUp->close();
    // The closing is polled with a limit instead of awaited, so a close that never ends fails
    // after ten seconds and does not hang the test.
    EXPECT_TRUE(test::waitUntil([&] { return closing.isReady(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(run.isReady()) << "closed only after the run ended";
    EXPECT_FALSE(catchUp->isInProgress());
    EXPECT_THROW(await(catchUp->apiCatchUp(false)), StateError) << "no run after closing";
    // Freed here, while the finished task object still exists, so anything of the run left behind
    // would touch freed memory within this test.
    catchUp.reset();
    CryptoUtil::reset();
}

} // namespace
} // namespace orvo
