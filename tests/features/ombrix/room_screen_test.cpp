// The conversation room opened from the patient inbox, beside it, driven through the window
// at the controls' positions against the stand-in over TLS; screenshots light and dark.
#include "api/networking/networking.h"
#include "api/networking/server_hosts.h"
#include "app/window_input.h"
#include "database/store/user_store_manager.h"
#include "domain/sounds/sound_manager.h"
#include "engine/media/media_file_manager.h"
#include "features/audio/audio_test_files.h"
#include "features/audio/pcm_replay_capture.h"
#include "features/audio/voice_player.h"
#include "features/audio/widgets/playback_controls.h"
#include "features/conversation/conversation_attachment_preview.h"
#include "features/conversation/widgets/chat_message_attachment_file.h"
#include "features/conversation/widgets/chat_message_voice.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/conversation_voice_message_bar.h"
#include "features/conversation/widgets/message_bubble.h"
#include "features/ombrix/ombrix_chats_list.h"
#include "features/ombrix/ombrix_chats_switcher.h"
#include "features/ombrix/ombrix_manager.h"
#include "features/ombrix/room/ombrix_conversation_provider.h"
#include "features/ombrix/room/ombrix_faq_sheet.h"
#include "features/ombrix/room/ombrix_quick_messages_list.h"
#include "features/ombrix/room/ombrix_room_stores.h"
#include "features/ombrix/room/quick_forms_list.h"
#include "features/ombrix/room/scheduler_preview_dialog.h"
#include "features/ombrix/room/select_assignee_sheet.h"
#include "features/ombrix/room/widgets/conversation_share_quick_form.h"
#include "features/ombrix/room/widgets/ombrix_attachments.h"
#include "features/ombrix/room/widgets/ombrix_messages_model.h"
#include "features/ombrix/tls_file_server.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/errors/argument_error.h"
#include "foundation/i18n/translations.h"
#include "foundation/platform/window_focus_service.h"
#include "foundation/state/retire.h"
#include "foundation/utils/date_time_util.h"
#include "support/database_test_support.h"
#include "support/local_service.h"
#include "support/test_keys.h"
#include "support/test_support.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/sheets/action_sheet.h"
#include "ui/sheets/bottom_sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/placeholders.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Keeps the app's short sounds off the audio device while the tests run. SetUp hands it to
// SoundManager before a window or room exists, so nothing opened later reaches another player. The
// overrides drop their arguments, so a test cannot tell through it whether a sound was asked for.
class SilentPlayer : public ShortSoundPlayer {
public:
    void stop() override {}
    void setAudioContext(bool) override {}
    void play(const QString&, double) override {}
};

// Builds the participant record shared by conversations, senders and assignees. The two numbers
// are separate series and the assertions depend on which one is used: an assignment is sent with
// the chat user's id (2001 for the agent), while a call names the participant's id (711 for the
// patient of conversation 11).
Json person(int id, int chatUserId, const char* type, const char* first, const char* last) {
    return Json{
        {"id", id}, {"chatUserId", chatUserId}, {"type", type}, {"firstName", first}, {"lastName", last}};
}

// Derives its other ids from the conversation's, so messages written by hand can match it:
// conversation 11 gets patient 711 with chat user 3011, and last message 1100. Participant 501
// with chat user 2001 is put among the participants whoever the assignee is; a test that needs a
// conversation without that agent must replace the participants afterwards.
Json roomScreenConversation(int id, const char* status, Json assignee, int minute, const char* first,
                            const char* last) {
    // The minute is padded to two digits, so 5 becomes 09:05:00 and 40 becomes 09:40:00. It has to
    // stay within 0 to 59 for the text to remain a valid time, and it gives conversations seeded
    // together distinct last-message times.
    return Json{
        {"id", id},
        {"status", status},
        {"assignee", assignee},
        {"participants", Json::array({person(700 + id, 3000 + id, "PATIENT", first, last),
                                      person(501, 2001, "USER", "Alice", "Archer")})},
        {"chatWidgetId", 1},
        {"userId", 501},
        {"patient", {{"id", 700 + id}, {"firstName", first}, {"lastName", last}}},
        {"lastMessage",
         {{"id", id * 100},
          {"text", "hi"},
          {"createdAt",
           QStringLiteral("2026-01-05T09:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0')).toStdString()}}}};
}

// The minute is the message's time, and it need not follow the id: the seed in SetUp has 5003 at
// minute 11 and 5002 at minute 12. The conversation id is written into the record itself, apart
// from the key the seed files it under, so a reply can be made to carry a message of another
// conversation.
Json message(int id, int conversationId, Json sender, const char* text, int minute,
             const char* type = "TEXT") {
    return Json{
        {"id", id},
        {"conversationId", conversationId},
        {"chatWidgetId", 1},
        {"messageType", type},
        {"text", text},
        {"createdAt",
         QStringLiteral("2026-01-05T09:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0')).toStdString()},
        {"sender", sender}};
}

// The signed-in agent of these tests. A conversation assigned to this record shows the composer,
// and messages sent by it are drawn as outgoing. Its ids must stay equal to the 501 and 2001
// written in roomScreenConversation, otherwise the assignee and the participant would be two
// people.
const Json kAlice = person(501, 2001, "USER", "Alice", "Archer");
// Another agent of the same clinic. Assigning a conversation to this one replaces the composer
// with the placeholder that names the assignee, and its messages count as incoming although the
// sender is of type USER.
const Json kBob = person(502, 2002, "USER", "Bob", "Baker");
// The bot's chat user 4001 and participant 801 are repeated in the seeded chat_users records. The
// two must agree, since the assignee picker returns 4001 for the bot and the room shows it under
// its seeded name.
const Json kBot = person(801, 4001, "BOT", "Helper", "Bot");

// The call holders as the room sees them: records what it starts, and an idle flag that
// tells its listeners when it changes.
class RecordingCalls : public OmbrixCallActions {
public:
    bool isVideoCallIdle() const override { return idle; }
    // Holds a single listener: a second registration replaces the first. Ending the returned
    // subscription empties the slot again, which lets a test see that a closed room has stopped
    // listening. The subscription captures this object, so the object has to outlive the room that
    // holds it.
    Subscription listenCallChanges(std::function<void()> changed) override {
        listener = std::move(changed);
        return Subscription([this] { listener = nullptr; });
    }
    // Records the call as kind, conversation id and participant id in one string, for instance
    // "video 11 711", so that one comparison checks the action, the room and the person called.
    void startVideoCall(const VcRoomConversation& roomScreenConversation,
                        const ::orvo_protobuf::chat::Participant& patient) override {
        started << QStringLiteral("video %1 %2").arg(roomScreenConversation.id()).arg(patient.id());
    }
    void startVoiceCall(const VcRoomConversation& roomScreenConversation,
                        const ::orvo_protobuf::chat::Participant& patient) override {
        started << QStringLiteral("voice %1 %2").arg(roomScreenConversation.id()).arg(patient.id());
    }
    // Stores the new value before telling the listener, because the listener reads
    // isVideoCallIdle() to learn what changed. It notifies even when the value stays the same, and
    // without a listener it just keeps the value for the next room that asks.
    void setIdle(bool value) {
        idle = value;
        if (listener) {
            listener();
        }
    }
    // Starts as false, so a room opened on a fresh recorder shows its video button disabled until
    // setIdle(true).
    bool idle = false;
    std::function<void()> listener;
    QStringList started;
};

// A focus service owned by the fixture and handed to the voice recorder through its hooks, so a
// recording in a test depends on this object rather than on a focus service of the running
// application.
class FocusDouble : public WindowFocusService {
public:
    FocusDouble()
        : WindowFocusService(Manual{}, true) {}
};

// Whether a closed room is gone with its holders: its deferred deletion runs (a test's wait
// runs no event loop that would), then the retired holders' closes end.
bool roomGone(const QPointer<QWidget>& room) {
    // With a null receiver this delivers the pending deferred deletions of every object, not just
    // the room's. One call makes one pass, so the function is meant to be polled through
    // waitUntil: the pointer turns null when the widget is destroyed, and holdersRetiring() falls
    // to zero some time later, when the last close has finished.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return room.isNull() && holdersRetiring() == 0;
}

// Gives each test its own service, media store, holders and window. SetUp seeds the service and
// installs a factory that builds rooms; open() then clicks through the inbox as a user would, and
// the tests check both the widgets and the requests the service recorded. Settings that the
// factory copies, such as calls, must be set before a room opens, while the EMR flags are read
// when the room asks.
class RoomScreenTest : public ::testing::Test {
protected:
    // The order matters. Process-wide state is reset first, then secrets, keys, host and
    // certificate are put in place, then the service is seeded, and only after that are the
    // holders and the window made, since from that point on the app may send requests.
    void SetUp() override {
        // The event bus and the manager are shared by the whole process. They are reset here as
        // well as in TearDown, so a test starts from the same state whichever test ran before it.
        AuthorizationEventsBlocMixin::resetBusForTesting();
        OmbrixManager::resetForTesting();
        SoundManager::setPlayer(std::make_unique<SilentPlayer>());
        secrets = test::useInMemorySecrets();
        // The number matches the folder name of the media store member, so the signed-in user and
        // the store of files belong to the same account.
        UserStoreManager::setSignedInUserId(1001);
        // The media store encrypts what it copies, as after a sign-in.
        const test::KeptKeyPair pair = test::keptRsaPair(QStringLiteral("ombrix-room-user"));
        CryptoUtil::initialize(pair.publicPem, pair.privatePem);
        // Copies the current hosts and replaces just the development host, so the app's own
        // networking code talks to the local service. TearDown drops the override by passing an
        // empty value.
        ServerHosts hosts = ServerHosts::current();
        hosts.developmentHost = service.host();
        ServerHosts::setForTesting(hosts);
        // The fingerprint is accepted together with the loopback address and this service's port.
        // It has to be registered before the first request, or the TLS connection to the local
        // service would be refused.
        Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
        // A function-local static is initialised once in the process, so the fonts are loaded by
        // the first test and shared by the later ones. The flag has no other use, hence the cast
        // to void below it.
        static const bool fontsLoaded = [] {
            AppTheme::loadFonts();
            return true;
        }();
        (void)fontsLoaded;
        // The status belongs to chat user 3011, the patient, and carries a read time as well as a
        // delivery time, which is what makes the agent's message show as "read". The times rise
        // from sent at 09:12 to delivered at 09:13 and read at 09:14.
        Json read = message(5002, 11, kAlice, "Your results look normal. Anything else?", 12);
        read["actualStatus"] = Json{{"chatMessageId", 5002},
                                    {"chatUserId", 3011},
                                    {"deliveredTime", "2026-01-05T09:13:00.000Z"},
                                    {"readTime", "2026-01-05T09:14:00.000Z"}};
        // Conversations 11 and 12 belong to the signed-in agent; 13 is escalated and held by
        // another. Conversation 11 has three messages, which the first test sees as four rows with
        // the day header. The notification's {{2001}} is a reference to a chat user that the room
        // replaces with the name.
        service.control(
            QStringLiteral("POST"), QStringLiteral("/__test/vc/seed"),
            Json{
                {"chat_widgets",
                 Json::array({Json{
                     {"id", 1}, {"name", Json::array({Json{{"locale", "en-US"}, {"value", "Clinic"}}})}}})},
                {"conversations",
                 Json::array({roomScreenConversation(11, "OPEN", kAlice, 40, "Pat", "Doe"),
                              roomScreenConversation(12, "OPEN", kAlice, 30, "Sam", "Roe"),
                              roomScreenConversation(13, "ESCALATED", kBob, 20, "Lee", "Kim")})},
                {"messages",
                 {{"11", Json::array({message(5001, 11, person(711, 3011, "PATIENT", "Pat", "Doe"),
                                              "Hello, I have a question about my lab results", 10),
                                      message(5003, 11, kBot, "Conversation escalated to {{2001}}", 11,
                                              "NOTIFICATION"),
                                      read})}}},
                {"chat_users", Json::array({Json{{"id", 4001},
                                                 {"fullName", "Helper Bot"},
                                                 {"type", "BOT"},
                                                 {"participantId", 801}}})},
                {"quick_messages", Json::array({Json{{"id", 1}, {"message", "Please book a follow-up visit"}},
                                                Json{{"id", 2}, {"message", "Your results are normal"}}})}});
        // The inline voice player gets the decrypted folder of the fixture's own media store,
        // before a room can hand it a file to play.
        voicePlayer.setMediaFolder(media->userDecryptedFilesPath());
        holders = OmbrixHolders::create();
        user.email = QStringLiteral("alice@orvo.test");
        user.password = QStringLiteral("alice-Password-1");
        pages = new QStackedWidget(&window);
        window.resize(1000, 700);
        // The stacked widget is a plain child of the window without a layout, so it must be given
        // the window's size by hand. At 1000 by 700 the room has space beside the inbox, which the
        // first test relies on when it expects the inbox to stay visible.
        pages->resize(window.size());
        navigator = std::make_unique<Navigator>(&window, pages);
        // The switcher receives the user through a function rather than a copy, so it is given the
        // fixture's user at the moment it asks.
        switcher = new OmbrixChatsSwitcher(new QLabel(QStringLiteral("Staff conversations")), *holders,
                                           [this] { return std::optional(user); });
        // Runs each time a conversation is opened and builds the dependencies anew, so a value
        // changed between two rooms reaches the second. It hands out plain pointers to the holders
        // and the navigator, which is why TearDown closes the open room before it releases either.
        switcher->setRoomFactory([this](const VcConversation& opened, std::function<void()> close) {
            OmbrixRoomDependencies dependencies;
            dependencies.auth = holders->auth.get();
            dependencies.inbox = holders->inbox.get();
            dependencies.quickMessages = holders->quickMessages.get();
            dependencies.navigator = navigator.get();
            dependencies.displayNameOrder = [] { return ContactsNameOrder::firstNameLastName; };
            dependencies.soundPreferences = [] { return SoundPreferencesEntity::initial(); };
            // Hands the file back unchanged, so what a room sends is the very file it was given.
            dependencies.prepareMediaFile = [](MediaFileEntity file) -> QCoro::Task<MediaFileEntity> {
                co_return file;
            };
            // The shipped composition's temporary copy in the media store.
            dependencies.createMediaFile = [this](QString path,
                                                  MediaFileType type) -> QCoro::Task<MediaFileEntity> {
                // Puts the room's copy into the fixture's own media store. The voice test depends
                // on that: it lists the store's folders to see which copies a successful, a
                // cancelled or a failed send leaves behind.
                co_return co_await media->createFile(path, QFileInfo(path).fileName(), type,
                                                     MediaFileStatus::normal, std::nullopt, std::nullopt,
                                                     std::nullopt, true, false, true);
            };
            // This picker, the stored-file picker and the gallery below answer with no file, as
            // when a user picks nothing. Attachments in these tests therefore come from the quick
            // forms and the voice recorder.
            dependencies.pickFile = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
            dependencies.pickStoredFile = [](Navigator&) -> QCoro::Task<std::optional<MediaFileEntity>> {
                co_return std::nullopt;
            };
            dependencies.gallery.pickFile = [](Navigator&, QString,
                                               QStringList) -> QCoro::Task<std::optional<QString>> {
                co_return std::nullopt;
            };
            dependencies.gallery.cameraRollBlocked = [] { return false; };
            dependencies.gallery.requestPermission = []() -> QCoro::Task<PhotoPermissionStatus> {
                co_return PhotoPermissionStatus::granted;
            };
            // Called before the calls, the voice player, the EMR functions and the recorder hooks
            // are assigned, so the fixture's values for those are the ones that stand.
            connectOmbrixRoomStores(dependencies, media);
            // Copied when the room is built. A null pointer means a room without call actions, so
            // a test that wants them sets the member before it calls open().
            dependencies.calls = calls;
            dependencies.voicePlayer = &voicePlayer;
            // Reads the flag when the coroutine runs, not when the room is built. The EMR test
            // turns it on between two rooms and sees the second one enable its button.
            dependencies.emrUploadAvailable = [this]() -> QCoro::Task<bool> { co_return emrAvailable; };
            // Records the upload first and fails afterwards, so an upload that is refused still
            // appears in the list. The picture is kept just when the capture came as a single
            // part; otherwise a null image is stored and emrParts tells how many parts there were.
            dependencies.uploadToEmr = [this](Navigator&, QList<QByteArray> pngs,
                                              quint32 background) -> QCoro::Task<> {
                emrParts = pngs.size();
                emrUploads.push_back(
                    {pngs.size() == 1 ? QImage::fromData(pngs[0], "PNG") : QImage(), background});
                // The exception leaves through the coroutine to the room that awaits the upload,
                // and the room answers it with an alert.
                if (emrFails) {
                    throw StateError(QStringLiteral("The PDF cannot be written"));
                }
                co_return;
            };
            dependencies.recorderHooks = [this] {
                AudioRecorderViewHooks hooks;
                // A replayed tone at four times the speed stands in for the microphone.
                hooks.capture = [] {
                    // The replayed tone is one second of samples. Its speed of 4.0 must equal the
                    // clock rate set below, so that the amount of sound delivered and the
                    // recorder's own time agree: two recorded seconds pass in about half a real
                    // one.
                    return std::make_unique<test::PcmReplayCapture>(test::tonePcm(1.0), 4.0);
                };
                hooks.focus = &focus;
                hooks.clockRate = 4.0;
                return hooks;
            };
            // The provider is made with a plain new and returned to the switcher. The close
            // callback is moved into it, and it is what the room's close button ends up using to
            // leave the switcher.
            return new OmbrixConversationProvider(opened, dependencies, std::move(close));
        });
        // The home route is the first one, so a navigator with nothing opened above it has depth
        // 1. Tests compare against that number, and popUntilIsFirst() comes back to this page.
        navigator->push(RouteSettings{QStringLiteral("Home"), std::nullopt}, switcher);
        window.show();
        // Clicks are sent to positions in the window, so it has to be on screen before a test body
        // starts. A failed assertion here ends SetUp and the test body is not run.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Undoes SetUp from the outside in: first the room, then the navigator, then the holders, and
    // the process-wide settings last. The room and its holders still use the network, the keys and
    // the secrets while they close, so these cannot be taken away earlier.
    void TearDown() override {
        // The open room stores its unsent text before the store goes.
        if (const QPointer<QWidget> opened = switcher->openedRoom()) {
            // The pointer is taken before the conversation is cleared, since openedRoom() no
            // longer returns the room afterwards. The wait then covers both the widget's deletion
            // and the end of its holders' closes.
            switcher->clearOpenedConversation();
            EXPECT_TRUE(test::waitUntil([&] { return roomGone(opened); }, std::chrono::seconds(10)));
        }
        window.hide();
        navigator.reset();
        test::drainEvents();
        // Closing the holders is asynchronous, so it is awaited before they are destroyed. Events
        // are drained on both sides: before, for what the navigator's end has posted, and after,
        // for what the close itself has posted.
        test::await(holders->close());
        test::drainEvents();
        holders.reset();
        OmbrixManager::resetForTesting();
        AuthorizationEventsBlocMixin::resetBusForTesting();
        ServerHosts::setForTesting(std::nullopt);
        Networking::forgetAcceptedCertificatesForTesting();
        // The theme is one object for the whole process, so a test that ended in another
        // brightness would change the colours that the next one compares.
        AppTheme::instance().setBrightness(Brightness::light);
        test::forgetInMemorySecrets();
        CryptoUtil::reset();
    }
    // Talks to the service's control side directly, not through the app's networking. The path is
    // completed with the prefix, so "seed" becomes /__test/vc/seed, and a call without a body
    // sends an empty object.
    Json vc(const QString& method, const QString& path, const Json& body = Json::object()) {
        return service.control(method, QStringLiteral("/__test/vc/") + path, body);
    }
    // Returns the "data" part of the PUT requests that changed this conversation, in the order the
    // service lists them. It is an empty array when there were none, so it can be polled, and
    // service.resetRequests() starts the count again.
    Json puts(int id) {
        Json out = Json::array();
        for (const Json& request : service.requests()) {
            if (request["method"] == "PUT" &&
                request["path"] == QStringLiteral("/api/apps/vc/conversations/%1").arg(id).toStdString()) {
                out.push_back(request["body"]["data"]);
            }
        }
        return out;
    }
    // Saves the window twice, so "ombrix_room" gives ombrix_room_light.png and
    // ombrix_room_dark.png, and ends in light mode because later pixel checks read the colours of
    // the current theme. It handles pending events on the way, so the state seen after a shot can
    // be newer than the state before it.
    void shot(const QString& name) {
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            // The top window is a bare QWidget. Its palette is filled from the current theme here,
            // so that the areas no themed widget paints follow the brightness too.
            QPalette palette;
            palette.setColor(QPalette::Window, AppTheme::instance().current().scaffoldBackground);
            palette.setColor(QPalette::WindowText, AppTheme::instance().current().scheme.onSurface);
            palette.setColor(QPalette::Base, AppTheme::instance().current().scaffoldBackground);
            palette.setColor(QPalette::Text, AppTheme::instance().current().scheme.onSurface);
            palette.setColor(QPalette::Button, AppTheme::instance().current().scheme.surfaceVariant);
            palette.setColor(QPalette::ButtonText, AppTheme::instance().current().scheme.onSurface);
            window.setPalette(palette);
            // Lets the widgets react to the new brightness and lay themselves out before the
            // window is grabbed; without it the dark picture could still hold light parts.
            test::drainEvents();
            QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
            const QString file =
                name + (b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            // A picture that cannot be saved fails the test but does not stop it, so the
            // assertions that follow still run.
            EXPECT_TRUE(
                window.grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        AppTheme::instance().setBrightness(Brightness::light);
    }
    // Shows the patients side and opens the inbox row of a conversation by clicking it.
    OmbrixConversationProvider& open(quint32 conversationId) {
        // The inbox does not exist until the patients side has been shown once. When a test has
        // already shown it and chosen a tab, this step is skipped and that tab stays as it is.
        if (!switcher->inbox()) {
            test::clickAt(switcher->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
        }
        OmbrixChatsList& inbox = *switcher->inbox();
        // The row is negative while the conversation is not listed. The caller has to have chosen
        // a tab that lists it: a conversation of another agent is looked for under "all", and a
        // closed one under "closed".
        EXPECT_TRUE(test::waitUntil([&] { return inbox.model()->rowOf(conversationId) >= 0; },
                                    std::chrono::seconds(10)));
        const QModelIndex index = inbox.model()->index(inbox.model()->rowOf(conversationId));
        // The click goes to the list's viewport, because that is the widget whose coordinates
        // visualRect() uses.
        test::clickAt(inbox.listView()->viewport(), inbox.listView()->visualRect(index).center());
        EXPECT_TRUE(test::waitUntil([&] { return switcher->openedConversationId() == conversationId; }));
        // The cast needs no check at run time, since the factory in SetUp creates this one type of
        // room.
        auto* provider = static_cast<OmbrixConversationProvider*>(switcher->openedRoom());
        EXPECT_TRUE(test::waitUntil([&] { return provider->room().state().status == StateStatus::success; }));
        // Waits until the service counts one member in the conversation's socket channel. Success
        // of the room's state alone would not show that the join has reached the service. A
        // channel the service does not list yet reads as 0 through the default value, so polling
        // can start early.
        EXPECT_TRUE(test::waitUntil([&] {
            return vc(QStringLiteral("GET"), QStringLiteral("state"))["socket"]["members"].value(
                       QStringLiteral("ConversationChannel:%1").arg(conversationId).toStdString(), 0) == 1;
        }));
        test::drainEvents();
        return *provider;
    }
    // Searches the pages from the first route upwards and returns the first visible button whose
    // text contains the given one, so a part of the label is enough. It returns null when there is
    // none, which lets a test poll it until a dialog has appeared.
    QPushButton* buttonWithText(const QString& text) {
        for (const RoutePtr& route : navigator->routes()) {
            if (!route->content()) {
                continue;
            }
            for (QPushButton* button : route->content()->findChildren<QPushButton*>()) {
                if (button->isVisible() && button->text().contains(text)) {
                    return button;
                }
            }
        }
        return nullptr;
    }
    // The voice recorder's own files left in the decrypted folder.
    QStringList recordings() const {
        // Recognises the recorder's files by the start of their name, so copies that the media
        // store made under other names are not counted here.
        return QDir(media->userDecryptedFilesPath())
            .entryList({QStringLiteral("audio_record_*")}, QDir::Files | QDir::NoDotAndDotDot);
    }
    // Every file left in the user's media folders, plain and encrypted.
    QStringList mediaFiles() const {
        // Collects bare file names without their folders. A file held in two folders under one
        // name therefore appears twice, which is what a count of files needs.
        QStringList found;
        QDirIterator files(media->userEncryptedFilesPath(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            found << QFileInfo(files.next()).fileName();
        }
        return found;
    }
    // The click gives focus, and the keys go to whichever widget then holds it. The widget passed
    // in may be a frame around the real editor, so sending the keys to it directly could miss the
    // editor.
    void type(QWidget* field, const QString& text) {
        test::clickAt(field);
        QTest::keyClicks(QApplication::focusWidget(), text);
    }

    // Members are destroyed in reverse order, so the service and the scratch folder, declared
    // first, are still there while the media store, the holders and the window go.
    test::LocalService service;
    test::ScratchSupportDir support;
    std::shared_ptr<MediaFileManager> media =
        std::make_shared<MediaFileManager>(support.file(QStringLiteral("1001")));
    std::shared_ptr<InMemorySecureStorage> secrets;
    OmbrixCallActions* calls = nullptr; // set before a room opens: its call actions
    FocusDouble focus;
    // The EMR upload as the room sees it: offered or not, and what it was given.
    bool emrAvailable = false;
    // Read at the moment of an upload, so a test can let one upload succeed and the next one fail
    // in the same room.
    bool emrFails = false;
    // One entry for each upload that was asked for: the capture, and the background colour it was
    // given. The picture is null when the capture came in more than one part.
    std::vector<std::pair<QImage, quint32>> emrUploads;
    // The number of parts in the latest upload. It explains a null picture in the failure message
    // of the EMR test.
    qsizetype emrParts = 0;
    // Inline voice attachments play without a sound device.
    VoicePlayer voicePlayer{QStringLiteral("null")};
    AppUserEntity user;
    std::unique_ptr<OmbrixHolders> holders;
    QWidget window;
    // Owned by the window, its parent, and kept here as a plain pointer for the navigator.
    QStackedWidget* pages = nullptr;
    // Held by a unique pointer so that TearDown can end it at a chosen moment, after the room and
    // before the holders.
    std::unique_ptr<Navigator> navigator;
    OmbrixChatsSwitcher* switcher = nullptr;
};

// Follows one room from its opening to a delivered message: the title and buttons, the rows in
// order, the read mark, then the entry that appears before the service has answered and is updated
// in place once it has.
TEST_F(RoomScreenTest, ARoomOpensBesideTheInboxWithItsMessagesAndSendsWhatIsTyped) {
    OmbrixConversationProvider& provider = open(11);
    OmbrixChatRoom& room = *provider.screen();
    // Checks the model after each change it announces and ends the run at the first inconsistent
    // one, so rows inserted or updated during the whole test are covered without further
    // assertions.
    QAbstractItemModelTester tester(room.messagesModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Arrivals and status changes insert and update rows; a reset would lay every row out again.
    QSignalSpy resets(room.messagesModel(), &QAbstractItemModel::modelReset);
    EXPECT_TRUE(switcher->inbox()->isVisible());
    EXPECT_EQ(room.titleLabel()->text(), QStringLiteral("Pat Doe"));
    // Without call holders there are no call actions.
    EXPECT_FALSE(room.videoButton()->isVisible());
    EXPECT_TRUE(room.composer()->isVisible());
    // Both choices are drop-down-like buttons: the kit's arrow icon, no arrow in their texts.
    EXPECT_EQ(room.statusLabel()->text(), QStringLiteral("Open"));
    // The arrow is a widget of its own, so the label can be compared as plain text; the assignee's
    // label is checked for the absence of the arrow character U+25BE.
    EXPECT_TRUE(room.statusButton()->arrow()->isVisible());
    EXPECT_TRUE(room.assigneeButton()->arrow()->isVisible());
    EXPECT_FALSE(room.assigneeLabel()->text().contains(QChar(0x25BE)));
    OmbrixMessagesModel& model = *room.messagesModel();
    ASSERT_EQ(model.rowCount(), 4); // a day header, then oldest to newest
    EXPECT_EQ(model.index(1).data(OmbrixMessagesModel::KindRole).toInt(),
              int(OmbrixMessagesModel::Kind::incoming));
    // The seeded text was "Conversation escalated to {{2001}}". The number is a chat user's id,
    // and the row shows that user's full name in its place.
    EXPECT_EQ(model.index(2).data().toString(), QStringLiteral("Conversation escalated to Alice Archer"));
    EXPECT_EQ(model.index(3).data(OmbrixMessagesModel::StatusRole).toString(), QStringLiteral("read"));
    // The patient's message was seen: one read mark for it.
    ASSERT_TRUE(test::waitUntil([&] {
        // The socket's pushes are read back from the service, so this proves that the mark arrived
        // there and not just that the room meant to send it. The message looked for is 5001, the
        // one from the patient.
        const Json state = vc(QStringLiteral("GET"), QStringLiteral("state"));
        for (const Json& push : state["socket"]["pushes"]) {
            if (push["event"] == "mark_read" && push["payload"]["message_id"] == 5001) {
                return true;
            }
        }
        return false;
    }));

    // Holds the service's answer back for 1500 milliseconds. Without the delay the entry could be
    // confirmed before the test looks at it, and its sending state would be missed.
    vc(QStringLiteral("POST"), QStringLiteral("configure"),
       Json{{"delay_ms", {{"/api/apps/vc/messages", 1500}}}});
    type(room.input(), QStringLiteral("I will call you at noon"));
    test::keyInWindow(&window, Qt::Key_Return);
    // The entry shows at once, under today's header.
    ASSERT_TRUE(test::waitUntil([&] { return model.rowCount() == 6; }));
    EXPECT_TRUE(model.index(5).data(OmbrixMessagesModel::SendingRole).toBool());
    EXPECT_EQ(model.index(5).data().toString(), QStringLiteral("I will call you at noon"));
    EXPECT_EQ(room.input()->toPlainText(), QString());
    shot(QStringLiteral("ombrix_room"));
    ASSERT_TRUE(
        test::waitUntil([&] { return !model.index(5).data(OmbrixMessagesModel::SendingRole).toBool(); },
                        std::chrono::seconds(10)));
    // The id is no longer zero once the service's answer has been taken over into the row, which
    // is still the same row at index 5.
    EXPECT_NE(model.index(5).data(OmbrixMessagesModel::MessageIdRole).toUInt(), 0U);
    // The spy has counted since the room opened, so this covers the whole send: the insertion of
    // header and entry as well as the change from sending to sent.
    EXPECT_EQ(resets.count(), 0);
}

// Walks through three reasons that take the composer away: a closed conversation, one that another
// agent holds, and one whose assignee has no name and is shown as "Unknown name".
TEST_F(RoomScreenTest, TheBottomBarSaysWhyTheAgentCannotReply) {
    vc(QStringLiteral("POST"), QStringLiteral("seed"),
       Json{{"conversations", Json::array({roomScreenConversation(21, "CLOSE", kAlice, 50, "Ann", "One"),
                                           roomScreenConversation(22, "OPEN", kBob, 49, "Ben", "Two"),
                                           roomScreenConversation(23, "OPEN", person(0, 0, "USER", "", ""),
                                                                  48, "Cy", "Three")})}});
    // The order of the cases matters, because the inbox keeps its tab between them: 21 is found
    // under "closed", 22 switches to "all", and 23 is opened from that same tab.
    for (const auto& [id, text] : std::vector<std::pair<quint32, QString>>{
             {21, QStringLiteral("This conversation is closed")},
             {22, QStringLiteral("This conversation is assigned to Bob Baker. You cannot reply.")},
             {23, QStringLiteral("This conversation is assigned to Unknown name. You cannot reply.")}}) {
        if (id == 21) {
            test::clickAt(switcher->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
            // Waits for the first page of the agent's own tab before changing tabs, so the click
            // does not fall into the inbox's first load.
            ASSERT_TRUE(test::waitUntil([&] { return holders->inbox->state().meTab.tabPagination.page == 1; },
                                        std::chrono::seconds(10)));
            test::clickAt(switcher->inbox()->tabButton(OmbrixConversationsTab::closed));
            ASSERT_TRUE(test::waitUntil([&] { return switcher->inbox()->model()->rowOf(21) >= 0; }));
        } else if (id == 22) {
            test::clickAt(switcher->inbox()->tabButton(OmbrixConversationsTab::all));
        }
        OmbrixChatRoom& room = *open(id).screen();
        EXPECT_FALSE(room.composer()->isVisible()) << id;
        EXPECT_TRUE(room.placeholder()->isVisible()) << id;
        // Compared as standard strings so that a mismatch prints both texts readably.
        EXPECT_EQ(room.placeholder()->text().toStdString(), text.toStdString());
    }
}

// Names come from the service: markup shows as its characters and an override cannot turn
// one name around.
TEST_F(RoomScreenTest, HostileNamesShowAsPlainTextInTheTitleAndTheBottomBar) {
    const char* markupFirst = "<b style=\"color:red\">Dr.</b>";
    const char* markupLast = "<a href=\"https://x.example\">Agent</a>";
    // U+202E is the right-to-left override, which reverses the display of the characters after it.
    // One name carries it at its start and one in the middle, and conversation 31 uses markup in
    // both the patient's and the assignee's names, so the title and the bottom bar are covered
    // together.
    vc(QStringLiteral("POST"), QStringLiteral("seed"),
       Json{{"conversations",
             Json::array(
                 {roomScreenConversation(31, "OPEN", person(502, 2002, "USER", markupFirst, "\u202Eeoj"), 50,
                                         markupFirst, markupLast),
                  roomScreenConversation(32, "OPEN", kAlice, 49, "invoice\u202Efdp", "html")})}});
    test::clickAt(switcher->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
    ASSERT_TRUE(test::waitUntil([&] { return holders->inbox->state().meTab.tabPagination.page == 1; },
                                std::chrono::seconds(10)));
    test::clickAt(switcher->inbox()->tabButton(OmbrixConversationsTab::all));
    ASSERT_TRUE(test::waitUntil([&] { return switcher->inbox()->model()->rowOf(31) >= 0; }));
    struct Case {
        quint32 id;
        QString title;
    };
    // The expected titles keep the markup letter for letter but drop the override character:
    // "invoice", U+202E and "fdp" become "invoicefdp".
    for (const Case& c :
         {Case{31, QString::fromUtf8(markupFirst) + QLatin1Char(' ') + QString::fromUtf8(markupLast)},
          Case{32, QStringLiteral("invoicefdp html")}}) {
        SCOPED_TRACE(c.id);
        OmbrixChatRoom& room = *open(c.id).screen();
        // The format is checked as well as the text. A label left on automatic detection would
        // return the same text() yet draw the tags as formatting.
        EXPECT_EQ(room.titleLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(room.titleLabel()->text(), c.title);
        // Conversation 31 is held by another agent and therefore has a placeholder with the
        // assignee's name. Conversation 32 belongs to the signed-in agent, so it has its composer
        // and no such text to check.
        if (c.id == 31) {
            EXPECT_EQ(room.placeholder()->textFormat(), Qt::PlainText);
            EXPECT_TRUE(
                room.placeholder()->text().contains(QString::fromUtf8(markupFirst) + QStringLiteral(" eoj")))
                << room.placeholder()->text().toStdString();
        }
    }
}

TEST_F(RoomScreenTest, ABotHeldConversationShowsTheBannerAndTakeOverSendsTheAgentsChatUser) {
    // The patient and the bot take part; the agent joins by taking it over.
    Json held = roomScreenConversation(31, "ASSIGNED_TO_BOT", kBot, 55, "Dee", "Four");
    // The builder lists the signed-in agent among the participants. They are replaced here, so
    // that the agent is not yet part of the conversation when taking it over.
    held["participants"] = Json::array({person(731, 3031, "PATIENT", "Dee", "Four"), kBot});
    vc(QStringLiteral("POST"), QStringLiteral("seed"),
       Json{{"conversations", Json::array({held})},
            {"messages",
             {{"31", Json::array({message(6001, 31, kBot, "Hi, I am the clinic's assistant.", 1),
                                  message(6002, 31, person(731, 3031, "PATIENT", "Dee", "Four"),
                                          "I need to talk to a nurse", 2)})}}},
            {"chat_users",
             Json::array({Json{
                 {"id", 4001}, {"fullName", "Helper Bot"}, {"type", "BOT"}, {"participantId", 801}}})}});
    test::clickAt(switcher->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return switcher->inbox()->model()->rowCount() >= 0 &&
                   holders->inbox->state().status == StateStatus::success;
        },
        std::chrono::seconds(10)));
    test::clickAt(switcher->inbox()->tabButton(OmbrixConversationsTab::all));
    // The waiting conversations are read from the state of the "all" tab, so its first page has to
    // be loaded before the list means anything.
    ASSERT_TRUE(test::waitUntil([&] { return holders->inbox->state().allTab.tabPagination.page == 1; }));
    // The waiting room lists bot-held conversations; the room opens from the holder's record.
    const auto& waiting = holders->inbox->state().allTab.conversationsWaiting;
    ASSERT_EQ(waiting.size(), 1U);
    // Opens the room without a click on an inbox row, so none of the waits inside open() apply and
    // the test has to wait for the room's state itself.
    switcher->openConversation(waiting[0]);
    auto* provider = static_cast<OmbrixConversationProvider*>(switcher->openedRoom());
    ASSERT_TRUE(test::waitUntil([&] { return provider->room().state().status == StateStatus::success; }));
    test::drainEvents();
    OmbrixChatRoom& room = *provider->screen();
    EXPECT_TRUE(room.banner()->isVisible());
    EXPECT_EQ(room.placeholder()->text(), QStringLiteral("A bot is holding this conversation"));
    // Asks which widget is really at the button's position. It has to be the button itself, or the
    // click further down would land on something that covers it.
    EXPECT_EQ(test::widgetUnder(room.takeoverButton()), room.takeoverButton());
    shot(QStringLiteral("ombrix_bot_banner"));
    // Empties the recorded requests, so the single PUT found afterwards can be put down to the
    // click on the button.
    service.resetRequests();
    test::clickAt(room.takeoverButton());
    ASSERT_TRUE(test::waitUntil([&] { return !room.banner()->isVisible(); }));
    const Json sent = puts(31);
    ASSERT_EQ(sent.size(), 1U);
    // The takeover names the agent by chat user 2001. Sending participant 501 would point at a
    // different number series.
    EXPECT_EQ(sent[0]["assigneeChatUserId"], 2001);
    EXPECT_TRUE(room.composer()->isVisible());
    // The agent who took it over writes in it: the message reaches the service.
    OmbrixMessagesModel& model = *room.messagesModel();
    const int before = model.rowCount();
    type(room.input(), QStringLiteral("A nurse is here now"));
    test::keyInWindow(&window, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Looks through all rows, since the text's position depends on the headers and notices
            // around it. Text and a non-zero id must meet in one row: the entry shown before the
            // service answers has the text but would not count as delivered.
            for (int row = 0; row < model.rowCount(); ++row) {
                if (model.index(row).data().toString() == QStringLiteral("A nurse is here now") &&
                    model.index(row).data(OmbrixMessagesModel::MessageIdRole).toUInt() != 0) {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(10)))
        << "rows " << before << " then " << model.rowCount();
}

// Goes through the status change in three steps: choose from the sheet, confirm, and see the room
// turn read-only. The service is expected to have received exactly one PUT at the end of it.
TEST_F(RoomScreenTest, TheStatusSheetOffersTheChoicesAndConfirmsBeforeTheChange) {
    OmbrixChatRoom& room = *open(11).screen();
    test::clickAt(room.statusButton());
    ASSERT_TRUE(test::waitUntil([&] {
        return navigator->routeNames().contains(QStringLiteral("SelectConversationStatusBottomSheet"));
    }));
    // The cast yields null when the top page holds another kind of widget, and the assertion then
    // stops the test before the pointer is used.
    auto* sheet = qobject_cast<ActionSheet*>(navigator->topRoute()->content());
    ASSERT_NE(sheet, nullptr);
    QStringList labels;
    for (QPushButton* row : sheet->rows()) {
        labels << row->text();
    }
    // The conversation is open, and that status is not among the four choices. The order is
    // checked too, because the click below takes the first row as "Closed".
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Closed"), QStringLiteral("Spam"),
                                   QStringLiteral("Escalated"), QStringLiteral("No reply")}));
    // Lets the sheet finish its layout, so that the click position is computed from where the row
    // finally is.
    test::drainEvents();
    test::clickAt(sheet->rows()[0]);
    // The label is looked up by its translation key, so the test follows the text that the app
    // itself shows for it.
    const QString yes = uiText(QStringLiteral("cta.yes"));
    ASSERT_TRUE(test::waitUntil([&] { return buttonWithText(yes) != nullptr; }));
    QPushButton* confirm = buttonWithText(yes);
    test::clickAt(confirm);
    ASSERT_TRUE(test::waitUntil([&] { return puts(11).size() == 1; }));
    // The label reads "Closed", but the value sent to the service is "CLOSE".
    EXPECT_EQ(puts(11)[0]["status"], "CLOSE");
    ASSERT_TRUE(test::waitUntil([&] { return room.placeholder()->isVisible(); }));
}

TEST_F(RoomScreenTest, TheAssigneePickerFiltersByKindAndSendsTheChosenChatUser) {
    OmbrixChatRoom& room = *open(11).screen();
    test::clickAt(room.assigneeButton());
    ASSERT_TRUE(test::waitUntil(
        [&] { return navigator->routeNames().contains(QStringLiteral("SelectAssigneeBottomSheet")); }));
    // The static cast rests on the route name checked just before: the page on top is the assignee
    // picker.
    auto* picker = static_cast<SelectAssigneeBottomSheet*>(navigator->topRoute()->content());
    // Both conditions are needed: a search that has succeeded says nothing about whether the list
    // already shows rows, and the count taken below is used as the full number.
    ASSERT_TRUE(test::waitUntil([&] {
        return picker->search().state().status == StateStatus::success &&
               picker->list()->model()->rowCount() > 0;
    }));
    test::drainEvents();
    const int all = picker->list()->model()->rowCount();
    shot(QStringLiteral("ombrix_assignee_picker"));
    // The two kinds are the kit's labelled switches, agents then bots. Agents off: only bots are listed.
    const QList<LabeledSwitcher*> switches = picker->findChildren<LabeledSwitcher*>();
    ASSERT_EQ(switches.size(), 2);
    // Switching the agents off leaves one row, the seeded bot. The check that the earlier count
    // was above 1 makes sure that the switch really removed something.
    test::clickAt(switches[0]->switchButton());
    ASSERT_TRUE(test::waitUntil([&] {
        return picker->search().state().status == StateStatus::success &&
               picker->list()->model()->rowCount() == 1;
    }));
    EXPECT_LT(1, all);
    EXPECT_FALSE(switches[0]->value());
    EXPECT_TRUE(switches[1]->value());
    test::drainEvents();
    const QModelIndex bot = picker->list()->model()->index(0, 0);
    // The select button is painted by the delegate and is no widget of its own. Its place is
    // therefore computed from the row's rectangle, with the delegate's own function, and the click
    // goes to the viewport.
    test::clickAt(picker->list()->viewport(),
                  ChatUserDelegate::selectButtonRect(picker->list()->visualRect(bot)).center());
    ASSERT_TRUE(test::waitUntil([&] { return puts(11).size() == 1; }));
    // The bot is sent as chat user 4001, not as participant 801.
    EXPECT_EQ(puts(11)[0]["assigneeChatUserId"], 4001);
}

TEST_F(RoomScreenTest, AQuickMessageFoundInCapitalsGoesIntoTheComposer) {
    OmbrixConversationProvider& provider = open(11);
    OmbrixChatRoom& room = *provider.screen();
    // The quick messages are loaded by their own holder, apart from the room, so opening the sheet
    // is held back until both seeded entries have arrived.
    ASSERT_TRUE(test::waitUntil([&] { return holders->quickMessages->state().quickMessages.size() == 2; }));
    // Text is typed first, to show that a picked message is added on a new line below it and does
    // not replace it.
    type(room.input(), QStringLiteral("Thanks."));
    test::clickAt(room.quickMessagesButton());
    ASSERT_TRUE(test::waitUntil(
        [&] { return navigator->routeNames().contains(OmbrixQuickMessagesList::kRouteName); }));
    auto* list = static_cast<OmbrixQuickMessagesList*>(navigator->topRoute()->content());
    test::drainEvents();
    shot(QStringLiteral("ombrix_quick_messages"));
    // The seeded message has "follow-up" in small letters, so a single result means that the
    // search ignores case.
    type(list->searchField()->field(), QStringLiteral("FOLLOW-UP"));
    ASSERT_TRUE(test::waitUntil([&] { return list->list()->model()->rowCount() == 1; }));
    test::drainEvents();
    test::clickAt(list->list()->viewport(),
                  list->list()->visualRect(list->list()->model()->index(0, 0)).center());
    // The page closes by itself after the pick. The composer is read after that, when the text has
    // been handed over.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !navigator->routeNames().contains(OmbrixQuickMessagesList::kRouteName); }));
    EXPECT_EQ(room.input()->toPlainText(), QStringLiteral("Thanks.\nPlease book a follow-up visit"));
    // The next opening lists every quick message again.
    EXPECT_EQ(holders->quickMessages->state().searchResults.size(), 2U);
}

// Holding an entry offers its removal, as a secondary click does; the release picks nothing.
TEST_F(RoomScreenTest, HoldingAQuickMessageOffersItsRemovalWithoutPickingIt) {
    OmbrixChatRoom& room = *open(11).screen();
    ASSERT_TRUE(test::waitUntil([&] { return holders->quickMessages->state().quickMessages.size() == 2; }));
    test::clickAt(room.quickMessagesButton());
    ASSERT_TRUE(test::waitUntil(
        [&] { return navigator->routeNames().contains(OmbrixQuickMessagesList::kRouteName); }));
    auto* list = static_cast<OmbrixQuickMessagesList*>(navigator->topRoute()->content());
    test::drainEvents();
    QWidget* viewport = list->list()->viewport();
    const QPoint entry = list->list()->visualRect(list->list()->model()->index(0, 0)).center();
    // The id of the entry is kept before it is removed, so the end of the test can tell that the
    // right one of the two is gone.
    const quint32 id = list->list()->model()->index(0, 0).data(OmbrixQuickMessagesModel::IdRole).toUInt();
    // Presses without releasing. The hold runs out while waitUntil polls, so the sheet has to
    // appear with the button still down.
    QTest::mousePress(viewport, Qt::LeftButton, {}, entry);
    ActionSheet* sheet = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        sheet =
            navigator->topRoute() ? qobject_cast<ActionSheet*>(navigator->topRoute()->content()) : nullptr;
        return sheet != nullptr;
    }));
    // The release comes when the sheet is already open. The list still being there and the
    // composer still being empty show that it was not taken for a click on the entry.
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, entry);
    test::drainEvents();
    EXPECT_TRUE(navigator->routeNames().contains(OmbrixQuickMessagesList::kRouteName));
    EXPECT_EQ(room.input()->toPlainText(), QString());
    ASSERT_EQ(sheet->rows().size(), 1); // no edit row
    // The kit's quick-message sheet: its title, and its cancel row at weight 600.
    ASSERT_NE(sheet->titleLabel(), nullptr);
    EXPECT_EQ(sheet->titleLabel()->text(), uiText(QStringLiteral("label.quick_message_option")));
    ASSERT_NE(sheet->cancelButton(), nullptr);
    EXPECT_EQ(sheet->cancelButton()->font().weight(), 600);
    EXPECT_EQ(sheet->rows()[0]->font().weight(), 400);
    test::clickAt(sheet->rows()[0]);
    // The count alone would also fit the removal of the other entry, so the id of the one left is
    // compared with the id that was held.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& left = holders->quickMessages->state().quickMessages;
        return left.size() == 1 && quint32(left[0].id()) != id;
    }));
    EXPECT_TRUE(navigator->routeNames().contains(OmbrixQuickMessagesList::kRouteName));
}

TEST_F(RoomScreenTest, TheUnsentTextSurvivesLeavingTheRoomAndEachRoomShowsItsOwn) {
    {
        // The inner blocks keep the references to a room from being used after it has closed; the
        // room opened later for the same conversation is another object.
        OmbrixChatRoom& room = *open(11).screen();
        type(room.input(), QStringLiteral("Half a thought"));
        test::clickAt(room.closeButton());
    }
    ASSERT_TRUE(test::waitUntil([&] { return switcher->openedRoom() == nullptr; }));
    {
        OmbrixConversationProvider& other = open(12);
        // The stored text is loaded asynchronously. Conversation 12 was not typed into, so its
        // field has to stay empty although 11 has a draft.
        ASSERT_TRUE(test::waitUntil([&] { return other.input().text().isEmpty(); }));
        EXPECT_EQ(other.screen()->input()->toPlainText(), QString());
    }
    OmbrixConversationProvider& again = open(11);
    // Polled, because the draft is read back from storage after the room is already on screen.
    ASSERT_TRUE(test::waitUntil(
        [&] { return again.screen()->input()->toPlainText() == QStringLiteral("Half a thought"); }));
}

// Draws a 160 by 90 picture of one colour, encodes it as PNG in memory and returns the Base64 text
// without a prefix. Attachments carry it in place of a thumbnail address, so a thumbnail can load
// without a request.
QString pictureBase64() {
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(QColor(0x2e7d32));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// Takes the message by value and returns the changed copy, so it can be wrapped directly around
// message() while the seed is being written.
Json withAttachments(Json entry, Json attachments) {
    entry["attachments"] = std::move(attachments);
    return entry;
}

// A message of the bot in conversation 12 with no text of its own: it carries just the uuid of a
// question. The question and its answer have to be fetched separately, which is what the FAQ test
// counts.
Json faqMessage(int id, int minute, const char* uuid) {
    Json entry = message(id, 12, kBot, "", minute);
    entry["payload"] = Json{{"botPayload", {{"faq", {{"uuid", uuid}}}}}};
    return entry;
}

Json faqCalls(test::LocalService& service) {
    Json calls = Json::array();
    for (const Json& request : service.requests()) {
        if (request["path"] == "/api/apps/vc/faqs") {
            calls.push_back(request);
        }
    }
    return calls;
}

// Counts the FAQ requests that mention the uuid anywhere in their recorded form, whether in the
// query or in the body. A request that names it twice still counts once.
int faqRequests(test::LocalService& service, const char* uuid) {
    int count = 0;
    for (const Json& request : faqCalls(service)) {
        count += request.dump().find(uuid) != std::string::npos ? 1 : 0;
    }
    return count;
}

// A booked button opens the appointment, asked for each time; an unknown one says so.
TEST_F(RoomScreenTest, ABookedButtonShowsTheAppointmentAndAMissingOneSaysSo) {
    // Follows the numbering of roomScreenConversation for conversation 12: 700 + 12 for the
    // participant and 3000 + 12 for the chat user, so the messages come from the seeded patient.
    const Json patient = person(712, 3012, "PATIENT", "Sam", "Roe");
    // Builds a message with a booking attachment. Booking 41 is seeded below and 99 is not, which
    // gives one button that finds its appointment and one that does not.
    const auto booked = [&](int id, int minute, int bookingId) {
        return withAttachments(message(id, 12, patient, "Booked you in", minute),
                               Json::array({Json{{"id", id},
                                                 {"contentType", "self_scheduler"},
                                                 {"booking", {{"id", bookingId}, {"uuid", "b-uuid"}}}}}));
    };
    const char* start = "2026-01-06T15:00:00Z";
    vc(QStringLiteral("POST"), QStringLiteral("seed"),
       Json{{"messages", {{"12", Json::array({booked(7001, 20, 41), booked(7002, 21, 99)})}}},
            {"bookings", Json::array({Json{{"id", 41},
                                           {"appointment",
                                            {{"resource",
                                              {{"name", "Riverside Clinic"},
                                               {"address",
                                                {{"firstLine", "1 Main St"},
                                                 {"city", "Austin"},
                                                 {"stateCode", "TX"},
                                                 {"zip", "78701"}}}}},
                                             {"startTime", start},
                                             {"durationMinutes", 30},
                                             {"timezone", "America/Chicago"}}}}})}});
    OmbrixConversationProvider& provider = open(12);
    OmbrixChatRoom& room = *provider.screen();
    OmbrixMessagesModel& model = *room.messagesModel();
    QListView* list = room.messageList();
    // Scrolls the message to the middle before measuring, since visualRect() depends on the scroll
    // position, and asks the delegate for the parts in that rectangle. The result is in viewport
    // coordinates. A message without the button reports a failure and returns the origin.
    const auto bookedPart = [&](quint32 id) {
        const QModelIndex index = model.index(model.rowOfMessage(id));
        list->scrollTo(index, QAbstractItemView::PositionAtCenter);
        test::drainEvents();
        for (const OmbrixBubblePart& part : OmbrixMessageDelegate::partsOf(list->visualRect(index), index)) {
            if (part.kind == OmbrixBubblePart::Kind::scheduler) {
                return part.rect.center();
            }
        }
        ADD_FAILURE() << "no booked button in message " << id;
        return QPoint();
    };
    const auto bookingRequests = [&] {
        int count = 0;
        for (const Json& request : service.requests()) {
            count += request["path"] == "/api/apps/vc/bookings" ? 1 : 0;
        }
        return count;
    };
    const int depth = navigator->depth();
    // Clicks the button and waits until the dialog's booking has left both the initial and the
    // request state, so it returns for a success and for a failure alike. It uses EXPECT because a
    // fatal assertion needs a function that returns void; callers check the pointer themselves.
    const auto openDialog = [&](quint32 id) {
        test::clickAt(list->viewport(), bookedPart(id));
        SchedulerPreviewDialog* dialog = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            dialog = navigator->top() ? dynamic_cast<SchedulerPreviewDialog*>(navigator->top()->content())
                                      : nullptr;
            return dialog && dialog->booking().state().status != StateStatus::request &&
                   dialog->booking().state().status != StateStatus::initial;
        }));
        test::drainEvents();
        return dialog;
    };

    // The booking's own text stays out of its bubble.
    EXPECT_EQ(model.index(model.rowOfMessage(7001)).data(OmbrixMessagesModel::TextRole).toString(),
              QString());
    SchedulerPreviewDialog* dialog = openDialog(7001);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(navigator->top()->nameOrEmpty(), QStringLiteral("SchedulerPreviewDialog"));
    // The start is given in UTC and converted to the time zone of the machine that runs the test,
    // so the expected lines hold anywhere. The appointment's own zone appears just as text on its
    // own line.
    const QDateTime local = QDateTime::fromString(QString::fromLatin1(start), Qt::ISODate).toLocalTime();
    EXPECT_EQ(dialog->resourceName()->text(), QStringLiteral("Riverside Clinic"));
    EXPECT_TRUE(dialog->dateLine()->isVisible());
    EXPECT_EQ(dialog->dateLine()->text(), DateTimeUtil::formatDateFullWithWeekdayAndCommas(local));
    // The end is derived from the start and the duration: 30 minutes are 30 * 60 = 1800 seconds,
    // so a start at 15:00 UTC ends at 15:30 UTC.
    EXPECT_EQ(dialog->timeLine()->text(), DateTimeUtil::formatTimeAmPm(local) + QStringLiteral(" - ") +
                                              DateTimeUtil::formatTimeAmPm(local.addSecs(30 * 60)));
    EXPECT_EQ(dialog->timezoneLine()->text(), QStringLiteral("America/Chicago"));
    EXPECT_EQ(dialog->addressLine()->text(), QStringLiteral("1 Main St, Austin, TX 78701"));
    EXPECT_FALSE(dialog->error()->isVisible());
    // The box grew with the answer: its last line is inside it.
    EXPECT_TRUE(dialog->rect().contains(
        QRect(dialog->addressLine()->mapTo(dialog, QPoint(0, 0)), dialog->addressLine()->size())));
    shot(QStringLiteral("ombrix_booking_dialog"));
    test::clickAt(dialog->closeButton());
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == depth; }));

    // Opened again it asks again; an appointment the service does not know shows the
    // unexpected-issue text.
    ASSERT_NE(openDialog(7001), nullptr);
    // Two openings of the same booking made two requests, so an answer is not kept from one
    // opening to the next.
    EXPECT_EQ(bookingRequests(), 2);
    // This time the dialog is removed through the navigator and not by its button; the depth must
    // return to the same value either way.
    navigator->removeRoute(navigator->topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == depth; }));
    dialog = openDialog(7002);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->error()->isVisible());
    EXPECT_EQ(dialog->error()->messageLabel()->text(), uiText(QStringLiteral("message.issue.unexpected")));
    EXPECT_FALSE(dialog->resourceName()->isVisible());
    test::clickAt(dialog->closeButton());
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == depth; }));
}

TEST(OmbrixBookingAddress, PartsArePresentOnlyWhenGivenAndJoinedByCommas) {
    struct Case {
        const char *first, *second, *city, *state, *zip, *line;
    };
    // The cases pin down the separators: a space joins the two street lines, a comma and a space
    // come before the city and the state, and the postal code follows a space. That space is there
    // even when the code stands alone, hence " 78701", while an address without parts gives an
    // empty line.
    for (const Case& c : {Case{"1 Main St", "", "Austin", "TX", "78701", "1 Main St, Austin, TX 78701"},
                          Case{"1 Main St", "Suite 4", "", "", "", "1 Main St Suite 4"},
                          Case{"", "", "", "", "78701", " 78701"},
                          Case{"", "", "Austin", "TX", "", "Austin, TX"}, Case{"", "", "", "", "", ""}}) {
        ::orvo_protobuf::Address address;
        // The empty strings are set as well, so a part that is given but empty is treated like one
        // that was left out.
        address.set_first_line(c.first);
        address.set_second_line(c.second);
        address.set_city(c.city);
        address.set_state_code(c.state);
        address.set_zip(c.zip);
        EXPECT_EQ(ombrixAddressLine(address), QString::fromUtf8(c.line)) << c.line;
    }
    ::orvo_protobuf::schedule::Encounter unparsable;
    // A start time that cannot be read as a date gives no times at all, rather than a made-up one.
    unparsable.set_start_time("next tuesday");
    EXPECT_FALSE(ombrixBookingTimes(unparsable).has_value());
}

// Covers the content of bubbles in one long room: FAQ loading by visibility, the order of
// attachment parts, thumbnails, and what opens on a press. Each block returns the navigator to the
// depth it started from, because the next one measures from there.
TEST_F(RoomScreenTest, BubblesShowTheirAttachmentsAndAVisibleFaqIsAskedForOnce) {
    const Json patient = person(712, 3012, "PATIENT", "Sam", "Roe");
    // An FAQ far up the list (out of view) and one at the bottom; pictures, files and forms between.
    Json entries = Json::array({faqMessage(6001, 0, "faq-hidden")});
    // Twelve plain messages at minutes 1 to 12 push the first FAQ out of the visible area once the
    // list is at its bottom.
    for (int i = 0; i < 12; ++i) {
        entries.push_back(message(6100 + i, 12, patient, "Just checking in about the appointment", 1 + i));
    }
    // The attachments are given as booking, picture 2, picture 9, form. The bubble is expected to
    // show form, picture 2, booking, so neither the given order nor the second picture may
    // survive.
    entries.push_back(withAttachments(
        message(6200, 12, patient, "Here is the form and a photo", 20),
        Json::array(
            {Json{{"id", 3}, {"contentType", "self_scheduler"}},
             Json{{"id", 2},
                  {"contentType", "image/png"},
                  {"fileName", "wound.png"},
                  {"thumbnailUrl", pictureBase64().toStdString()}},
             Json{{"id", 9},
                  {"contentType", "image/png"},
                  {"fileName", "second.png"},
                  {"thumbnailUrl", pictureBase64().toStdString()}},
             Json{{"id", 1},
                  {"contentType", "form_submission"},
                  {"formSubmission",
                   {{"form", {{"name", Json::array({Json{{"locale", "en"}, {"value", "Intake"}}})}}}}}}})));
    // A thumbnail text that is not valid Base64. It has to end in the failed state, and the rest
    // of the room has to go on loading.
    entries.push_back(withAttachments(message(6201, 12, patient, "", 21),
                                      Json::array({Json{{"id", 4},
                                                        {"contentType", "image/jpeg"},
                                                        {"fileName", "broken.jpg"},
                                                        {"thumbnailUrl", "@@not-base64@@"}}})));
    entries.push_back(withAttachments(message(6202, 12, patient, "", 22),
                                      Json::array({Json{{"id", 5},
                                                        {"contentType", "application/octet-stream"},
                                                        {"fileName", "../../x"},
                                                        {"url", "file:///etc/passwd"}}})));
    // Names under .invalid are reserved and do not resolve, so the download fails without a real
    // server being contacted.
    entries.push_back(withAttachments(message(6203, 12, kAlice, "Your lab report", 23),
                                      Json::array({Json{{"id", 6},
                                                        {"contentType", "application/pdf"},
                                                        {"fileName", "lab.pdf"},
                                                        {"url", "https://files.invalid/lab.pdf"}}})));
    entries.push_back(faqMessage(6204, 24, "faq-visible"));
    // Texts come as lists of a locale and a value. The answer mixes formatting, a remote picture
    // and a link, so one record serves to check the text, the video, the button and the embedded
    // file of the sheet.
    Json faq{
        {"uuid", "faq-visible"},
        {"question", Json::array({Json{{"locale", "en"}, {"value", "How do I prepare for a blood test?"}}})},
        {"answer",
         Json::array(
             {Json{{"locale", "en"},
                   {"value", "<p>Do not eat for <b>8 hours</b>.</p><img src='https://tracker.invalid/p.png'>"
                             "<p><a href='https://clinic.example/prep'>Read more</a></p>"}}})},
        {"embedUrl", Json::array({Json{{"locale", "en"}, {"value", "https://youtu.be/dQw4w9WgXcQ"}}})},
        {"buttons",
         Json::array({Json{{"id", 1},
                           {"variants", Json::array({Json{{"locale", "en"},
                                                          {"text", "Book a test"},
                                                          {"url", "https://clinic.example/book"}}})}}})},
        {"embeddedFile", {{"fileName", "prep-leaflet.pdf"}, {"fileUrl", "https://files.invalid/prep.pdf"}}}};
    vc(QStringLiteral("POST"), QStringLiteral("seed"),
       Json{{"messages", {{"12", entries}}}, {"faqs", Json::array({faq})}});

    OmbrixConversationProvider& provider = open(12);
    OmbrixChatRoom& room = *provider.screen();
    OmbrixMessagesModel& model = *room.messagesModel();
    QListView* list = room.messageList();
    const auto rowOf = [&](quint32 id) { return model.index(model.rowOfMessage(id)); };
    // The parts are computed again at each use, because scrolling moves the row's rectangle and a
    // position kept from earlier would point somewhere else.
    const auto partsOf = [&](quint32 id) {
        const QModelIndex index = rowOf(id);
        return OmbrixMessageDelegate::partsOf(list->visualRect(index), index);
    };
    // Brings the last FAQ into view and leaves the first one above the visible area, which is the
    // condition for the two counts below.
    list->scrollToBottom();
    // The visible FAQ is asked for by its uuid, once; the one never scrolled to, not at all.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The count is checked before at() is used, since at() throws for a key that is not in
            // the map yet.
            const auto& faqs = provider.content().state().faqs;
            return faqs.count(6204) > 0 && faqs.at(6204).status == OmbrixFaqEntry::Status::loaded;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(faqRequests(service, "faq-visible"), 1);
    EXPECT_EQ(faqRequests(service, "faq-hidden"), 0);
    // The uuid is the key that FAQs are asked by; a query that carried "faqId" would be using
    // another identifier.
    for (const Json& request : faqCalls(service)) {
        EXPECT_EQ(request["query"].dump().find("faqId"), std::string::npos) << request.dump();
    }

    // Form, picture, booking, in that order; of two pictures only the first.
    list->scrollTo(rowOf(6200), QAbstractItemView::PositionAtCenter);
    // Waits for both thumbnails to settle, the good one as loaded and the broken one as failed.
    // Waiting for success alone would not end for attachment 4.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& thumbnails = provider.content().state().thumbnails;
        return thumbnails.count(2) > 0 && thumbnails.count(4) > 0 &&
               thumbnails.at(2).status != OmbrixThumbnail::Status::loading &&
               thumbnails.at(4).status != OmbrixThumbnail::Status::loading;
    }));
    std::vector<OmbrixBubblePart::Kind> kinds;
    for (const OmbrixBubblePart& part : partsOf(6200)) {
        kinds.push_back(part.kind);
    }
    EXPECT_EQ(kinds, (std::vector{OmbrixBubblePart::Kind::quickForm, OmbrixBubblePart::Kind::picture,
                                  OmbrixBubblePart::Kind::scheduler}));
    // The picture is the second of the three parts, and its id shows that the first of the two
    // pictures was chosen.
    EXPECT_EQ(partsOf(6200)[1].attachment.id(), 2U);
    EXPECT_EQ(provider.content().state().thumbnails.at(2).status, OmbrixThumbnail::Status::loaded);
    // Picture 9 is not shown, and its thumbnail was not even started: the map has no entry for it.
    EXPECT_EQ(provider.content().state().thumbnails.count(9), 0U);
    EXPECT_EQ(provider.content().state().thumbnails.at(4).status, OmbrixThumbnail::Status::failed);
    shot(QStringLiteral("ombrix_room_attachments"));

    // A file named "../../x" behind a file address: the placeholder row (the generic-file
    // glyph in the title colour, no type tile); pressed, its alert, nothing written or opened.
    list->scrollTo(rowOf(6202), QAbstractItemView::PositionAtCenter);
    test::drainEvents();
    const QRect placeholder = partsOf(6202).at(0).rect;
    EXPECT_EQ(placeholder.height(), int(ChatMessageAttachmentPlaceholder::kGlyph));
    const QImage drawn = list->viewport()->grab().toImage();
    const QColor title = BubbleStyle::fromTheme(AppTheme::instance().current(), 1.0).title;
    int glyph = 0;
    // Counts the pixels in the 40 by 40 corner that have exactly the title's colour. More than 100
    // of the 1600 must match, which leaves room for the blended pixels along the glyph's edges.
    for (int y = placeholder.top(); y < placeholder.top() + 40; ++y) {
        for (int x = placeholder.left(); x < placeholder.left() + 40; ++x) {
            glyph += drawn.pixelColor(x, y) == title ? 1 : 0;
        }
    }
    EXPECT_GT(glyph, 100) << "the glyph's pixels";
    shot(QStringLiteral("ombrix_room_placeholder_row"));
    const int depth = navigator->depth();
    test::clickAt(list->viewport(), partsOf(6202).at(0).rect.center());
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == depth + 1; }));
    EXPECT_EQ(navigator->top()->nameOrEmpty(), QStringLiteral("AlertModal"));
    // Walks the whole scratch folder and expects no file in it. The check stands before the PDF is
    // opened, so a file found here could come only from the steps so far.
    EXPECT_EQ(QDirIterator(support.path(), QDir::Files, QDirIterator::Subdirectories).hasNext(), false);
    navigator->removeRoute(navigator->topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == depth; }));

    // The PDF opens in the attachment preview, fetched by its address.
    list->scrollTo(rowOf(6203), QAbstractItemView::PositionAtCenter);
    test::drainEvents();
    test::clickAt(list->viewport(), partsOf(6203).at(0).rect.center());
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == depth + 1; }));
    EXPECT_EQ(navigator->top()->nameOrEmpty(), QStringLiteral("ChatMessageAttachmentPreview"));
    EXPECT_NE(qobject_cast<ConversationAttachmentPreview*>(navigator->top()->content()), nullptr);
    // It fetches by the address, which does not resolve: the download alert, then both go.
    ASSERT_TRUE(
        test::waitUntil([&] { return navigator->top()->nameOrEmpty() == QStringLiteral("AlertModal"); },
                        std::chrono::seconds(20)));
    // The alert lies above the preview, and both are removed by going back to the first page.
    navigator->popUntilIsFirst();
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == depth; }));

    // The loaded FAQ opens its sheet: the answer without the remote picture, the YouTube
    // video and the localized button.
    list->scrollToBottom();
    test::drainEvents();
    test::clickAt(list->viewport(), partsOf(6204).at(0).rect.center());
    OmbrixFaqSheet* sheet = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // The sheet is wrapped in the route's content, so it is looked up by its object name
        // inside it. The pointer is null until the sheet is there, which the surrounding wait
        // relies on.
        sheet = navigator->top() && navigator->top()->content()
                    ? dynamic_cast<OmbrixFaqSheet*>(
                          navigator->top()->content()->findChild<QWidget*>(QStringLiteral("OmbrixFaqSheet")))
                    : nullptr;
        return sheet != nullptr;
    }));
    // toPlainText() leaves the formatting out, so the words can be compared across the bold part
    // of the answer.
    EXPECT_TRUE(sheet->answer()->toPlainText().contains(QStringLiteral("Do not eat for 8 hours")));
    ASSERT_TRUE(sheet->youtubeId().has_value());
    EXPECT_EQ(*sheet->youtubeId(), QStringLiteral("dQw4w9WgXcQ"));
    ASSERT_EQ(sheet->buttons().size(), 1);
    EXPECT_EQ(sheet->buttons().front()->text(), QStringLiteral("Book a test"));
    // The embedded file is a message's attachment tile for its kind and name; pressed, it opens
    // the attachment preview.
    ASSERT_NE(sheet->embeddedFile(), nullptr);
    EXPECT_EQ(sheet->embeddedFile()->attachment().fileName, QStringLiteral("prep-leaflet.pdf"));
    EXPECT_EQ(sheet->embeddedFile()->attachment().fileExt, QStringLiteral("pdf"));
    EXPECT_EQ(sheet->embeddedFile()->attachment().mediaType, MediaFileType::document);
    EXPECT_FALSE(sheet->embeddedFile()->attachment().extraKey().has_value()) << "a PDF is previewable";
    EXPECT_EQ(sheet->embeddedFile()->height(), int(ChatMessageAttachmentFile::kThumbnail));
    shot(QStringLiteral("ombrix_faq_sheet"));
    // From here the depth is measured with the sheet open, one level above the room's, so that
    // closing what the sheet opens does not close the sheet.
    const int sheetDepth = navigator->depth();
    test::clickAt(sheet->embeddedFile());
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() > sheetDepth; }));
    EXPECT_TRUE(navigator->routeNames().contains(QStringLiteral("ChatAttachmentPreview")))
        << navigator->routeNames().join(QLatin1Char(' ')).toStdString();
    // Removes pages until the sheet is on top again. Their number is not fixed: the file's address
    // does not resolve either, so an alert may have joined the preview by now.
    while (navigator->depth() > sheetDepth) {
        navigator->removeRoute(navigator->topRoute());
    }
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == sheetDepth; }));
    test::clickAt(sheet->buttons().front());
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == sheetDepth + 1; }));
    EXPECT_EQ(navigator->top()->nameOrEmpty(), WebViewBottomSheet::kRoute.name());
    // The web view goes first and the sheet after it, with a wait between the two, so that
    // topRoute() names the intended page each time.
    navigator->removeRoute(navigator->topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == sheetDepth; }));
    navigator->removeRoute(navigator->topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == depth; }));
    // Rebuilt rows do not ask again while the room is open.
    list->viewport()->update();
    test::drainEvents();
    EXPECT_EQ(faqRequests(service, "faq-visible"), 1);
}

TEST_F(RoomScreenTest, APickedQuickFormAttachedFromItsPreviewIsSentWholeAndItsSecretIsNotLogged) {
    // The field carries a secret that belongs to the form. The test wants it in the body sent to
    // the service and nowhere in the log.
    const Json field{{"id", 1},
                     {"uuid", "f-1"},
                     {"label", Json::array({Json{{"locale", "en"}, {"value", "Pain level"}}})},
                     {"fieldType", "number"},
                     {"webhookSecret", "s3cr3t-hook"}};
    vc(QStringLiteral("POST"), QStringLiteral("seed"),
       Json{{"quick_forms",
             Json::array({Json{{"id", 41},
                               {"chatWidgetId", 1},
                               {"name", Json::array({Json{{"locale", "en"}, {"value", "Pain check"}}})},
                               {"items", Json::array({Json{{"position", 1}, {"field", field}}})}},
                          Json{{"id", 42},
                               {"chatWidgetId", 1},
                               {"name", Json::array({Json{{"locale", "en"}, {"value", "Intake"}}})}}})}});
    // Capturing starts before the room opens, so the log lines written while the forms load, are
    // previewed and are sent are all searched at the end.
    test::LogCapture log;
    OmbrixConversationProvider& provider = open(11);
    // The forms reach the inbox's state after the room has opened. On a failure the number of
    // forms and the log so far are printed, as the reason may lie in a request.
    ASSERT_TRUE(test::waitUntil([&] { return holders->inbox->state().quickForms.size() == 2U; }))
        << holders->inbox->state().quickForms.size() << " "
        << log.records().join(QLatin1Char('\n')).toStdString();
    OmbrixChatRoom& room = *provider.screen();
    test::clickAt(room.attachButton());
    ActionSheet* sources = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        sources = navigator->top() ? qobject_cast<ActionSheet*>(navigator->top()->content()) : nullptr;
        return sources != nullptr && !sources->rows().isEmpty();
    }));
    // Quick forms first, then the files.
    test::clickAt(sources->rows().front());
    QuickFormsList* list = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        list = navigator->top() ? dynamic_cast<QuickFormsList*>(navigator->top()->content()) : nullptr;
        return list != nullptr && list->list()->model()->rowCount() == 2;
    }));
    shot(QStringLiteral("ombrix_quick_forms_list"));
    const auto pressRow = [&](int row) {
        test::clickAt(list->list()->viewport(),
                      list->list()->visualRect(list->list()->model()->index(row, 0)).center());
    };
    // Closing the preview without attaching leaves the list open.
    pressRow(0);
    ASSERT_TRUE(test::waitUntil(
        [&] { return navigator->top()->nameOrEmpty() == QuickFormPreviewModal::kPreviewRoute.name(); }));
    // The preview is found by its object name inside the route's content, as the sheet around it
    // is a different widget.
    auto* preview = dynamic_cast<QuickFormPreviewModal*>(
        navigator->top()->content()->findChild<QWidget*>(QStringLiteral("QuickFormPreviewModal")));
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->title()->text(), QStringLiteral("Pain check"));
    EXPECT_TRUE(preview->fields()->text().contains(QStringLiteral("Pain level")));
    navigator->maybePop();
    ASSERT_TRUE(
        test::waitUntil([&] { return navigator->top()->nameOrEmpty() == QStringLiteral("QuickFormsList"); }));
    // The pressed row still shows its name: the pixels that differ from the row's own background.
    const auto inkOf = [&](int row) {
        // Measures how much of a row is drawn: it counts the pixels whose lightness, on a scale of
        // 0 to 255, differs by more than 60 from the pixel at (2, 2), which lies in the row's
        // corner beside the text. The last two pixel lines are left out of the count.
        const QRect rect = list->list()->visualRect(list->list()->model()->index(row, 0));
        const QImage image = list->list()->viewport()->grab(rect).toImage();
        const int background = image.pixelColor(2, 2).lightness();
        int ink = 0;
        for (int y = 0; y < image.height() - 2; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                ink += std::abs(image.pixelColor(x, y).lightness() - background) > 60 ? 1 : 0;
            }
        }
        return ink;
    };
    test::drainEvents();
    EXPECT_GT(inkOf(0), 20) << "the pressed row is drawn without its text";
    EXPECT_GT(inkOf(1), 20);
    pressRow(0);
    ASSERT_TRUE(test::waitUntil(
        [&] { return navigator->top()->nameOrEmpty() == QuickFormPreviewModal::kPreviewRoute.name(); }));
    // The preview is looked up again, since the pointer from the first opening belonged to a page
    // that has been closed.
    preview = dynamic_cast<QuickFormPreviewModal*>(
        navigator->top()->content()->findChild<QWidget*>(QStringLiteral("QuickFormPreviewModal")));
    ASSERT_NE(preview->attachButton(), nullptr);
    shot(QStringLiteral("ombrix_quick_form_preview"));
    test::clickAt(preview->attachButton());
    // The form goes into the composer; the list and the preview are gone.
    ASSERT_TRUE(test::waitUntil([&] { return provider.input().state().quickForm.has_value(); }));
    EXPECT_EQ(provider.input().state().quickForm->id(), 41U);
    // Depth 1 is the home page alone, so one press on attach has closed the preview and the list
    // below it.
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == 1; }));
    // The room draws the composer's new state a turn later: press send once the strip shows, as a person
    // does.
    ASSERT_TRUE(test::waitUntil([&] { return room.shareFormStrip()->isVisible(); }));
    // The space in the seeded name is shown as U+00A0, a no-break space, so the label does not
    // break the name into two lines there.
    EXPECT_EQ(room.shareFormStrip()->nameLabel()->text(), QStringLiteral("Pain\u00A0check"));
    test::clickAt(room.sendButton());
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (const Json& request : service.requests()) {
                if (request["method"] == "POST" && request["path"] == "/api/apps/vc/messages") {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(10)));
    Json sent;
    // Goes through the requests once more to keep the body; the wait above only established that
    // there is one.
    for (const Json& request : service.requests()) {
        if (request["method"] == "POST" && request["path"] == "/api/apps/vc/messages") {
            sent = request["body"];
        }
    }
    const std::string body = sent.dump();
    // dump() writes JSON without spaces after the colons, so the searched text must be written in
    // the same compact form.
    EXPECT_NE(body.find("\"contentType\":\"quick_form\""), std::string::npos) << body;
    EXPECT_NE(body.find("s3cr3t-hook"), std::string::npos) << "the whole form goes out";
    EXPECT_FALSE(log.records().join(QLatin1Char('\n')).contains(QStringLiteral("s3cr3t-hook")));
}

TEST_F(RoomScreenTest, TheVideoActionFollowsTheCallHoldersAndCallsThePatient) {
    // The recorder is a local object and the room holds a pointer to it and a subscription into
    // it. The room therefore has to be gone before the test body ends, which the wait near the end
    // ensures.
    RecordingCalls recording;
    calls = &recording;
    OmbrixConversationProvider& provider = open(11);
    OmbrixChatRoom& room = *provider.screen();
    ASSERT_TRUE(room.videoButton()->isVisible());
    EXPECT_FALSE(room.videoButton()->isEnabled()) << "a call is in progress elsewhere";
    // Changes the flag and calls the room's listener. The button becoming enabled without
    // reopening the room shows that the room follows the change.
    recording.setIdle(true);
    ASSERT_TRUE(test::waitUntil([&] { return room.videoButton()->isEnabled(); }));
    test::clickAt(room.videoButton());
    // The call names conversation 11 and participant 711, the patient; chat user 3011 would be the
    // wrong number here.
    EXPECT_EQ(recording.started, QStringList{QStringLiteral("video 11 711")});
    // The chat widget offers no voice calls: the notice, and no call.
    test::clickAt(room.voiceButton());
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == 2; }));
    // The list still has the one video call in it, so the voice button led to the notice and not
    // to a call.
    EXPECT_EQ(recording.started.size(), 1);
    navigator->maybePop();
    // Keeps a guarded pointer that turns null when the provider is destroyed. The plain references
    // above cannot be used after the close button is pressed.
    const QPointer<QWidget> gone(&provider);
    test::clickAt(room.closeButton());
    EXPECT_TRUE(test::waitUntil([&] { return roomGone(gone); }));
    EXPECT_FALSE(recording.listener) << "the room stops listening when it closes";
}

// The room's close button ends the room: the provider goes with its screen and retires the
// holders, the composer storing the unsent text first, so the room opened again shows it.
TEST_F(RoomScreenTest, LeavingTheRoomClosesItsHoldersAndItsDraftComesBack) {
    OmbrixConversationProvider& provider = open(11);
    OmbrixChatRoom& room = *provider.screen();
    type(room.input(), QStringLiteral("Draft for Pat"));
    // Waits until the text has reached the input holder and not just the editor, since the holder
    // is what stores it on closing.
    ASSERT_TRUE(test::waitUntil([&] { return provider.input().text() == QStringLiteral("Draft for Pat"); }));
    const QPointer<QWidget> gone(&provider);
    test::clickAt(room.closeButton());
    // Both conditions count: the switcher lets go of the room at once, while the holders store the
    // draft during their close. Opening the room again before that is over could read the old
    // state.
    ASSERT_TRUE(test::waitUntil([&] { return switcher->openedRoom() == nullptr && roomGone(gone); }));

    OmbrixConversationProvider& again = open(11);
    EXPECT_TRUE(test::waitUntil([&] {
        return again.screen()->input()->toPlainText() == QStringLiteral("Draft for Pat");
    })) << again.screen()->input()->toPlainText().toStdString();
}

TEST_F(RoomScreenTest, TheComposerMarksMisspeltWordsAndTakesEmojiFromItsPanel) {
    OmbrixConversationProvider& provider = open(11);
    OmbrixChatRoom& room = *provider.screen();
    type(room.input(), QStringLiteral("I will call you tomorow at noon"));
    // The spelling check runs apart from typing, so the marks appear some time after the last key.
    ASSERT_TRUE(
        test::waitUntil([&] { return !room.input()->spellingSpans().isEmpty(); }, std::chrono::seconds(5)));
    bool marked = false;
    // A span gives a start and an end position, with the end lying just behind the word, so its
    // length is end minus start. The loop accepts further marks as long as the misspelt word is
    // among them.
    for (const SuggestionSpan& span : room.input()->spellingSpans()) {
        marked = marked || room.input()->toPlainText().mid(span.start, span.end - span.start) ==
                               QStringLiteral("tomorow");
    }
    EXPECT_TRUE(marked);
    EXPECT_FALSE(room.emojiPanel()->isVisible());
    test::clickAt(room.emojiButton());
    ASSERT_TRUE(test::waitUntil([&] { return room.emojiPanel()->isVisible(); }));
    QList<QToolButton*> cells;
    // The panel's backspace key is a tool button too and is left out by its name. Hidden buttons
    // are skipped because a click needs one that is on screen.
    for (QToolButton* cell : room.emojiPanel()->findChildren<QToolButton*>()) {
        if (cell->objectName() != QStringLiteral("emojiBackspace") && cell->isVisible()) {
            cells << cell;
        }
    }
    ASSERT_FALSE(cells.isEmpty());
    const QString emoji = cells.front()->text();
    test::clickAt(cells.front());
    // The cursor stands at the end of the typed text, and opening the panel must not have moved
    // it: the emoji is expected after the last word.
    EXPECT_TRUE(room.input()->toPlainText().endsWith(emoji));
    shot(QStringLiteral("ombrix_composer_emoji"));
    test::clickAt(room.emojiButton());
    ASSERT_TRUE(test::waitUntil([&] { return !room.emojiPanel()->isVisible(); }));
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// Returns the bodies of the messages posted so far, in the order of the service's list. A body can
// be a string instead of an object when it was large, so callers that look into it have to handle
// both.
Json sentMessages(test::LocalService& service) {
    Json out = Json::array();
    for (const Json& request : service.requests()) {
        if (request["method"] == "POST" && request["path"] == "/api/apps/vc/messages") {
            out.push_back(request["body"]);
        }
    }
    return out;
}

// Takes a recording through its three ends: cancelled, sent, and refused then sent again. After
// each, the files in the media folders are as telling as the messages, because a recording must
// not outlive its use.
TEST_F(RoomScreenTest, TheRecordButtonOpensTheVoiceBarWhoseRecordingGoesOutAsTheMessagesFile) {
    OmbrixConversationProvider& provider = open(11);
    OmbrixChatRoom& room = *provider.screen();
    // Record stands where send is while there is nothing to send.
    ASSERT_TRUE(room.recordButton()->isVisible());
    EXPECT_FALSE(room.sendButton()->isVisible());
    type(room.input(), QStringLiteral("x"));
    ASSERT_TRUE(test::waitUntil([&] { return room.sendButton()->isVisible(); }));
    EXPECT_FALSE(room.recordButton()->isVisible());
    QTest::keyClick(room.input(), Qt::Key_Backspace);
    ASSERT_TRUE(test::waitUntil([&] { return room.recordButton()->isVisible(); }));

    // A short recording cancelled: back to the text bar, nothing sent, nothing left behind.
    test::clickAt(room.recordButton());
    // The voice bar exists only while the room is in its recording mode, so the pointer is checked
    // before the widget is asked for its visibility.
    ASSERT_TRUE(test::waitUntil([&] { return room.voiceBar() != nullptr && room.voiceBar()->isVisible(); }));
    ASSERT_TRUE(test::waitUntil(
        [&] { return room.voiceBar()->viewState().controls() == PlaybackControlsState::recording; }));
    EXPECT_FALSE(room.composer()->isVisible());
    test::clickAt(room.voiceBar()->cancelButton());
    ASSERT_TRUE(test::waitUntil([&] { return room.voiceBar() == nullptr && room.composer()->isVisible(); }));
    EXPECT_EQ(provider.input().state().mode, OmbrixChatRoomInputMode::normal);

    // Two seconds recorded, then sent: one message whose only file is the AAC recording.
    test::clickAt(room.recordButton());
    ASSERT_TRUE(test::waitUntil([&] { return room.voiceBar() != nullptr && room.voiceBar()->isVisible(); }));
    // Two recorded seconds take about half a second here, as the capture and the clock both run at
    // four times the speed.
    ASSERT_TRUE(test::waitUntil(
        [&] { return room.voiceBar()->viewState().recorder().state().recorded >= std::chrono::seconds(2); },
        std::chrono::seconds(10)));
    shot(QStringLiteral("ombrix_room_voice_bar"));
    test::clickAt(room.voiceBar()->sendButton());
    ASSERT_TRUE(
        test::waitUntil([&] { return sentMessages(service).size() == 1U; }, std::chrono::seconds(20)));
    ASSERT_TRUE(test::waitUntil([&] { return room.voiceBar() == nullptr && room.composer()->isVisible(); }));
    // The stand-in keeps the first 4 KiB of a large body as text.
    const Json recorded = sentMessages(service).at(0);
    // A body kept as text is used as it is, and one kept as JSON is written out, so the searches
    // below work on one string in both cases.
    const QString body =
        QString::fromStdString(recorded.is_string() ? recorded.get<std::string>() : recorded.dump());
    EXPECT_EQ(body.count(QStringLiteral("\"originalFilename\"")), 1) << body.left(300).toStdString();
    EXPECT_TRUE(body.contains(QRegularExpression(QStringLiteral("\"originalFilename\":\"[^\"]+\\.m4a\""))));
    // The marker is 11 characters long, so the file's Base64 text starts at the found position
    // plus 11. Sixteen of its characters decode to 12 bytes, enough for the first box's header.
    const int at = body.indexOf(QStringLiteral("\"content\":\""));
    ASSERT_GE(at, 0);
    // An MP4 container: its first box is "ftyp".
    const QByteArray head = QByteArray::fromBase64(body.mid(at + 11, 16).toLatin1());
    // A box starts with four bytes of size followed by four bytes of type, so the type is read
    // from offset 4.
    EXPECT_EQ(head.mid(4, 4), QByteArray("ftyp"));
    // The service took the file: the sent entry carries its digest.
    ASSERT_TRUE(test::waitUntil([&] {
        // A delivered entry is recognised by its one attachment with a digest of 32 bytes. The
        // entry shown before the answer does not have it yet.
        const auto& messages = provider.room().state().messages;
        return std::any_of(messages.begin(), messages.end(), [](const OmbrixRoomMessage& entry) {
            return entry.message.attachments_size() == 1 &&
                   entry.message.attachments(0).inline_().size() == 32;
        });
    }));
    // Neither the recording nor the copy it went out from stays: no row lists either.
    EXPECT_TRUE(test::waitUntil([&] { return mediaFiles().isEmpty(); }))
        << mediaFiles().join(' ').toStdString();

    // A send the service refuses stays as a failed entry; its retry, chosen on that entry,
    // still has the file although the recording is gone.
    vc(QStringLiteral("POST"), QStringLiteral("configure"),
       Json{{"fail_status", {{"POST /api/apps/vc/messages", 500}}}});
    test::clickAt(room.recordButton());
    ASSERT_TRUE(test::waitUntil([&] { return room.voiceBar() != nullptr && room.voiceBar()->isVisible(); }));
    ASSERT_TRUE(test::waitUntil(
        [&] { return room.voiceBar()->viewState().recorder().state().recorded >= std::chrono::seconds(1); },
        std::chrono::seconds(10)));
    test::clickAt(room.voiceBar()->sendButton());
    QAbstractItemModel* rows = room.messageList()->model();
    // Looks for the failed entry each time it is called and returns an invalid index when there is
    // none. The row can move or go while the room works, so an index kept from an earlier call
    // would not do.
    const auto failedRow = [&]() -> QModelIndex {
        for (int row = 0; row < rows->rowCount(); ++row) {
            if (rows->index(row, 0).data(OmbrixMessagesModel::FailedRole).toBool()) {
                return rows->index(row, 0);
            }
        }
        return {};
    };
    ASSERT_TRUE(test::waitUntil([&] { return failedRow().isValid(); }, std::chrono::seconds(20)));
    // The failed entry keeps the copy it is sent again from (plain and encrypted), not the recording.
    EXPECT_TRUE(test::waitUntil([&] { return recordings().isEmpty(); }))
        << recordings().join(' ').toStdString();
    // Two files belong to the one kept copy, its plain and its encrypted form. They have to stay
    // as long as the entry can be retried.
    EXPECT_EQ(mediaFiles().size(), 2) << mediaFiles().join(' ').toStdString();
    // Clears the failure before the retry is chosen, so the second attempt meets a service that
    // accepts it.
    vc(QStringLiteral("POST"), QStringLiteral("configure"), Json{{"fail_status", Json::object()}});
    room.messageList()->scrollTo(failedRow());
    test::drainEvents();
    // The bubble is the agent's, on the right: the row's left end is no part of it.
    const QRect failedRect = room.messageList()->visualRect(failedRow());
    // The click lands four pixels from the row's left end, at half its height. The sheet has to
    // open from there, which shows that the whole row of a failed entry reacts and not just its
    // bubble.
    test::clickAt(room.messageList()->viewport(), QPoint(failedRect.left() + 4, failedRect.center().y()));
    ASSERT_TRUE(
        test::waitUntil([&] { return qobject_cast<ActionSheet*>(navigator->topRoute()->content()); }));
    auto* sheet = qobject_cast<ActionSheet*>(navigator->topRoute()->content());
    ASSERT_EQ(sheet->rows().size(), 2);
    EXPECT_EQ(sheet->rows()[0]->text(), uiText(QStringLiteral("cta.retry")));
    test::drainEvents();
    test::clickAt(sheet->rows()[0]);
    // Needs both signs of success: no row is marked as failed, and two messages carry a digest,
    // namely the recording sent earlier and the one just retried.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto& messages = provider.room().state().messages;
            return !failedRow().isValid() &&
                   std::count_if(messages.begin(), messages.end(), [](const OmbrixRoomMessage& entry) {
                       return entry.message.attachments_size() == 1 &&
                              entry.message.attachments(0).inline_().size() == 32;
                   }) == 2;
        },
        std::chrono::seconds(20)));
    // With the retry accepted the kept copy has served its purpose, so the plain and the encrypted
    // file have to be gone.
    EXPECT_TRUE(test::waitUntil([&] { return mediaFiles().isEmpty(); }))
        << mediaFiles().join(' ').toStdString();
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

TEST_F(RoomScreenTest, ServedAttachmentsLoadOverTlsAacPlaysInlineAndOtherAudioOpensThePreview) {
    // The file server uses the certificate and the key that the local service wrote into its state
    // folder, so one certificate serves both.
    test::TlsFileServer files(QDir(service.stateDir()).filePath(QStringLiteral("cert.pem")),
                              QDir(service.stateDir()).filePath(QStringLiteral("key.pem")));
    ASSERT_TRUE(files.started());
    // The server presents the stand-in's certificate, trusted here as a certificate
    // authority: direct downloads go through the platform's checks, not the service's pinning.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    // Restores the default configuration however the test ends. A failed ASSERT returns early, and
    // the process-wide setting would otherwise stay for the tests that follow.
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(saved); });
    QSslConfiguration trusted = saved;
    trusted.addCaCertificates(QDir(service.stateDir()).filePath(QStringLiteral("cert.pem")));
    // Must be set before the room opens, because the room starts to fetch its attachments as soon
    // as they are visible.
    QSslConfiguration::setDefaultConfiguration(trusted);
    ASSERT_TRUE(test::makeTone(files.path(QStringLiteral("note.aac")), 1.5));
    ASSERT_TRUE(test::makeTone(files.path(QStringLiteral("talk.m4a")), 1.0));
    // The .mp3 holds the bytes of the .m4a under another name. This test looks at how its row is
    // drawn and at the fetch, not at its sound.
    QFile::copy(files.path(QStringLiteral("talk.m4a")), files.path(QStringLiteral("talk.mp3")));
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(QColor(0x1565c0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    files.put(QStringLiteral("scan.png"), png);
    const Json patient = person(712, 3012, "PATIENT", "Sam", "Roe");
    // The attachment's id is the message's id minus 7000, so message 7003 has attachment 3. The
    // thumbnail lookup and the player ids below use those small numbers. The extra fields are
    // merged in last.
    const auto one = [&](int id, int minute, const char* type, const char* name, Json more) {
        Json attachment{{"id", id - 7000}, {"contentType", type}, {"fileName", name}};
        attachment.update(more);
        return withAttachments(message(id, 12, patient, "", minute), Json::array({attachment}));
    };
    vc(QStringLiteral("POST"), QStringLiteral("seed"),
       Json{
           {"messages",
            {{"12", Json::array({one(7001, 1, "image/png", "scan.png",
                                     {{"url", files.url(QStringLiteral("scan.png")).toStdString()},
                                      {"thumbnailUrl", files.url(QStringLiteral("scan.png")).toStdString()}}),
                                 one(7002, 2, "audio/mpeg", "talk.mp3",
                                     {{"url", files.url(QStringLiteral("talk.mp3")).toStdString()}}),
                                 one(7003, 3, "audio/aac", "note.aac",
                                     {{"url", files.url(QStringLiteral("note.aac")).toStdString()}})})}}}});

    OmbrixConversationProvider& provider = open(12);
    OmbrixChatRoom& room = *provider.screen();
    OmbrixMessagesModel& model = *room.messagesModel();
    QListView* list = room.messageList();
    // Returns the first part of a bubble, or one of the kind "unsupported" when the bubble has
    // none, so a comparison fails with a message and an empty vector is not read.
    const auto partOf = [&](quint32 id) {
        const QModelIndex index = model.index(model.rowOfMessage(id));
        const auto parts = OmbrixMessageDelegate::partsOf(list->visualRect(index), index);
        return parts.empty() ? OmbrixBubblePart{OmbrixBubblePart::Kind::unsupported, {}, {}} : parts.front();
    };

    // The https thumbnail is fetched from the server and drawn.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto& thumbnails = provider.content().state().thumbnails;
            return thumbnails.count(1) > 0 && thumbnails.at(1).status == OmbrixThumbnail::Status::loaded;
        },
        std::chrono::seconds(20)))
        << "served: " << files.served().join(QLatin1Char(' ')).toStdString() << ", status "
        << (provider.content().state().thumbnails.count(1) > 0
                ? int(provider.content().state().thumbnails.at(1).status)
                : -1);
    EXPECT_TRUE(files.served().contains(QStringLiteral("/scan.png")));
    EXPECT_EQ(partOf(7001).kind, OmbrixBubblePart::Kind::picture);

    // The .aac plays in its bubble: no route opens.
    const QString playerId = ombrixVoicePlayerId(12, 7003, 3);
    ASSERT_EQ(partOf(7003).kind, OmbrixBubblePart::Kind::voice);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The inline player is null until the room has made it, and the stopped state is
            // awaited before the click so that pressing it starts the playback.
            const ChatMessageVoice* voice = room.inlineVoice(playerId);
            return voice != nullptr && voice->player().state().status == AudioPlayerStatus::stopped;
        },
        std::chrono::seconds(20)));
    EXPECT_TRUE(files.served().contains(QStringLiteral("/note.aac")));
    const int depth = navigator->depth();
    test::clickAt(list->viewport(), partOf(7003).rect.center());
    ASSERT_TRUE(test::waitUntil(
        [&] { return room.inlineVoice(playerId)->player().state().status == AudioPlayerStatus::playing; },
        std::chrono::seconds(10)));
    // The depth is the same as before the click, so the sound plays without a page having opened
    // over the room.
    EXPECT_EQ(navigator->depth(), depth);
    // Pressed again, it pauses.
    test::clickAt(list->viewport(), partOf(7003).rect.center());
    ASSERT_TRUE(test::waitUntil(
        [&] { return room.inlineVoice(playerId)->player().state().status == AudioPlayerStatus::paused; }));
    shot(QStringLiteral("ombrix_room_served_attachments"));

    // Other audio is the audio row: the square tile with its dark-to-brand-blue gradient.
    ASSERT_NE(partOf(7002).kind, OmbrixBubblePart::Kind::voice);
    list->scrollTo(model.index(model.rowOfMessage(7002)), QAbstractItemView::PositionAtCenter);
    test::drainEvents();
    const QRect audio = partOf(7002).rect;
    EXPECT_EQ(audio.height(), int(ChatMessageAttachmentAudio::kTile));
    const QImage drawn = list->viewport()->grab().toImage();
    // Adds up the differences of the three colour channels and accepts a sum below 40. For example
    // (0, 53, 83) against (4, 60, 90) gives 4 + 7 + 7 = 18 and passes; the gradient makes an exact
    // match impossible to ask for.
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <
               40;
    };
    // Two points on the tile's diagonal are sampled, one near the top left and one near the bottom
    // right, so both ends of the gradient are covered and a tile of one colour would not pass.
    EXPECT_TRUE(near(drawn.pixelColor(audio.topLeft() + QPoint(5, 5)), QColor(0x003553)))
        << drawn.pixelColor(audio.topLeft() + QPoint(5, 5)).name().toStdString();
    EXPECT_TRUE(near(drawn.pixelColor(audio.topLeft() + QPoint(46, 46)), QColor(0x0069A6)))
        << drawn.pixelColor(audio.topLeft() + QPoint(46, 46)).name().toStdString();
    // Pressed, it opens the attachment preview, which fetches it from the server.
    test::clickAt(list->viewport(), partOf(7002).rect.center());
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == depth + 1; }));
    EXPECT_EQ(navigator->top()->nameOrEmpty(), QStringLiteral("ChatMessageAttachmentPreview"));
    ASSERT_TRUE(test::waitUntil([&] { return files.served().contains(QStringLiteral("/talk.mp3")); },
                                std::chrono::seconds(20)));
    // The file was fetched for the preview, and the room still has no inline player for it.
    EXPECT_EQ(room.inlineVoice(ombrixVoicePlayerId(12, 7002, 2)), nullptr);
    navigator->popUntilIsFirst();
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == depth; }));
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

TEST_F(RoomScreenTest, TheEmrActionSendsTheWholeConversationsCaptureAndAFailureIsShown) {
    // Off while the integration or a cloud store is missing.
    OmbrixConversationProvider& first = open(11);
    ASSERT_TRUE(first.screen()->emrButton()->isVisible());
    test::drainEvents();
    EXPECT_FALSE(first.screen()->emrButton()->isEnabled());
    // The first room is closed completely before the flag changes, so the second one asks for the
    // availability afresh.
    const QPointer<QWidget> gone(&first);
    test::clickAt(first.screen()->closeButton());
    ASSERT_TRUE(test::waitUntil([&] { return roomGone(gone); }));

    emrAvailable = true;
    Json entries = Json::array();
    // Thirty messages make the list several times taller than its viewport, which is what lets the
    // capture's height tell a full picture from a view of the visible part.
    for (int i = 0; i < 30; ++i) {
        entries.push_back(message(8000 + i, 12, person(712, 3012, "PATIENT", "Sam", "Roe"),
                                  "A line of the conversation that the EMR copy keeps", 1 + i));
    }
    vc(QStringLiteral("POST"), QStringLiteral("seed"), Json{{"messages", {{"12", entries}}}});
    OmbrixConversationProvider& provider = open(12);
    OmbrixChatRoom& room = *provider.screen();
    // The answer about availability comes from a coroutine, so the button is enabled some time
    // after the room has opened.
    ASSERT_TRUE(test::waitUntil([&] { return room.emrButton()->isEnabled(); }));
    // The capture holds every row of the list, not only those in view, on the card colour.
    const int rows = room.messagesModel()->rowCount();
    ASSERT_GT(rows, 20);
    test::clickAt(room.emrButton());
    ASSERT_TRUE(test::waitUntil([&] { return emrUploads.size() == 1U; }));
    // Refers into the list of uploads. The next upload adds an entry, which may move the stored
    // ones, so the checks on this picture all come before the second press.
    const QImage& capture = emrUploads[0].first;
    ASSERT_FALSE(capture.isNull()) << emrParts << " parts, list " << room.messageList()->viewport()->width()
                                   << " wide";
    EXPECT_EQ(capture.width(), room.messageList()->viewport()->width());
    // More than twice the viewport's height cannot come from the visible rows alone.
    EXPECT_GT(capture.height(), 2 * room.messageList()->viewport()->height());
    // The colour handed over with the picture and the one painted in its corner are both compared
    // with the theme's card colour, so the receiver can continue the background without a visible
    // edge.
    EXPECT_EQ(emrUploads[0].second, AppTheme::instance().current().card.rgba());
    EXPECT_EQ(capture.pixelColor(2, 2).rgb(), AppTheme::instance().current().card.rgb());
    EXPECT_EQ(navigator->depth(), 1);

    // A failed upload says so.
    emrFails = true;
    test::clickAt(room.emrButton());
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == 2; }));
    EXPECT_EQ(navigator->top()->nameOrEmpty(), QStringLiteral("AlertModal"));
    navigator->maybePop();
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == 1; }));
}

// A reply may hold messages of other senders and of other conversations: only the
// signed-in agent's go out, and only this room's are shown.
TEST_F(RoomScreenTest, OnlyTheAgentsOwnMessagesGoOutAndOtherConversationsStayOut) {
    const Json pat = person(711, 3011, "PATIENT", "Pat", "Doe");
    // All six messages are filed under conversation 11, but two of them say that they belong to 12
    // and 999. The other four come from a patient, a bot, another agent and the signed-in agent.
    vc(QStringLiteral("POST"), QStringLiteral("seed"),
       Json{{"messages",
             {{"11", Json::array({message(5101, 11, pat, "From the patient", 10),
                                  message(5102, 11, kBot, "From the bot", 11),
                                  message(5103, 11, kBob, "From another agent", 12),
                                  message(5104, 11, kAlice, "From me", 13),
                                  message(5105, 12, kAlice, "Of conversation 12", 14),
                                  message(5106, 999, pat, "Of conversation 999", 15)})}}}});
    OmbrixConversationProvider& provider = open(11);
    const OmbrixMessagesModel& model = *provider.screen()->messagesModel();
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        // Day headers and notices are passed over, so the list that is compared holds just the
        // bubbles with their side, text and sender.
        const auto kind = OmbrixMessagesModel::Kind(index.data(OmbrixMessagesModel::KindRole).toInt());
        if (kind == OmbrixMessagesModel::Kind::incoming || kind == OmbrixMessagesModel::Kind::outgoing) {
            rows << (kind == OmbrixMessagesModel::Kind::outgoing ? QStringLiteral("out ")
                                                                 : QStringLiteral("in ")) +
                        index.data().toString() + QStringLiteral(" / ") +
                        index.data(OmbrixMessagesModel::SenderRole).toString();
        }
    }
    // The other agent's message is on the incoming side although its sender is also of type USER:
    // the side depends on who is signed in, not on the kind of sender. Neither of the two messages
    // of other conversations appears.
    EXPECT_EQ(rows, (QStringList{QStringLiteral("in From the patient / Pat Doe"),
                                 QStringLiteral("in From the bot / Helper Bot"),
                                 QStringLiteral("in From another agent / Bob Baker"),
                                 QStringLiteral("out From me / Alice Archer")}));
}

// Run as TextDamping.* so that ctest also runs it with the desktop's text at twice its size
// (orvo_ombrix_text_damping_large_text): the segmented control and the inbox's tabs keep their
// designed size, the widget bar, the counts bar and the room's placeholder grow by half.
class TextDamping : public RoomScreenTest {};

TEST_F(TextDamping, TheInboxBarsAndTheRoomsPlaceholderGrowByTheirOwnShareOfTheDesktopsText) {
    const double scale = systemTextScale();
    // Applies when the run sets the font resolution itself. Since 96 stands for the normal size, a
    // value of 192 must give a scale of 2; the check catches a run whose setting did not take
    // effect.
    if (qEnvironmentVariableIsSet("QT_FONT_DPI")) {
        ASSERT_DOUBLE_EQ(scale, qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0);
    }
    // The conversation belongs to another agent, so the room shows the placeholder whose font is
    // measured.
    vc(QStringLiteral("POST"), QStringLiteral("seed"),
       Json{{"conversations", Json::array({roomScreenConversation(22, "OPEN", kBob, 49, "Ben", "Two")})}});
    test::clickAt(switcher->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
    ASSERT_TRUE(test::waitUntil([&] { return holders->inbox->state().meTab.tabPagination.page == 1; },
                                std::chrono::seconds(10)));
    test::clickAt(switcher->inbox()->tabButton(OmbrixConversationsTab::all));
    OmbrixChatRoom& room = *open(22).screen();
    ASSERT_TRUE(room.placeholder()->isVisible());
    const OmbrixChatsList& inbox = *switcher->inbox();
    // An empty factor marks the texts that do not grow with the desktop's setting.
    const std::optional<double> fixed;
    // Each entry gives the size in pixels at normal scale and its share of the growth. At a scale
    // of 2 a factor of 0.5 turns 18 into 27 and 14 into 21, while the entries without a factor
    // stay at 14.
    const struct {
        const char* view;
        const QWidget* widget;
        double pixels;
        std::optional<double> factor;
    } views[] = {
        {"provider segment", switcher->segmentButton(OmbrixChatsSwitcher::Segment::primary), 14, fixed},
        {"patients segment", switcher->segmentButton(OmbrixChatsSwitcher::Segment::secondary), 14, fixed},
        {"assigned tab", inbox.tabButton(OmbrixConversationsTab::me), 14, fixed},
        {"closed tab", inbox.tabButton(OmbrixConversationsTab::closed), 14, fixed},
        {"widget bar", inbox.chatWidgetButton(), 18, 0.5},
        {"waiting room", inbox.waitingButton(), 14, 0.5},
        {"invitations", inbox.invitedButton(), 14, 0.5},
        {"room placeholder", room.placeholder(), 18, 0.5},
    };
    for (const auto& v : views) {
        const QFont font = v.widget->font();
        // A font set in points reports a pixel size of -1. Its size is then converted with the
        // widget's own resolution, so 12 points at 96 dots per inch come out as 16 pixels.
        const double drawn =
            font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * v.widget->logicalDpiY() / 72.0;
        EXPECT_NEAR(drawn, v.pixels * accessibilityTextScale(scale, v.factor), 0.01) << v.view;
    }
}

} // namespace
} // namespace orvo
