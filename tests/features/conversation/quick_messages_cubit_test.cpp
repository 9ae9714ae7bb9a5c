// The user's quick messages against the stand-in's quick-message endpoints over HTTPS
// and alice's encrypted user database: load, duplicates, search, change notifications,
// edits that never lose the old entry, and failures told apart from duplicates.
#include "api/apis/messages_api.h"
#include "database/repositories/chat_repository.h"
#include "features/conversation/conversation_fixture.h"
#include "features/conversation/quick_messages_cubit.h"
#include "foundation/async/detached.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;
using test::waitUntil;

// Keeps the order of the rows, so comparing the result also checks how the list is sorted.
QStringList texts(const std::vector<QuickMessageEntity>& rows) {
    QStringList out;
    for (const auto& row : rows) {
        out << row.message;
    }
    return out;
}

class QuickMessagesTest : public test::ConversationTest {
protected:
    void TearDown() override {
        // The cubit is closed before the base class tears down its surroundings. As a member of
        // the fixture, it is destroyed only after that teardown.
        await(cubit.close());
        test::ConversationTest::TearDown();
    }
    // The methods of the recorded requests to the quick-message endpoints, in order.
    QStringList calls() {
        QStringList out;
        for (const Json& request : service->requests()) {
            const QString path = QString::fromStdString(request["path"].get<std::string>());
            // The service records all its requests. The filter keeps the fixture's other traffic
            // out, so the tests can compare exact sequences.
            if (path.contains(QStringLiteral("/quick_messages/"))) {
                out << QString::fromStdString(request["method"].get<std::string>());
            }
        }
        return out;
    }
    // Reads the database directly, so a test can check the stored rows apart from what the cubit's
    // state shows.
    QStringList stored() { return texts(await(ChatRepository::getAllQuickMessages())); }

    QuickMessagesCubit cubit;
};

TEST_F(QuickMessagesTest, LoadStoresTheServersRowsAndDuplicatesAfterTrimmingSendNothing) {
    EXPECT_TRUE(await(cubit.addNew(QStringLiteral("  On my way  "))));
    // With the local table emptied, the row found after the load can only have come from the
    // server. It also proves that the text was trimmed before it was sent.
    await(ChatRepository::deleteAllQuickMessages());
    await(cubit.load());
    EXPECT_EQ(cubit.state().status, StateStatus::success);
    EXPECT_EQ(texts(cubit.state().searchResult), QStringList{QStringLiteral("On my way")});
    EXPECT_EQ(stored(), QStringList{QStringLiteral("On my way")});
    const qsizetype posts = calls().count(QStringLiteral("POST"));
    EXPECT_FALSE(await(cubit.addNew(QStringLiteral("\tOn my way "))));
    EXPECT_EQ(calls().count(QStringLiteral("POST")), posts) << "a duplicate sends nothing";
    // Only the whole text counts as a duplicate; one that merely begins like a stored text is new.
    EXPECT_TRUE(await(cubit.addNew(QStringLiteral("On my way, 5 minutes"))));
    EXPECT_EQ(calls().count(QStringLiteral("POST")), posts + 1);
}

TEST_F(QuickMessagesTest, SearchWaitsForTheLastTermAndListsTheHighestIdFirst) {
    // "Call me" is added between the others, so that a search for "clear" has to leave out a row
    // from the middle.
    for (const char* text : {"Bed 1 clear", "Bed 2 clear", "Call me", "Bed 3 clear"}) {
        ASSERT_TRUE(await(cubit.addNew(QString::fromLatin1(text))));
    }
    QElapsedTimer timer;
    timer.start();
    // Only the last of quick successive terms runs.
    runDetached(cubit.search(QStringLiteral("Call")), QStringLiteral("search"));
    // The first search was started without waiting for it, so this one arrives while it is still
    // pending and replaces it.
    await(cubit.search(QStringLiteral("clear")));
    // The awaited search includes the pause for further typing, so it cannot finish at once.
    EXPECT_GE(timer.elapsed(), 250);
    EXPECT_EQ(cubit.state().searchTerm, QStringLiteral("clear"));
    EXPECT_EQ(texts(cubit.state().searchResult),
              (QStringList{QStringLiteral("Bed 3 clear"), QStringLiteral("Bed 2 clear"),
                           QStringLiteral("Bed 1 clear")}));
    await(cubit.search(QStringLiteral("nothing like it")));
    EXPECT_TRUE(cubit.state().searchResult.empty());
    // Clears the term as well as the result filter, so all four entries are listed again.
    await(cubit.refreshFilters());
    EXPECT_EQ(cubit.state().searchTerm, QString());
    EXPECT_EQ(cubit.state().searchResult.size(), 4U);
}

TEST_F(QuickMessagesTest, AChangeNotificationRerunsTheCurrentTerm) {
    // The running engine is what receives the notification and fetches the list; the cubit alone
    // would not learn of the change.
    startEngine();
    ASSERT_TRUE(await(cubit.addNew(QStringLiteral("Bed 1 clear"))));
    await(cubit.search(QStringLiteral("Bed")));
    // Another device added one on the server; the notice makes the engine fetch the list.
    (void)await(MessagesAPI::addQuickMessage(
        AddQuickMessageRequest{QStringLiteral("Bed 9 clear"), QStringLiteral("main")}));
    // The entry was added past the cubit, so its list still has one row. The growth to two below
    // is therefore due to the notification.
    EXPECT_EQ(cubit.state().searchResult.size(), 1U);
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
                     Json{{"user_id", test::alice().id},
                          {"notifications",
                           Json::array({Json{{"subject", "quick_messages"}, {"data", Json::object()}}})}});
    EXPECT_TRUE(waitUntil([&] { return cubit.state().searchResult.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(cubit.state().searchTerm, QStringLiteral("Bed"));
}

TEST_F(QuickMessagesTest, AnEditAddsBeforeItDeletesAndAFailingAddKeepsTheOldEntryEverywhere) {
    ASSERT_TRUE(await(cubit.addNew(QStringLiteral("Old text"))));
    const QuickMessageEntity old = await(ChatRepository::getAllQuickMessages()).front();
    const qsizetype before = calls().size();
    await(cubit.editMessage(old, QStringLiteral("New text")));
    // The requests pile up over the whole test, so only those recorded after the count was taken
    // belong to this edit.
    EXPECT_EQ(calls().mid(before), (QStringList{QStringLiteral("POST"), QStringLiteral("DELETE")}));
    EXPECT_EQ(stored(), QStringList{QStringLiteral("New text")});

    const QuickMessageEntity current = await(ChatRepository::getAllQuickMessages()).front();
    service->configure(Json{{"fail_status", {{"/quick_messages/", 503}}}});
    const qsizetype failing = calls().size();
    EXPECT_ANY_THROW(await(cubit.editMessage(current, QStringLiteral("Newer text"))));
    EXPECT_EQ(calls().mid(failing), QStringList{QStringLiteral("POST")}) << "no delete after a failed add";
    EXPECT_EQ(stored(), QStringList{QStringLiteral("New text")});
    // The failure must be lifted first, or the load below would be refused too. The emptied table
    // then makes the result show the server's list.
    service->configure(Json{{"fail_status", Json::object()}});
    await(ChatRepository::deleteAllQuickMessages());
    await(cubit.load());
    EXPECT_EQ(texts(cubit.state().searchResult), QStringList{QStringLiteral("New text")})
        << "kept on the server";
}

// Another device removed these on the server; this one kept its copies.
QuickMessageEntity removedElsewhere(std::int64_t id, const char* text) {
    // The uuid is derived from the id, 900 giving "removed-elsewhere-900", so two calls with the
    // same arguments describe the same entry.
    return QuickMessageEntity{id, QStringLiteral("removed-elsewhere-%1").arg(id), QString::fromLatin1(text),
                              QStringLiteral("main")};
}

TEST_F(QuickMessagesTest, ALoadAfterSignInListsOnlyWhatTheServerStillHas) {
    ASSERT_TRUE(await(cubit.addNew(QStringLiteral("Kept on the server"))));
    (void)await(ChatRepository::upsertQuickMessage(removedElsewhere(900, "Removed on the phone")));
    // Entry 900 exists only in the local database, so a load that merely merged the server's rows
    // into it would leave it there.
    await(cubit.load());
    EXPECT_EQ(cubit.state().status, StateStatus::success);
    EXPECT_EQ(texts(cubit.state().searchResult), QStringList{QStringLiteral("Kept on the server")});
    EXPECT_EQ(stored(), QStringList{QStringLiteral("Kept on the server")});
}

TEST_F(QuickMessagesTest, OneTheServerNoLongerHasIsRemovedAndChangedLikeAnyOther) {
    ASSERT_TRUE(await(cubit.addNew(QStringLiteral("Kept on the server"))));
    (void)await(ChatRepository::upsertQuickMessage(removedElsewhere(900, "Removed on the phone")));
    // The server does not know this uuid, yet the entry must still vanish from both the database
    // and the shown list.
    await(cubit.deleteMessage(removedElsewhere(900, "Removed on the phone")));
    EXPECT_EQ(stored(), QStringList{QStringLiteral("Kept on the server")});
    EXPECT_EQ(texts(cubit.state().searchResult), QStringList{QStringLiteral("Kept on the server")});

    (void)await(ChatRepository::upsertQuickMessage(removedElsewhere(901, "Changed on the phone")));
    EXPECT_NO_THROW(await(
        cubit.editMessage(removedElsewhere(901, "Changed on the phone"), QStringLiteral("Changed here"))));
    EXPECT_EQ(stored(), (QStringList{QStringLiteral("Changed here"), QStringLiteral("Kept on the server")}));
    // A retry of a refused edit would have added the new text twice.
    EXPECT_EQ(calls().count(QStringLiteral("POST")), 2);
}

TEST_F(QuickMessagesTest, AChangeWhoseOldEntryCannotGoIsUndoneSoTryingAgainSavesTheTextOnce) {
    ASSERT_TRUE(await(cubit.addNew(QStringLiteral("Old text"))));
    const QuickMessageEntity old = await(ChatRepository::getAllQuickMessages()).front();
    // The single 503 in the list hits only the first DELETE of the old entry. The DELETE that
    // takes back the new entry has another uuid and goes through, and the second edit finds the
    // failure used up.
    service->configure(Json{
        {"fail_sequence", {{("DELETE /quick_messages/" + old.uuid).toStdString(), Json::array({503})}}}});
    EXPECT_ANY_THROW(await(cubit.editMessage(old, QStringLiteral("New text"))));
    EXPECT_EQ(stored(), QStringList{QStringLiteral("Old text")});
    EXPECT_EQ(texts(cubit.state().searchResult), QStringList{QStringLiteral("Old text")});

    // Passes the same old entity again, which works only because the undone edit left that entry
    // in place.
    await(cubit.editMessage(old, QStringLiteral("New text")));
    EXPECT_EQ(stored(), QStringList{QStringLiteral("New text")});
    await(cubit.load());
    EXPECT_EQ(texts(cubit.state().searchResult), QStringList{QStringLiteral("New text")})
        << "the server's list";
}

TEST_F(QuickMessagesTest, AServerFailureOnAddIsAnErrorNotADuplicate) {
    service->configure(Json{{"fail_status", {{"/quick_messages/", 503}}}});
    // addNew answers false for a duplicate, so a server failure has to show itself as an exception
    // to be told apart.
    bool threw = false;
    try {
        (void)await(cubit.addNew(QStringLiteral("Fresh text")));
    } catch (...) {
        threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_TRUE(stored().isEmpty());
}

} // namespace
} // namespace orvo
