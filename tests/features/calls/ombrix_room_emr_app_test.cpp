// The agent room's EMR action in the running client (real start-up, composition root and
// window, signed in against the stand-in over TLS with the EMR integration and a cloud store):
// the room's capture becomes a stored PDF, the EMR patient search opens with the my-patients
// filter, and the chosen patient's upload reaches the service.
#include "api/networking/server_hosts.h"
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "features/files/upload_to_cloud.h"
#include "features/ombrix/ombrix_chats_list.h"
#include "features/ombrix/ombrix_chats_switcher.h"
#include "features/ombrix/ombrix_manager.h"
#include "features/ombrix/room/ombrix_chat_room.h"
#include "features/ombrix/room/ombrix_conversation_provider.h"
#include "features/shell/home.h"
#include "features/visit_path/emr/emr_search_screens.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/widgets/interaction.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

constexpr qint64 kEmrAccount = 1002; // the stand-in answers EMR searches for this seeded key

// Keeps two ids apart: the person's own id and the chat user id. The seeded conversation's userId,
// 501, matches Alice's first one, not her 2001.
Json person(int id, int chatUserId, const char* type, const char* first, const char* last) {
    return Json{
        {"id", id}, {"chatUserId", chatUserId}, {"type", type}, {"firstName", first}, {"lastName", last}};
}

// Much of what the test touches is process-wide (event bus, managers, hosts, translations, log),
// so both SetUp and TearDown reset it. A new global used by the flow needs the same treatment, or
// its state carries over into the next test in the process.
class OmbrixRoomEmrAppTest : public ::testing::Test {
protected:
    // Runs before any window exists, because start-up has to find the secrets store, the trusted
    // certificate and the host already in place.
    void SetUp() override {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        OmbrixManager::resetForTesting();
        Translations::setInstance(std::make_shared<const Translations>(Translations::bundled()));
        m_secrets = useInMemorySecrets();
        AppLog::resetForTesting();
        trustService(m_service.caCertificatePath(), m_service.fingerprint(), m_service.port());
        // Starts from the current hosts and replaces one entry, so the others keep their values.
        ServerHosts hosts = ServerHosts::current();
        hosts.developmentHost = m_service.host();
        ServerHosts::setForTesting(hosts);
    }
    // Order matters: the scope closes while its window still exists, the window goes next, and
    // only then do the databases close and the globals reset. Resetting earlier would pull state
    // from under live widgets.
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, so the window or its scope may never have been
        // created.
        if (m_window && m_window->scope() != nullptr) {
            await(m_window->scope()->close());
        }
        m_window.reset();
        await(DatabaseService::closeUserDatabase());
        await(DatabaseService::closeAppDatabase());
        DatabaseService::resetForTesting();
        DeviceInfoService::resetForTesting();
        forgetInMemorySecrets();
        CryptoUtil::reset();
        UserStoreManager::setSignedInUserId(std::nullopt);
        OmbrixManager::resetForTesting();
        AuthorizationEventsBlocMixin::resetBusForTesting();
        ServerHosts::setForTesting(std::nullopt);
        Translations::setInstance(nullptr);
        AppLog::resetForTesting();
    }
    // Null means either no route or a top page of another type, which lets callers poll through a
    // page change: while the search page is still on top, asking for EmrSearchResults gives null.
    // The pointer is borrowed from the route.
    template <typename T> T* top() const {
        const Route* route = m_window->navigator().top();
        return route == nullptr ? nullptr : dynamic_cast<T*>(route->content());
    }
    // Looks the widget up afresh on each call and reports a hidden one as null. It dereferences
    // the window and its scope unchecked, so call it only once the scope exists; a missing home is
    // handled.
    OmbrixChatsSwitcher* switcher() const {
        Home* home = m_window->scope()->home();
        auto* found = home != nullptr ? dynamic_cast<OmbrixChatsSwitcher*>(
                                            home->findChild<QWidget*>(QStringLiteral("OmbrixChatsSwitcher")))
                                      : nullptr;
        return found != nullptr && found->isVisible() ? found : nullptr;
    }
    // The click comes first because the keys go to the window, not to the field, and so reach
    // whichever widget has focus. Keep the text to Latin-1: toLatin1 turns other characters into
    // 0.
    void type(QWidget* field, const QString& text) {
        clickAt(field);
        for (const QChar c : text) {
            QTest::keyClick(m_window->windowHandle(), c.toLatin1());
        }
    }

    // Members are destroyed in reverse order, so the scratch directory and the service outlive the
    // window that uses them.
    ScratchSupportDir m_support;
    LocalService m_service{LocalService::Settings{.caSigned = true}};
    std::shared_ptr<InMemorySecureStorage> m_secrets;
    std::unique_ptr<AppWindow> m_window;
};

TEST_F(OmbrixRoomEmrAppTest, TheRoomsEmrActionUploadsTheConversationToTheChosenPatient) {
    m_service.configure(Json{{"features_info", {{"ombrix_chat", true}, {"emr_integration", true}}}});
    m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                      Json{{"orvo_id", 900002},
                           {"kind", "group"},
                           {"name", "Clinic EMR"},
                           {"pellary_account",
                            {{"orvo_id", kEmrAccount},
                             {"sip_uri", "sip:1002@orvo.test"},
                             {"email", "emr@orvo.test"},
                             {"manager", false}}}});
    const Json alicePerson = person(501, 2001, "USER", "Alice", "Archer");
    const Json pat = person(711, 3011, "PATIENT", "Pat", "Doe");
    // The inbox preview (message 1100) and the room's message (9000) have different ids, so
    // finding 9000 later shows that the room loaded its own messages.
    m_service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/vc/seed"),
        Json{{"chat_widgets",
              Json::array({Json{{"id", 1},
                                {"name", Json::array({Json{{"locale", "en-US"}, {"value", "Clinic"}}})}}})},
             {"conversations",
              Json::array(
                  {Json{{"id", 11},
                        {"status", "OPEN"},
                        {"chatWidgetId", 1},
                        {"userId", 501},
                        {"assignee", alicePerson},
                        {"patient", {{"id", 711}, {"firstName", "Pat"}, {"lastName", "Doe"}}},
                        {"participants", Json::array({pat, alicePerson})},
                        {"lastMessage",
                         {{"id", 1100}, {"text", "hi"}, {"createdAt", "2026-01-05T09:40:00.000Z"}}}}})},
             {"messages",
              {{"11", Json::array({Json{{"id", 9000},
                                        {"conversationId", 11},
                                        {"chatWidgetId", 1},
                                        {"messageType", "TEXT"},
                                        {"text", "My knee still hurts after the visit"},
                                        {"createdAt", "2026-01-05T09:01:00.000Z"},
                                        {"sender", pat}}})}}}});

    AppWindow::Options options;
    options.steps = &defaultStartupSteps;
    options.holders = [this] { return AppScope::clientHolders(m_service.host()); };
    // Does nothing, so an exit request from the client cannot end the test process.
    options.exit = [](int) {};
    m_window = std::make_unique<AppWindow>(std::move(options));
    m_window->resize(1200, 800);
    m_window->show();
    m_window->start();
    ASSERT_TRUE(waitUntil([&] { return m_window->scope() && m_window->scope()->authBloc(); }, 20s));
    AuthBloc* bloc = m_window->scope()->authBloc();
    // Signing in waits until start-up has settled on having no session.
    ASSERT_TRUE(waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    const EngineAccount alice = test::alice();
    await(bloc->authorizeUser(alice.identifier, false, alice.password, alice.id));
    ASSERT_TRUE(waitUntil([&] { return m_window->scope()->home() != nullptr; }, 20s));
    // The organisation's groups name the EMR account once the client has them.
    m_service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
        Json{{"user_id", alice.id},
             {"notifications",
              Json::array(
                  {Json{{"subject", "user"}, {"data", {{"orvo_id", alice.id}, {"operation", "update"}}}}})}});
    // The notification is handled asynchronously, so the targets are asked for again on each poll
    // until exactly one is there.
    ASSERT_TRUE(waitUntil(
        [&] {
            // A throw while the client is not ready counts as "not yet" and leads to another poll;
            // letting it escape would end the test at once.
            try {
                return await(activePellaryTargets()).size() == 1;
            } catch (...) {
                return false;
            }
        },
        30s));

    ASSERT_TRUE(waitUntil([&] { return switcher() != nullptr && switcher()->isWorkspaceEnabled(); }, 20s));
    clickAt(switcher()->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
    // A negative row means the conversation is not listed yet; the click below needs a real row to
    // build its index.
    ASSERT_TRUE(waitUntil(
        [&] { return switcher()->inbox() != nullptr && switcher()->inbox()->model()->rowOf(11) >= 0; }, 20s));
    OmbrixChatsList* inbox = switcher()->inbox();
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the list
    // view itself.
    clickAt(inbox->listView()->viewport(),
            inbox->listView()->visualRect(inbox->model()->index(inbox->model()->rowOf(11))).center());
    OmbrixChatRoom* room = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The opened room may be absent or of another type, and its screen may still be null.
            // The lambda stores the last value in room, which the rest of the test uses.
            auto* provider = dynamic_cast<OmbrixConversationProvider*>(switcher()->openedRoom());
            room = provider != nullptr ? provider->screen() : nullptr;
            return room != nullptr && room->isVisible() && room->messagesModel()->rowOfMessage(9000) >= 0;
        },
        20s));
    ASSERT_TRUE(waitUntil([&] { return room->emrButton()->isEnabled(); }, 10s));
    clickAt(room->emrButton());

    EmrSearchPatients* search = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (search = top<EmrSearchPatients>()) != nullptr; }, 20s));
    ASSERT_NE(search->myPatients(), nullptr);
    EXPECT_TRUE(search->myPatients()->isVisible()) << "the room offers the my-patients filter";
    ASSERT_TRUE(waitUntil([&] { return search->searchAction()->isEnabled(); }, 10s));
    type(search->field(SearchPatientsCriteria::lastName), QStringLiteral("Lopez"));
    clickAt(search->searchAction());
    EmrSearchResults* results = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (results = top<EmrSearchResults>()) != nullptr; }, 10s));
    // The results page can be on top before it has rows, and row 0 must exist before it is
    // clicked.
    ASSERT_TRUE(waitUntil([&] { return results->list()->model()->rowCount() > 0; }, 10s));
    clickAt(results->list()->viewport(),
            results->list()->visualRect(results->list()->model()->index(0, 0)).center());
    ASSERT_TRUE(waitUntil([&] { return results->confirmAction()->isEnabled(); }));
    clickAt(results->confirmAction());
    EmrUploadConfirmation* confirmation = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirmation = top<EmrUploadConfirmation>()) != nullptr; }));
    clickAt(confirmation->uploadAction());
    // Waits for exactly one request; two arriving between polls would never match, and the wait
    // would time out.
    ASSERT_TRUE(waitUntil(
        [&] { return m_service.requestsTo(QStringLiteral("/files/emr_upload")).size() == 1U; }, 30s));
    const Json upload = m_service.requestsTo(QStringLiteral("/files/emr_upload")).at(0);
    // Searches the whole recorded request, so the check does not depend on which field carries the
    // file name. The failure text is cut to 600 characters.
    EXPECT_NE(upload.dump().find(".pdf"), std::string::npos) << upload.dump().substr(0, 600);
    // Without the navigate flag no EMR list opens: the flow ends on the room.
    ASSERT_TRUE(waitUntil([&] { return m_window->navigator().depth() == 1; }, 20s));
    EXPECT_TRUE(room->isVisible());
}

} // namespace
} // namespace orvo::test
