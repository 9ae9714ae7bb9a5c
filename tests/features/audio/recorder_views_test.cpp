// The recording views' shared lifecycle and their waveform and control views, in a real
// window, recording from a replayed clip through the real ffmpeg.
#include "engine/media/media_file_manager.h"
#include "features/audio/audio_recorder_view_state.h"
#include "features/audio/pcm_replay_capture.h"
#include "features/audio/widgets/playback_controls.h"
#include "features/audio/widgets/recording_icon.h"
#include "features/audio/widgets/recording_waveform.h"
#include "foundation/async/broadcast.h"
#include "foundation/i18n/translations.h"
#include "foundation/platform/window_focus_service.h"
#include "support/test_support.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"

#include <QDir>
#include <QHideEvent>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

// Lets a test switch the focus by hand: the using-declaration makes setActive callable from
// outside the class.
class FocusDouble : public WindowFocusService {
public:
    FocusDouble()
        : WindowFocusService(Manual{}, true) {}
    using WindowFocusService::setActive;
};

// Something that interrupts: `fire` calls every live listener.
struct FakeInterruption {
    Broadcast<bool> events;
    // The hook keeps a pointer to this object, so the object must outlive whatever holds the hook.
    // The broadcast value is ignored: adding false would pause just as adding true does.
    RecorderInterruption hook() {
        return [this](std::function<void()> pause) {
            return events.listen([pause = std::move(pause)](bool) { pause(); });
        };
    }
};

// Each level goes in at the front, so passing the oldest first leaves the newest at the front of
// the waveform.
Waveform waveformOf(std::initializer_list<float> oldestFirst) {
    Waveform waveform;
    for (float level : oldestFirst) {
        waveform = waveform.prepended(level);
    }
    return waveform;
}

class RecorderViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = Translations::hasInstance() ? Translations::instance() : nullptr;
        // The folder is created before the player is pointed at it and before a recording writes
        // there.
        QDir().mkpath(media->userDecryptedFilesPath());
        player.setMediaFolder(media->userDecryptedFilesPath());
    }
    void TearDown() override {
        // Events still queued run now, while the fixture's members and the test's translations are
        // in place.
        test::drainEvents();
        Translations::setInstance(m_saved);
    }

    // Hooks for a view that records from the replayed clip and takes its focus and interruptions
    // from the fixture. The focus is handed over as a plain pointer into the fixture, so a view
    // must not outlive it.
    AudioRecorderViewHooks hooks() {
        AudioRecorderViewHooks h;
        h.capture = []() -> std::unique_ptr<AudioCapture> {
            auto capture = std::make_unique<test::PcmReplayCapture>(test::tonePcm(1.0), 1.0);
            return capture;
        };
        h.focus = &focus;
        h.files = media;
        h.lockout = lockout.hook();
        h.videoCall = videoCall.hook();
        return h;
    }

    // A recording view on its own route: recording starts once it shows.
    AudioRecorderViewState& open() {
        view = new QWidget();
        // The state has to be attached before the push, because the view becoming visible is what
        // starts the recording. The fixture deletes neither object; destroyAndWaitClosed() only
        // drops the pointers.
        state = new AudioRecorderViewState(
            view, hooks(), [this] { ++cancelled; }, player);
        w.navigator->push(RouteSettings{QStringLiteral("Recorder"), std::nullopt}, view);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(waitUntil([&] { return state->controls() == PlaybackControlsState::recording; }));
        return *state;
    }
    void recordFor(std::chrono::milliseconds duration) {
        // Waits for the total recorded so far, not for an additional stretch: recordFor(200ms)
        // followed by recordFor(1000ms) ends at about one second.
        ASSERT_TRUE(waitUntil([&] { return state->recorder().state().recorded >= duration; }));
    }
    QStringList folderFiles() const {
        return QDir(media->userDecryptedFilesPath()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }
    // Destroys the view and waits until its holders are closed.
    ::testing::AssertionResult destroyAndWaitClosed() {
        // Holding the session keeps the recorder and player holders alive past the view, so that
        // their closing can still be observed.
        const std::shared_ptr<AudioRecorderSession> session = state->session();
        const QPointer<QWidget> gone = view;
        // The route's close destroys the view in a later turn.
        w.navigator->removeRoute(w.navigator->topRoute());
        // Both pointers are dropped before the view dies, so a test must not use view or state
        // after calling this.
        view = nullptr;
        state = nullptr;
        if (!waitUntil([&] {
                // deleteLater() posts a DeferredDelete event, which ordinary event processing can
                // leave queued at this loop level, so it is delivered explicitly on each poll.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return gone.isNull();
            })) {
            return ::testing::AssertionFailure() << "the view stayed";
        }
        // The view being gone is not enough: closing goes on afterwards, and both the recorder and
        // the player have to report it.
        if (!waitUntil(
                [&] { return session->recording.recorder().isClosed() && session->player.isClosed(); })) {
            return ::testing::AssertionFailure() << "the holders never closed";
        }
        return ::testing::AssertionSuccess();
    }

    QTemporaryDir user;
    std::shared_ptr<MediaFileManager> media = std::make_shared<MediaFileManager>(user.path());
    VoicePlayer player{QStringLiteral("null")};
    FocusDouble focus;
    FakeInterruption lockout;
    FakeInterruption videoCall;
    // Declared after the player, the focus and the interruptions, so it is destroyed before them
    // and a view still in the window can use them until it goes.
    test::NavigatorWindow w;
    QWidget* view = nullptr;
    AudioRecorderViewState* state = nullptr;
    int cancelled = 0;
    std::shared_ptr<const Translations> m_saved;
};

TEST_F(RecorderViewTest, ShownRecordsAtOnceAndPulsesHiddenPauses) {
    open();
    EXPECT_EQ(state->controls(), PlaybackControlsState::recording);
    EXPECT_TRUE(state->isPulsing());
    recordFor(200ms);
    // Another page over it takes the view out of sight.
    w.navigator->push(RouteSettings{QStringLiteral("Other"), std::nullopt}, new QWidget());
    // Polled through the controls, as they show the pause that follows from the view being hidden.
    ASSERT_TRUE(waitUntil([&] { return state->controls() == PlaybackControlsState::recordingPaused; }));
    EXPECT_EQ(state->recorder().state().status, AudioRecordStatus::paused);
    EXPECT_FALSE(state->isPulsing());
    w.navigator->maybePop();
    // Gives a wrongly triggered resume the chance to run before the status is checked.
    test::drainEvents();
    EXPECT_EQ(state->recorder().state().status, AudioRecordStatus::paused) << "shown again, it stays paused";
    EXPECT_TRUE(destroyAndWaitClosed());
}

// An input that cannot open, as when the computer has no microphone.
class MissingMicrophone : public test::PcmReplayCapture {
public:
    // The empty clip is never replayed, because start() throws before any timer runs.
    MissingMicrophone()
        : PcmReplayCapture(QByteArray()) {}
    void start(Callbacks) override { throw std::runtime_error("No audio input device"); }
};

TEST_F(RecorderViewTest, NoMicrophoneSaysSoAndClosesTheViewInsteadOfWaiting) {
    // Only the capture is replaced. The other hooks stay as usual, so the failing start is the one
    // difference from open(), which cannot be used here because it waits for a recording to begin.
    AudioRecorderViewHooks h = hooks();
    h.capture = [] { return std::unique_ptr<AudioCapture>(std::make_unique<MissingMicrophone>()); };
    view = new QWidget();
    state = new AudioRecorderViewState(
        view, std::move(h), [this] { ++cancelled; }, player);
    w.navigator->push(RouteSettings{QStringLiteral("Recorder"), std::nullopt}, view);
    // A failed start reports through the same callback as a cancel. The test's callback merely
    // counts, so the view stays on its route and state can still be read below.
    ASSERT_TRUE(waitUntil([&] { return cancelled == 1; })) << "the view was left waiting";
    // The toast is found by its object name in the content of the top route, which is where the
    // message has to appear to be seen.
    auto* toast = w.navigator->top()->content()->findChild<QLabel*>(QStringLiteral("ToastMessage"));
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->text(),
              QStringLiteral("No microphone could be started on this computer. Connect one and try again."));
    EXPECT_FALSE(state->isPulsing());
    EXPECT_NE(state->recorder().state().status, AudioRecordStatus::recording);
    EXPECT_TRUE(folderFiles().isEmpty()) << "a failed start leaves no file";
}

TEST_F(RecorderViewTest, DestroyedMidRecordingClosesRecorderAndPlayerAndLeavesNoFile) {
    open();
    recordFor(300ms);
    // Makes sure there is a file to remove; without it the empty folder at the end would prove
    // nothing.
    ASSERT_EQ(folderFiles().size(), 1);
    EXPECT_TRUE(destroyAndWaitClosed());
    // Checked without polling: by the time the recorder reports closed, its file must already be
    // gone.
    EXPECT_TRUE(folderFiles().isEmpty());
}

TEST_F(RecorderViewTest, DestroyedWhilePausedClosesCleanly) {
    open();
    recordFor(200ms);
    state->pause();
    // Read straight after pause() without waiting, so pausing has to take effect within the call.
    ASSERT_EQ(state->recorder().state().status, AudioRecordStatus::paused);
    EXPECT_TRUE(destroyAndWaitClosed());
    EXPECT_TRUE(folderFiles().isEmpty());
}

// A stop whose stream has not ended yet when the view goes: its wait ends, nothing stays.
TEST_F(RecorderViewTest, DestroyedWhileStoppingEndsTheStopAndLeavesNoFile) {
    open();
    recordFor(300ms);
    // Started but not awaited, so that the view is destroyed while the stop is still in progress.
    auto stopping = test::startVoid(state->stop());
    EXPECT_TRUE(destroyAndWaitClosed());
    // The stop's own wait has to end too; a caller left pending after the view is gone would never
    // continue.
    ASSERT_TRUE(waitUntil([&] { return stopping->done; }));
    EXPECT_TRUE(waitUntil([&] { return folderFiles().isEmpty(); }));
}

TEST_F(RecorderViewTest, DestroyedWhilePlayingBackStopsThePlayer) {
    open();
    recordFor(500ms);
    await(state->stop());
    // A completed stop leaves the controls ready to play, which is the state play() is called
    // from.
    ASSERT_EQ(state->controls(), PlaybackControlsState::playingStopped);
    state->play();
    ASSERT_TRUE(waitUntil([&] { return state->controls() == PlaybackControlsState::playing; }));
    EXPECT_TRUE(player.isPlaying());
    EXPECT_TRUE(destroyAndWaitClosed());
    // The player belongs to the fixture and outlives the view, so it would go on sounding if the
    // closing did not stop it.
    EXPECT_FALSE(player.isPlaying());
}

TEST_F(RecorderViewTest, LockAndCallPauseTheRecordingAndThePlayback) {
    open();
    recordFor(100ms);
    lockout.events.add(true);
    ASSERT_TRUE(waitUntil([&] { return state->recorder().state().status == AudioRecordStatus::paused; }));
    // record() on a paused recording resumes it at once, which sets up the second interruption.
    state->record();
    ASSERT_EQ(state->recorder().state().status, AudioRecordStatus::recording);
    videoCall.events.add(true);
    ASSERT_TRUE(waitUntil([&] { return state->recorder().state().status == AudioRecordStatus::paused; }));
    await(state->stop());
    state->play();
    ASSERT_EQ(state->player().state().status, AudioPlayerStatus::playing);
    // The same interruption as before now has to pause the playback, as the recording was stopped
    // in between.
    videoCall.events.add(true);
    ASSERT_TRUE(waitUntil([&] { return state->controls() == PlaybackControlsState::playingPaused; }));
    EXPECT_TRUE(destroyAndWaitClosed());
}

TEST_F(RecorderViewTest, LosingTheFocusWhileRecordingDiscardsAShortRecording) {
    open();
    // 200 ms is well under the second from which cancelling asks, so losing the focus discards the
    // take without a dialog. Compare the 1100 ms take in the next test.
    recordFor(200ms);
    focus.setActive(false);
    ASSERT_TRUE(waitUntil([&] { return cancelled == 1; }));
    EXPECT_EQ(state->recorder().state().status, AudioRecordStatus::initial);
    EXPECT_TRUE(waitUntil([&] { return folderFiles().isEmpty(); }));
    EXPECT_TRUE(destroyAndWaitClosed());
}

// A minimise reaches the view as the window system's spontaneous hide, delivered here as it
// does (the offscreen platform sends none), with the window losing the focus. Only the focus
// loss counts: the recording runs on until the question, and keeping it records on.
TEST_F(RecorderViewTest, MinimisingTheWindowAsksAndContinueRecordsOn) {
    open();
    QHideEvent minimised;
    // Qt tells a hide made by the window system from one made by hide() through this flag, and an
    // event built by hand starts without it.
    QSpontaneKeyEvent::setSpontaneous(&minimised);
    // Sent through notify() because sendEvent() would clear the spontaneous flag again.
    QCoreApplication::instance()->notify(view, &minimised);
    test::drainEvents();
    EXPECT_EQ(state->recorder().state().status, AudioRecordStatus::recording);
    // Takes the recording past one second, so that the focus loss below raises the question
    // instead of discarding.
    recordFor(1100ms);
    focus.setActive(false);
    ASSERT_TRUE(waitUntil([&] { return test::topAlert(*w.navigator) != nullptr; }));
    // The recording is held while the question is up, though the hide alone had not paused it.
    EXPECT_EQ(state->recorder().state().status, AudioRecordStatus::paused);
    QShowEvent restored;
    QSpontaneKeyEvent::setSpontaneous(&restored);
    QCoreApplication::instance()->notify(view, &restored);
    // The window is back and focused before the dialog is answered. The buttons are looked up
    // afterwards, so the question has to survive the return.
    focus.setActive(true);
    QPushButton* keep = nullptr;
    for (QPushButton* button : test::topAlert(*w.navigator)->buttons()) {
        if (button->text() == QStringLiteral("Continue recording")) {
            keep = button;
        }
    }
    ASSERT_TRUE(keep);
    // Clicked through the top-level window at the button's mapped centre, so the button has to be
    // visible and uncovered to receive it.
    QTest::mouseClick(keep->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      keep->mapTo(keep->window(), keep->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return test::topAlert(*w.navigator) == nullptr; }));
    EXPECT_EQ(cancelled, 0);
    // Keeping the take resumes it without a call to record(), unlike the pause by hiding, which
    // stays paused when the view is shown again.
    EXPECT_EQ(state->recorder().state().status, AudioRecordStatus::recording);
    EXPECT_TRUE(waitUntil([&] { return state->controls() == PlaybackControlsState::recording; }));
    EXPECT_TRUE(destroyAndWaitClosed());
}

TEST_F(RecorderViewTest, FinishStopsAPausedRecordingAndAnswersTheAac) {
    open();
    recordFor(300ms);
    state->pause();
    // Called directly on the paused recording, so finish() has to do the stopping itself before it
    // can answer a file.
    const std::optional<QString> file = await(state->finish());
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->endsWith(QStringLiteral(".m4a")));
    EXPECT_TRUE(QFile::exists(*file));
    // The answered file is the only one in the folder, so nothing written along the way is left
    // behind.
    EXPECT_EQ(folderFiles(), QStringList{QFileInfo(*file).fileName()});
    EXPECT_TRUE(destroyAndWaitClosed());
}

TEST_F(RecorderViewTest, SeekingFollowsTheFileLengthAndIsIgnoredWhileRecording) {
    open();
    recordFor(200ms);
    state->seekStart();
    state->seekChange(0.5);
    EXPECT_EQ(state->player().state().position, 0us) << "ignored while recording";
    // Closes the ignored drag, so that the one after the stop starts from a clean state.
    state->seekEnd();
    recordFor(1000ms);
    await(state->stop());
    const auto estimated = state->player().state().estimated;
    // The bound leaves 100 ms of slack below the second recorded, as the estimate need not match
    // the recorded time exactly.
    ASSERT_GT(estimated, 900ms);
    state->seekStart();
    state->seekChange(0.5);
    // The estimate is cut to whole milliseconds and then halved in integers: 1015.4 ms becomes
    // 1015 and the expected position 507 ms.
    EXPECT_EQ(state->player().state().position,
              std::chrono::milliseconds(
                  std::chrono::duration_cast<std::chrono::milliseconds>(estimated).count() / 2));
    state->seekEnd();
    EXPECT_FALSE(state->player().state().seeking);
    EXPECT_TRUE(destroyAndWaitClosed());
}

// The shadow under the microphone square fades out inside the view: a view that ends where
// the shadow is still dark cuts it off in a hard line.
TEST(RecordingIconView, TheShadowUnderTheSquareFadesOutBeforeTheViewEnds) {
    RecordingIcon icon;
    icon.resize(icon.sizeHint().expandedTo(icon.minimumSize()));
    QImage image(icon.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground leaves the transparent fill where the icon paints
    // nothing, so the alpha values read below are the icon's own.
    icon.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const int centre = image.width() / 2;
    // The square starts kSpace below the top and is kSize high, so this is the first row beneath
    // it.
    const int squareBottom = RecordingIcon::kSpace + RecordingIcon::kSize;
    // The square keeps 40 px above it and to its sides.
    EXPECT_EQ(qAlpha(image.pixel(centre, RecordingIcon::kSpace + 2)), 255);
    EXPECT_EQ(qAlpha(image.pixel(RecordingIcon::kSpace + 2, image.height() / 3)), 255);
    // Two readings on the centre column bracket the fade: 15 px below the square the alpha must
    // exceed 60 of 255, and in the last row it must be under 12, too faint to show as an edge.
    EXPECT_GT(qAlpha(image.pixel(centre, squareBottom + 15)), 60) << "the shadow shows below the square";
    EXPECT_LT(qAlpha(image.pixel(centre, image.height() - 1)), 12)
        << "the shadow is cut off at the view's edge";
}

TEST(RecordingWaveformViews, GroupsTheWholeRecordingOldestFirst) {
    const Waveform few = waveformOf({0.1F, 0.2F, 0.3F});
    WaveformBars bars = groupWaveform(few, 10);
    EXPECT_FALSE(bars.maxima) << "no more levels than bars: each level is its own bar";
    ASSERT_EQ(bars.bars.size(), 3U);
    EXPECT_FLOAT_EQ(bars.bars.front().average, 0.1F);
    EXPECT_FLOAT_EQ(bars.bars.back().average, 0.3F);

    // Six levels in three bars make pairs: 0.0 and 1.0 average 0.5 with maximum 1.0, 0.2 and 0.4
    // average 0.3 with maximum 0.4, and the last pair is 0.5 for both.
    const Waveform many = waveformOf({0.0F, 1.0F, 0.2F, 0.4F, 0.5F, 0.5F});
    bars = groupWaveform(many, 3);
    EXPECT_TRUE(bars.maxima);
    ASSERT_EQ(bars.bars.size(), 3U);
    EXPECT_EQ(bars.bars[0], (WaveformBar{0.5F, 1.0F}));
    // Compared with a tolerance because 0.2 and 0.4 have no exact float form, so their average may
    // be off in the last digits.
    EXPECT_NEAR(bars.bars[1].average, 0.3F, 1e-6);
    EXPECT_FLOAT_EQ(bars.bars[1].maximum, 0.4F);
    EXPECT_EQ(bars.bars[2], (WaveformBar{0.5F, 0.5F}));
    // No levels give no bars, even though five were asked for.
    EXPECT_TRUE(groupWaveform(Waveform{}, 5).bars.empty());
}

TEST(RecordingWaveformViews, TheLiveWaveformShowsTheNewestBarAtTheRightEdge) {
    RecordingWaveformStream stream(24);
    stream.resize(60, 24);
    // The newest level is tall, every older one is at the floor.
    Waveform waveform;
    // Forty older levels are twice what fits, so the view is full and the newest bar has to push
    // the others left.
    for (int i = 0; i < 40; ++i) {
        waveform = waveform.prepended(0.0F);
    }
    stream.setWaveform(waveform.prepended(1.0F));
    // 60 px holding 20 bars makes 3 px for each, which puts the newest bar's slot at x 57 to 59
    // and the one before it at 54 to 56.
    EXPECT_EQ(stream.visibleBars(), 20);
    QImage image(stream.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    stream.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The newest bar's column (x 57..58) is lit near the top; the one before it only in the middle.
    const auto lit = [&](int x, int y) { return qGray(image.pixel(x, y)) > 40; };
    EXPECT_TRUE(lit(57, 2) || lit(58, 2)) << "the newest bar reaches the top";
    EXPECT_FALSE(lit(54, 2)) << "an older floor bar does not";
    // A level of zero is still drawn as a short mark at mid height, so silence stays visible; y 12
    // is the middle of the 24 px.
    EXPECT_TRUE(lit(54, 12) || lit(55, 12));
}

// The live view keeps its bars between paints and scrolls them as levels arrive: what it
// shows after any history must be what a fresh view draws for the same levels, at whole
// and fractional pixel ratios (the latter draw everything again).
TEST(RecordingWaveformViews, TheLiveWaveformShowsWhatAFreshViewDrawsWhateverCameBefore) {
    const auto render = [](RecordingWaveformStream& stream, qreal ratio) {
        // The image is sized in device pixels: the 100 by 24 view at ratio 1.5 needs 150 by 36.
        QImage image((QSizeF(stream.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::black);
        stream.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    // Appends repeatable levels between 0.0 and 1.0. With seed 0 the first two are 0.0 and 0.4, as
    // 37 % 11 is 4; another seed gives another sequence.
    const auto grown = [](Waveform waveform, int levels, int seed) {
        for (int i = 0; i < levels; ++i) {
            waveform = waveform.prepended(float((i * 37 + seed) % 11) / 10.0F);
        }
        return waveform;
    };
    // The levels handed to the view, one step after another.
    std::vector<std::pair<const char*, Waveform>> steps;
    Waveform waveform;
    // The counts are added to one growing waveform, so its length goes 1, 2, 5, 45, 46 and 46.
    // That covers a first bar, a small scroll, a jump beyond the view's width and a repeat of the
    // same levels.
    for (const auto& [name, added] : {std::pair{"a first level", 1},
                                      {"one more", 1},
                                      {"a few more", 3},
                                      {"more than fit", 40},
                                      {"then one", 1},
                                      {"nothing new", 0}}) {
        // The step's index is the seed, so levels added in different steps follow different
        // sequences.
        waveform = grown(waveform, added, int(steps.size()));
        steps.emplace_back(name, waveform);
    }
    // As many levels as the step before but with other values: a view that compared only the count
    // would keep the old bars.
    steps.emplace_back("another recording as long", grown({}, int(waveform.size()), 5));
    // Fewer levels than before must also clear the bars that no longer exist.
    steps.emplace_back("a shorter one", grown({}, 7, 6));
    for (const qreal ratio : {1.0, 2.0, 1.5}) {
        // One view lives through all steps at a given ratio and collects history, while the view
        // it is compared with is new at each step.
        RecordingWaveformStream stream(24);
        // Not a whole number of slots: the oldest bar is cut at the left edge.
        stream.resize(100, 24);
        for (const auto& [name, levels] : steps) {
            stream.setWaveform(levels);
            const QImage shown = render(stream, ratio);
            RecordingWaveformStream fresh(24);
            fresh.resize(stream.size());
            fresh.setWaveform(levels);
            // QImage's comparison covers the pixel contents, so a bar that is a single pixel off
            // fails the step that is named.
            EXPECT_TRUE(shown == render(fresh, ratio)) << name << " at ratio " << ratio;
        }
    }
}

// The slider keeps its bars between paints: after any change it shows what a fresh slider
// with the same settings draws.
TEST(RecordingWaveformViews, TheSliderShowsWhatAFreshOneDrawsAfterEachChange) {
    // Everything that decides how the slider looks. An unset color stands for the theme's own.
    struct Settings {
        Waveform waveform;
        double progress = 0;
        std::optional<QColor> color;
        int width = 90;
    };
    const auto render = [](RecordingWaveformSlider& slider) {
        QImage image(slider.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        slider.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    // Sets every property each time, changed or not, so both sliders go through the same calls and
    // differ only in what came before.
    const auto apply = [](RecordingWaveformSlider& slider, const Settings& settings) {
        slider.resize(settings.width, 24);
        slider.setWaveform(settings.waveform);
        slider.setProgress(settings.progress);
        slider.setColor(settings.color);
    };
    Waveform many;
    // 200 levels are more than a 90 px wide slider can show singly, so they have to be grouped
    // into bars with maxima.
    for (int i = 0; i < 200; ++i) {
        many = many.prepended(float(i % 9) / 8.0F);
    }
    Settings settings{waveformOf({0.2F, 0.9F, 0.5F}), 0.5, std::nullopt, 90};
    // Each step stores a copy of the settings, so the later edits leave it alone. Every edit
    // changes one property, which ties a failing step to the change that was not redrawn.
    std::vector<std::pair<const char*, Settings>> steps{{"a few levels", settings}};
    settings.waveform = many;
    steps.emplace_back("grouped with maxima", settings);
    settings.progress = 0.8;
    steps.emplace_back("played further", settings);
    settings.color = QColor(Qt::red);
    steps.emplace_back("red", settings);
    settings.width = 150;
    steps.emplace_back("wider", settings);
    // Going back to no colour must drop the red, which a slider that only reacted to a new colour
    // would keep.
    settings.color.reset();
    steps.emplace_back("the theme's colour again", settings);
    RecordingWaveformSlider slider(24, {});
    for (const auto& [name, step] : steps) {
        apply(slider, step);
        const QImage shown = render(slider);
        RecordingWaveformSlider fresh(24, {});
        apply(fresh, step);
        EXPECT_TRUE(shown == render(fresh)) << name;
    }
}

// Records the three callbacks in the order they arrive, with each fraction as two-decimal text,
// and sends the mouse events through the window as a user would.
TEST(RecordingWaveformViews, DraggingTheSliderSeeksOnlyWhenAllowed) {
    std::vector<QString> calls;
    QWidget window;
    window.resize(330, 40);
    auto* slider =
        new RecordingWaveformSlider(24,
                                    {[&] { calls.emplace_back(QStringLiteral("start")); },
                                     [&](double f) { calls.push_back(QString::number(f, 'f', 2)); },
                                     [&] { calls.emplace_back(QStringLiteral("end")); }},
                                    &window);
    slider->setGeometry(15, 8, 300, 24);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // 75 px into a slider 300 px wide is a quarter of the way, which is the 0.25 expected as the
    // first fraction.
    const QPoint at = slider->mapTo(&window, QPoint(75, 12));
    // The same press and release as the start of the real drag, made before seeking is allowed, so
    // only the flag can account for the silence.
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(calls.empty()) << "not seekable";
    slider->setSeekable(true);
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
    QTest::mouseMove(window.windowHandle(), slider->mapTo(&window, QPoint(150, 12)));
    // The release is at 400 px, beyond the slider's 300. The slider still gets it, because Qt
    // keeps sending the mouse to the widget where the button went down.
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, slider->mapTo(&window, QPoint(400, 12)));
    // A lower bound only, as the number of moves reported in between is not fixed. The checks
    // below use the first two and last two calls.
    ASSERT_GE(calls.size(), 4U);
    EXPECT_EQ(calls.front(), QStringLiteral("start"));
    EXPECT_EQ(calls[1], QStringLiteral("0.25"));
    EXPECT_EQ(calls[calls.size() - 2], QStringLiteral("1.00")) << "clamped to the right end";
    EXPECT_EQ(calls.back(), QStringLiteral("end"));
}

// The plain buttons are black in light and the primary colour in dark, and follow a theme
// switch while shown; stop recording stays red in both.
TEST(PlaybackControlsColours, FollowALiveThemeSwitchAndKeepStopRed) {
    // The theme is shared by the whole process, so the test sets its starting brightness instead
    // of relying on the default, and it ends on light again.
    AppTheme::instance().setBrightness(Brightness::light);
    QWidget window;
    window.resize(400, 80);
    auto* controls = new PlaybackControls(PlaybackControlsState::recording, {}, &window);
    controls->setGeometry(0, 10, 400, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Inside the rounded box, left of the icon.
    const auto fill = [&](const char* key) {
        // Lets the updates queued by a theme or state change run before the window is grabbed.
        QCoreApplication::processEvents();
        // Looked up by its key on every call, because setState() changes which buttons there are.
        PlaybackButton* button = controls->button(QString::fromLatin1(key));
        EXPECT_NE(button, nullptr) << key;
        // A missing button has already failed the test by now; the invalid colour returned keeps
        // the lambda from using the null pointer.
        if (button == nullptr) {
            return QColor();
        }
        return window.grab().toImage().pixelColor(button->mapTo(&window, QPoint(5, button->height() / 2)));
    };
    const QColor red = QColor::fromRgba(0xFFED4B44);
    EXPECT_EQ(fill("label.player_action_pause"), QColor(Qt::black));
    EXPECT_EQ(fill("label.player_action_stop_record"), red);
    AppTheme::instance().setBrightness(Brightness::dark);
    const QColor primary = currentTheme().primaryColor;
    // Were the dark theme's primary colour black too, the next check would pass without the button
    // having followed the switch.
    ASSERT_NE(primary, QColor(Qt::black));
    EXPECT_EQ(fill("label.player_action_pause"), primary) << "the shown button follows the switch";
    EXPECT_EQ(fill("label.player_action_stop_record"), red);
    // The resume button first appears under the dark theme, so it shows that a button takes the
    // current colours when it arrives and still follows the next switch.
    controls->setState(PlaybackControlsState::recordingPaused);
    EXPECT_EQ(fill("label.player_action_resume"), primary);
    AppTheme::instance().setBrightness(Brightness::light);
    EXPECT_EQ(fill("label.player_action_resume"), QColor(Qt::black));
}

// One state and the translation keys of the buttons it shows, in their order on the row.
struct RecorderViewsControlsCase {
    PlaybackControlsState state;
    std::vector<const char*> labels;
};

class PlaybackControlsTable : public ::testing::TestWithParam<RecorderViewsControlsCase> {};

TEST_P(PlaybackControlsTable, ShowsTheButtonsOfTheState) {
    const auto saved = Translations::hasInstance() ? Translations::instance() : nullptr;
    std::vector<QString> pressed;
    PlaybackControls controls(GetParam().state, {[&] { pressed.emplace_back(QStringLiteral("pause")); },
                                                 [&] { pressed.emplace_back(QStringLiteral("play")); },
                                                 [&] { pressed.emplace_back(QStringLiteral("record")); },
                                                 [&] { pressed.emplace_back(QStringLiteral("stop")); }});
    QStringList labels;
    for (PlaybackButton* button : controls.buttons()) {
        labels << button->labelKey();
    }
    QStringList expected;
    for (const char* key : GetParam().labels) {
        expected << QString::fromLatin1(key);
    }
    // The lists are compared whole, so an extra button or a different order fails as well as a
    // missing one.
    EXPECT_EQ(labels, expected);
    Translations::setInstance(saved);
}

// Three rules show in the table: a state with nothing to control has no buttons, a recording puts
// stop before pause or resume, and a paused state offers resume whether it was recording or
// playing.
INSTANTIATE_TEST_SUITE_P(
    States, PlaybackControlsTable,
    ::testing::Values(
        RecorderViewsControlsCase{PlaybackControlsState::initial, {}},
        RecorderViewsControlsCase{PlaybackControlsState::recordingStopped, {}},
        RecorderViewsControlsCase{PlaybackControlsState::playingStopped, {"label.player_action_play"}},
        RecorderViewsControlsCase{PlaybackControlsState::playing, {"label.player_action_pause"}},
        RecorderViewsControlsCase{PlaybackControlsState::playingPaused, {"label.player_action_resume"}},
        RecorderViewsControlsCase{PlaybackControlsState::recording,
                                  {"label.player_action_stop_record", "label.player_action_pause"}},
        RecorderViewsControlsCase{PlaybackControlsState::recordingPaused,
                                  {"label.player_action_stop_record", "label.player_action_resume"}}));

} // namespace
} // namespace orvo
