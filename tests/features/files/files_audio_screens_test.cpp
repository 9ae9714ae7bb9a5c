// The Files page's audio recorder and audio player over a real encrypted user database and
// media store, in a real window: recording from a replayed clip through the real ffmpeg,
// playing on libmpv without a sound device.
#include "app/window_input.h"
#include "features/audio/audio_test_files.h"
#include "features/audio/pcm_replay_capture.h"
#include "features/audio/widgets/playback_controls.h"
#include "features/audio/widgets/recorder_status_strip.h"
#include "features/audio/widgets/recording_waveform.h"
#include "features/files/files_audio_player.h"
#include "features/files/files_audio_record.h"
#include "features/files/files_screens_fixture.h"
#include "features/files/media_file_preview_provider.h"
#include "foundation/lifecycle/app_lifecycle_events.h"
#include "foundation/platform/window_focus_service.h"
#include "ui/audio/audio_player_views.h"
#include "ui/input/orvo_text_field.h"
#include "ui/widgets/advanced_countdown.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

class FocusDouble : public WindowFocusService {
public:
    FocusDouble()
        : WindowFocusService(Manual{}, true) {}
    using WindowFocusService::setActive;
};

class FilesAudioScreensTest : public test::FilesScreensTest {
protected:
    void SetUp() override {
        test::FilesScreensTest::SetUp();
        QDir().mkpath(files->media()->userDecryptedFilesPath());
        VoicePlayer::shared().setMediaFolder(files->media()->userDecryptedFilesPath());
        voicePlayer.setMediaFolder(files->media()->userDecryptedFilesPath());
    }

    AudioRecorderViewHooks hooks() {
        AudioRecorderViewHooks h;
        h.capture = [] { return std::make_unique<test::PcmReplayCapture>(test::tonePcm(1.0), 1.0); };
        h.focus = &focus;
        h.files = files->media();
        return h;
    }
    FilesAudioRecord* openRecorder() {
        recorder = new FilesAudioRecord(context, hooks());
        navigator->push(RouteSettings{QStringLiteral("FilesAudioRecord"), std::nullopt}, recorder,
                        RouteKind::modalPage);
        EXPECT_TRUE(
            waitUntil([&] { return recorder->viewState().controls() == PlaybackControlsState::recording; }));
        test::drainEvents();
        return recorder;
    }
    void recordFor(std::chrono::milliseconds duration) {
        ASSERT_TRUE(waitUntil([&] { return recorder->viewState().recorder().state().recorded >= duration; }));
    }
    void pressControl(PlaybackControls* controls, const char* key) {
        PlaybackButton* button = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            button = controls->button(QString::fromLatin1(key));
            return button != nullptr && button->isVisible();
        })) << key;
        press(button);
    }
    std::optional<MediaFileEntity> storedNamed(const QString& name) const {
        for (const MediaFileEntity& file : files->state().mediaFiles) {
            if (file.fileName == name) {
                return file;
            }
        }
        return std::nullopt;
    }
    // Types `name` into the save dialog and saves.
    void saveAs(const QString& name) {
        ASSERT_TRUE(waitUntil([&] { return topAlert() != nullptr; }));
        auto* field = topAlert()->findChild<OrvoTextField*>();
        ASSERT_TRUE(field);
        field->selectAll();
        press(field);
        field->selectAll();
        QTest::keyClicks(field, name);
        press(topAlert()->buttons().last());
    }

    void shoot(const QString& name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        test::drainEvents();
        ASSERT_TRUE(window.grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(name + QStringLiteral(".png"))));
    }

    // A stored audio file `name`: a tone `seconds` long.
    MediaFileEntity storedTone(const QString& name, double seconds) {
        const QString tone = databases.support().file(QStringLiteral("sources/") + name);
        QDir().mkpath(QFileInfo(tone).path());
        EXPECT_TRUE(test::makeTone(tone, seconds));
        return storedAudio(tone, name);
    }
    MediaFileEntity storedAudio(const QString& path, const QString& name) {
        return await(files->media()->createFile(path, name, MediaFileType::audio, MediaFileStatus::normal,
                                                std::nullopt, std::nullopt, std::nullopt, false, false,
                                                false));
    }
    // Opens `file` on the files player's page; the player (null if the page built none).
    FilesAudioPlayer* openPlayer(const MediaFileEntity& file) {
        auto built = std::make_shared<FilesAudioPlayer*>(nullptr);
        showPage(new MediaFilePreviewProvider(context, file, MediaFilePreviewHostSettings::route(false),
                                              [this, built](MediaFilePreviewCubit& cubit) -> QWidget* {
                                                  *built = new FilesAudioPlayer(context, cubit, false,
                                                                                nullptr, voicePlayer);
                                                  return *built;
                                              }));
        return *built;
    }

    FocusDouble focus;
    // The files player's libmpv without a sound device: a default output that finds none
    // ends each file with an error at a moment of its own.
    VoicePlayer voicePlayer{QStringLiteral("null")};
    FilesAudioRecord* recorder = nullptr;
};

TEST_F(FilesAudioScreensTest, SaveOnAPausedRecordingStopsItAndStoresTheNamedAudioFile) {
    openRecorder();
    EXPECT_TRUE(recorder->cancelButton()->isVisible());
    EXPECT_FALSE(recorder->saveButton()->isEnabled()) << "not while recording";
    const AppThemeData& theme = currentTheme();
    EXPECT_TRUE(drawsIn(recorder->saveButton(), theme.textButtonDisabledForeground));
    EXPECT_FALSE(drawsIn(recorder->saveButton(), theme.textButtonForeground))
        << "it looks off while it is off";
    recordFor(1200ms);
    pressControl(recorder->controls(), "label.player_action_pause");
    ASSERT_TRUE(waitUntil([&] { return recorder->saveButton()->isEnabled(); }));
    test::drainEvents();
    EXPECT_TRUE(drawsIn(recorder->saveButton(), theme.textButtonForeground));
    EXPECT_EQ(recorder->time()->text(), formatCountdown(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            recorder->viewState().recorder().state().recorded)))
        << "the recorded time, held while paused";
    press(recorder->saveButton());
    saveAs(QStringLiteral("Ward round"));
    ASSERT_TRUE(waitUntil([&] { return storedNamed(QStringLiteral("Ward round.m4a")).has_value(); }, 30s));
    const MediaFileEntity stored = *storedNamed(QStringLiteral("Ward round.m4a"));
    EXPECT_EQ(stored.mediaType, MediaFileType::audio);
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; })) << "every route above the first closes";
    EXPECT_EQ(
        QDir(files->media()->userDecryptedFilesPath()).entryList(QDir::Files).join(QStringLiteral(", ")),
        QFileInfo(stored.decryptedFilePath.value_or(QString())).fileName())
        << "the recorder's temporary file goes once the store has its copy";
}

// The save stops the paused recording; when the save dialog is cancelled the recording is
// still there to play back, not a spinner waiting for a player nobody loads.
TEST_F(FilesAudioScreensTest, ASaveCancelledAfterAPauseLeavesTheRecordingToPlayBack) {
    openRecorder();
    recordFor(1200ms);
    pressControl(recorder->controls(), "label.player_action_pause");
    ASSERT_TRUE(waitUntil([&] { return recorder->saveButton()->isEnabled(); }));
    press(recorder->saveButton());
    answer(QStringLiteral("cta.cancel"));
    ASSERT_TRUE(waitUntil(
        [&] { return recorder->viewState().controls() == PlaybackControlsState::playingStopped; }, 30s));
    EXPECT_EQ(recorder->statusBar()->switcher()->icon(), AudioStateIcon::stopCircle);
    EXPECT_TRUE(recorder->saveButton()->isEnabled());
    pressControl(recorder->controls(), "label.player_action_play");
    EXPECT_TRUE(waitUntil(
        [&] { return recorder->viewState().player().state().status == AudioPlayerStatus::playing; }));
    EXPECT_EQ(navigator->depth(), 2) << "the recorder stays open";
}

TEST_F(FilesAudioScreensTest, StopOffersPlaybackWithTheWaveformAtTheEnd) {
    openRecorder();
    recordFor(1000ms);
    pressControl(recorder->controls(), "label.player_action_stop_record");
    ASSERT_TRUE(waitUntil(
        [&] { return recorder->viewState().controls() == PlaybackControlsState::playingStopped; }, 30s));
    EXPECT_TRUE(recorder->waveform()->showsSlider());
    EXPECT_GT(recorder->waveform()->slider()->progress(), 0.9) << "the player starts at the recorded time";
    EXPECT_TRUE(recorder->controls()->button(QStringLiteral("label.player_action_play")) != nullptr);
    EXPECT_TRUE(recorder->saveButton()->isEnabled());
}

TEST_F(FilesAudioScreensTest, CancelUnderASecondClosesWithoutAsking) {
    openRecorder();
    recordFor(200ms);
    press(recorder->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    EXPECT_TRUE(waitUntil(
        [&] { return QDir(files->media()->userDecryptedFilesPath()).entryList(QDir::Files).isEmpty(); }));
}

// The frame's cancel control takes the press: past a second it asks before dropping the take.
TEST_F(FilesAudioScreensTest, CancelAfterASecondAsksAndContinueResumes) {
    openRecorder();
    recordFor(1100ms);
    press(recorder->cancelButton());
    answer(QStringLiteral("cta.continue_recording"));
    ASSERT_TRUE(waitUntil(
        [&] { return recorder->viewState().recorder().state().status == AudioRecordStatus::recording; }));
    EXPECT_EQ(navigator->depth(), 2) << "the recorder stays open";
}

// The status strip is the kit's bar: 8 at its sides and 2 above and below, the waveform with 4
// beside it.
TEST_F(FilesAudioScreensTest, TheStatusStripHasTheBarsPaddingAndFourBesideTheWaveform) {
    openRecorder();
    auto* strip = recorder->findChild<RecorderStatusStrip*>(QStringLiteral("FilesAudioRecordStatus"));
    ASSERT_NE(strip, nullptr);
    test::drainEvents();
    EXPECT_EQ(strip->row()->contentsMargins(), QMargins(8, 2, 8, 2));
    const QRect switcher(strip->switcher()->mapTo(strip, QPoint(0, 0)), strip->switcher()->size());
    const QRect waveform(strip->waveform()->mapTo(strip, QPoint(0, 0)), strip->waveform()->size());
    EXPECT_EQ(switcher.left(), 8);
    EXPECT_EQ(waveform.left() - (switcher.right() + 1), 4) << "4 between the switcher and the waveform";
    EXPECT_EQ(strip->width() - (waveform.right() + 1), 8 + 4) << "4 after the waveform, then the bar's 8";
    // Like the kit's bar, it clips what it holds to its rounded box.
    EXPECT_TRUE(strip->mask().contains(strip->rect().center()));
    EXPECT_FALSE(strip->mask().contains(QPoint(1, 1))) << "the top-left corner is cut off";
}

// In a wide window both screens lay out a centred column 630 wide: the status bar and the
// controls span it.
TEST_F(FilesAudioScreensTest, BothScreensHoldAColumn630WideInAWideWindow) {
    openRecorder();
    test::drainEvents();
    const auto centred = [&](QWidget* view) {
        const QPoint left = view->mapTo(&window, QPoint(0, 0));
        return std::abs((left.x() + view->width() / 2) - (window.width() / 2)) <= 1;
    };
    EXPECT_EQ(recorder->statusBar()->width(), 630);
    EXPECT_EQ(recorder->controls()->width(), 630);
    EXPECT_TRUE(centred(recorder->statusBar()));
    navigator->popUntilIsFirst();
    test::drainEvents();

    FilesAudioPlayer* player = openPlayer(storedTone(QStringLiteral("tone.m4a"), 2.0));
    ASSERT_TRUE(player);
    test::drainEvents();
    auto* status = player->findChild<AudioPlayerStatusBar*>(QStringLiteral("FilesAudioPlayerStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->width(), 630);
    EXPECT_TRUE(centred(status));
}

// A window too short for the column (a small window, or large desktop text): the wheel
// scrolls the screen until its controls can be pressed.
TEST_F(FilesAudioScreensTest, AShortWindowScrollsTheControlsIntoReach) {
    window.resize(1100, 380);
    pages->resize(window.size());
    test::drainEvents();
    const auto inWindow = [&](QWidget* control) {
        return window.rect().contains(QRect(control->mapTo(&window, QPoint(0, 0)), control->size()));
    };
    const auto scrollToReach = [&](QWidget* control) {
        for (int i = 0; i < 20 && !inWindow(control); ++i) {
            // Beside the column, away from the sliders, which take the wheel themselves.
            const QPointF at(40.0, window.height() / 2.0);
            QWheelEvent wheel(at, window.mapToGlobal(at.toPoint()), {}, QPoint(0, -120), Qt::NoButton, {},
                              Qt::NoScrollPhase, false);
            // As the platform delivers it: a wheel the widget under the pointer ignores goes on
            // to the view that scrolls.
            QSpontaneKeyEvent::setSpontaneous(&wheel);
            QCoreApplication::instance()->notify(window.windowHandle(), &wheel);
            test::drainEvents();
        }
        return inWindow(control);
    };
    openRecorder();
    PlaybackButton* pause = recorder->controls()->button(QStringLiteral("label.player_action_pause"));
    ASSERT_NE(pause, nullptr);
    EXPECT_FALSE(inWindow(pause)) << "the column is taller than this window";
    ASSERT_TRUE(scrollToReach(pause));
    press(pause);
    EXPECT_TRUE(waitUntil(
        [&] { return recorder->viewState().recorder().state().status == AudioRecordStatus::paused; }));
    navigator->popUntilIsFirst();
    test::drainEvents();

    FilesAudioPlayer* player = openPlayer(storedTone(QStringLiteral("tone.m4a"), 20.0));
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitUntil([&] { return player->controlsState() == PlaybackControlsState::playing; }, 30s));
    PlaybackButton* pausePlayback = player->controls()->button(QStringLiteral("label.player_action_pause"));
    ASSERT_NE(pausePlayback, nullptr);
    ASSERT_TRUE(scrollToReach(pausePlayback));
    press(pausePlayback);
    EXPECT_EQ(player->player().state().status, AudioPlayerStatus::paused);
}

TEST_F(FilesAudioScreensTest, LosingTheFocusAfterASecondAsksAndContinueResumes) {
    openRecorder();
    recordFor(1100ms);
    focus.setActive(false);
    answer(QStringLiteral("cta.continue_recording"));
    focus.setActive(true);
    ASSERT_TRUE(waitUntil(
        [&] { return recorder->viewState().recorder().state().status == AudioRecordStatus::recording; }));
    EXPECT_EQ(navigator->depth(), 2);
}

// Each screen is built under the theme it is shot in, as the running client builds it.
TEST_F(FilesAudioScreensTest, Screenshots) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        const QString suffix =
            brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
        openRecorder();
        recordFor(1500ms);
        shoot(QStringLiteral("files_audio_record_recording_") + suffix);
        pressControl(recorder->controls(), "label.player_action_stop_record");
        ASSERT_TRUE(waitUntil(
            [&] { return recorder->viewState().controls() == PlaybackControlsState::playingStopped; }, 30s));
        QTest::qWait(400); // the waveform's cross-fade
        shoot(QStringLiteral("files_audio_record_stopped_") + suffix);
        navigator->popUntilIsFirst();
        test::drainEvents();
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// The position and the length are rolling digits rendered from the player holder.
TEST_F(FilesAudioScreensTest, ThePlayersTimesFollowItsHolder) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const MediaFileEntity file = storedTone(QStringLiteral("tone.m4a"), 2.0);
    FilesAudioPlayer* player = openPlayer(file);
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitUntil([&] { return player->player().state().position >= 300ms; }, 30s));
    EXPECT_TRUE(waitUntil([&] {
        const AudioPlayerState& state = player->player().state();
        return player->position()->text() == formatCountdown(duration_cast<milliseconds>(state.position)) &&
               player->duration()->text() == formatCountdown(duration_cast<milliseconds>(state.estimated));
    }));
    EXPECT_GE(player->duration()->text(), QStringLiteral("0:01.9")) << "the two-second tone";
    navigator->maybePop();
    ASSERT_TRUE(waitUntil([&] { return !voicePlayer.isPlaying(); }));
}

TEST_F(FilesAudioScreensTest, ThePlayerPlaysWhenOpenedAndStopsWhenClosed) {
    // Long enough that a loaded machine's late pause and resume still fall before its end, where
    // the player lets the file go (ten seconds were not, once, with the machine's load at 23).
    const MediaFileEntity file = storedTone(QStringLiteral("tone.m4a"), 60.0);
    FilesAudioPlayer* player = openPlayer(file);
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitUntil([&] { return player->controlsState() == PlaybackControlsState::playing; }, 30s));
    EXPECT_TRUE(voicePlayer.isPlaying());
    EXPECT_GT(player->slider()->maximum(), 1900);
    pressControl(player->controls(), "label.player_action_pause");
    EXPECT_EQ(player->player().state().status, AudioPlayerStatus::paused);
    pressControl(player->controls(), "label.player_action_resume");
    EXPECT_EQ(player->player().state().status, AudioPlayerStatus::playing);
    EXPECT_FALSE(voicePlayer.currentFile().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return player->player().state().position >= 500ms; }));
    shoot(QStringLiteral("files_audio_player_light"));
    navigator->maybePop();
    ASSERT_TRUE(waitUntil([&] { return !voicePlayer.isPlaying(); }));

    // Opened again under the dark theme, for the screenshot.
    AppTheme::instance().setBrightness(Brightness::dark);
    player = openPlayer(file);
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitUntil([&] { return player->player().state().position >= 500ms; }, 30s));
    shoot(QStringLiteral("files_audio_player_dark"));
    navigator->maybePop();
    AppTheme::instance().setBrightness(Brightness::light);
    ASSERT_TRUE(waitUntil([&] { return !voicePlayer.isPlaying(); }));
}

// A press on the slider's track moves playback there, as dragging the thumb there would.
TEST_F(FilesAudioScreensTest, APressOnTheSlidersTrackSeeksThere) {
    const MediaFileEntity file = storedTone(QStringLiteral("tone.m4a"), 2.0);
    FilesAudioPlayer* player = openPlayer(file);
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitUntil([&] { return player->controlsState() == PlaybackControlsState::playing; }, 30s));
    pressControl(player->controls(), "label.player_action_pause");
    ASSERT_EQ(player->player().state().status, AudioPlayerStatus::paused);
    const std::chrono::microseconds before = player->player().state().position;
    ASSERT_LT(before, 1000ms);

    QSlider* slider = player->slider();
    ASSERT_TRUE(test::waitPressable(slider));
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    const QRect groove =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    pressAt(slider, QPoint(groove.left() + groove.width() * 3 / 4, slider->height() / 2));

    const AudioPlayerState& state = player->player().state();
    EXPECT_FALSE(state.seeking);
    EXPECT_NEAR(double(state.position.count()) / double(state.estimated.count()), 0.75, 0.08)
        << "from " << before.count() << " us to " << state.position.count() << " us of "
        << state.estimated.count();
    EXPECT_EQ(state.status, AudioPlayerStatus::paused);
    navigator->maybePop();
    ASSERT_TRUE(waitUntil([&] { return !voicePlayer.isPlaying(); }));
}

// The application going to the background pauses the playing file.
TEST_F(FilesAudioScreensTest, TheApplicationPausedPausesThePlayer) {
    const MediaFileEntity file = storedTone(QStringLiteral("paused.m4a"), 2.0);
    FilesAudioPlayer* player = openPlayer(file);
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitUntil([&] { return player->controlsState() == PlaybackControlsState::playing; }, 30s));
    AppLifecycleEvents::lifecycleEventsStream().add(AppLifecycleState::paused);
    ASSERT_TRUE(waitUntil([&] { return player->controlsState() == PlaybackControlsState::playingPaused; }));
    EXPECT_FALSE(voicePlayer.isPlaying());
    AppLifecycleEvents::lifecycleEventsStream().add(AppLifecycleState::resumed);
    navigator->maybePop();
    test::drainEvents();
}

// Minimising the window takes no page off the screen: the player plays on. The window system
// tells the widgets of a minimise with a spontaneous hide, delivered as it does (the offscreen
// platform sends none).
TEST_F(FilesAudioScreensTest, MinimisingTheWindowKeepsThePlayerPlaying) {
    const MediaFileEntity file = storedTone(QStringLiteral("minimised.m4a"), 20.0);
    FilesAudioPlayer* player = openPlayer(file);
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitUntil([&] { return player->controlsState() == PlaybackControlsState::playing; }, 30s));
    ASSERT_TRUE(voicePlayer.isPlaying());
    QHideEvent minimised;
    QSpontaneKeyEvent::setSpontaneous(&minimised);
    QCoreApplication::instance()->notify(player, &minimised);
    QShowEvent restored;
    QSpontaneKeyEvent::setSpontaneous(&restored);
    QCoreApplication::instance()->notify(player, &restored);
    test::drainEvents();
    EXPECT_EQ(player->player().state().status, AudioPlayerStatus::playing);
    EXPECT_TRUE(voicePlayer.isPlaying());
    navigator->maybePop();
    ASSERT_TRUE(waitUntil([&] { return !voicePlayer.isPlaying(); }));
}

// A file ffprobe cannot measure still opens in the player: the controls show and the slider,
// with no length to drag over, stays off; when the player is done with the file (here it
// has no audio device) the controls offer play again.
TEST_F(FilesAudioScreensTest, AFileWithoutALengthStillGetsItsControls) {
    const QString tone = databases.support().file(QStringLiteral("sources/unmeasured.mka"));
    QDir().mkpath(QFileInfo(tone).path());
    ASSERT_TRUE(test::makeUnmeasuredTone(tone, 2.0));
    const MediaFileEntity file = storedAudio(tone, QStringLiteral("unmeasured.mka"));
    FilesAudioPlayer* player = openPlayer(file);
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitUntil([&] { return player->controlsState() == PlaybackControlsState::playing; }, 30s));
    EXPECT_EQ(player->player().state().estimated, std::chrono::microseconds(0));
    EXPECT_FALSE(player->slider()->isEnabled());
    ASSERT_TRUE(
        waitUntil([&] { return player->controlsState() == PlaybackControlsState::playingStopped; }, 30s));
    navigator->maybePop();
    ASSERT_TRUE(waitUntil([&] { return !voicePlayer.isPlaying(); }));
}

} // namespace
} // namespace orvo
