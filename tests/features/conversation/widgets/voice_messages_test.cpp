// Voice messages in bubbles: the look of the voice row for each state, playing, pausing,
// resuming and seeking real AAC files through the window on a libmpv player without a
// sound device, one voice playing at a time, received files fetched from the stand-in,
// files behind a URL fetched from a loopback HTTP server (cached, cancelled, retried),
// failed fetches, and screenshots in both themes.
#include "database/repositories/media_files_repository.h"
#include "engine/direct_file_server.h"
#include "engine/media/media_file_manager.h"
#include "features/audio/audio_test_files.h"
#include "features/conversation/widgets/chat_message_voice_view.h"
#include "features/conversation/widgets/chat_message_voices.h"
#include "features/conversation/widgets/conversation_content_fixture.h"
#include "features/conversation/widgets/message_bubble.h"
#include "foundation/lifecycle/app_lifecycle_events.h"
#include "support/test_support.h"
#include "ui/widgets/interaction.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using Leading = ChatMessageVoiceLook::Leading;
using test::await;
using test::chatMessage;
using test::recent;
using test::waitUntil;

constexpr std::int64_t kVoiceMessagesAlice = 1001;
constexpr std::int64_t kVoiceMessagesBob = 1002;

// Lists the files at every depth, hidden and system ones included, relative to `root`. The tests
// compare the lists from before and after a fetch, so a temporary file left behind under any name
// shows up as a difference.
QStringList voiceMessagesFilesBelow(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << QDir(root).relativeFilePath(it.next());
    }
    return found;
}

// ---- What the row shows for each state ----

struct LookCase {
    // Also becomes the end of the test's name, so it has to be unique among the cases and made of
    // letters and digits.
    const char* name;
    AudioPlayerStatus status;
    bool notReady;
    bool downloadRequired;
    bool recalled;
    qint64 positionMs;
    qint64 estimatedMs;
    Leading leading;
    double fraction;
    const char* time; // empty: the initial-time text
};

class VoiceLookTest : public ::testing::TestWithParam<LookCase> {};

// The fields are filled in by hand, with no player and no file, because the button, the bar and
// the time are all worked out from this one value.
TEST_P(VoiceLookTest, LeadingControlBarAndTimeFollowTheState) {
    const LookCase& c = GetParam();
    ChatMessageVoiceLook look;
    look.player.status = c.status;
    look.player.position = std::chrono::milliseconds(c.positionMs);
    look.player.estimated = std::chrono::milliseconds(c.estimatedMs);
    look.notReady = c.notReady;
    look.downloadRequired = c.downloadRequired;
    look.recalled = c.recalled;
    EXPECT_EQ(look.leading(), c.leading);
    EXPECT_DOUBLE_EQ(look.fraction(), c.fraction);
    const QString time = *c.time ? QString::fromLatin1(c.time)
                                 : uiText(QStringLiteral("label.conversation.voice_message.initial_time"));
    EXPECT_EQ(look.timeText(), time);
}

// The cases fix an order of precedence: recalled beats everything, a required download beats the
// cancel button of a fetch, and the player's status decides only after those. While the file is
// not ready the time is a fixed text; after that it is the length less the position, so 60 s with
// 15 s played gives a quarter of the bar and 00:45.
INSTANTIATE_TEST_SUITE_P(
    States, VoiceLookTest,
    ::testing::Values(
        LookCase{"fetching", AudioPlayerStatus::initial, true, false, false, 0, 0, Leading::cancel, 0, ""},
        LookCase{"failed", AudioPlayerStatus::initial, true, true, false, 0, 0, Leading::download, 0, ""},
        LookCase{"recalledWhileFetching", AudioPlayerStatus::initial, true, false, true, 0, 0,
                 Leading::disabled, 0, ""},
        LookCase{"recalledReady", AudioPlayerStatus::stopped, false, false, true, 0, 65000, Leading::disabled,
                 0, "01:05"},
        LookCase{"stopped", AudioPlayerStatus::stopped, false, false, false, 0, 65000, Leading::play, 0,
                 "01:05"},
        // Whole seconds only, never rounded up: 10.9 s is 00:10.
        LookCase{"partSecond", AudioPlayerStatus::stopped, false, false, false, 0, 10900, Leading::play, 0,
                 "00:10"},
        LookCase{"playing", AudioPlayerStatus::playing, false, false, false, 15000, 60000, Leading::pause,
                 0.25, "00:45"},
        LookCase{"paused", AudioPlayerStatus::paused, false, false, false, 30000, 60000, Leading::play, 0.5,
                 "00:30"},
        // A probe shorter than the real sound: the bar stays full, the time at zero.
        LookCase{"pastTheEnd", AudioPlayerStatus::playing, false, false, false, 70000, 60000, Leading::pause,
                 1, "00:00"},
        // No probed length: the bar stays empty and the time counts up.
        LookCase{"unknownLength", AudioPlayerStatus::playing, false, false, false, 12000, 0, Leading::pause,
                 0, "00:12"}),
    [](const ::testing::TestParamInfo<LookCase>& info) { return std::string(info.param.name); });

// Plain division would give not-a-number, infinity and -0.5 for the three steps, none of which can
// be drawn as the width of a bar.
TEST(VoiceLookFractionTest, NoLengthOrANegativePositionDrawsAnEmptyBar) {
    ChatMessageVoiceLook look;
    look.player.status = AudioPlayerStatus::stopped;
    EXPECT_EQ(look.fraction(), 0); // 0 / 0
    look.player.position = std::chrono::microseconds(5);
    EXPECT_EQ(look.fraction(), 0); // 5 / 0
    look.player.position = std::chrono::microseconds(-5);
    // The length is positive here, so the sign of the position is the one reason left for an empty
    // bar.
    look.player.estimated = std::chrono::microseconds(10);
    EXPECT_EQ(look.fraction(), 0);
}

// A voice message's file is played by its voice row and never shown as a file row; the
// row's controls are where presses land.
TEST(VoiceLayoutTest, AVoiceMessageShowsTheVoiceRowInsteadOfItsFile) {
    // Runs with and without a payload, since the voice row must depend on the message's type and
    // its file and not on what the payload holds.
    for (const bool withPayload : {false, true}) {
        ChatMessageWithAttachment item;
        // The cast assigns the message part alone and leaves the attachment fields of the item as
        // they are; those are filled in by hand below.
        static_cast<ChatMessageEntity&>(item) = chatMessage(
            QStringLiteral("v"), QStringLiteral("c"), kVoiceMessagesBob, recent(0), ChatMessageStatus::read);
        item.text.clear();
        item.payloadType = ChatMessagePayloadType::audio;
        if (withPayload) {
            // This is the JSON text null, which is a payload that is present and not the same as
            // having none.
            item.payload = QStringLiteral("null");
        }
        item.mediaFileId = 9;
        item.mediaFile.fileName = QStringLiteral("voice.m4a");
        item.mediaFile.mediaType = MediaFileType::audio;
        MessageRow row;
        row.item = item;
        row.senderName = QStringLiteral("Bob");
        const auto layout = MessageBubbleLayout::build(row, std::nullopt, BubbleStyle{}, 480);
        EXPECT_FALSE(layout->attachment());
        ASSERT_FALSE(layout->voiceRect().isNull());
        EXPECT_TRUE(layout->bubbleRect().contains(layout->voiceRect()));
        // The control and the bar are derived from the rectangle that the layout reports, so the
        // two hit tests check that layout and geometry agree on where the parts lie.
        const ChatMessageVoiceGeometry g = ChatMessageVoiceGeometry::of(layout->voiceRect(), true);
        EXPECT_EQ(layout->hitTest(g.leading.center()).kind, MessageBubbleLayout::Hit::voiceControl);
        EXPECT_EQ(layout->hitTest(g.bar.center()).kind, MessageBubbleLayout::Hit::voiceBar);
        // The forward dialog shows neither the voice row nor the file.
        const auto forwarded =
            MessageBubbleLayout::build(row, std::nullopt, BubbleStyle{}, 480, std::nullopt, false);
        EXPECT_TRUE(forwarded->voiceRect().isNull());
        EXPECT_FALSE(forwarded->attachment());
    }
    // Without its file there is nothing to play.
    MessageRow bare;
    // No media file id is set, unlike in the loop above; the type alone must not bring up a voice
    // row.
    bare.item = chatMessage(QStringLiteral("v"), QStringLiteral("c"), kVoiceMessagesBob, recent(0));
    std::get<ChatMessageEntity>(bare.item).payloadType = ChatMessagePayloadType::audio;
    EXPECT_TRUE(MessageBubbleLayout::build(bare, std::nullopt, BubbleStyle{}, 480)->voiceRect().isNull());
}

// ---- Real files, the stand-in and the window ----

// A loopback HTTP server over a folder of real files (python3's http.server) that counts
// the file requests ("/__count"). Killed with the fixture; ends by itself when the test
// process is gone.
class FolderHttpServer {
public:
    // A short-lived listener finds a free port, which is then handed to Python. The process exists
    // some time before it listens, so m_started is set only once a connection has been accepted.
    explicit FolderHttpServer(const QString& folder) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        // The port has to be given up before Python can bind it.
        probe.close();
        // The count goes up before a file is served, so requests that end in an error count as
        // well, while "/__count" returns early and leaves it unchanged. The watching thread
        // compares the parent's process id twice a second: the id changes when the parent dies,
        // which also covers a test process that ended without running the destructor.
        static const char* script = R"PY(
import os, sys, threading, time
from functools import partial
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
count = 0
class Handler(SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        global count
        if self.path == "/__count":
            body = str(count).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        count += 1
        super().do_GET()
parent = os.getppid()
def watch_parent():
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)
threading.Thread(target=watch_parent, daemon=True).start()
server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), partial(Handler, directory=sys.argv[2]))
server.daemon_threads = True
server.serve_forever()
)PY";
        // Python's error output goes to that of the test, so a script that fails to start can be
        // seen there.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-c"), QString::fromLatin1(script), QString::number(m_port), folder});
        // Each attempt waits up to 100 ms, repeated for at most ten seconds. If the process does
        // not start at all, the second part is skipped and the result is false.
        m_started =
            m_process.waitForStarted() && waitUntil(
                                              [this] {
                                                  QTcpSocket socket;
                                                  socket.connectToHost(QHostAddress::LocalHost, m_port);
                                                  return socket.waitForConnected(100);
                                              },
                                              10s);
    }
    // Waiting after the kill makes sure that the process has ended before its QProcess is
    // destroyed.
    ~FolderHttpServer() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool started() const { return m_started; }
    QString url(const QString& name) const {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(name);
    }
    // Asks over a plain blocking socket. With HTTP/1.0 the server closes the connection after the
    // reply, which ends the read loop; the number is what follows the blank line, four bytes after
    // its start. A result of -1 means that no connection was made, so it cannot be mistaken for a
    // count.
    int servedCount() const {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket.waitForConnected(2000)) {
            return -1;
        }
        socket.write("GET /__count HTTP/1.0\r\n\r\n");
        QByteArray reply;
        while (socket.waitForReadyRead(2000)) {
            reply += socket.readAll();
        }
        return reply.mid(reply.indexOf("\r\n\r\n") + 4).toInt();
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
    bool m_started = false;
};

class VoiceMessagesTest : public test::ConversationContentTest {
protected:
    // The voice tests work on the media store and the database directly, so no engine is asked
    // for.
    bool needsEngine() const override { return false; }

    // The tones are made once per suite and shared by its tests, so no test may change or remove
    // them. The screenshot suite inherits these two functions and gets a set of its own. The
    // lengths of 3 and 4 seconds come back in the expected times below.
    static void SetUpTestSuite() {
        s_tones = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(test::makeTone(s_tones->filePath(QStringLiteral("three.m4a")), 3.0));
        ASSERT_TRUE(test::makeTone(s_tones->filePath(QStringLiteral("four.m4a")), 4.0));
    }
    // Deletes the folder together with the tones when the suite ends, instead of at the exit of
    // the process.
    static void TearDownTestSuite() { s_tones.reset(); }

    void SetUp() override {
        test::ConversationContentTest::SetUp();
        // The path comes from the media store, which is a member and thus exists before SetUp. The
        // player gets it before a test can open a voice.
        player.setMediaFolder(media->userDecryptedFilesPath());
    }
    // The theme is shared by the whole process, and the dark screenshot run would otherwise pass
    // it on to the next test.
    void TearDown() override {
        AppTheme::instance().setBrightness(Brightness::light);
        test::ConversationContentTest::TearDown();
    }

    static QString tone(const QString& name) { return s_tones->filePath(name); }

    // Alice's own voice file, stored in her media store.
    MediaFileEntity ownVoice(const QString& tonePath) {
        // The stored name is voice.m4a whichever tone is used, so a test has to tell files apart
        // by id or length.
        return await(
            media->create(tonePath, QStringLiteral("voice.m4a"), std::nullopt, MediaFileType::audio, true));
    }
    // Bob's voice file as his message brings it: only its url and key, on the stand-in.
    MediaFileEntity receivedVoice(const QString& tonePath) {
        // One database plays both sides. The tone is stored and uploaded as the sender would do
        // it, and then a second record is made from nothing but the details a message carries.
        // That record has no local file yet, so showing it has to start a fetch.
        const MediaFileEntity local = ownVoice(tonePath);
        const MediaFileEntity uploaded = await(media->upload(local, kVoiceMessagesBob));
        // Urls are unique per database: the sender's own row lets go of it.
        MediaFileEntity cleared = uploaded;
        cleared.url.reset();
        await(MediaFilesRepository::updateMediaFile(cleared));
        // The details come from `uploaded`, whose url is still set: only the copy named `cleared`
        // lost it.
        ReceivedAttachment attachment;
        attachment.fileName = QStringLiteral("voice.m4a");
        attachment.key = uploaded.key;
        attachment.checksum = uploaded.checksum;
        attachment.encryptionMethod = 1;
        attachment.mime = uploaded.mime;
        attachment.size = uploaded.size;
        attachment.url = uploaded.url;
        return await(media->createAttachment(attachment));
    }

    // The conversation's uuid is written out here and has to match the one of bobConversation(),
    // or the message would not appear in the opened room. The text is cleared, so a test that
    // wants words beside the voice sets them afterwards.
    ChatMessageEntity voiceMessage(const QString& uuid, int step, std::int64_t sender,
                                   const MediaFileEntity& file) {
        ChatMessageEntity m = chatMessage(uuid, QStringLiteral("c-bob"), sender, recent(step),
                                          sender == kVoiceMessagesAlice ? ChatMessageStatus::delivered
                                                                        : ChatMessageStatus::read);
        m.readAt = m.createdAt;
        m.text.clear();
        m.payloadType = ChatMessagePayloadType::audio;
        m.mediaFileId = file.id;
        m.mediaFileType = MediaFileType::audio;
        return m;
    }

    ConversationContent& openVoices(const std::vector<ChatMessageEntity>& messages,
                                    QSize size = QSize(480, 640)) {
        const ConversationEntity conversation = bobConversation();
        // Stored before the room is opened, so the messages are there when it loads its first
        // page.
        await(ChatRepository::upsertChatMessagesList(messages));
        ConversationContentOptions options;
        options.voiceFiles = voiceFilesOf(media);
        // The list gets a pointer to the fixture's player, so the player has to live as long as
        // the window uses it.
        options.voicePlayer = &player;
        ChatRoomCubit& room = openRoom(conversation);
        ConversationContent& shown = open(room, std::move(options), size);
        // Presses are sent to the native window, which has to be on screen first. EXPECT is used
        // because ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return shown;
    }

    // Null until the list has made a voice for the row, which for a received message happens when
    // it is first drawn. Tests that cannot be sure yet check for null before they go on.
    ChatMessageVoice* voice(const QString& uuid) const {
        return list().voices() ? list().voices()->find(uuid) : nullptr;
    }
    // A voice counts as ready when its file is there and the player has left its initial state. A
    // sound that has played to its end is stopped too and so counts as ready again.
    bool ready(const QString& uuid) const {
        ChatMessageVoice* v = voice(uuid);
        return v && !v->look().notReady && v->player().state().status == AudioPlayerStatus::stopped;
    }
    // Call this only once voice() finds the row, since the pointer is not checked. The state is a
    // copy, so each look at the position needs a new call.
    AudioPlayerState playerOf(const QString& uuid) const { return voice(uuid)->player().state(); }

    // A point of the row's voice part in window coordinates.
    QPoint voicePoint(const QString& uuid, bool bar, double fraction = 0.5) const {
        // Outstanding layout work is done first; the row's rectangle could otherwise be out of
        // date and the press would land beside the control.
        list().layoutNow();
        const auto layout = list().bubbleDelegate()->layoutAt(rowOf(uuid));
        const ChatMessageVoiceGeometry g = ChatMessageVoiceGeometry::of(layout->voiceRect(), true);
        // The fraction applies to the bar alone. With a bar starting at 60 and 200 wide, 0.75
        // gives the point 210; the leading control is taken at its centre whatever the fraction.
        const QPointF local =
            bar ? QPointF(g.bar.left() + g.bar.width() * fraction, g.bar.center().y()) : g.leading.center();
        // The event goes to the window and not to the list, so the point is carried from the
        // viewport into window coordinates. The row has to be in view.
        return list().viewport()->mapTo(window.get(), rectOf(uuid).topLeft() + local.toPoint());
    }
    // One click on the control at the start of the row. What it does depends on the state at that
    // moment: play, pause, cancel a fetch or start one again.
    void pressLeading(const QString& uuid) {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, voicePoint(uuid, false));
    }

    void screenshot(const QString& name, Brightness brightness) {
        // Layout and waiting events are settled before the grab, so the picture shows the current
        // state and not the one before it.
        list().layoutNow();
        test::drainEvents();
        const QImage image = window->grab().toImage();
        ASSERT_FALSE(image.isNull());
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        const QString suffix =
            brightness == Brightness::dark ? QStringLiteral("_dark") : QStringLiteral("_light");
        EXPECT_TRUE(image.save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(name + suffix + ".png")));
    }

    static inline std::unique_ptr<QTemporaryDir> s_tones;
    // The order of these members matters. The store is built on the folder's path, and destruction
    // runs backwards, so the folder is removed after the player and the store are gone.
    QTemporaryDir folder;
    std::shared_ptr<MediaFileManager> media = std::make_shared<MediaFileManager>(folder.path());
    // "null" is libmpv's audio output without a device. It still runs at the speed of the sound,
    // which the checks on positions and remaining times rely on.
    VoicePlayer player{QStringLiteral("null")};
};

TEST_F(VoiceMessagesTest, PlayPauseResumeAndSeekThroughTheWindow) {
    const MediaFileEntity file = ownVoice(tone(QStringLiteral("three.m4a")));
    openVoices({voiceMessage(QStringLiteral("v-own"), 0, kVoiceMessagesAlice, file)});
    const QString uuid = QStringLiteral("v-own");
    ASSERT_TRUE(waitUntil([&] { return ready(uuid); }, 15s));
    // The length counts microseconds: three seconds, give or take a tenth.
    EXPECT_NEAR(double(playerOf(uuid).estimated.count()), 3e6, 0.1e6);
    EXPECT_EQ(voice(uuid)->look().timeText(), QStringLiteral("00:03"));

    pressLeading(uuid);
    // The state is read straight after the click, without waiting, so the press itself has to
    // change it.
    EXPECT_EQ(playerOf(uuid).status, AudioPlayerStatus::playing);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(voice(uuid)->look().leading(), Leading::pause);
    ASSERT_TRUE(waitUntil([&] { return playerOf(uuid).position >= 300ms; }));
    // The remaining time falls.
    ASSERT_TRUE(waitUntil([&] { return voice(uuid)->look().timeText() == QStringLiteral("00:02"); }));

    pressLeading(uuid);
    EXPECT_EQ(playerOf(uuid).status, AudioPlayerStatus::paused);
    EXPECT_FALSE(player.isPlaying());
    const auto paused = playerOf(uuid).position;
    // The condition cannot come true, so this just runs the event loop for 100 ms. A position
    // update arriving after the pause would show in the next check.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(playerOf(uuid).position, paused);

    pressLeading(uuid);
    EXPECT_EQ(playerOf(uuid).status, AudioPlayerStatus::playing);
    // Resuming goes on from the paused place and does not start over at zero.
    EXPECT_GE(playerOf(uuid).position, paused);

    // A drag along the bar: ticks meanwhile are dropped, the release jumps there.
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, voicePoint(uuid, true, 0.5));
    // The press alone already starts the seek, before the mouse has moved.
    EXPECT_TRUE(playerOf(uuid).seeking);
    QTest::mouseMove(window->windowHandle(), voicePoint(uuid, true, 0.7));
    // Read after the move and compared 60 ms later: the sound runs on during the drag, but its
    // position must not pull the bar away from the mouse.
    const auto dragged = playerOf(uuid).position;
    waitUntil([] { return false; }, 60ms);
    EXPECT_EQ(playerOf(uuid).position, dragged);
    // The release lies at 0.75 and the last move at 0.7, so the position checked next can come
    // only from the release.
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, voicePoint(uuid, true, 0.75));
    EXPECT_FALSE(playerOf(uuid).seeking);
    // Three quarters of 3 s is 2.25 s. The margin of 0.05 s leaves room for the rounding of the
    // mouse position to whole pixels.
    EXPECT_NEAR(double(playerOf(uuid).position.count()), 0.75 * double(playerOf(uuid).estimated.count()),
                0.05e6);
    // From three quarters the rest plays out well before the full length.
    ASSERT_TRUE(waitUntil([&] { return playerOf(uuid).status == AudioPlayerStatus::stopped; }, 2500ms));
    EXPECT_EQ(voice(uuid)->look().leading(), Leading::play);
}

// The application going to the background pauses the playing voice; a voice that is not
// playing is left as it is.
TEST_F(VoiceMessagesTest, TheApplicationPausedPausesThePlayingVoice) {
    const MediaFileEntity file = ownVoice(tone(QStringLiteral("three.m4a")));
    openVoices({voiceMessage(QStringLiteral("v-own"), 0, kVoiceMessagesAlice, file)});
    const QString uuid = QStringLiteral("v-own");
    ASSERT_TRUE(waitUntil([&] { return ready(uuid); }, 15s));
    AppLifecycleEvents::lifecycleEventsStream().add(AppLifecycleState::paused);
    // The event is delivered before the check, so that "still stopped" says something about how it
    // was handled.
    test::drainEvents();
    EXPECT_EQ(playerOf(uuid).status, AudioPlayerStatus::stopped);
    pressLeading(uuid);
    ASSERT_EQ(playerOf(uuid).status, AudioPlayerStatus::playing);
    AppLifecycleEvents::lifecycleEventsStream().add(AppLifecycleState::paused);
    // The pause comes through the event stream and not from a click, so the state is waited for
    // here.
    ASSERT_TRUE(waitUntil([&] { return playerOf(uuid).status == AudioPlayerStatus::paused; }));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(voice(uuid)->look().leading(), Leading::play);
    // The stream belongs to the whole process, so the test ends with the application resumed.
    AppLifecycleEvents::lifecycleEventsStream().add(AppLifecycleState::resumed);
    test::drainEvents();
}

// Bob's voice arrives from the stand-in with a progress ring; starting the second voice
// stops the first at zero; a playing voice scrolled out of view keeps playing.
TEST_F(VoiceMessagesTest, OneVoicePlaysAtATimeAndKeepsPlayingOutOfView) {
    const MediaFileEntity theirs = receivedVoice(tone(QStringLiteral("four.m4a")));
    // Makes sure that the file is not there yet; the later ready state can then come only from a
    // fetch.
    ASSERT_FALSE(theirs.canBeOpened());
    const MediaFileEntity mine = ownVoice(tone(QStringLiteral("three.m4a")));
    std::vector<ChatMessageEntity> messages{
        voiceMessage(QStringLiteral("v-bob"), 0, kVoiceMessagesBob, theirs)};
    // Twelve lines of text lie between the two voices, so that Bob's row leaves the window when
    // the list is scrolled to the bottom. That it has left is checked below.
    for (int i = 1; i <= 12; ++i) {
        ChatMessageEntity text = chatMessage(QStringLiteral("t%1").arg(i), QStringLiteral("c-bob"),
                                             kVoiceMessagesBob, recent(i), ChatMessageStatus::read);
        text.readAt = text.createdAt;
        text.text = QStringLiteral("A line to scroll past, number %1").arg(i);
        messages.push_back(text);
    }
    messages.push_back(voiceMessage(QStringLiteral("v-own"), 20, kVoiceMessagesAlice, mine));
    openVoices(messages, QSize(480, 900));
    // The received voice is fetched when first drawn: scroll it into view.
    list().verticalScrollBar()->setValue(0);
    ASSERT_TRUE(waitUntil([&] { return voice(QStringLiteral("v-bob")) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return ready(QStringLiteral("v-bob")); }, 20s));
    EXPECT_NEAR(double(playerOf(QStringLiteral("v-bob")).estimated.count()), 4e6, 0.1e6);

    pressLeading(QStringLiteral("v-bob"));
    ASSERT_EQ(playerOf(QStringLiteral("v-bob")).status, AudioPlayerStatus::playing);
    ASSERT_TRUE(waitUntil([&] { return playerOf(QStringLiteral("v-bob")).position >= 200ms; }));

    list().scrollToBottomNow();
    ASSERT_TRUE(waitUntil([&] { return ready(QStringLiteral("v-own")); }, 15s));
    // Bob's row is out of view now and his voice still plays.
    EXPECT_FALSE(rectOf(QStringLiteral("v-bob")).intersects(list().viewport()->rect()));
    // Compared with a position taken after the row went out of view; the 200 ms waited for earlier
    // would not show that the sound went on.
    const auto before = playerOf(QStringLiteral("v-bob")).position;
    ASSERT_TRUE(waitUntil([&] { return playerOf(QStringLiteral("v-bob")).position > before + 100ms; }));
    EXPECT_EQ(playerOf(QStringLiteral("v-bob")).status, AudioPlayerStatus::playing);

    pressLeading(QStringLiteral("v-own"));
    EXPECT_EQ(playerOf(QStringLiteral("v-own")).status, AudioPlayerStatus::playing);
    // Both rows share one player. The voice that loses it goes to stopped at zero and not to
    // paused, so pressing it again would play from the beginning.
    EXPECT_EQ(playerOf(QStringLiteral("v-bob")).status, AudioPlayerStatus::stopped);
    EXPECT_EQ(playerOf(QStringLiteral("v-bob")).position, 0us);
    // The shared player has to hold the file of the newly pressed row; the states of the two rows
    // alone would not prove that.
    EXPECT_EQ(player.currentFile(), playerOf(QStringLiteral("v-own")).file);
}

// A received voice whose file the stand-in does not have: the download button, the
// player never offered, nothing left in the media folders; pressing it tries again.
TEST_F(VoiceMessagesTest, AFailedFetchOffersTheDownloadAgainAndLeavesNoFile) {
    MediaFileEntity missing = receivedVoice(tone(QStringLiteral("three.m4a")));
    missing.url = *missing.url + QStringLiteral("-gone");
    await(MediaFilesRepository::updateMediaFile(missing));
    // Taken after the upload and the sender's own file, so just what the failed fetch leaves
    // behind can make a difference.
    const QStringList before = voiceMessagesFilesBelow(folder.path());
    openVoices({voiceMessage(QStringLiteral("v-gone"), 0, kVoiceMessagesBob, missing)});
    const QString uuid = QStringLiteral("v-gone");
    // Until the row has been drawn there is no voice to ask, hence the null check in front.
    ASSERT_TRUE(waitUntil([&] { return voice(uuid) && voice(uuid)->look().downloadRequired; }, 30s));
    EXPECT_EQ(voice(uuid)->look().leading(), Leading::download);
    EXPECT_EQ(playerOf(uuid).status, AudioPlayerStatus::initial);
    EXPECT_EQ(voice(uuid)->look().progress, 0);
    EXPECT_EQ(voiceMessagesFilesBelow(folder.path()), before);

    pressLeading(uuid);
    // The button turns to cancel with the press itself, before the second attempt has an outcome.
    EXPECT_EQ(voice(uuid)->look().leading(), Leading::cancel);
    EXPECT_TRUE(voice(uuid)->isFetching());
    // The address is still unknown, so the retry fails as well and has to end in the same state as
    // the first attempt, again without a file.
    ASSERT_TRUE(waitUntil([&] { return !voice(uuid)->isFetching(); }, 30s));
    EXPECT_EQ(voice(uuid)->look().leading(), Leading::download);
    EXPECT_EQ(voiceMessagesFilesBelow(folder.path()), before);
}

// A file that is no sound at all: its probe fails, so its length is unknown (zero). The
// bubble is ready to play; pressed, the player refuses it and the bubble stops again
// rather than counting on.
TEST_F(VoiceMessagesTest, AFileThatCannotBeProbedPlaysAndStopsWithoutALength) {
    // The source lies in a folder of its own, outside the media store.
    QTemporaryDir sources;
    QFile corrupt(sources.filePath(QStringLiteral("corrupt.m4a")));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write(QByteArray(4096, 'x'));
    // Closed so that all the bytes are on disk before the store reads the file.
    corrupt.close();
    const MediaFileEntity file = ownVoice(corrupt.fileName());
    const QString uuid = QStringLiteral("v-bad");
    openVoices({voiceMessage(uuid, 0, kVoiceMessagesAlice, file)});
    ASSERT_TRUE(
        waitUntil([&] { return voice(uuid) && playerOf(uuid).status == AudioPlayerStatus::stopped; }, 15s));
    EXPECT_FALSE(voice(uuid)->look().downloadRequired);
    EXPECT_EQ(voice(uuid)->look().leading(), Leading::play);
    // With no length and nothing played the time is zero. This is not the initial text, which
    // stands for a file that is not ready.
    EXPECT_EQ(voice(uuid)->look().timeText(), QStringLiteral("00:00"));
    pressLeading(uuid);
    // The bubble's state and the shared player are checked together, because one of them could
    // stop while the other carries on. Whether the bubble passes through playing on the way is
    // left open.
    ASSERT_TRUE(waitUntil(
        [&] { return playerOf(uuid).status == AudioPlayerStatus::stopped && !player.isPlaying(); }, 15s));
    EXPECT_EQ(voice(uuid)->look().leading(), Leading::play);
}

// The URL source: fetched once from the loopback server into "<hash of the URL>.aac",
// found there again without a second request, played; a stalled fetch cancelled shows
// the download button and the retry starts from 0; a cancelled fetch leaves no file.
TEST_F(VoiceMessagesTest, AVoiceBehindAUrlIsCachedCancelledAndRetried) {
    FolderHttpServer server(s_tones->path());
    ASSERT_TRUE(server.started());
    // These voices are made directly, without a room or a window, so the test calls prepare()
    // itself.
    ChatMessageVoiceInputs inputs;
    inputs.source = ChatMessageVoiceSource::url;
    inputs.name = QStringLiteral("c1m2a3");
    inputs.url = server.url(QStringLiteral("three.m4a"));
    inputs.interactive = false;
    {
        // The block ends the life of the first voice while it is playing, so its destructor has to
        // stop the shared player.
        ChatMessageVoice first(inputs, voiceFilesOf(media), player);
        first.prepare();
        ASSERT_TRUE(
            waitUntil([&] { return first.player().state().status == AudioPlayerStatus::stopped; }, 15s));
        const QString path = *first.player().state().file;
        EXPECT_TRUE(path.endsWith(QStringLiteral(".aac")));
        // Both sides are made canonical, since the temporary folder may be reached through a
        // symbolic link and the same place would then have two spellings.
        EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath(),
                  QFileInfo(media->userDecryptedFilesPath()).canonicalFilePath());
        EXPECT_EQ(first.look().timeText(), QStringLiteral("00:03"));
        first.player().play();
        EXPECT_TRUE(player.isPlaying());
    }
    EXPECT_FALSE(player.isPlaying()); // closing the view stopped its player
    EXPECT_EQ(server.servedCount(), 1);
    {
        // A new object with the same inputs knows nothing of the first one. The same URL leads to
        // the same file name, so the voice gets ready while the server's count stays at 1.
        ChatMessageVoice again(inputs, voiceFilesOf(media), player);
        again.prepare();
        ASSERT_TRUE(
            waitUntil([&] { return again.player().state().status == AudioPlayerStatus::stopped; }, 15s));
        EXPECT_EQ(server.servedCount(), 1);
    }

    test::DirectFileServer stalling;
    ASSERT_TRUE(stalling.started());
    inputs.url = stalling.url(QStringLiteral("stall"), QStringLiteral("slow.aac"));
    inputs.name = QStringLiteral("slow");
    // Taken after the cached file was written, so that file is in both lists and only the remains
    // of the stalled fetch would show.
    const QStringList before = voiceMessagesFilesBelow(folder.path());
    ChatMessageVoice slow(inputs, voiceFilesOf(media), player);
    slow.prepare();
    // The server has sent half the body and stalls.
    ASSERT_TRUE(waitUntil([&] { return stalling.servedCount() == 1; }, 20s));
    EXPECT_TRUE(slow.isFetching());
    EXPECT_EQ(slow.look().leading(), Leading::cancel);
    // In this state the press cancels. The button changes at once, while the fetch itself may
    // still be winding down, which is why isFetching() is waited for before the files are
    // compared.
    slow.pressLeading();
    EXPECT_EQ(slow.look().leading(), Leading::download);
    EXPECT_EQ(slow.look().progress, 0);
    ASSERT_TRUE(waitUntil([&] { return !slow.isFetching(); }));
    EXPECT_EQ(voiceMessagesFilesBelow(folder.path()), before);
    slow.pressLeading();
    EXPECT_EQ(slow.look().leading(), Leading::cancel);
    EXPECT_EQ(slow.look().progress, 0);
    // A second request at the server proves that the retry really fetched again and did not just
    // change the button.
    EXPECT_TRUE(waitUntil([&] { return stalling.servedCount() == 2; }, 20s));
    // The server stalls again, so the test ends in the middle of a fetch. `slow` was declared
    // after `stalling` and is therefore destroyed before the server goes.
    EXPECT_TRUE(slow.isFetching());
}

// A new media file id gives a new player from initial, which loads the new file; the
// old one stops when it was playing.
TEST_F(VoiceMessagesTest, ANewSourceResetsThePlayerAndLoadsIt) {
    ChatMessageVoiceInputs inputs;
    inputs.name = QStringLiteral("v");
    inputs.mediaFileId = ownVoice(tone(QStringLiteral("three.m4a"))).id;
    ChatMessageVoice shown(inputs, voiceFilesOf(media), player);
    shown.prepare();
    ASSERT_TRUE(waitUntil([&] { return shown.player().state().status == AudioPlayerStatus::stopped; }, 15s));
    shown.pressLeading();
    ASSERT_TRUE(player.isPlaying());

    ChatMessageVoiceInputs recalled = inputs;
    recalled.recalled = true;
    // The media file id is the same, so the player is kept: the sound goes on although the button
    // is now disabled.
    shown.setInputs(recalled);
    EXPECT_EQ(shown.player().state().status, AudioPlayerStatus::playing);
    EXPECT_EQ(shown.look().leading(), Leading::disabled);

    ChatMessageVoiceInputs other = recalled;
    other.recalled = false;
    // The other id is what calls for a new player. The recalled mark is taken back in the same
    // step, so one call has to handle both changes.
    other.mediaFileId = ownVoice(tone(QStringLiteral("four.m4a"))).id;
    shown.setInputs(other);
    // The new player is in place as soon as setInputs() returns. The old sound stops a little
    // later, so that is waited for.
    EXPECT_EQ(shown.player().state().status, AudioPlayerStatus::initial);
    ASSERT_TRUE(waitUntil([&] { return !player.isPlaying(); }));
    ASSERT_TRUE(waitUntil([&] { return shown.player().state().status == AudioPlayerStatus::stopped; }, 15s));
    // Four seconds is the length of the second tone, so the file that was loaded is the new one
    // and not the old.
    EXPECT_NEAR(double(shown.player().state().estimated.count()), 4e6, 0.1e6);
}

// Adds the theme to the voice fixture, whose tones are made again for this suite.
class VoiceMessagesScreenshotTest : public VoiceMessagesTest,
                                    public ::testing::WithParamInterface<Brightness> {};

TEST_P(VoiceMessagesScreenshotTest, OwnAndReceivedVoicesPlayingReadyFailedAndRecalled) {
    AppTheme::instance().setBrightness(GetParam());
    // Bob's message carries a file from the own store, so it is ready without a fetch; the sender
    // id alone puts it on Bob's side.
    const MediaFileEntity theirs = ownVoice(tone(QStringLiteral("four.m4a")));
    // This one file is shared by the plain, the recalled and the captioned message, which works
    // because each row has its own voice, found by the message's uuid.
    const MediaFileEntity mine = ownVoice(tone(QStringLiteral("three.m4a")));
    MediaFileEntity missing = receivedVoice(tone(QStringLiteral("three.m4a")));
    missing.url = *missing.url + QStringLiteral("-gone");
    await(MediaFilesRepository::updateMediaFile(missing));
    ChatMessageEntity recalled = voiceMessage(QStringLiteral("v-recalled"), 3, kVoiceMessagesAlice, mine);
    recalled.status = ChatMessageStatus::recalled;
    ChatMessageEntity withText = voiceMessage(QStringLiteral("v-text"), 4, kVoiceMessagesAlice, mine);
    withText.text = QStringLiteral("Listen before the round");
    openVoices({voiceMessage(QStringLiteral("v-bob"), 0, kVoiceMessagesBob, theirs),
                voiceMessage(QStringLiteral("v-own"), 1, kVoiceMessagesAlice, mine),
                voiceMessage(QStringLiteral("v-gone"), 2, kVoiceMessagesBob, missing), recalled, withText},
               QSize(560, 760));
    ASSERT_TRUE(
        waitUntil([&] { return ready(QStringLiteral("v-bob")) && ready(QStringLiteral("v-own")); }, 15s));
    // The failed row gets a longer limit, because its fetch has to run and fail before the
    // download button appears.
    ASSERT_TRUE(waitUntil(
        [&] {
            return voice(QStringLiteral("v-gone")) &&
                   voice(QStringLiteral("v-gone"))->look().downloadRequired;
        },
        30s));
    // Bob's plays (its pause button and the time left), the others wait.
    pressLeading(QStringLiteral("v-bob"));
    // At 1.2 s of 4 s nearly a third of the bar is filled and the time left reads 00:02, so the
    // picture shows a playing voice clearly.
    ASSERT_TRUE(waitUntil([&] { return playerOf(QStringLiteral("v-bob")).position >= 1200ms; }));
    screenshot(QStringLiteral("conversation_voice_messages"), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Themes, VoiceMessagesScreenshotTest,
                         ::testing::Values(Brightness::light, Brightness::dark),
                         [](const ::testing::TestParamInfo<Brightness>& info) {
                             // Names the runs Light and Dark in place of an index; such a name may
                             // hold only letters and digits.
                             return info.param == Brightness::dark ? "Dark" : "Light";
                         });

} // namespace
} // namespace orvo
