/*
 * Exercises cancelling a recording through AudioRecordingStateMixin, with a looping clip in place
 * of the microphone and a real navigator window to show the question. The fixture pushes a view
 * and initialises the recorder; each recording test then records for a set time, cancels, and
 * checks the callback count and the user's folder. A take under a second, or one whose controls
 * show nothing, goes without a question, while a longer one raises a dialog whose buttons decide.
 */
#include "engine/media/media_file_manager.h"
#include "features/audio/audio_recording_state_mixin.h"
#include "features/audio/pcm_replay_capture.h"
#include "foundation/i18n/translations.h"
#include "support/test_support.h"
#include "ui/ui_test_support.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

class CancelRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedTranslations = Translations::hasInstance() ? Translations::instance() : nullptr;
        w.navigator->push(RouteSettings{QStringLiteral("Recorder"), std::nullopt}, view);
        ASSERT_TRUE(waitUntil([&] { return view->isVisible(); }));
        mixin.recorder().init();
    }
    void TearDown() override {
        // Waits for the disposal here because the fixture's members, among them the folder the
        // recorder writes to, are destroyed right after TearDown.
        await(mixin.dispose());
        Translations::setInstance(m_savedTranslations);
    }

    // A folder that does not exist also gives an empty list, so an empty answer means only that no
    // file is left.
    QStringList folderFiles() const {
        return QDir(files.userDecryptedFilesPath()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    void recordFor(std::chrono::milliseconds duration) {
        mixin.startRecord();
        // Measures the recorder's own count rather than wall time. A failed ASSERT leaves only
        // this helper, so the test body goes on after it.
        ASSERT_TRUE(waitUntil([&] { return mixin.recordedDuration() >= duration; }));
    }

    // Presses the dialog's button labelled `label` where it is on the screen.
    void press(const QString& label) {
        AlertDialog* dialog = test::topAlert(*w.navigator);
        ASSERT_TRUE(dialog);
        QPushButton* target = nullptr;
        QStringList labels;
        for (QPushButton* button : dialog->buttons()) {
            labels << button->text();
            if (button->text() == label) {
                target = button;
            }
        }
        // The labels gathered in the loop are the failure message, so a renamed button shows what
        // the dialog offered instead.
        ASSERT_TRUE(target) << labels.join(QLatin1Char('|')).toStdString();
        QWidget* window = target->window();
        // The click goes to the top-level window at the button's mapped position, so it passes
        // through Qt's normal hit testing and a covered button would not get it.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          target->mapTo(window, target->rect().center()));
    }

    QTemporaryDir user;
    MediaFileManager files{user.path()};
    test::NavigatorWindow w;
    QWidget* view = new QWidget();
    // The clip lasts one second but replays in a loop, so the 1100 ms takes do not run out of
    // sound.
    AudioRecordingStateMixin mixin{std::make_unique<test::PcmReplayCapture>(test::tonePcm(1.0)), files};
    int cancelled = 0;
    std::shared_ptr<const Translations> m_savedTranslations;
};

TEST_F(CancelRecordingTest, UnderASecondIsDiscardedWithoutAsking) {
    recordFor(300ms);
    await(mixin.cancelRecording(
        view, [&] { ++cancelled; }, PlaybackControlsState::recording));
    EXPECT_EQ(cancelled, 1);
    // The recorder's own route is still on top of the first one; a question left open would make
    // the depth 3.
    EXPECT_EQ(w.navigator->depth(), 2);
    EXPECT_EQ(mixin.recorder().state(), AudioRecordState{});
    EXPECT_TRUE(waitUntil([&] { return folderFiles().isEmpty(); }));
}

TEST_F(CancelRecordingTest, LongerAsksAndContinueResumes) {
    recordFor(1100ms);
    // Started without awaiting: the cancel completes only once the dialog is answered, and the
    // answer is pressed further down in this same function.
    auto first = test::startVoid(mixin.cancelRecording(
        view, [&] { ++cancelled; }, PlaybackControlsState::recording));
    ASSERT_TRUE(waitUntil([&] { return test::topAlert(*w.navigator) != nullptr; }));
    EXPECT_EQ(w.navigator->top()->settings.name, AudioRecordingStateMixin::kCancelDialogRoute.name());
    EXPECT_TRUE(mixin.isRecordingPaused());
    // A second cancel while the question is up does nothing.
    await(mixin.cancelRecording(
        view, [&] { ++cancelled; }, PlaybackControlsState::recording));
    press(QStringLiteral("Continue recording"));
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    EXPECT_EQ(cancelled, 0);
    EXPECT_TRUE(mixin.isRecording());

    // Cancelling again after Continue shows that the first answer did not leave the mixin
    // believing a question is still up.
    auto second = test::startVoid(mixin.cancelRecording(
        view, [&] { ++cancelled; }, PlaybackControlsState::recording));
    ASSERT_TRUE(waitUntil([&] { return test::topAlert(*w.navigator) != nullptr; }));
    press(QStringLiteral("Delete recording"));
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(mixin.recorder().state().status, AudioRecordStatus::initial);
    EXPECT_TRUE(waitUntil([&] { return folderFiles().isEmpty(); }));
}

TEST_F(CancelRecordingTest, ControlsShowingNothingDiscardWithoutAsking) {
    recordFor(1100ms);
    // The take is as long as the one that asks above, so only the controls state passed in makes
    // the difference here.
    await(mixin.cancelRecording(
        view, [&] { ++cancelled; }, PlaybackControlsState::initial));
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(waitUntil([&] { return folderFiles().isEmpty(); }));
}

TEST_F(CancelRecordingTest, DesktopSkipsThePermissionCheckOnce) {
    test::LogCapture logs;
    int granted = 0;
    mixin.checkPermissions([&] { ++granted; });
    mixin.checkPermissions([&] { ++granted; });
    // Two calls but one grant: the second check does not run its callback again.
    EXPECT_EQ(granted, 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("Skip checking permissions for desktop platform.")));
}

} // namespace
} // namespace orvo
