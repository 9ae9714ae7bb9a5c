// The search holder over a real encrypted user database: debounced typing, numbered
// runs, literal terms, the sections' hits against the sqlite3 peer on a decrypted
// copy, and the live views of the hits.
#include "features/chat_list/search/general_search_cubit.h"

#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/secrets/database_secret.h"
#include "features/chat_list/chat_fixtures.h"
#include "foundation/async/completion.h"
#include "support/database_test_support.h"

#include <QDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;

// Drives a GeneralSearchCubit against a scratch user database and judges it by the states it emits
// on the way as well as by its final one. A test fills the database with seed, then calls make,
// which creates the cubit and records what its listener receives in seen. Searches are started
// through searchAll or searchAllByConversation, waitSuccess waits for the wanted term, and the
// hits are compared with the uuids that seed assigned. The seeded texts let one term, ann, meet
// both rows that must be found and rows that must stay out.
class GeneralSearchCubitTest : public ::testing::Test {
protected:
    // The cubit may be null here, because the sqlite3 comparison can skip before it calls make.
    // Closing is awaited while the object still exists, and only then is it destroyed and the
    // event queue drained.
    void TearDown() override {
        if (cubit) {
            await(cubit->close());
            cubit.reset();
        }
        test::drainEvents();
        AuthorizationEventsBlocMixin::resetBusForTesting();
    }

    // Listening starts right after construction and before any search, so seen also holds the
    // short-lived states that a later look at the cubit's state would miss.
    void make() {
        cubit = std::make_unique<GeneralSearchCubit>();
        states = cubit->listen([this](const GeneralSearchState& s) { seen.push_back(s); });
    }

    // Each message is built with the same 2001, whichever conversation it goes to, so what tells
    // the rows apart is text, status, type and step. A higher step means a newer message: m3 at
    // step 12 is expected ahead of m2 at 11 and m1 at 10.
    ChatMessageEntity message(const QString& uuid, const QString& conversation, const QString& text, int step,
                              ChatMessageStatus status = ChatMessageStatus::received,
                              ChatMessageType type = ChatMessageType::regular) {
        ChatMessageEntity m = test::chatMessage(uuid, conversation, 2001, test::recent(step), status);
        m.text = text;
        m.type = type;
        return await(ChatRepository::insertChatMessage(m));
    }

    // The person is stored before the conversation that refers to it through contactOrvoId. That
    // link is what lets a name lead to a conversation: ann finds c-joanne by the name Joanne as
    // well as by the subject Annual review.
    ConversationEntity conversation(const QString& uuid, std::int64_t contact, const QString& first,
                                    const QString& subject, int step) {
        IndividualEntity p = test::person(contact, first);
        p.service = false;
        await(ContactsRepository::upsertIndividual(p));
        ConversationEntity c = ConversationEntity::initial();
        c.uuid = uuid;
        c.subject = subject;
        c.contactOrvoId = contact;
        c.contactType = OrvoContactType::user;
        c.lastUpdatedAt = test::recent(step);
        return await(ChatRepository::insertConversation(c));
    }

    // Anna, Joanne and Bob; one archived conversation; hits and near misses.
    void seed() {
        conversation(QStringLiteral("c-anna"), 2001, QStringLiteral("Anna"), QStringLiteral("Night shift"),
                     1);
        conversation(QStringLiteral("c-joanne"), 2002, QStringLiteral("Joanne"),
                     QStringLiteral("Annual review"), 2);
        conversation(QStringLiteral("c-bob"), 2003, QStringLiteral("Bob"), QStringLiteral("Ward 4"), 3);
        // This conversation is inserted like the others and archived by a separate update. Hannah
        // and m7 both contain ann, so the archived flag of the search alone decides whether they
        // are found.
        ConversationEntity archived =
            conversation(QStringLiteral("c-old"), 2004, QStringLiteral("Hannah"), QStringLiteral("Old"), 4);
        await(ChatRepository::updateConversation(archived.uuid, [](const ConversationEntity& c) {
            return c.copyWith({.status = ConversationStatus::archived});
        }));
        // The term may stand anywhere in a text and in either case: m1 has it in Anna, m2 inside
        // channel, and m3 at the start of annotated.
        message(QStringLiteral("m1"), QStringLiteral("c-bob"), QStringLiteral("Ask Anna about bed 3"), 10);
        message(QStringLiteral("m2"), QStringLiteral("c-bob"), QStringLiteral("channel 5 is free"), 11);
        message(QStringLiteral("m3"), QStringLiteral("c-anna"), QStringLiteral("annotated chart"), 12);
        // From here to m6 the texts all contain ann, so a row can be left out only because of its
        // status or type, not because the term is absent.
        message(QStringLiteral("m4"), QStringLiteral("c-anna"), QStringLiteral("annulled order"), 13,
                ChatMessageStatus::deleted);
        message(QStringLiteral("m5"), QStringLiteral("c-anna"), QStringLiteral("anne recalled"), 14,
                ChatMessageStatus::recalled);
        message(QStringLiteral("m6"), QStringLiteral("c-anna"), QStringLiteral("{\"ann\":1}"), 15,
                ChatMessageStatus::received, ChatMessageType::event);
        message(QStringLiteral("m7"), QStringLiteral("c-old"), QStringLiteral("ann in archive"), 16);
        // This pair tells a literal percent sign from a wildcard. The term 0% occurs in 100% but
        // not in 1000, whereas a wildcard would match both.
        message(QStringLiteral("m8"), QStringLiteral("c-bob"), QStringLiteral("dose 100% done"), 17);
        message(QStringLiteral("m9"), QStringLiteral("c-bob"), QStringLiteral("dose 1000 done"), 18);
        // A conversation is in the view once it has a message to show.
        for (const char* uuid : {"c-anna", "c-joanne", "c-old"}) {
            // The text ok contains none of the terms searched for, so these extra messages make a
            // conversation visible without adding to any expected list.
            test::showLast(message(QString::fromLatin1(uuid) + QStringLiteral("-last"),
                                   QString::fromLatin1(uuid), QStringLiteral("ok"), 20));
        }
        // c-bob needs no filler message, since m9 at step 18 is already its newest. The call to
        // value requires that m9 was stored.
        test::showLast(await(ChatRepository::getMessageByUuid(QStringLiteral("m9"))).value());
    }

    // Both conditions are needed. After a second search the state may still show success for the
    // previous term, and checking the status alone would return too early. The result is false on
    // timeout, so callers assert it.
    bool waitSuccess(const QString& term) {
        return test::waitUntil(
            [&] { return cubit->state().status == StateStatus::success && cubit->state().search == term; });
    }

    // Declared first and therefore destroyed last, after the cubit, the subscription and the
    // recorded states. The id 1001 is the one the tests pass to searchAll, and it also names the
    // file 1001.db.
    test::ScratchDatabases databases{1001};
    std::unique_ptr<GeneralSearchCubit> cubit;
    Subscription states;
    std::vector<GeneralSearchState> seen;
};

TEST_F(GeneralSearchCubitTest, ThreeKeysWithinTheDebounceGiveThreeRequestStatesAndOneRun) {
    seed();
    make();
    cubit->updateSearchSettings(false, true, true, true, true);
    cubit->searchAll(1001, QStringLiteral("a"));
    cubit->searchAll(1001, QStringLiteral("an"));
    cubit->searchAll(1001, QStringLiteral("ann"));
    ASSERT_TRUE(waitSuccess(QStringLiteral("ann")));
    test::drainEvents();
    EXPECT_EQ(cubit->runsStarted(), 1);
    std::vector<QString> requested;
    for (const GeneralSearchState& s : seen) {
        // Only consecutive repeats are collapsed, so a, a, an, ann becomes a, an, ann. A return to
        // an earlier term would still add an entry and fail the comparison.
        if (s.status == StateStatus::request && (requested.empty() || requested.back() != s.search)) {
            requested.push_back(s.search);
        }
    }
    EXPECT_EQ(requested,
              (std::vector<QString>{QStringLiteral("a"), QStringLiteral("an"), QStringLiteral("ann")}));
    // All recorded states are checked, not just the last, so hits for a or an would be caught even
    // if they were replaced at once.
    for (const GeneralSearchState& s : seen) {
        for (const MessageHit& hit : s.resultsByMessage) {
            EXPECT_EQ(hit.searchText, QStringLiteral("ann")) << "no other term's hits were emitted";
        }
    }
}

// One search and what it must yield. All three lists hold uuids and are compared in order;
// participants names the conversations found through a person, not the person's id, as with c-old
// for Hannah.
struct SectionCase {
    const char* term;
    bool archived;
    QStringList messages; // message uuids, newest first
    QStringList subjects; // conversation uuids
    QStringList participants;
};

class GeneralSearchSectionsTest : public GeneralSearchCubitTest,
                                  public ::testing::WithParamInterface<SectionCase> {};

TEST_P(GeneralSearchSectionsTest, EachSectionListsExactlyItsHits) {
    const SectionCase& c = GetParam();
    seed();
    make();
    cubit->updateSearchSettings(false, true, true, true, true);
    cubit->searchAll(1001, QString::fromUtf8(c.term), c.archived);
    ASSERT_TRUE(waitSuccess(QString::fromUtf8(c.term)));
    QStringList messages, subjects, participants;
    for (const MessageHit& hit : cubit->state().resultsByMessage) {
        messages << hit.item.uuid;
    }
    for (const SubjectHit& hit : cubit->state().resultsBySubject) {
        subjects << hit.item.uuid;
    }
    for (const ParticipantHit& hit : cubit->state().resultsByConversationContacts) {
        participants << hit.item.uuid;
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(subjects, c.subjects);
    EXPECT_EQ(participants, c.participants);
    // The hits' conversations get their live views, subject hits first.
    ASSERT_TRUE(test::waitUntil([&] {
        // The uuids come with the hits while the views are loaded separately, so the two sizes may
        // differ for a while after success. That is why this waits instead of comparing once.
        return cubit->state().combinedUniqueConversationSearchResults().size() ==
               cubit->state().uniqueConversationUuidsResults().size();
    }));
}

INSTANTIATE_TEST_SUITE_P(Terms, GeneralSearchSectionsTest,
                         ::testing::Values(
                             // Deleted, recalled and event messages and archived conversations stay out.
                             SectionCase{"ann",
                                         false,
                                         {QStringLiteral("m3"), QStringLiteral("m2"), QStringLiteral("m1")},
                                         {QStringLiteral("c-joanne")},
                                         {QStringLiteral("c-joanne"), QStringLiteral("c-anna")}},
                             SectionCase{"ANN",
                                         false,
                                         {QStringLiteral("m3"), QStringLiteral("m2"), QStringLiteral("m1")},
                                         {QStringLiteral("c-joanne")},
                                         {QStringLiteral("c-joanne"), QStringLiteral("c-anna")}},
                             // The archived search looks only at archived conversations.
                             SectionCase{"ann", true, {QStringLiteral("m7")}, {}, {QStringLiteral("c-old")}},
                             // "%" and "_" are literal.
                             SectionCase{"0%", false, {QStringLiteral("m8")}, {}, {}},
                             SectionCase{"0_", false, {}, {}, {}},
                             // One character is searched like any other.
                             SectionCase{"4", false, {}, {QStringLiteral("c-bob")}, {}}));

// Checks the cubit's counts with an independent reader: the encrypted file is exported to a plain
// one, and the sqlite3 tool runs the equivalent queries on it. With the seeded rows both sides
// should arrive at three messages and one subject for ann.
TEST_F(GeneralSearchCubitTest, SectionCountsEqualThoseOfTheSqliteShellOnADecryptedCopy) {
    if (!test::haveSqlite3()) {
        GTEST_SKIP() << "no sqlite3";
    }
    seed();
    make();
    cubit->updateSearchSettings(false, true, true, true, true);
    cubit->searchAll(1001, QStringLiteral("ann"));
    ASSERT_TRUE(waitSuccess(QStringLiteral("ann")));

    const QString file = databases.support().file(QStringLiteral("1001.db"));
    const QString key = await(DatabaseSecret::getUserDbSecret(1001, false));
    const QString plain = databases.support().file(QStringLiteral("plain.db"));
    // Attach, export and detach have to run in this order within one shell session, since the name
    // plain exists only while the database is attached.
    const test::ToolResult exported = test::runCipherShell(
        file, key,
        {QStringLiteral("ATTACH DATABASE '%1' AS plain KEY ''").arg(plain),
         QStringLiteral("SELECT sqlcipher_export('plain')"), QStringLiteral("DETACH DATABASE plain")});
    // Success is judged by the file being there, and the shell's error text is printed if it is
    // not.
    ASSERT_TRUE(QFileInfo::exists(plain)) << exported.err.toStdString();
    QStringList readable;
    // The readable statuses are taken from the application's own list and written as the integers
    // stored in the column, so the peer query follows that list when it changes.
    for (ChatMessageStatus s : chatMessageStatusCanBeReadList()) {
        readable << QString::number(static_cast<int>(s));
    }
    // The chained arg calls replace only a percent sign followed by a number. The quoted percent
    // signs in the LIKE pattern are followed by a quote and pass through unchanged. The doubled
    // backslash reaches SQL as a single escape character.
    const QString messages =
        QStringLiteral("SELECT count(*) FROM chat_messages m INNER JOIN conversation_view cv ON (cv.uuid = "
                       "m.conversation_uuid AND cv.status = %1) WHERE m.status IN (%2) AND m.text != '' AND "
                       "m.text LIKE '%' || 'ann' || '%' ESCAPE '\\' AND m.type != %3;")
            .arg(static_cast<int>(ConversationStatus::active))
            .arg(readable.join(QLatin1Char(',')))
            .arg(static_cast<int>(ChatMessageType::event));
    const QString subjects = QStringLiteral("SELECT count(*) FROM conversation_view WHERE status = %1 AND "
                                            "is_hidden_by_retention = 0 AND subject "
                                            "LIKE '%' || 'ann' || '%' ESCAPE '\\';")
                                 .arg(static_cast<int>(ConversationStatus::active));
    const test::ToolResult peer = test::runSqlite3(plain, {messages, subjects});
    ASSERT_TRUE(peer.err.isEmpty()) << peer.err.toStdString();
    // The tool prints one count per line in the order of the queries, so the first belongs to
    // messages and the second to subjects.
    const QStringList counts = peer.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(counts.size(), 2) << peer.out.toStdString();
    EXPECT_EQ(counts[0].toInt(), cubit->state().resultsByMessage.size());
    EXPECT_EQ(counts[1].toInt(), cubit->state().resultsBySubject.size());
}

TEST_F(GeneralSearchCubitTest, ARunHeldPastANewerTermNeverShowsItsHits) {
    seed();
    make();
    cubit->updateSearchSettings(false, true, true, true, true);
    // The hook captures release and held by reference, so the held run has to be let go and given
    // time to finish before this function returns.
    Completion<> release;
    bool held = false;
    cubit->afterMessagesHookForTesting = [&]() -> QCoro::Task<> {
        // Only the first run stops here. The flag is set before suspending, so the run for chart
        // passes straight through and can succeed while the one for channel is still waiting.
        if (!held) {
            held = true;
            co_await release;
        }
    };
    cubit->searchAll(1001, QStringLiteral("channel"));
    ASSERT_TRUE(test::waitUntil([&] { return held; }));
    cubit->searchAll(1001, QStringLiteral("chart"));
    ASSERT_TRUE(waitSuccess(QStringLiteral("chart")));
    release.complete();
    // The condition is never true, so this simply lets the event loop run for 200 ms. Without it
    // the checks could pass before the released run had a chance to emit.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(cubit->state().search, QStringLiteral("chart"));
    // m2 is the one seeded message containing channel, so finding it in any recorded state would
    // prove that the outdated run got through.
    for (const GeneralSearchState& s : seen) {
        for (const MessageHit& hit : s.resultsByMessage) {
            EXPECT_NE(hit.item.uuid, QStringLiteral("m2")) << "the old term's hit reached the state";
        }
    }
    ASSERT_EQ(cubit->state().resultsByMessage.size(), 1);
    EXPECT_EQ(cubit->state().resultsByMessage[0].item.uuid, QStringLiteral("m3"));
}

TEST_F(GeneralSearchCubitTest, ClearingKeepsTheSettingsAndAPendingRunNeverEmits) {
    seed();
    make();
    cubit->updateSearchSettings(false, false, true, false);
    cubit->searchAll(1001, QStringLiteral("ann"));
    cubit->clearState();
    // The wait has to outlast the debounce. If it were shorter, the checks would pass merely
    // because the pending run was not yet due.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(450));
    EXPECT_EQ(cubit->state().status, StateStatus::initial);
    EXPECT_TRUE(cubit->state().resultsByMessage.isEmpty());
    // With only the third flag set, messages is the sole section, and that choice must survive the
    // clearing although hits and status are reset.
    EXPECT_EQ(cubit->state().searchSections, QList<SearchSection>{SearchSection::messages});
}

TEST_F(GeneralSearchCubitTest, ClosingWithinTheDebounceRunsNothing) {
    seed();
    make();
    cubit->searchAllByConversation(QStringLiteral("ann"), QStringLiteral("c-anna"), std::nullopt);
    // TearDown closes the same cubit again, so close must tolerate a second call. The object
    // itself lives until then, which keeps runsStarted readable below.
    await(cubit->close());
    test::waitUntil([] { return false; }, std::chrono::milliseconds(450));
    EXPECT_EQ(cubit->runsStarted(), 0);
}

TEST_F(GeneralSearchCubitTest, AConversationSearchFindsItsMessagesButDeletedOnesAndKeepsTheBlanks) {
    seed();
    make();
    cubit->updateSearchSettings(true, false, true, false);
    cubit->searchAllByConversation(QStringLiteral("ann"), QStringLiteral("c-anna"),
                                   std::vector<std::int64_t>{2001});
    ASSERT_TRUE(waitSuccess(QStringLiteral("ann")));
    QStringList uuids;
    for (const MessageHit& hit : cubit->state().resultsByMessage) {
        uuids << hit.item.uuid;
    }
    // Recalled messages count here; deleted and event messages do not.
    EXPECT_EQ(uuids, (QStringList{QStringLiteral("m5"), QStringLiteral("m3")}));
    ASSERT_EQ(cubit->state().resultsByContacts.size(), 1);
    EXPECT_EQ(cubit->state().resultsByContacts[0].item.orvoId, 2001);

    // Both messages found before begin with ann, so neither contains a blank followed by ann. A
    // trimmed term would find them again and fail this check.
    cubit->searchAllByConversation(QStringLiteral(" ann"), QStringLiteral("c-anna"), std::nullopt);
    ASSERT_TRUE(waitSuccess(QStringLiteral(" ann")));
    EXPECT_TRUE(cubit->state().resultsByMessage.isEmpty()) << "the leading blank is searched too";
}

} // namespace
} // namespace orvo
