// The conversation changes that the server must accept first, against the stand-in.
#include "api/http/http_error.h"
#include "api/networking/networking.h"
#include "database/repositories/chat_repository.h"
#include "database/secrets/database_secret.h"
#include "database/service/database_service.h"
#include "domain/device/device_info_service.h"
#include "domain/exceptions/typed_exceptions.h"
#include "support/database_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Runs ChatRepository's conversation changes against a local service and checks both ends: the
// requests the service recorded and the rows left in the database. SetUp signs a client in, stores
// three conversations and clears the recorded requests; each test then calls the repository and
// reads the row back through stored. The client, the device information and the user database are
// reached through process-wide state, so the fixture sets them up and takes them down around each
// test. Some tests cover changes that go to the server first, others cover flags that came from
// the server and are only applied here.
constexpr std::int64_t kChatRepositoryServerMe = 12;

// The contact and the time are fixed, so two calls with the same arguments give equal entities
// apart from what the database assigns. The check of the "untouched" row relies on this.
ConversationEntity conversation(const QString& uuid, ConversationStatus status, bool muted = false,
                                bool starred = false) {
    ConversationEntity c = ConversationEntity::initial();
    c.uuid = uuid;
    c.contactOrvoId = 77;
    c.contactType = OrvoContactType::user;
    c.status = status;
    c.isMuted = muted;
    c.isStarred = starred;
    c.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(1000);
    return c;
}

// An empty optional means "leave this flag alone", which differs from false: archived = false
// makes an archived conversation active again, while std::nullopt keeps its status.
ConversationStatusesUpdate flags(const QString& uuid, std::optional<bool> muted, std::optional<bool> starred,
                                 std::optional<bool> archived) {
    ConversationStatusesUpdate update;
    update.uuid = uuid;
    update.muted = muted;
    update.starred = starred;
    update.archived = archived;
    update.deleted = true; // neither sent nor applied here
    return update;
}

// Signs alice in on the stand-in and installs the process-wide client with her tokens.
void installSignedInClient(const test::LocalService& service) {
    // Has to come before the first request, as the sign-in below already goes to this host and
    // port.
    Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
    // A client without tokens, needed just for the sign-in; the one installed at the end carries
    // the tokens it obtained.
    auto anonymous = Networking::fromBaseUrl(service.baseUrl());
    const Json body{
        {"provider", "credentials"}, {"identifier", "alice@orvo.test"}, {"secret", "alice-Password-1"}};
    const AuthToken token = test::await(anonymous->post<AuthToken>(
        QStringLiteral("/sign_in"),
        [](const Json& reply) { return AuthToken::fromResponseMap(json::requireObject(reply, "data")); },
        body));
    // The repository calls take no client argument and use this instance, which is why destroying
    // it later is enough to cut them off.
    Networking::setInstance(
        Networking::fromBaseUrl(service.baseUrl(), token.accessToken, std::nullopt, token.refreshToken));
}

// The database member is built before SetUp runs and destroyed after TearDown, so the inserts in
// SetUp already have a database to go to.
class ChatRepositoryServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::await(DeviceInfoService::initialize());
        service = std::make_unique<test::LocalService>();
        installSignedInClient(*service);
        // The server knows c-1 and c-2; c-3 exists only here.
        service->configure(Json{{"conversations", {"c-1", "c-2"}}});
        // All three start active, muted and not starred. Starting muted lets a test tell "mute
        // left alone" from "mute cleared".
        for (const QString& uuid : {QStringLiteral("c-1"), QStringLiteral("c-2"), QStringLiteral("c-3")}) {
            test::await(
                ChatRepository::insertConversation(conversation(uuid, ConversationStatus::active, true)));
        }
        // Drops what the setup itself sent, so the counts and the empty checks in the tests speak
        // only of their own calls.
        service->resetRequests();
    }
    // The client goes before the service it talks to. The process-wide parts are reset so the next
    // test starts from nothing; a test may already have destroyed the client itself, so that call
    // can run twice.
    void TearDown() override {
        Networking::destroy();
        Networking::forgetAcceptedCertificatesForTesting();
        service.reset();
        DeviceInfoService::resetForTesting();
    }

    // value() throws when there is no such row, so a missing conversation fails the test at once.
    // Where absence is the expected result, the repository has to be asked directly.
    static ConversationEntity stored(const QString& uuid) {
        return test::await(ChatRepository::getConversationByUuid(uuid)).value();
    }

    test::ScratchDatabases m_databases{kChatRepositoryServerMe};
    std::unique_ptr<test::LocalService> service;
};

TEST_F(ChatRepositoryServerTest, StatusChangesSendTheSetFlagsAndApplyThemAfterTheServerAgreed) {
    const ConversationEntity before = stored("c-1");
    const ConversationEntity starred = test::await(
        ChatRepository::changeConversationStatuses(flags("c-1", std::nullopt, true, std::nullopt)));
    Json sent = service->requestsTo(QStringLiteral("/conversations"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "PUT");
    // The text comparison also fixes the order of the keys, and shows that unset flags are left
    // out instead of being sent as null or false. The deleted flag that flags() sets is absent
    // too.
    EXPECT_EQ(sent[0]["body"].dump(), R"({"uuid":"c-1","starred":true})");
    EXPECT_TRUE(starred.isStarred);
    EXPECT_TRUE(starred.isMuted) << "mute left alone";
    EXPECT_EQ(starred.status, ConversationStatus::active) << "status left alone";
    // The returned entity equals the stored row, so a caller can use it without reading again. The
    // unchanged id below shows that the row was updated in place.
    EXPECT_EQ(stored("c-1"), starred);
    EXPECT_EQ(starred.id, before.id);

    // The steps build on each other, as they change the same row. The first unmutes and archives;
    // the second only sets archived to false, so the row becomes active and stays unmuted; the
    // third only mutes. The star from the call above has to survive all three.
    const struct {
        std::optional<bool> muted;
        std::optional<bool> archived;
        ConversationStatus status;
        bool isMuted;
        const char* body;
    } steps[] = {
        {false, true, ConversationStatus::archived, false, R"({"uuid":"c-1","muted":false,"archived":true})"},
        {std::nullopt, false, ConversationStatus::active, false, R"({"uuid":"c-1","archived":false})"},
        {true, std::nullopt, ConversationStatus::active, true, R"({"uuid":"c-1","muted":true})"},
    };
    for (const auto& step : steps) {
        // Cleared at each step so that at(0) is this step's request; at(0) throws if none was
        // sent.
        service->resetRequests();
        const ConversationEntity changed = test::await(ChatRepository::changeConversationStatuses(
            flags("c-1", step.muted, std::nullopt, step.archived)));
        EXPECT_EQ(service->requestsTo(QStringLiteral("/conversations")).at(0)["body"].dump(), step.body);
        EXPECT_EQ(changed.status, step.status) << step.body;
        EXPECT_EQ(changed.isMuted, step.isMuted) << step.body;
        EXPECT_TRUE(changed.isStarred) << step.body;
        EXPECT_EQ(changed.deletedAt, std::nullopt) << "the deleted flag is not applied";
    }
}

TEST_F(ChatRepositoryServerTest, DeletionAsksTheServerOnlyWhenToldAndMarksTheRowDeleted) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1765780000000);
    // The second argument decides whether the server is asked, the third is the time of deletion
    // to store.
    const ConversationEntity deleted = test::await(ChatRepository::deleteConversation("c-2", true, at));
    const Json sent = service->requestsTo(QStringLiteral("/conversations"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "DELETE");
    EXPECT_EQ(sent[0]["body"].dump(), R"({"uuid":"c-2"})");
    EXPECT_EQ(deleted.status, ConversationStatus::deleted);
    EXPECT_EQ(deleted.deletedAt, at);
    // The row was inserted muted, so deletion cleared the flag.
    EXPECT_FALSE(deleted.isMuted);
    EXPECT_FALSE(deleted.isStarred);
    EXPECT_EQ(stored("c-2"), deleted);

    // Only here: no request at all, and the time defaults to now.
    service->resetRequests();
    // Read before the call as the lower bound for the default time. The checks below widen the
    // range by one second on each side, so a small difference in clock or precision does not fail
    // the test.
    const QDateTime before = QDateTime::currentDateTime();
    const ConversationEntity local = test::await(ChatRepository::deleteConversation("c-3", false));
    // Looks at the requests to every path, not just to /conversations. The service does not know
    // c-3, so asking it would also have ended in a refusal.
    EXPECT_TRUE(service->requests().empty()) << service->requests().dump();
    EXPECT_EQ(local.status, ConversationStatus::deleted);
    ASSERT_TRUE(local.deletedAt.has_value());
    EXPECT_GE(local.deletedAt->toMSecsSinceEpoch(), before.toMSecsSinceEpoch() - 1000);
    EXPECT_LE(local.deletedAt->toMSecsSinceEpoch(), QDateTime::currentMSecsSinceEpoch() + 1000);
    // Leaving out the server does not make a missing row acceptable: the call fails instead of
    // passing silently.
    EXPECT_THROW(test::await(ChatRepository::deleteConversation("absent", false)), ConversationNotFoundError);
}

// Covers two ways for the server call to fail: a refusal and a missing client. In both, the error
// must reach the caller and the row must equal its earlier copy.
TEST_F(ChatRepositoryServerTest, AFailedServerCallLeavesTheRowAsItWas) {
    const ConversationEntity before = stored("c-3");
    // c-3 is unknown to the server: it refuses both changes with 404.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"statuses",
         [] { test::await(ChatRepository::changeConversationStatuses(flags("c-3", false, true, true))); }},
        {"delete", [] { test::await(ChatRepository::deleteConversation("c-3", true)); }},
    };
    for (const auto& [name, call] : calls) {
        try {
            call();
            // Reached only if the call did not throw. It records a failure without leaving the
            // loop, so the row is still compared and the next call still runs.
            ADD_FAILURE() << name;
        } catch (const HttpError& error) {
            EXPECT_EQ(error.statusCode(), 404) << name;
        }
        // The refused flags differ from the stored row in mute, star and status, so applying any
        // of the three early would show here. Comparing after each call keeps one from hiding the
        // other's damage.
        EXPECT_EQ(stored("c-3"), before) << name;
    }

    // Without a client nothing is sent and nothing changes.
    Networking::destroy();
    // c-1 is known to the service, so only the missing client can stop these calls.
    const ConversationEntity known = stored("c-1");
    for (const auto& [name, call] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"statuses",
              [] {
                  test::await(ChatRepository::changeConversationStatuses(flags("c-1", false, true, true)));
              }},
             {"delete", [] { test::await(ChatRepository::deleteConversation("c-1", true)); }}}) {
        try {
            call();
            ADD_FAILURE() << name;
        } catch (const NetworkingException& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Networking instance not initialized.")) << name;
        }
        EXPECT_EQ(stored("c-1"), known) << name;
    }
    // The recorded requests were not cleared in between, so this counts both loops: two refused
    // calls from the first and none from the second.
    EXPECT_EQ(service->requestsTo(QStringLiteral("/conversations")).size(), 2u)
        << "only the two refused ones";
}

TEST_F(ChatRepositoryServerTest, ServerStatusesApplyToStoredConversationsAndNeverReviveADeletedOne) {
    test::await(ChatRepository::upsertConversationsList(
        {conversation("archived", ConversationStatus::archived),
         conversation("gone", ConversationStatus::deleted),
         conversation("untouched", ConversationStatus::active, true, true)}));
    // Keeps the id of the deleted row, to show later that the same row was updated and not
    // replaced.
    const ConversationEntity gone = stored("gone");
    QStringList heard;
    // Subscribed after the rows are stored, as only the batch below is of interest. heard is
    // declared first and so outlives the subscription whose callback writes to it.
    Subscription subscription = DatabaseService::userDatabase()->changeListener()->listen(
        [&](const QString& table) { heard << table; });

    // The first entry for c-1 wins: it ends archived, unmuted and starred, although the second
    // asks for the opposite of all three. The remaining entries cover unarchiving, a deleted row,
    // an update with no flags and a uuid that is not stored.
    test::await(ChatRepository::updateConversationsStatuses({
        flags("c-1", false, true, true),
        flags("c-1", true, false, false), // a later update of the same uuid does not count
        flags("archived", std::nullopt, std::nullopt, false),
        flags("gone", true, true, false),
        flags("untouched", std::nullopt, std::nullopt, std::nullopt),
        flags("not-stored", true, true, true),
    }));
    // Lets pending events run before the announcements are counted; the checks of heard depend on
    // it.
    test::drainEvents();
    EXPECT_EQ(heard, QStringList{"conversations"}) << "one batch, one announcement";
    EXPECT_TRUE(service->requests().empty()) << "the server's own statuses are not sent back";

    const ConversationEntity first = stored("c-1");
    EXPECT_EQ(first.status, ConversationStatus::archived);
    EXPECT_FALSE(first.isMuted);
    EXPECT_TRUE(first.isStarred);
    EXPECT_EQ(stored("archived").status, ConversationStatus::active);
    const ConversationEntity stillGone = stored("gone");
    // archived = false would make an archived row active, but a deleted status outranks it. The
    // mute and the star of the same update are still applied.
    EXPECT_EQ(stillGone.status, ConversationStatus::deleted) << "never revived";
    EXPECT_TRUE(stillGone.isMuted);
    EXPECT_TRUE(stillGone.isStarred);
    EXPECT_EQ(stillGone.id, gone.id);
    // An update without flags changes nothing. The expected entity takes over only the id, which
    // the database assigned when the row was stored.
    EXPECT_EQ(stored("untouched"), conversation("untouched", ConversationStatus::active, true, true)
                                       .copyWith({.id = toOptional(*stored("untouched").id)}));
    // Server flags update existing rows and do not create a conversation for an unknown uuid.
    EXPECT_FALSE(test::await(ChatRepository::getConversationByUuid("not-stored")).has_value());

    // Starts the count again for two batches that match no row: an empty one and one with only an
    // unknown uuid.
    heard.clear();
    test::await(ChatRepository::updateConversationsStatuses({}));
    test::await(ChatRepository::updateConversationsStatuses({flags("not-stored", true, true, true)}));
    test::drainEvents();
    EXPECT_TRUE(heard.isEmpty()) << "nothing stored, nothing written";
}

// The server's flags asked for before the user changed a conversation and answered after
// it: that conversation keeps the user's change, the others follow the server.
TEST_F(ChatRepositoryServerTest, FlagsAskedBeforeAUsersChangeDoNotUndoIt) {
    // Stands for the moment the server was asked. Taken before the user's change, it lets the
    // update below recognise c-1 as changed since then.
    const quint64 askedAt = ChatRepository::statusChangeMark();
    test::await(ChatRepository::changeConversationStatuses(flags("c-1", false, std::nullopt, std::nullopt)));
    test::await(ChatRepository::updateConversationsStatuses(
        {flags("c-1", true, true, false), flags("c-2", true, true, false)}, askedAt));
    EXPECT_FALSE(stored("c-1").isMuted) << "the user's unmute stays";
    // The user changed only the mute, yet the star is held back too: the older answer is skipped
    // for the whole conversation, not flag by flag. c-2 in the same batch has no newer change and
    // takes its flags.
    EXPECT_FALSE(stored("c-1").isStarred) << "nothing of the older answer is applied to it";
    EXPECT_TRUE(stored("c-2").isMuted);
    // Asked after the change, the server's answer counts again.
    test::await(ChatRepository::updateConversationsStatuses({flags("c-1", true, true, false)},
                                                            ChatRepository::statusChangeMark()));
    EXPECT_TRUE(stored("c-1").isMuted);

    // A change the server refused leaves no mark, so it holds back none of its flags.
    const quint64 beforeRefusal = ChatRepository::statusChangeMark();
    // The service answers c-3 with a refusal, so the change fails before anything is applied.
    EXPECT_THROW(test::await(ChatRepository::changeConversationStatuses(flags("c-3", false, true, true))),
                 HttpError);
    // If a refused change moved the mark, server flags asked for earlier would be held back for a
    // conversation the user never managed to change.
    EXPECT_EQ(ChatRepository::statusChangeMark(), beforeRefusal);
}

} // namespace
} // namespace orvo
