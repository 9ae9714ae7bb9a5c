// The running client signed in against the stand-in with the agent workspace on: from the
// patient conversation's room, pressed through the window, a video call joins the relay's room
// with aiortc as the patient and a second one as a guest, exchanges trouble-shooting notices,
// invites a guest, floats and comes back, and ends with the notice to the patient; a voice call
// is answered, muted and hung up by the scripted callee; sign-out mid-call closes the screen. The
// room's EMR action stores the room's capture and uploads it from the EMR patient search.
#include "api/networking/server_hosts.h"
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "features/audio/pcm_replay_capture.h"
#include "features/audio/widgets/playback_controls.h"
#include "features/conversation/widgets/conversation_voice_message_bar.h"
#include "features/files/upload_to_cloud.h"
#include "features/ombrix/calls/ombrix_video_call_cubit.h"
#include "features/ombrix/calls/ombrix_video_call_screen.h"
#include "features/ombrix/calls/ombrix_voice_call_cubit.h"
#include "features/ombrix/calls/ombrix_voice_call_screens.h"
#include "features/ombrix/ombrix_chats_list.h"
#include "features/ombrix/ombrix_chats_switcher.h"
#include "features/ombrix/ombrix_manager.h"
#include "features/ombrix/room/ombrix_chat_room.h"
#include "features/ombrix/room/ombrix_conversation_provider.h"
#include "features/visit_path/emr/emr_search_screens.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "platform/gst_video_room.h"
#include "ui/input/clipboard_service.h"
#include "ui/input/orvo_text_field.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"

#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/room_peer.h"
#include "support/test_support.h"
#include "support/window_sign_in.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSslCertificate>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

// Runs the whole client window against a local service and takes video calls, voice calls, an EMR
// upload and a voice recording from a patient conversation's room. The fixture seeds one clinic,
// one conversation and the interpreter services, then startInTheRoom signs Alice in and opens the
// room. Tests press real controls, poll for the screen or state that follows, and read the
// service's records to see what was sent. In video calls RoomPeer objects play the patient and the
// guest, joining with a token for the room the agent's call opened. Seeds, flags and the replay
// microphone must be in place before the step that reads them.
Json ombrixCallAppPerson(int id, int chatUserId, const char* type, const char* first, const char* last) {
    return Json{
        {"id", id}, {"chatUserId", chatUserId}, {"type", type}, {"firstName", first}, {"lastName", last}};
}

// Holds the service, the window and the remote peers of one test. The helpers find controls anew
// on each poll, because routes and rooms are created and destroyed while a test runs.
class OmbrixCallAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The event bus and the manager are static, so what an earlier test left in them is
        // cleared before the window is built.
        AuthorizationEventsBlocMixin::resetBusForTesting();
        OmbrixManager::resetForTesting();
        m_secrets = useInMemorySecrets();
        trustService(m_service.caCertificatePath(), m_service.fingerprint(), m_service.port());
        // Works on a copy of the current hosts in which the development host alone is replaced, so
        // the other entries keep their values.
        ServerHosts hosts = ServerHosts::current();
        hosts.developmentHost = m_service.host();
        ServerHosts::setForTesting(hosts);
        // The workspace depends on this flag: startInTheRoom waits until the switcher reports it
        // as enabled.
        m_service.configure(Json{{"features_info", {{"ombrix_chat", true}}}});
        // The names and numbers here return as expected values: Pat Doe is the call's title, Alice
        // Archer signs the end notice, and the widget's two numbers are the caller IDs of the
        // voice sheet. The agent's chat user id, 2001, comes back in the trouble-shooting notice.
        m_service.control(
            QStringLiteral("POST"), QStringLiteral("/__test/vc/seed"),
            Json{{"chat_widgets",
                  Json::array(
                      {Json{{"id", 1},
                            {"name", Json::array({Json{{"locale", "en-US"}, {"value", "Clinic"}}})},
                            {"orvoAssistedCallerid", {{"phoneNumber", "+15550000001"}}},
                            {"chatWidgetSmsNumbers", Json::array({Json{{"phoneNumber", "+15550000002"}}})},
                            {"voiceCallsForVirtualConversationsEnabled", true}}})},
                 {"conversations",
                  Json::array(
                      {Json{{"id", 11},
                            {"status", "OPEN"},
                            {"chatWidgetId", 1},
                            {"userId", 501},
                            {"assignee", ombrixCallAppPerson(501, 2001, "USER", "Alice", "Archer")},
                            {"patient", {{"id", 711}, {"firstName", "Pat"}, {"lastName", "Doe"}}},
                            {"participants",
                             Json::array({[] {
                                              Json pat =
                                                  ombrixCallAppPerson(711, 3011, "PATIENT", "Pat", "Doe");
                                              // The voice sheet takes the number to dial from
                                              // here; the agent is seeded without one.
                                              pat["mobileNumber"] = "+15551234567";
                                              return pat;
                                          }(),
                                          ombrixCallAppPerson(501, 2001, "USER", "Alice", "Archer")})},
                            {"lastMessage",
                             {{"id", 1100}, {"text", "hi"}, {"createdAt", "2026-01-05T09:40:00.000Z"}}}}})}});
        // Each service has two languages, so a kept index can be seen: position 1 is French for
        // the first service and Polish for the second.
        m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc_calls/seed"),
                          Json{{"translation_services",
                                {{"1",
                                  {{"facilityName", "Clinic North"},
                                   {"translationServices",
                                    Json::array({Json{{"id", 1},
                                                      {"name", "LanguageLine"},
                                                      {"languages", Json::array({"Spanish", "French"})},
                                                      {"email", "ll@example.org"}},
                                                 Json{{"id", 2},
                                                      {"name", "CyraCom"},
                                                      {"languages", Json::array({"German", "Polish"})},
                                                      {"email", "cc@example.org"}}})}}}}}});
    }
    void TearDown() override {
        // The peers go first, then the window, and then the databases the client was using. The
        // static services are reset last, when no window is left to call them.
        m_guest.reset();
        m_patient.reset();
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
        // Without a value the override is lifted and the usual hosts apply again.
        ServerHosts::setForTesting(std::nullopt);
        AppLog::resetForTesting();
    }

    // Goes from an empty window to the patient's open room, with a wait after each step because
    // the next one needs its result. The seeds, flags and m_capture that a test wants in effect
    // from the start must be set before this call.
    void startInTheRoom() {
        AppWindow::Options options;
        options.steps = &defaultStartupSteps;
        options.root = appScopeRoot([this] {
            AppScope::Holders holders = AppScope::clientHolders(m_service.host());
            // Starts with the client's real holders and swaps the devices alone, so the rest of
            // the client runs as usual. An empty m_capture leaves the audio capture as it is.
            if (m_capture) {
                holders.audioCapture = m_capture;
            }
            const QString certificates = m_service.certificatePath();
            // The path is captured by value, since the setup function is handed on in the holders
            // and called after this scope has ended.
            holders.videoRoomSetup = [certificates](GstVideoRoomOptions& room) {
                room.pinnedCertificates = QSslCertificate::fromPath(certificates);
                // A generated moving ball takes the camera's place, a quiet sine tone the
                // microphone's, and fakesink throws the sound away, so the calls need no hardware.
                // is-live makes the sources produce data in real time, as devices do.
                room.cameras = [] {
                    return std::vector<GstCameraDevice>{
                        {CameraSource{QStringLiteral("test-front"), true, false, false},
                         QStringLiteral("videotestsrc is-live=true pattern=ball")}};
                };
                room.audioSource = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.1");
                room.audioSink = QStringLiteral("fakesink sync=false");
            };
            return holders;
        });
        // A request to exit does nothing here, so it cannot end the test process.
        options.exit = [](int) {};
        m_window = std::make_unique<AppWindow>(std::move(options));
        m_window->resize(1200, 800);
        m_window->show();
        m_window->start();
        // The scope is null until the root has been built, so both it and its bloc are checked on
        // each poll.
        ASSERT_TRUE(waitUntil([&] { return scopeOf(*m_window) && scopeOf(*m_window)->authBloc(); }, 20s));
        AuthBloc* bloc = scopeOf(*m_window)->authBloc();
        // Signing in has to wait until the start-up has settled on "not signed in".
        ASSERT_TRUE(waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
        const EngineAccount account = alice();
        ASSERT_TRUE(signInAsPerson(*m_window, account));
        ASSERT_TRUE(waitUntil([&] { return scopeOf(*m_window)->home() != nullptr; }, 20s));
        ASSERT_TRUE(
            waitUntil([&] { return switcher() != nullptr && switcher()->isWorkspaceEnabled(); }, 20s));
        clickAt(switcher()->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
        // The seed holds one conversation, so one row means that the inbox has loaded; without it
        // index 0 would have no place to click.
        ASSERT_TRUE(waitUntil(
            [&] { return switcher()->inbox() != nullptr && switcher()->inbox()->model()->rowCount() == 1; },
            20s));
        OmbrixChatsList* inbox = switcher()->inbox();
        // visualRect gives viewport coordinates, so the click has to be aimed at the viewport and
        // not at the list view.
        clickAt(inbox->listView()->viewport(),
                inbox->listView()->visualRect(inbox->model()->index(0)).center());
        ASSERT_TRUE(waitUntil([&] { return switcher()->openedRoom() != nullptr; }, 10s));
    }

    // Gives the switcher while it is visible, otherwise null, also when there is no home page.
    // Callers can therefore poll it directly, but must expect null before the workspace shows.
    OmbrixChatsSwitcher* switcher() const {
        Home* home = scopeOf(*m_window)->home();
        auto* found = home != nullptr ? dynamic_cast<OmbrixChatsSwitcher*>(
                                            home->findChild<QWidget*>(QStringLiteral("OmbrixChatsSwitcher")))
                                      : nullptr;
        return found != nullptr && found->isVisible() ? found : nullptr;
    }
    // A room control once it can be pressed.
    QToolButton* roomButton(const char* name) {
        QToolButton* button = nullptr;
        // Visible and enabled is not enough: a route that is still closing may cover the button,
        // so it must also be the widget found at its own place. When the time runs out, the last
        // button found is returned, or null if the room had none.
        waitUntil(
            [&] {
                button = switcher() && switcher()->openedRoom()
                             ? switcher()->openedRoom()->findChild<QToolButton*>(QString::fromLatin1(name))
                             : nullptr;
                return button && button->isVisible() && button->isEnabled() && widgetUnder(button) == button;
            },
            20s);
        return button;
    }
    // Gives the content of the uppermost route if it is a T, otherwise null. Tests use it both
    // ways: non-null tells that a sheet has opened, null that another route is on top.
    template <typename T> T* top() const {
        const Route* route = m_window->navigator().top();
        return route == nullptr ? nullptr : dynamic_cast<T*>(route->content());
    }
    // Searches the whole window, so it also finds widgets that are not a route's content, such as
    // the problem notice.
    template <typename T> T* find(const char* name) const {
        return m_window->findChild<T*>(QString::fromLatin1(name));
    }
    // Saves the window in both themes as name_light.png and name_dark.png, then returns to light
    // because the theme is shared by the whole process.
    void shot(const char* name) {
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            drainEvents();
            QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
            EXPECT_TRUE(m_window->grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                    .filePath(QString::fromLatin1(name) +
                              (b == Brightness::light ? "_light.png" : "_dark.png"))));
        }
        AppTheme::instance().setBrightness(Brightness::light);
    }
    // Gives the message bodies of one type that the client has posted so far, in the order of the
    // service's record. The path and method are compared first, so the body is read for message
    // posts alone; a message without a type counts as "".
    std::vector<Json> posted(const char* type) {
        std::vector<Json> out;
        for (const Json& request : m_service.requests()) {
            if (request["path"] == "/api/apps/vc/messages" && request["method"] == "POST" &&
                request["body"]["data"].value("messageType", "") == type) {
                out.push_back(request["body"]["data"]);
            }
        }
        return out;
    }
    // Asks the service for a token that lets the given identity into the given room. A missing
    // token gives an empty string.
    QString grant(const QString& room, const char* identity) {
        return QString::fromStdString(m_service
                                          .control(QStringLiteral("POST"),
                                                   QStringLiteral("/__test/rtc/token"),
                                                   Json{{"room", room.toStdString()}, {"identity", identity}})
                                          .value("token", ""));
    }
    QString relay() const { return QStringLiteral("wss://%1/rtc").arg(m_service.host()); }

    // Presses the video button and waits for the connected call; the room's name.
    QString startVideoCall() {
        // The function returns a value, so it uses EXPECT: the ASSERT macros return without one
        // and would not compile here. Callers check for an empty room name instead.
        QToolButton* video = roomButton("ombrixVideoCall");
        EXPECT_NE(video, nullptr);
        if (!video) {
            return {};
        }
        clickAt(video);
        EXPECT_TRUE(waitUntil([&] { return top<OmbrixVideoCallScreen>() != nullptr; }, 10s));
        OmbrixVideoCallCubit& call = *scopeOf(*m_window)->ombrixVideoCall();
        // The screen opens before the room is connected, so the connection gets a longer wait of
        // its own. The room's name is read from the session afterwards.
        EXPECT_TRUE(waitUntil([&] { return call.state().status == StateStatus::success; }, 30s))
            << "the room connects";
        return call.state().session ? QString::fromStdString(call.state().session->data().room_id())
                                    : QString();
    }

    // Declared first and so destroyed last, after the service and the window.
    ScratchSupportDir m_support;
    // The certificate is signed by a CA, whose path the set-up passes on together with the
    // fingerprint.
    LocalService m_service{LocalService::Settings{.caSigned = true}};
    std::shared_ptr<InMemorySecureStorage> m_secrets;
    std::unique_ptr<AppWindow> m_window;
    std::unique_ptr<RoomPeer> m_patient;
    std::unique_ptr<RoomPeer> m_guest;
    // The microphone of the client's recordings, when a test records.
    std::function<std::unique_ptr<AudioCapture>()> m_capture;
};

TEST_F(OmbrixCallAppTest, TheRoomsVideoButtonCallsThePatientWhoTalksBackOverTheDataTrack) {
    startInTheRoom();
    const QString room = startVideoCall();
    ASSERT_FALSE(room.isEmpty());
    OmbrixVideoCallCubit& call = *scopeOf(*m_window)->ombrixVideoCall();
    // One press must post exactly one request, and the room it names must be the one the agent is
    // in, or the patient would join another.
    ASSERT_TRUE(waitUntil([&] { return posted("VIDEO_CHAT_REQUEST").size() == 1; }, 10s));
    EXPECT_EQ(posted("VIDEO_CHAT_REQUEST")[0]["payload"]["rtcSession"]["roomId"], room.toStdString());
    OmbrixVideoCallScreen* screen = top<OmbrixVideoCallScreen>();
    EXPECT_EQ(screen->title()->text(), QStringLiteral("Pat Doe"));

    // The patient joins from aiortc; its video fills the place.
    m_patient = std::make_unique<RoomPeer>(relay(), grant(room, "711"));
    // Both conditions are needed: a tile can be set to show video before the first frame has
    // arrived.
    ASSERT_TRUE(
        waitUntil([&] { return screen->tile(0)->showsVideo() && screen->tile(0)->video()->hasFrame(); }, 30s))
        << "the patient's video shows";
    // The notices travel over the data channel, so it must be open before either side sends one.
    ASSERT_FALSE(m_patient->waitFor("channel_open", {}, 20s).is_null());

    // The interpreter sheet from the options menu; its pickers change the rows at once.
    clickAt(screen->optionsButton());
    ASSERT_TRUE(waitUntil([&] { return screen->optionsMenu() != nullptr; }));
    clickAt(screen->optionsMenu()->findChild<QPushButton*>(QStringLiteral("menu_interpreter")));
    ASSERT_TRUE(waitUntil([&] { return top<AddInterpreterBottomSheet>() != nullptr; }));
    AddInterpreterBottomSheet* interpreter = top<AddInterpreterBottomSheet>();
    // Reads a row's value by key; a missing row or value gives an empty string, so the helper can
    // be polled while the sheet is still loading.
    const auto value = [&](const char* key) {
        AddInterpreterListTile* tile = interpreter->row(QString::fromLatin1(key));
        return tile && tile->value() ? tile->value()->text() : QString();
    };
    // Spanish is the first language of the first service, so the sheet has taken its defaults from
    // the seed. The provider's last name comes from the signed-in agent.
    ASSERT_TRUE(waitUntil([&] { return value("ombrix.language") == QLatin1String("Spanish"); }, 10s));
    EXPECT_EQ(value("ombrix.facility_name"), QStringLiteral("Clinic North"));
    EXPECT_EQ(value("ombrix.provider_last_name"), QStringLiteral("Archer"));
    // Opens the picker of one row, takes its second entry and returns to the sheet. Entries count
    // from 0, so entry(1) is French in the list Spanish, French.
    const auto pickSecond = [&](const char* rowKey) {
        AddInterpreterListTile* tile = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // The row is looked up on each poll, and the widget under it must be the row or one of
            // its children; a label inside the row counts, a sheet still sliding over it does not.
            tile = interpreter->row(QString::fromLatin1(rowKey));
            QWidget* under = tile != nullptr && tile->isVisible() ? widgetUnder(tile) : nullptr;
            return under != nullptr && (under == tile || tile->isAncestorOf(under));
        })) << "the row is drawn where it is pressed";
        clickAt(tile);
        ASSERT_TRUE(waitUntil([&] { return top<SelectLanguageBottomSheet>() != nullptr; }));
        SelectLanguageBottomSheet* picker = top<SelectLanguageBottomSheet>();
        clickAt(picker->entry(1));
        EXPECT_EQ(picker->selected(), 1);
        EXPECT_FALSE(picker->entry(1)->icon().isNull()) << "the check follows the choice";
        EXPECT_TRUE(picker->entry(0)->icon().isNull());
        clickAt(picker->nextButton());
        // Compares with the same object: the sheet must come back with its choices, not be built
        // anew.
        ASSERT_TRUE(waitUntil([&] { return top<AddInterpreterBottomSheet>() == interpreter; }));
    };
    pickSecond("ombrix.language");
    EXPECT_EQ(value("ombrix.language"), QStringLiteral("French"));
    EXPECT_EQ(value("ombrix.language_requested"), QStringLiteral("French"));
    // Changing the service changes the list but not the chosen position: French was index 1 of the
    // first service, and index 1 of German, Polish is Polish.
    pickSecond("ombrix.service");
    EXPECT_EQ(value("ombrix.service"), QStringLiteral("CyraCom"));
    EXPECT_EQ(value("ombrix.language"), QStringLiteral("Polish")) << "the language index stays";
    EXPECT_TRUE(interpreter->findChild<QLabel*>(QStringLiteral("ombrixServiceDetails"))
                    ->text()
                    .contains(QStringLiteral("cc@example.org")));
    shot("ombrix_call_interpreter_sheet");
    clickAt(interpreter->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return top<OmbrixVideoCallScreen>() == screen; }));

    // The guest sheet from the options menu: the invitation link, then an e-mail invitation.
    clickAt(screen->optionsButton());
    ASSERT_TRUE(waitUntil([&] { return screen->optionsMenu() != nullptr; }));
    // The swap entry has to be in the menu although the fixture offers a single camera.
    EXPECT_NE(screen->optionsMenu()->findChild<QPushButton*>(QStringLiteral("menu_camera_swap")), nullptr);
    clickAt(screen->optionsMenu()->findChild<QPushButton*>(QStringLiteral("menu_guest")));
    ASSERT_TRUE(waitUntil([&] { return top<AddGuestBottomSheet>() != nullptr; }));
    AddGuestBottomSheet* sheet = top<AddGuestBottomSheet>();
    // The link may come after the sheet opens, so the test waits for it to show before reading the
    // room's name from it.
    ASSERT_TRUE(waitUntil([&] { return sheet->link()->isVisible(); }));
    EXPECT_TRUE(sheet->link()->text().contains(room));
    clickAt(sheet->field());
    QTest::keyClicks(sheet->field(), QStringLiteral("guest@example.org"));
    // Copying the typed address goes through the application clipboard, as in every entry.
    ClipboardService::cleanCopiedValue();
    // Sent to the native window, the shortcuts take the way of real key presses. The stored value
    // was cleared just before, so the address can only come from this copy.
    QTest::keyClick(sheet->field()->window()->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(sheet->field()->window()->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(ClipboardService::fetchStoredValue().value_or(AppClipboardData{}).text.toStdString(),
              "guest@example.org");
    clickAt(sheet->sendButton());
    // Reads the service's own record, so the check passes when the invitation has arrived there
    // and not merely when the button was pressed.
    ASSERT_TRUE(waitUntil(
        [&] {
            return !m_service
                        .control(QStringLiteral("GET"),
                                 QStringLiteral("/__test/vc_calls/state"))["invitations"]
                        .empty();
        },
        10s));
    EXPECT_EQ(m_service.control(QStringLiteral("GET"),
                                QStringLiteral("/__test/vc_calls/state"))["invitations"][0]["email"],
              "guest@example.org");
    shot("ombrix_call_guest_sheet");
    clickAt(sheet->backButton());
    ASSERT_TRUE(waitUntil([&] { return top<OmbrixVideoCallScreen>() == screen; }));

    // A guest joins: two places, the guest row under the patient.
    m_guest = std::make_unique<RoomPeer>(relay(), grant(room, "guest-1"));
    // The cubit learns of the guest first; the second tile and its video follow, each with its own
    // wait.
    ASSERT_TRUE(waitUntil([&] { return call.state().participant != nullptr; }, 30s));
    ASSERT_TRUE(
        waitUntil([&] { return screen->tile(1)->isVisible() && screen->tile(1)->guestRow()->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return screen->tile(1)->showsVideo(); }, 30s));
    // Two places of equal height, at most 45 % of the window each, both above the controls.
    EXPECT_EQ(screen->tile(0)->height(), screen->tile(1)->height());
    // The product is cut to whole pixels: for a screen 800 high, a tile may be at most 360.
    EXPECT_LE(screen->tile(0)->height(), int(screen->height() * 0.45));
    EXPECT_LE(screen->tile(1)->geometry().bottom(),
              screen->endCallButton()->parentWidget()->geometry().top());
    shot("ombrix_call_two_tiles_guest_row");

    // The agent asks the patient to unmute from the bar's menu: the exact notice arrives.
    clickAt(screen->troubleShoot()->button());
    ASSERT_TRUE(waitUntil([&] { return screen->troubleShoot()->menu() != nullptr; }));
    clickAt(screen->troubleShoot()->menu()->findChild<QPushButton*>(QStringLiteral("menu_mute")));
    // The text is compared as a whole, so the order of the keys counts, and so does the type of
    // each value: message is the string "2" while media is the number 2. The identity begins with
    // 2001, the agent's chat user id from the seed.
    const std::string expected =
        R"({"type":"RefreshLocalTracks","payload":{"message":"2","media":2},"identity":"2001:patient"})";
    EXPECT_FALSE(m_patient
                     ->waitFor(
                         "text", [&](const Json& e) { return e.value("text", "") == expected; }, 15s)
                     .is_null());

    // The patient reports that it cannot see the agent: the notice covers the window until closed.
    m_patient->command(Json{
        {"cmd", "send"},
        {"text", R"({"type":"RefreshLocalTracks","payload":{"message":"1","media":1},"identity":"711"})"}});
    OmbrixVideoProblemNotice* notice = nullptr;
    // The notice is looked up by name in the window and must also be visible, since a hidden one
    // would be found as well.
    ASSERT_TRUE(waitUntil(
        [&] {
            notice = find<OmbrixVideoProblemNotice>("OmbrixVideoProblemNotice");
            return notice != nullptr && notice->isVisible();
        },
        15s));
    EXPECT_EQ(notice->text()->text(), uiText(QStringLiteral("ombrix.video_problem.UNABLE_TO_SEE")));
    shot("ombrix_call_trouble_notice");
    clickAt(notice->closeButton());
    // Closing must clear the problem in the cubit's state too, not just hide the widget.
    ASSERT_TRUE(waitUntil([&] { return !call.state().videoProblem; }));

    // Minimised, the call floats at (0.7 x width, 120); its button brings the screen back.
    clickAt(screen->minimiseButton());
    // Both halves matter: the floating view exists and the call screen is no longer the top route,
    // so the call is never checked halfway between the two.
    ASSERT_TRUE(waitUntil(
        [&] { return OmbrixVideoCallPip::current() != nullptr && top<OmbrixVideoCallScreen>() == nullptr; }));
    OmbrixVideoCallPip* pip = OmbrixVideoCallPip::current();
    // The product is cut to whole pixels; in a window 1200 wide the view stands at x = 840.
    EXPECT_EQ(pip->pos(), QPoint(int(m_window->navigator().window()->width() * 0.7), 120));
    EXPECT_NE(switcher()->openedRoom(), nullptr) << "the room stays under the floating view";
    shot("ombrix_call_pip_over_room");
    clickAt(pip->expandButton());
    ASSERT_TRUE(waitUntil(
        [&] { return top<OmbrixVideoCallScreen>() != nullptr && OmbrixVideoCallPip::current() == nullptr; }));
    // The screen is read from the route again, because the pointer taken before minimising belongs
    // to a screen that has been closed.
    screen = top<OmbrixVideoCallScreen>();
    EXPECT_EQ(call.state().status, StateStatus::success) << "still connected";

    // The end button closes the screen at once; the patient gets the notice and sees the agent leave.
    clickAt(screen->endCallButton());
    // The screen has a short limit of its own, as it must not wait for the call to end. The
    // notice, the departure from the room and the state's return to initial are awaited one by one
    // after it.
    ASSERT_TRUE(waitUntil([&] { return top<OmbrixVideoCallScreen>() == nullptr; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return posted("NOTIFICATION").size() == 1; }, 10s));
    EXPECT_EQ(posted("NOTIFICATION")[0]["text"], "Alice Archer has canceled the video call");
    EXPECT_FALSE(m_patient->waitFor("participant_disconnected", {}, 15s).is_null());
    ASSERT_TRUE(waitUntil([&] { return call.state().callStatus == OmbrixCallStatus::initial; }, 10s));
}

TEST_F(OmbrixCallAppTest, TheVoiceCallIsAnsweredMutedAndHungUpByTheCallee) {
    startInTheRoom();
    clickAt(roomButton("ombrixVoiceCall"));
    ASSERT_TRUE(waitUntil([&] { return top<VirtualVoiceCallBottomSheet>() != nullptr; }, 10s));
    VirtualVoiceCallBottomSheet* sheet = top<VirtualVoiceCallBottomSheet>();
    // The first caller ID is the widget's orvoAssistedCallerid, and the number to dial is the
    // patient's from the seed.
    ASSERT_TRUE(waitUntil([&] { return sheet->selectedCallerId() == QLatin1String("+15550000001"); }, 10s));
    EXPECT_EQ(sheet->numberField()->toPlainText(), QStringLiteral("+15551234567"));
    // Editing the number: a copy of it goes through the application clipboard.
    ClipboardService::cleanCopiedValue();
    clickAt(sheet->editButton());
    // The keys below go to the window, which passes them to the focused widget, so the field must
    // have the focus first.
    ASSERT_TRUE(waitUntil([&] { return sheet->numberField()->hasFocus(); }));
    QTest::keyClick(sheet->window()->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(sheet->window()->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(ClipboardService::fetchStoredValue().value_or(AppClipboardData{}).text.toStdString(),
              "+15551234567");
    clickAt(sheet->editButton());
    ASSERT_TRUE(sheet->startButton()->isEnabled());
    // The second caller ID from the list.
    clickAt(sheet->selector());
    // The entries are numbered from 0, so ombrixCallerId1 is the second one, the widget's SMS
    // number.
    ASSERT_TRUE(waitUntil([&] { return sheet->callerIdList()->isVisible(); }));
    clickAt(sheet->callerIdList()->findChild<QPushButton*>(QStringLiteral("ombrixCallerId1")));
    EXPECT_EQ(sheet->selectedCallerId(), QStringLiteral("+15550000002"));
    shot("ombrix_voice_sheet");
    clickAt(sheet->startButton());
    ASSERT_TRUE(waitUntil([&] { return top<OutgoingVoiceCall>() != nullptr; }, 10s));
    // Asks the service afresh at each use, so the same helper can follow a call as it is dialled
    // and muted.
    const auto voiceCalls = [&] {
        return m_service.control(QStringLiteral("GET"), QStringLiteral("/__test/vc/voice"))
            .value("calls", Json::array());
    };
    ASSERT_TRUE(waitUntil([&] { return voiceCalls().size() == 1; }, 10s)) << "the relay dials";
    // The call must go out from the number just picked and not from the default, to the number
    // that the editing left unchanged.
    EXPECT_EQ(voiceCalls()[0]["from"], "+15550000002");
    EXPECT_EQ(voiceCalls()[0]["to"], "+15551234567");
    shot("ombrix_voice_outgoing");

    // The service plays the callee; its answer is what replaces the outgoing screen with the
    // ongoing one.
    m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/voice"), Json{{"action", "answer"}});
    ASSERT_TRUE(waitUntil([&] { return top<OngoingVoiceCall>() != nullptr; }, 10s));
    OngoingVoiceCall* ongoing = top<OngoingVoiceCall>();
    EXPECT_EQ(ongoing->title()->text(), QStringLiteral("Pat Doe"));
    clickAt(ongoing->microphoneButton());
    // The mute is read from the service's record, so the toggle must have reached the far side of
    // the call. A record without the field counts as not muted.
    ASSERT_TRUE(waitUntil([&] { return voiceCalls()[0].value("muted", false); }, 10s)) << "the toggle mutes";
    shot("ombrix_voice_ongoing");

    m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/voice"), Json{{"action", "hangup"}});
    // The state returns to initial when the callee hangs up, although the screen is still there;
    // the two are checked apart.
    ASSERT_TRUE(waitUntil(
        [&] {
            return scopeOf(*m_window)->ombrixVoiceCall()->state().callStatus == OmbrixCallStatus::initial;
        },
        10s));
    // The callee's hang-up leaves the screen, without the patient, until the end button.
    drainEvents();
    // The events were drained first, so a close that was already queued would have happened by
    // now. Comparing with the earlier pointer also rules out a screen that was built anew.
    ASSERT_EQ(top<OngoingVoiceCall>(), ongoing) << "the callee's hang-up closed the screen";
    EXPECT_TRUE(ongoing->title()->text().trimmed().isEmpty()) << ongoing->title()->text().toStdString();
    shot("ombrix_voice_hung_up");
    clickAt(ongoing->endCallButton());
    ASSERT_TRUE(waitUntil([&] { return top<OngoingVoiceCall>() == nullptr; }, 10s))
        << "the end button closes it";
    EXPECT_EQ(scopeOf(*m_window)->ombrixVoiceCall()->state().callStatus, OmbrixCallStatus::initial);
}

TEST_F(OmbrixCallAppTest, SignOutMidCallPostsTheEndNoticeLeavesTheRoomAndClosesTheCallScreen) {
    startInTheRoom();
    const QString room = startVideoCall();
    ASSERT_FALSE(room.isEmpty());
    // The patient is in the room as a witness: its record shows when the agent leaves.
    m_patient = std::make_unique<RoomPeer>(relay(), grant(room, "711"));
    ASSERT_FALSE(m_patient->waitFor("channel_open", {}, 20s).is_null());
    // The event is given to the bloc directly, because no sign-out button can be reached while the
    // call screen is on top.
    scopeOf(*m_window)->authBloc()->add(AuthEventSignOut{});
    // The names of the whole stack are searched, so a call screen left under another route would
    // be noticed.
    ASSERT_TRUE(waitUntil(
        [&] { return !m_window->navigator().routeNames().contains(QStringLiteral("OmbrixVideoCall")); },
        20s));
    // This wait comes before the notice is counted on purpose. Once the patient has seen the agent
    // leave, the notice must already be in the service's record, so the next check does not poll.
    EXPECT_FALSE(m_patient->waitFor("participant_disconnected", {}, 20s).is_null())
        << "the agent left the room";
    // The notice went out while the agent's session still stood, before the room was left.
    ASSERT_EQ(posted("NOTIFICATION").size(), 1u);
    EXPECT_EQ(posted("NOTIFICATION")[0]["text"], "Alice Archer has canceled the video call");
    // The cubit outlives the sign-out and must be ready for another call.
    EXPECT_EQ(scopeOf(*m_window)->ombrixVideoCall()->state().callStatus, OmbrixCallStatus::initial);
}

TEST_F(OmbrixCallAppTest, TheRoomsEmrActionUploadsTheConversationToTheChosenPatient) {
    constexpr qint64 kEmrAccount = 1002; // the stand-in answers EMR searches for this seeded key
    // The room's EMR button needs the second flag; the chat flag is named again so that this
    // configuration holds both by itself.
    m_service.configure(Json{{"features_info", {{"ombrix_chat", true}, {"emr_integration", true}}}});
    // The group carries the EMR account, which is how the client learns of an upload target; 1002
    // is the key the searches are answered for.
    m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                      Json{{"orvo_id", 900002},
                           {"kind", "group"},
                           {"name", "Clinic EMR"},
                           {"pellary_account",
                            {{"orvo_id", kEmrAccount},
                             {"sip_uri", "sip:1002@orvo.test"},
                             {"email", "emr@orvo.test"},
                             {"manager", false}}}});
    // Gives conversation 11 a message with a known id, so the test can tell when the room has its
    // history.
    m_service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/vc/seed"),
        Json{{"messages",
              {{"11",
                Json::array({Json{{"id", 9000},
                                  {"conversationId", 11},
                                  {"chatWidgetId", 1},
                                  {"messageType", "TEXT"},
                                  {"text", "My knee still hurts after the visit"},
                                  {"createdAt", "2026-01-05T09:01:00.000Z"},
                                  {"sender", ombrixCallAppPerson(711, 3011, "PATIENT", "Pat", "Doe")}}})}}}});
    startInTheRoom();
    // The organisation's groups name the EMR account once the client has them.
    const EngineAccount account = alice();
    // Tells the client that its user was updated. Until its groups have come in, there is no
    // target and the upload is not offered.
    m_service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
        Json{{"user_id", account.id},
             {"notifications",
              Json::array({Json{{"subject", "user"},
                                {"data", {{"orvo_id", account.id}, {"operation", "update"}}}}})}});
    ASSERT_TRUE(waitUntil(
        [&] {
            // The query may throw while the client is not ready; that counts as "not yet", so the
            // polling goes on instead of ending the test.
            try {
                return await(activePellaryTargets()).size() == 1;
            } catch (...) {
                return false;
            }
        },
        30s));
    // The room asks whether the upload is offered when it opens: closed and opened again, it is.
    QToolButton* close = roomButton("ombrixCloseConversation");
    ASSERT_NE(close, nullptr);
    clickAt(close);
    // The old room must be gone before the row is clicked again, or the next wait could accept the
    // room that asked too early.
    ASSERT_TRUE(waitUntil([&] { return switcher()->openedRoom() == nullptr; }, 10s));
    clickAt(switcher()->inbox()->listView()->viewport(),
            switcher()->inbox()->listView()->visualRect(switcher()->inbox()->model()->index(0)).center());
    OmbrixChatRoom* room = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The opened room is a provider around the actual screen, and the screen may not be
            // there at first, so both are checked.
            auto* provider = dynamic_cast<OmbrixConversationProvider*>(switcher()->openedRoom());
            room = provider != nullptr ? provider->screen() : nullptr;
            // A row of 0 or more for message 9000 means that the history has loaded, so the
            // capture of the room has something to contain.
            return room != nullptr && room->isVisible() && room->messagesModel()->rowOfMessage(9000) >= 0;
        },
        20s));
    QToolButton* emr = roomButton("ombrixUploadToEmr");
    ASSERT_NE(emr, nullptr);
    clickAt(emr);

    EmrSearchPatients* search = nullptr;
    // The pointer is assigned inside the condition, so the wait ends with the search screen at
    // hand.
    ASSERT_TRUE(waitUntil([&] { return (search = top<EmrSearchPatients>()) != nullptr; }, 20s));
    ASSERT_NE(search->myPatients(), nullptr);
    EXPECT_TRUE(search->myPatients()->isVisible()) << "the room offers the my-patients filter";
    // The search action is not enabled at once, so a click made too early would do nothing.
    ASSERT_TRUE(waitUntil([&] { return search->searchAction()->isEnabled(); }, 10s));
    clickAt(search->field(SearchPatientsCriteria::lastName));
    // The letters go to the window one at a time and reach the last-name field through the focus
    // that the click gave it.
    for (const QChar c : QStringLiteral("Lopez")) {
        QTest::keyClick(m_window->windowHandle(), c.toLatin1());
    }
    clickAt(search->searchAction());
    EmrSearchResults* results = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (results = top<EmrSearchResults>()) != nullptr; }, 10s));
    // The results page opens before its rows are there; the click below needs the first row's
    // rectangle.
    ASSERT_TRUE(waitUntil([&] { return results->list()->model()->rowCount() > 0; }, 10s));
    clickAt(results->list()->viewport(),
            results->list()->visualRect(results->list()->model()->index(0, 0)).center());
    // Confirming is possible once a patient is chosen, so this wait also proves that the click
    // selected the row.
    ASSERT_TRUE(waitUntil([&] { return results->confirmAction()->isEnabled(); }));
    clickAt(results->confirmAction());
    EmrUploadConfirmation* confirmation = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirmation = top<EmrUploadConfirmation>()) != nullptr; }));
    clickAt(confirmation->uploadAction());
    // Exactly one upload may arrive; a second one would put the conversation into the patient's
    // record twice.
    ASSERT_TRUE(waitUntil(
        [&] { return m_service.requestsTo(QStringLiteral("/files/emr_upload")).size() == 1U; }, 30s));
    // The request is searched as text for a .pdf name, which shows the form in which the
    // conversation is sent.
    EXPECT_NE(m_service.requestsTo(QStringLiteral("/files/emr_upload")).at(0).dump().find(".pdf"),
              std::string::npos);
    // Without the navigate flag no EMR list opens: the flow ends on the room.
    ASSERT_TRUE(waitUntil([&] { return m_window->navigator().depth() == 1; }, 20s));
    // The room was kept below the search screens the whole time, so it is the same object that is
    // visible again.
    EXPECT_TRUE(room->isVisible());
}

TEST_F(OmbrixCallAppTest, TheRoomsRecordButtonSendsTheRecordingAsTheMessagesFile) {
    // Set before the window starts, because startInTheRoom reads it while it builds the holders.
    // Each call makes a new capture that plays a generated tone.
    m_capture = [] { return std::make_unique<PcmReplayCapture>(tonePcm(1.0)); };
    startInTheRoom();
    OmbrixChatRoom* room = nullptr;
    // The screen pointer is kept for the rest of the test: the recording bar and the composer are
    // both read from it.
    ASSERT_TRUE(waitUntil(
        [&] {
            auto* provider = dynamic_cast<OmbrixConversationProvider*>(switcher()->openedRoom());
            room = provider != nullptr ? provider->screen() : nullptr;
            return room != nullptr && room->isVisible();
        },
        20s));
    // Losing the window's focus would cancel the recording.
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    QToolButton* record = roomButton("ombrixRecord");
    ASSERT_NE(record, nullptr);
    clickAt(record);
    // The bar is null until a recording begins, so it is checked before its state is read.
    ASSERT_TRUE(waitUntil(
        [&] {
            return room->voiceBar() != nullptr &&
                   room->voiceBar()->viewState().controls() == PlaybackControlsState::recording;
        },
        10s));
    // Waits for recorded time and not for time passed, so a slow machine still sends a recording
    // of at least 1200 milliseconds.
    ASSERT_TRUE(waitUntil(
        [&] {
            return room->voiceBar()->viewState().recorder().state().recorded >=
                   std::chrono::milliseconds(1200);
        },
        10s));
    clickAt(room->voiceBar()->sendButton());
    // Counts the message posts that name a file anywhere in the body. Unlike posted(), it does not
    // look at the message type.
    const auto sentFiles = [&] {
        int count = 0;
        for (const Json& request : m_service.requests()) {
            if (request["path"] == "/api/apps/vc/messages" && request["method"] == "POST" &&
                request["body"].dump().find("originalFilename") != std::string::npos) {
                ++count;
            }
        }
        return count;
    };
    ASSERT_TRUE(waitUntil([&] { return sentFiles() == 1; }, 30s));
    // After sending, the bar must be gone and the composer back in its place, so the room is ready
    // for the next message.
    ASSERT_TRUE(waitUntil([&] { return room->voiceBar() == nullptr && room->composer()->isVisible(); }, 10s));
}

// Run as TextDamping.* so that ctest also runs it with the desktop's text at twice its size
// (orvo_calls_text_damping_large_text): the call bar's title grows by half of the desktop's larger
// text, the muted mark by a quarter, the trouble-shooting notice by a fifth.
class TextDamping : public OmbrixCallAppTest {};

TEST_F(TextDamping, TheVideoCallsBarMutedMarkAndProblemNoticeGrowByTheirOwnShareOfTheDesktopsText) {
    const double scale = systemTextScale();
    // The variable is set for the large-text run alone. Qt takes 96 as the normal value, so 192
    // must give a scale of 2; without it, whatever the desktop has is used.
    if (qEnvironmentVariableIsSet("QT_FONT_DPI")) {
        ASSERT_DOUBLE_EQ(scale, qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0);
    }
    startInTheRoom();
    const QString room = startVideoCall();
    ASSERT_FALSE(room.isEmpty());
    OmbrixVideoCallScreen* screen = top<OmbrixVideoCallScreen>();
    ASSERT_NE(screen, nullptr);
    // Several labels may carry this name; the first one stands for them, and the list must not be
    // empty before it is read.
    const QList<QLabel*> muted = screen->findChildren<QLabel*>(QStringLiteral("ombrixYouAreMutedOverBody"));
    ASSERT_FALSE(muted.isEmpty());
    // The patient reports a problem: the notice's text grows by a fifth.
    m_patient = std::make_unique<RoomPeer>(relay(), grant(room, "711"));
    // The patient cannot report a problem before the data channel is open.
    ASSERT_FALSE(m_patient->waitFor("channel_open", {}, 20s).is_null());
    m_patient->command(Json{
        {"cmd", "send"},
        {"text", R"({"type":"RefreshLocalTracks","payload":{"message":"1","media":1},"identity":"711"})"}});
    OmbrixVideoProblemNotice* notice = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            notice = find<OmbrixVideoProblemNotice>("OmbrixVideoProblemNotice");
            return notice != nullptr && notice->isVisible();
        },
        15s));
    // Each row holds a view, its size in pixels at normal text and its share of the growth. At
    // twice the text size the title goes from 18 to 27, the muted mark from 11 to 13.75 and the
    // notice from 24 to 28.8.
    const struct {
        const char* view;
        const QWidget* widget;
        double pixels;
        double factor;
    } views[] = {{"bar title", screen->title(), 18, 0.5},
                 {"muted mark", muted.first(), 11, 0.25},
                 {"problem notice", notice->text(), 24, 0.2}};
    for (const auto& v : views) {
        const QFont font = v.widget->font();
        // A font set in points has no pixel size (Qt gives -1), so its points are converted: 18
        // points at 96 dots per inch are 18 * 96 / 72 = 24 pixels. Fractions such as 13.75 survive
        // this way, as pixelSize() is a whole number.
        const double drawn =
            font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * v.widget->logicalDpiY() / 72.0;
        EXPECT_NEAR(drawn, v.pixels * accessibilityTextScale(scale, v.factor), 0.01) << v.view;
    }
}

} // namespace
} // namespace orvo::test
