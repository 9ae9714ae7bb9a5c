// The composer's voice bar in a real window over alice's encrypted user database, the chat
// engine and the stand-in, recording from a replayed clip through the real ffmpeg (behind a
// wrapper that writes its arguments down): presses go through the window at the controls'
// positions, and what reaches the database and the media folder is checked there.
#include "app/window_input.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/security_settings_cubit.h"
#include "database/repositories/media_files_repository.h"
#include "engine/media/media_file_manager.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/audio/audio_test_files.h"
#include "features/audio/pcm_replay_capture.h"
#include "features/audio/voice_player.h"
#include "features/audio/widgets/playback_controls.h"
#include "features/audio/widgets/recording_waveform.h"
#include "features/chat_list/chats_provider.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/conversation/conversation_fixture.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/conversation_stores.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "features/conversation/widgets/conversation_voice_message_bar.h"
#include "foundation/i18n/translations.h"
#include "foundation/platform/window_focus_service.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/advanced_countdown.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

// Constructs the base through its Manual tag and republishes setActive, so that a test reports the
// focus as lost or regained by a plain call, whatever the desktop does with the real window
// meanwhile.
class FocusDouble : public WindowFocusService {
public:
    FocusDouble()
        : WindowFocusService(Manual{}, true) {}
    using WindowFocusService::setActive;
};

// A test sets conversation, speed, clockRate or another wrapper first, then calls open(), which
// reads those fields once. Presses then go through startRecording() and pressControl(), and the
// outcome is read back with stored(), from the database, and folderFiles(), from the disk. The
// work runs asynchronously behind the presses, so the helpers poll with waitUntil instead of
// checking straight after a click.
class VoiceMessageBarTest : public test::ConversationTest {
protected:
    void SetUp() override {
        test::ConversationTest::SetUp();
        // A static local is initialised once per process, so the fonts load for the first test and
        // the later ones in the same run skip the work.
        static const bool fontsLoaded = [] {
            AppTheme::loadFonts();
            return true;
        }();
        (void)fontsLoaded;
        // Taken before wrapFfmpeg changes the variable: the wrapper's PATH is built from this
        // value, and TearDown puts it back.
        m_savedPath = qgetenv("PATH");
        ASSERT_TRUE(bin.isValid());
        // The real program is named by its absolute path, because a bare "ffmpeg" would find the
        // wrapper again, which comes first on PATH. With exec the exit status is ffmpeg's own.
        wrapFfmpeg(QStringLiteral("exec /usr/bin/ffmpeg \"$@\""));
        lockout.activate();
        startEngine();
        // Only the default: a test about the large group assigns another conversation before it
        // calls open().
        conversation = bobConversation();
        window = std::make_unique<QWidget>();
        pages = new QStackedWidget(window.get());
        window->resize(900, 700);
        // The stack has no layout to size it within the window, so it gets the window's size by
        // hand.
        pages->resize(900, 700);
        navigator = std::make_unique<Navigator>(window.get(), pages);
        InAppModalProvider::remember(*navigator);
    }

    void TearDown() override {
        // The navigator is forgotten while it still exists, and it goes before the window because
        // it was built on pointers to the window and to the pages inside it.
        InAppModalProvider::forget(*navigator);
        navigator.reset();
        window.reset();
        // A borrowed pointer to what was pushed on the navigator; it is cleared here, not deleted.
        provider = nullptr;
        await(chats.settle());
        test::drainEvents();
        // The environment belongs to the whole process. Left as it was, PATH would lead the next
        // test to the folder of this one, which goes away with the fixture.
        qputenv("PATH", m_savedPath);
        test::ConversationTest::TearDown();
    }

    // An ffmpeg on PATH that writes its arguments down and then runs `body`.
    void wrapFfmpeg(const QString& body) {
        // The name has to be exactly "ffmpeg" for a search along PATH to pick the script. A second
        // call in the same test overwrites the first script.
        const QString script = bin.filePath(QStringLiteral("ffmpeg"));
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The arguments are written before the body runs, so they can be read while the body still
        // waits or after it has failed. Each argument gets a line of its own, so "-f" and "s16le"
        // become two lines, and ">" leaves only the latest call's arguments. Both values go in
        // with one arg() call, so text inside the body is not searched for place markers.
        file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n%2\n")
                       .arg(bin.filePath(QStringLiteral("argv.txt")), body)
                       .toUtf8());
        // Closed before anything runs it: this flushes the text, and Linux refuses to execute a
        // file that is still open for writing.
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Built from the saved PATH and not from the current one, so wrapping twice in a test does
        // not stack the folder up.
        qputenv("PATH", bin.path().toUtf8() + ':' + m_savedPath);
    }
    QStringList ffmpegArguments() const {
        // The text ends in a newline, and skipping empty parts drops the empty piece after it;
        // otherwise the counts would be one too high. Tests also take a list that is no longer
        // empty as the sign that the conversion has started.
        return test::readText(bin.filePath(QStringLiteral("argv.txt")))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    ConversationScreen& open() {
        ConversationDependencies deps{chats, sounds, userSettings, focus, lockout, *navigator};
        connectConversationStores(deps, media);
        // Called later, when a recording starts, and it uses the fixture through `this`. Ownership
        // of the capture goes to the caller; the fixture keeps a bare pointer, which says nothing
        // about whether the capture still exists.
        deps.audioCapture = [this]() -> std::unique_ptr<AudioCapture> {
            auto capture = std::make_unique<test::PcmReplayCapture>(test::tonePcm(1.0), speed);
            captures.push_back(capture.get());
            return capture;
        };
        // A positive clockRate wins, otherwise the clock follows the capture. With the defaults 0
        // and 1.0 the rate is 1.0; with clockRate 600 one second of sound counts as 600 seconds of
        // recorded time.
        deps.recordingClockRate = clockRate > 0 ? clockRate : speed;
        // The player is shared by the whole process while the media folder is new for each test,
        // so the player is pointed at the current folder on each opening.
        VoicePlayer::shared().setMediaFolder(media->userDecryptedFilesPath());
        provider = new ConversationProvider(OpenedConversation{conversation, {}, {}, false}, user, deps);
        // The route's name is also how the closing test finds this route among the navigator's
        // routes.
        navigator->push(RouteSettings{QStringLiteral("ConversationScreen"), std::nullopt}, provider);
        window->show();
        window->activateWindow();
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so does not
        // compile in a function that returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The room loads asynchronously; presses sent before it has settled could meet a composer
        // that is not ready.
        EXPECT_TRUE(waitUntil([&] { return settled(provider->room()); }));
        test::drainEvents();
        return *provider->screen();
    }

    ConversationScreen& screen() const { return *provider->screen(); }
    // Asked for anew on each use, since the bar comes and goes: it is null when there is no
    // recording, and a pointer kept across a cancel or a finished send would be stale.
    ConversationVoiceMessageBar* voiceBar() const { return screen().voiceBar(); }
    // Goes through the bar without a null check, so it may be called only while a bar exists, that
    // is after startRecording() and before backToText() holds.
    AudioRecordCubit& recorder() const { return voiceBar()->viewState().recorder(); }

    // The record button of the empty composer opens the bar, which records at once.
    void startRecording() {
        QToolButton* record = screen().bottomBar()->textBar()->recordButton();
        ASSERT_TRUE(record->isVisible());
        test::clickAt(record);
        // The null check comes first because the bar does not exist until the press has been
        // handled.
        ASSERT_TRUE(waitUntil([&] { return voiceBar() != nullptr && voiceBar()->isVisible(); }));
        ASSERT_TRUE(waitUntil(
            [&] { return voiceBar()->viewState().controls() == PlaybackControlsState::recording; }));
    }
    void recordFor(std::chrono::microseconds duration) {
        // Waits on the recorder's own clock and not on the wall clock. The recording keeps
        // running, so the recorded time is then at least `duration`, usually a little more; tests
        // compare with >= for that reason.
        ASSERT_TRUE(waitUntil([&] { return recorder().state().recorded >= duration; }));
    }
    void pressControl(const char* key) {
        // Controls are found by translation key, while the dialog buttons below are found by their
        // English text.
        PlaybackButton* button = voiceBar()->controls()->button(QString::fromLatin1(key));
        ASSERT_TRUE(button) << key;
        // The set of visible controls changes with the bar's state, and a click goes to a position
        // in the window, so the button has to be on show before it is pressed.
        ASSERT_TRUE(waitUntil([&] { return button->isVisible(); })) << key;
        test::clickAt(button);
    }
    void pressDialogButton(const QString& label) {
        QPushButton* button = nullptr;
        // The poll assigns `button` as it looks, so when the wait succeeds the pointer is the one
        // just found in the topmost alert.
        ASSERT_TRUE(waitUntil([&] { return (button = test::topAlertButton(*navigator, label)) != nullptr; }));
        test::clickAt(button);
    }

    // The window as a person sees it, light and dark.
    void screenshot(const char* name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        // The theme is one instance for the process, so the switch is followed by drained events
        // before the grab, for the widgets to repaint, and light is restored after the loop.
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(brightness);
            test::drainEvents();
            // One file per theme, for example voice_bar_paused_light.png and
            // voice_bar_paused_dark.png.
            const QString file =
                QStringLiteral("%1_%2.png")
                    .arg(QString::fromLatin1(name),
                         brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"));
            ASSERT_TRUE(
                window->grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        AppTheme::instance().setBrightness(Brightness::light);
        test::drainEvents();
    }

    std::vector<ChatMessageEntity> stored() {
        // Read from the database on each call, so a test sees what was really stored and not what
        // the screen shows. The list is a fresh copy.
        return await(ChatRepository::getAllMessagesByConversationUuid(conversation.uuid));
    }
    QStringList folderFiles() const {
        return QDir(media->userDecryptedFilesPath()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }
    // The bar holds a recording whose send did not go through, its file still there.
    bool keepsUnsentRecording() const {
        // The null check guards the rest. A set path is not enough: the file must still be on
        // disk, and isSending() must be false, so a send that is still running does not pass as
        // one that was refused.
        return voiceBar() != nullptr && voiceBar()->unsentRecording() &&
               QFile::exists(*voiceBar()->unsentRecording()) && !voiceBar()->isSending();
    }
    bool isVoice(const ChatMessageEntity& message) const {
        // The media file id is required too, so an audio message without its file does not count
        // as a voice message.
        return message.payloadType == ChatMessagePayloadType::audio && message.mediaFileId.has_value();
    }
    // A recording of over a second sent to the large group, and the question answered No.
    void recordAndRefuseTheLargeGroup() {
        open();
        // The question belongs to the large-group warning, so the send waits until the room knows
        // that it applies; otherwise there might be no No button to press.
        ASSERT_TRUE(waitUntil([&] { return provider->room().showLargeGroupWarning(); }));
        startRecording();
        // Over a second on purpose: a later cancel of this recording then asks its question, which
        // the discard test answers.
        recordFor(1200ms);
        test::clickAt(voiceBar()->sendButton());
        pressDialogButton(QStringLiteral("No"));
        ASSERT_TRUE(waitUntil([&] { return keepsUnsentRecording(); }, 30s));
        EXPECT_TRUE(voiceBar()->isVisible());
        EXPECT_TRUE(voiceBar()->sendButton()->isEnabled());
        EXPECT_TRUE(stored().empty());
    }
    // All three have to hold. A kept recording can be out of view with the text composer visible,
    // and then voiceBar() is still not null, so this stays false.
    bool backToText() const {
        return voiceBar() == nullptr && screen().bottomBar()->isVisible() &&
               provider->input().state().mode == ChatRoomInputMode::normal;
    }

    // Handed to the replay capture, and also the rate of the recorded time as long as clockRate is
    // not positive.
    double speed = 1.0;
    // The recorded time's rate when it differs from the capture's.
    double clockRate = 0;
    ConversationEntity conversation;
    ChatsProvider chats;
    // Declared before `lockout`, which is built from it: members are initialised in the order they
    // are declared.
    SecuritySettingsCubit security;
    InAppLockoutCubit lockout{security};
    FocusDouble focus;
    // Declared before `media`, whose initialiser takes this folder's path; the order of the two
    // matters.
    QTemporaryDir folder;
    QTemporaryDir bin;
    QByteArray m_savedPath;
    std::shared_ptr<MediaFileManager> media = std::make_shared<MediaFileManager>(folder.path());
    std::vector<test::PcmReplayCapture*> captures;
    std::unique_ptr<QWidget> window;
    QStackedWidget* pages = nullptr;
    std::unique_ptr<Navigator> navigator;
    ConversationProvider* provider = nullptr;
};

TEST_F(VoiceMessageBarTest, SendWhileRecordingStopsConvertsAndSendsOneVoiceMessage) {
    open();
    startRecording();
    EXPECT_EQ(voiceBar()->viewState().controls(), PlaybackControlsState::recording);
    EXPECT_FALSE(voiceBar()->waveform()->showsSlider()) << "the live waveform while recording";
    EXPECT_TRUE(voiceBar()->viewState().isPulsing());
    recordFor(1200ms);
    // At least 1.2 seconds have been recorded, so more than 50 values means upwards of some 42 per
    // second; a waveform filled only now and then would fail.
    EXPECT_GT(recorder().state().waveform.size(), 50);
    test::clickAt(voiceBar()->sendButton());
    // The longer limit covers the whole chain behind one press: the stop, the ffmpeg run and the
    // storing of the message.
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 1; }, 30s));
    // A copy, because stored() returns a temporary list that is gone at the end of this statement.
    const ChatMessageEntity message = stored().front();
    EXPECT_EQ(message.payloadType, ChatMessagePayloadType::audio);
    EXPECT_TRUE(message.mediaFileId.has_value());
    EXPECT_TRUE(waitUntil([&] { return backToText(); }));
    const QStringList arguments = ffmpegArguments();
    // An ASSERT, since the checks below index up to 15. The first seven arguments describe the
    // input, number 7 is the PCM file and number 15, the last, is the output.
    ASSERT_EQ(arguments.size(), 16) << arguments.join(QLatin1Char(' ')).toStdString();
    // Raw PCM has no header, so format, rate and channels have to stand before -i to describe the
    // input. Here one second is 44100 x 2 channels x 2 bytes = 176400 bytes; a wrong value would
    // change the speed or the pitch.
    EXPECT_EQ(arguments.mid(0, 7),
              (QStringList{QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ar"),
                           QStringLiteral("44100"), QStringLiteral("-ac"), QStringLiteral("2"),
                           QStringLiteral("-i")}));
    EXPECT_EQ(arguments[15], arguments[7] + QStringLiteral(".m4a"));
    EXPECT_FALSE(QFile::exists(arguments[7])) << "the PCM is gone once converted";
    EXPECT_FALSE(QFile::exists(arguments[15])) << "the AAC is gone once the message has its own copy";
    // Only the recorder's own names are looked for, because the message's copy may well lie in the
    // same folder under another name.
    EXPECT_TRUE(folderFiles().filter(QStringLiteral("audio_record_")).isEmpty())
        << folderFiles().join(' ').toStdString();
    const std::optional<MediaFileEntity> sent = await(MediaFilesRepository::findById(*message.mediaFileId));
    ASSERT_TRUE(sent.has_value());
    // Either copy will do, the encrypted or the decrypted one; the test does not fix which of them
    // the manager keeps at this moment.
    EXPECT_TRUE(QFile::exists(sent->encryptedFilePath.value_or(QString())) ||
                QFile::exists(sent->decryptedFilePath.value_or(QString())))
        << "the message's own copy stays";
}

TEST_F(VoiceMessageBarTest, PauseHoldsTheTimeResumeGoesOnStopLoadsThePlayer) {
    open();
    startRecording();
    recordFor(500ms);
    pressControl("label.player_action_pause");
    ASSERT_TRUE(waitUntil([&] { return recorder().state().status == AudioRecordStatus::paused; }));
    EXPECT_EQ(voiceBar()->viewState().controls(), PlaybackControlsState::recordingPaused);
    // Both the recorder's value and the text on show are kept, so that the clock and the label are
    // each seen to stand still.
    const auto held = recorder().state().recorded;
    const QString heldText = voiceBar()->time()->text();
    // Real time has to pass here: a clock that went on running would have gained about 300 ms by
    // the next line.
    QTest::qWait(300);
    EXPECT_EQ(recorder().state().recorded, held);
    EXPECT_EQ(voiceBar()->time()->text(), heldText);
    EXPECT_TRUE(voiceBar()->waveform()->showsSlider());
    EXPECT_DOUBLE_EQ(voiceBar()->waveform()->slider()->progress(), 1.0) << "paused: the whole recording";
    EXPECT_FALSE(voiceBar()->waveform()->slider()->isSeekable());

    pressControl("label.player_action_resume");
    // Measured from `held`, so it passes only when the time goes on from where it was held; a
    // clock restarted at zero would need far longer.
    ASSERT_TRUE(waitUntil([&] { return recorder().state().recorded >= held + 300ms; }));
    pressControl("label.player_action_stop_record");
    ASSERT_TRUE(waitUntil(
        [&] { return voiceBar()->viewState().controls() == PlaybackControlsState::playingStopped; }, 30s));
    const AudioPlayerState player = voiceBar()->viewState().player().state();
    ASSERT_TRUE(player.file.has_value());
    // Both counts are in microseconds, so 800000 becomes 0.8 seconds. The tolerance of 0.15
    // seconds leaves room for the encoder, which does not keep the exact length.
    EXPECT_NEAR(double(player.estimated.count()) / 1e6, double(recorder().state().recorded.count()) / 1e6,
                0.15);
    EXPECT_TRUE(voiceBar()->waveform()->slider()->isSeekable());
    EXPECT_EQ(folderFiles().size(), 1) << "one PCM took both parts and became one file";
    pressControl("label.player_action_play");
    ASSERT_TRUE(
        waitUntil([&] { return voiceBar()->viewState().controls() == PlaybackControlsState::playing; }));
    // The same key as the pause while recording, but the bar is now playing back, so it ends in
    // playingPaused and not in recordingPaused.
    pressControl("label.player_action_pause");
    ASSERT_TRUE(waitUntil(
        [&] { return voiceBar()->viewState().controls() == PlaybackControlsState::playingPaused; }));
}

// The time is the recorder's while recording and the player's after the stop, in the same
// rolling cells all along; white on the red strip while recording.
TEST_F(VoiceMessageBarTest, TheTimeRollsFromTheRecorderAndThenThePlayer) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    open();
    startRecording();
    AdvancedCountdown* time = voiceBar()->time();
    // The cells' addresses are remembered so that the loop below can tell cells that changed their
    // digits from cells that were built again.
    std::vector<QWidget*> cells;
    for (int i = 0; i < time->cellCount(); ++i) {
        cells.push_back(time->cell(i));
    }
    EXPECT_EQ(time->palette().color(QPalette::WindowText), QColor(Qt::white));
    recordFor(1200ms);
    pressControl("label.player_action_pause");
    ASSERT_TRUE(waitUntil([&] { return recorder().state().status == AudioRecordStatus::paused; }));
    // The recorder's state can be ahead of the label; drained events let the label take the final
    // paused time before the two are compared.
    test::drainEvents();
    // The cast cuts off the part below a millisecond: 1234567 microseconds are formatted as 1234
    // ms.
    EXPECT_EQ(time->text(), formatCountdown(duration_cast<milliseconds>(recorder().state().recorded)));
    // A comparison of strings, which works because minutes and seconds have the same width here:
    // "0:01.2" with a further digit after it sorts behind "0:01.2", and "0:00.9" sorts before it.
    EXPECT_GE(time->text(), QStringLiteral("0:01.2"));
    // The count must match first, because the loop uses the same index for both lists.
    ASSERT_EQ(time->cellCount(), static_cast<int>(cells.size()));
    for (int i = 0; i < time->cellCount(); ++i) {
        EXPECT_EQ(time->cell(i), cells[static_cast<std::size_t>(i)]) << "cell " << i << " rolled in place";
    }
    EXPECT_EQ(time->palette().color(QPalette::WindowText), currentTheme().textTheme.body.color);

    pressControl("label.player_action_stop_record");
    ASSERT_TRUE(waitUntil(
        [&] { return voiceBar()->viewState().controls() == PlaybackControlsState::playingStopped; }, 30s));
    pressControl("label.player_action_play");
    ASSERT_TRUE(waitUntil([&] { return voiceBar()->viewState().player().state().position >= 300ms; }));
    pressControl("label.player_action_pause");
    ASSERT_TRUE(waitUntil(
        [&] { return voiceBar()->viewState().controls() == PlaybackControlsState::playingPaused; }));
    test::drainEvents();
    const auto position = voiceBar()->viewState().player().state().position;
    EXPECT_EQ(time->text(), formatCountdown(duration_cast<milliseconds>(position)))
        << "the player's position";
    // The pause came soon after 300 ms, while the recording lasted at least 1200 ms. The
    // difference shows that the label has moved from the recorder's time to the player's.
    EXPECT_LT(position, recorder().state().recorded);
}

TEST_F(VoiceMessageBarTest, CancelUnderASecondDiscardsWithoutAsking) {
    open();
    startRecording();
    recordFor(200ms);
    test::clickAt(voiceBar()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return backToText(); }));
    // Only the conversation's own route is left, so no question was opened over it.
    EXPECT_EQ(navigator->depth(), 1);
    // Polled on its own, since the file may be removed a moment after the bar has gone.
    EXPECT_TRUE(waitUntil([&] { return folderFiles().isEmpty(); }));
    EXPECT_TRUE(stored().empty());
}

// Discarded between the stop and the end of its conversion (a short recording goes without a
// question), the recording leaves no converted file behind once the conversion ends.
TEST_F(VoiceMessageBarTest, DiscardedWhileConvertingLeavesNoFile) {
    const QString release = bin.filePath(QStringLiteral("release"));
    // The wrapper has already written its arguments down when it starts to wait, so the test can
    // see that the conversion is under way and then hold it there until the release file exists.
    wrapFfmpeg(
        QStringLiteral("while [ ! -e '%1' ]; do sleep 0.02; done\nexec /usr/bin/ffmpeg \"$@\"").arg(release));
    open();
    startRecording();
    recordFor(300ms);
    pressControl("label.player_action_stop_record");
    ASSERT_TRUE(waitUntil([&] { return recorder().state().status == AudioRecordStatus::stopped; }));
    ASSERT_TRUE(waitUntil([&] { return !ffmpegArguments().isEmpty(); })) << "the conversion is running";
    test::clickAt(voiceBar()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return backToText(); }));
    EXPECT_EQ(navigator->depth(), 1) << "under a second: no question";
    // An empty file is enough, as the script only tests for its existence; the temporary QFile
    // closes again at once. From here the held conversion runs to its end.
    QFile(release).open(QIODevice::WriteOnly);
    // The whole folder is checked, so neither the PCM nor the .m4a that the late conversion writes
    // may stay behind.
    EXPECT_TRUE(waitUntil([&] { return folderFiles().isEmpty(); }, 20s))
        << folderFiles().join(' ').toStdString();
    EXPECT_TRUE(stored().empty());
}

// A recording that reaches its ten minutes stops by itself and is then ready to be played
// back, as after the stop control: not left on the waiting spinner with nothing to press.
TEST_F(VoiceMessageBarTest, ARecordingStoppedAtItsLimitIsReadyToPlayBack) {
    clockRate = 600; // ten minutes on the clock in a second of sound
    open();
    startRecording();
    ASSERT_TRUE(waitUntil([&] { return recorder().state().status == AudioRecordStatus::stopped; }));
    // At or past the limit, not equal to it: sound comes in portions, and at 600 times the rate
    // one portion moves the clock a long way.
    EXPECT_GE(recorder().state().recorded, AudioRecordCubit::kLimit);
    EXPECT_TRUE(waitUntil(
        [&] { return voiceBar()->viewState().controls() == PlaybackControlsState::playingStopped; }));
    pressControl("label.player_action_play");
    // Asks the player itself and not only the bar's controls, so the converted file was really
    // opened and started.
    EXPECT_TRUE(waitUntil(
        [&] { return voiceBar()->viewState().player().state().status == AudioPlayerStatus::playing; }));
}

// Deleting a running recording does not wait for its conversion, which takes many seconds
// for a long one: the bar goes at once, and the file the conversion makes goes once made.
TEST_F(VoiceMessageBarTest, DeletingARunningRecordingGoesAtOnceWithoutWaitingForItsConversion) {
    const QString release = bin.filePath(QStringLiteral("release"));
    wrapFfmpeg(
        QStringLiteral("while [ ! -e '%1' ]; do sleep 0.02; done\nexec /usr/bin/ffmpeg \"$@\"").arg(release));
    open();
    startRecording();
    // Past one second, so the cancel asks, and the deletion under test is the one confirmed in the
    // dialog.
    recordFor(1100ms);
    test::clickAt(voiceBar()->cancelButton());
    pressDialogButton(QStringLiteral("Delete recording"));
    ASSERT_TRUE(waitUntil([&] { return !ffmpegArguments().isEmpty(); })) << "the conversion is running";
    // Checked before the release file is made: ffmpeg is still held here, so the bar can only have
    // gone without waiting for it.
    EXPECT_TRUE(waitUntil([&] { return backToText(); })) << "the bar waited for the held conversion";
    QFile(release).open(QIODevice::WriteOnly);
    EXPECT_TRUE(waitUntil([&] { return folderFiles().isEmpty(); }, 20s))
        << folderFiles().join(' ').toStdString();
    EXPECT_TRUE(stored().empty());
}

// The composer comes back from recording as new: a text box dragged taller is 40 px again.
TEST_F(VoiceMessageBarTest, TheInputIsBackAtItsFirstHeightAfterRecording) {
    open();
    // The reference is used again after the recording, so the input is the same widget throughout
    // and its height is reset, not fresh from a new one.
    ConversationTextMessageBarInput& input = *screen().bottomBar()->textBar()->input();
    const QPoint grip = test::windowPoint(input.resizeHandle());
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, grip);
    // The handle is at the top, so 100 px upwards makes the input taller: 40 + 100 = 140, the
    // value asserted below.
    QTest::mouseMove(window->windowHandle(), grip - QPoint(0, 100));
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, grip - QPoint(0, 100));
    test::drainEvents();
    ASSERT_EQ(input.minimumInputHeight(), 140);
    startRecording();
    recordFor(200ms);
    test::clickAt(voiceBar()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return backToText(); }));
    EXPECT_EQ(input.minimumInputHeight(), ConversationTextMessageBarInput::kMinHeight);
    EXPECT_EQ(input.height(), 48) << "one line of 24 px and 12 px above and below";
}

TEST_F(VoiceMessageBarTest, CancelAfterASecondAsksContinueResumesDeleteDiscards) {
    open();
    startRecording();
    recordFor(1100ms);
    test::clickAt(voiceBar()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return test::topAlert(*navigator) != nullptr; }));
    // The recording is paused while the question is open, so the time spent on answering is not
    // recorded.
    EXPECT_EQ(recorder().state().status, AudioRecordStatus::paused);
    pressDialogButton(QStringLiteral("Continue recording"));
    ASSERT_TRUE(waitUntil([&] { return recorder().state().status == AudioRecordStatus::recording; }));
    // The time has only grown since the first cancel, so this one asks again.
    test::clickAt(voiceBar()->cancelButton());
    pressDialogButton(QStringLiteral("Delete recording"));
    ASSERT_TRUE(waitUntil([&] { return backToText(); }));
    EXPECT_TRUE(waitUntil([&] { return folderFiles().isEmpty(); }));
}

TEST_F(VoiceMessageBarTest, LosingTheWindowFocusRunsTheCancelFlow) {
    open();
    startRecording();
    recordFor(200ms);
    // With only 200 ms recorded the cancel flow has no question to ask, so the bar goes without
    // any further press.
    focus.setActive(false);
    ASSERT_TRUE(waitUntil([&] { return backToText(); }));
    EXPECT_TRUE(waitUntil([&] { return folderFiles().isEmpty(); }));
}

TEST_F(VoiceMessageBarTest, TheInAppLockPausesTheRecording) {
    open();
    startRecording();
    recordFor(200ms);
    lockout.forceLock();
    ASSERT_TRUE(waitUntil([&] { return recorder().state().status == AudioRecordStatus::paused; }));
    EXPECT_EQ(voiceBar()->viewState().controls(), PlaybackControlsState::recordingPaused);
}

TEST_F(VoiceMessageBarTest, AFailingConversionSendsNothingAndKeepsTheBarAndThePcm) {
    // Replaces the passing wrapper from SetUp. The arguments are still written down, but no output
    // file is made and the program ends with a failure status.
    wrapFfmpeg(QStringLiteral("exit 3"));
    open();
    startRecording();
    recordFor(300ms);
    test::clickAt(voiceBar()->sendButton());
    ASSERT_TRUE(waitUntil([&] { return !voiceBar()->isSending(); }, 30s));
    test::drainEvents();
    EXPECT_TRUE(stored().empty());
    ASSERT_NE(voiceBar(), nullptr);
    EXPECT_TRUE(voiceBar()->isVisible());
    const QStringList files = folderFiles();
    // One file, and by the checks below it is the PCM: the sound survives a failed conversion.
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.front().startsWith(QStringLiteral("audio_record_")));
    EXPECT_FALSE(files.front().endsWith(QStringLiteral(".m4a")));
}

TEST_F(VoiceMessageBarTest, Screenshots) {
    open();
    startRecording();
    recordFor(1500ms);
    screenshot("voice_bar_recording");
    pressControl("label.player_action_pause");
    ASSERT_TRUE(waitUntil([&] { return recorder().state().status == AudioRecordStatus::paused; }));
    QTest::qWait(400); // the waveform's cross-fade
    screenshot("voice_bar_paused");
    pressControl("label.player_action_stop_record");
    ASSERT_TRUE(waitUntil(
        [&] { return voiceBar()->viewState().controls() == PlaybackControlsState::playingStopped; }, 30s));
    QTest::qWait(400);
    screenshot("voice_bar_stopped");
}

// A message too large with the recording (here its quote of a long message) keeps the
// recording: the composer comes back to take the quote off, the voice button brings the
// recording back, and it goes then, once.
TEST_F(VoiceMessageBarTest, ATooLargeVoiceMessageKeepsTheRecordingUntilItFits) {
    ChatMessageEntity longOne =
        test::chatMessage(QStringLiteral("m-long"), conversation.uuid, 1002, test::recent(1));
    // Ten characters short of the limit, so the quoted text alone nearly fills a message and the
    // voice message around it goes over.
    longOne.text = QString(ChatManager::kMessageSizeLimit - 10, QLatin1Char('x'));
    await(ChatRepository::upsertChatMessagesList({longOne}));
    open();
    provider->input().setQuotedMessage(longOne);
    startRecording();
    recordFor(1200ms);
    test::clickAt(voiceBar()->sendButton());
    pressDialogButton(QStringLiteral("OK"));
    ASSERT_TRUE(waitUntil([&] { return screen().bottomBar()->isVisible(); }, 30s));
    // The long message put in above is the one row expected, so the count alone would not say
    // enough; the uuid shows that the row is that one.
    EXPECT_TRUE(stored().size() == 1 && stored().front().uuid == longOne.uuid) << "nothing was sent";
    ASSERT_TRUE(keepsUnsentRecording());
    // Path and length are copied now, to be compared once the bar is back in view.
    const QString recording = *voiceBar()->unsentRecording();
    const auto recorded = recorder().state().recorded;

    auto* dropQuote = screen().bottomBar()->findChild<QToolButton*>(QStringLiteral("quoteStripClose"));
    ASSERT_TRUE(dropQuote && dropQuote->isVisible());
    test::clickAt(dropQuote);
    ASSERT_TRUE(waitUntil([&] { return !provider->input().state().quotedMessage; }));
    QToolButton* record = screen().bottomBar()->textBar()->recordButton();
    ASSERT_TRUE(waitUntil([&] { return record->isVisible(); }));
    // The same button that starts a recording; with one being kept it brings that back instead of
    // starting another.
    test::clickAt(record);
    ASSERT_TRUE(waitUntil([&] { return voiceBar() != nullptr && voiceBar()->isVisible(); }));
    // Exact equality, because a stopped recording gains no time; a new one would have begun at
    // zero.
    EXPECT_EQ(recorder().state().recorded, recorded) << "the same recording, not a new one";
    EXPECT_EQ(voiceBar()->unsentRecording(), recording);
    test::clickAt(voiceBar()->sendButton());
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 2; }, 30s));
    EXPECT_TRUE(waitUntil([&] { return backToText(); }));
    // Two rows in all, the long message and one voice message; counting the voices shows that the
    // recording was not sent twice.
    int voices = 0;
    for (const ChatMessageEntity& message : stored()) {
        voices += isVoice(message) ? 1 : 0;
    }
    EXPECT_EQ(voices, 1);
}

// A recording kept out of view while the text is shortened is not given up when the window
// loses the focus, however short it is: only a bar in use is.
TEST_F(VoiceMessageBarTest, AKeptRecordingOutOfViewOutlivesALostFocus) {
    ChatMessageEntity longOne =
        test::chatMessage(QStringLiteral("m-long"), conversation.uuid, 1002, test::recent(1));
    longOne.text = QString(ChatManager::kMessageSizeLimit - 10, QLatin1Char('x'));
    await(ChatRepository::upsertChatMessagesList({longOne}));
    open();
    provider->input().setQuotedMessage(longOne);
    startRecording();
    // Under a second is the strict case: a cancel flow started by the lost focus would discard it
    // without a question.
    recordFor(300ms);
    test::clickAt(voiceBar()->sendButton());
    pressDialogButton(QStringLiteral("OK"));
    ASSERT_TRUE(waitUntil([&] { return screen().bottomBar()->isVisible(); }, 30s));
    ASSERT_TRUE(keepsUnsentRecording());
    // The bar is hidden but still there, so the pointer is used without a null check. The focus
    // may change only after this, since a visible bar is treated differently.
    ASSERT_TRUE(waitUntil([&] { return !voiceBar()->isVisible(); })) << "the bar slides out of view";
    const QString recording = *voiceBar()->unsentRecording();
    focus.setActive(false);
    test::drainEvents();
    focus.setActive(true);
    test::drainEvents();
    ASSERT_TRUE(voiceBar() != nullptr) << "the kept recording was dropped";
    EXPECT_EQ(voiceBar()->unsentRecording(), recording);
    EXPECT_TRUE(QFile::exists(recording));
}

// A No to the large-group question keeps the recording in the bar, ready to go.
TEST_F(VoiceMessageBarTest, ANoToTheLargeGroupKeepsTheRecordingToSendLater) {
    conversation = nightShiftConversation();
    recordAndRefuseTheLargeGroup();
    // The question is asked again on the second send; the earlier No is not remembered as an
    // answer.
    test::clickAt(voiceBar()->sendButton());
    pressDialogButton(QStringLiteral("Yes"));
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 1; }, 30s));
    EXPECT_TRUE(isVoice(stored().front()));
    EXPECT_TRUE(waitUntil([&] { return backToText(); }));
}

// The window losing the focus while a voice message is on its way (here held by the
// large-group question, after its recording stopped) does not ask to delete the recording
// being sent: the send goes on and the voice message is stored.
TEST_F(VoiceMessageBarTest, ALostFocusWhileSendingLeavesTheSendAlone) {
    conversation = nightShiftConversation();
    open();
    ASSERT_TRUE(waitUntil([&] { return provider->room().showLargeGroupWarning(); }));
    startRecording();
    recordFor(1200ms);
    test::clickAt(voiceBar()->sendButton());
    // The question is only waited for, not answered, which keeps the send halfway for as long as
    // the test needs.
    ASSERT_TRUE(
        waitUntil([&] { return test::topAlertButton(*navigator, QStringLiteral("Yes")) != nullptr; }));
    ASSERT_EQ(voiceBar()->viewState().controls(), PlaybackControlsState::recordingStopped);
    // Lost and regained with the events drained after each, so whatever the bar does on either
    // change has happened before the alerts are looked at.
    focus.setActive(false);
    test::drainEvents();
    focus.setActive(true);
    test::drainEvents();
    EXPECT_EQ(test::topAlertButton(*navigator, QStringLiteral("Delete recording")), nullptr)
        << "the recording being sent was offered for deletion";
    pressDialogButton(QStringLiteral("Yes"));
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 1; }, 30s));
    EXPECT_TRUE(isVoice(stored().front()));
    EXPECT_TRUE(waitUntil([&] { return backToText(); }));
}

// A kept recording discarded leaves nothing in the decrypted media folder.
TEST_F(VoiceMessageBarTest, AKeptRecordingDiscardedLeavesNoFile) {
    conversation = nightShiftConversation();
    recordAndRefuseTheLargeGroup();
    test::clickAt(voiceBar()->cancelButton());
    pressDialogButton(QStringLiteral("Delete recording"));
    ASSERT_TRUE(waitUntil([&] { return backToText(); }));
    EXPECT_TRUE(waitUntil([&] { return folderFiles().isEmpty(); })) << folderFiles().join(u' ').toStdString();
    EXPECT_TRUE(stored().empty());
}

// Closing the conversation gives the kept recording up: its file goes with the bar.
TEST_F(VoiceMessageBarTest, AKeptRecordingLeavesNoFileWhenTheConversationCloses) {
    conversation = nightShiftConversation();
    recordAndRefuseTheLargeGroup();
    // Makes the empty folder at the end mean something: there was a file to remove.
    ASSERT_EQ(folderFiles().size(), 1);
    // A QPointer turns null when its object is destroyed, which is how the test learns that the
    // screen is really gone.
    const QPointer<ConversationScreen> gone(&screen());
    for (const RoutePtr& route : navigator->routes()) {
        if (route->nameOrEmpty() == QStringLiteral("ConversationScreen")) {
            navigator->removeRoute(route);
            // Leaves the loop at once, since removing a route changes the list being walked.
            break;
        }
    }
    provider = nullptr;
    // Deletions asked for with deleteLater wait for a DeferredDelete event, which ordinary event
    // processing may hold back; sending them here destroys the screen now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(gone.isNull());
    test::drainEvents();
    EXPECT_TRUE(waitUntil([&] { return folderFiles().isEmpty(); })) << folderFiles().join(u' ').toStdString();
    EXPECT_TRUE(stored().empty());
}

// A recording handed over while a text message is still on its way is sent after it.
TEST_F(VoiceMessageBarTest, AVoiceSentWhileATextIsInFlightIsNotDropped) {
    open();
    // The recording is a ready file given straight to the screen, so this test needs neither the
    // bar nor a conversion.
    const QString voice =
        QDir(media->userDecryptedFilesPath()).filePath(QStringLiteral("audio_record_x.m4a"));
    QDir().mkpath(media->userDecryptedFilesPath());
    ASSERT_TRUE(test::makeTone(voice, 1.0));
    provider->input().setText(QStringLiteral("Bed 4"));
    // Started without being awaited, so the text is still on its way when the voice message
    // follows.
    auto text = test::start(provider->input().sendMessage());
    ASSERT_EQ(provider->input().state().status, StateStatus::request) << "the text is on its way";
    auto voiceSent = test::start(screen().sendAudioRecord(voice, 1s));
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 2; }, 30s)) << stored().size();
    int voices = 0;
    for (const ChatMessageEntity& message : stored()) {
        voices += message.payloadType == ChatMessagePayloadType::audio ? 1 : 0;
    }
    EXPECT_EQ(voices, 1);
    // Both sends have to finish too, not merely leave their rows in the database, before the
    // result is read.
    EXPECT_TRUE(waitUntil([&] { return text->done && voiceSent->done; }));
    EXPECT_EQ(voiceSent->value, true);
}

} // namespace
} // namespace orvo
