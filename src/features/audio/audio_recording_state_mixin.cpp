/*
 * Keeps a recording from being thrown away by accident. cancelRecording pauses a running recorder,
 * decides by length, visibility and controls whether to ask, then clears the recording or lets it
 * go on; showCancelDialog does the asking and holds the flag that blocks a second question. Both
 * use members after a suspension, so the caller has to keep this object alive until they end.
 */
#include "features/audio/audio_recording_state_mixin.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/navigation/navigator.h"

namespace orvo {

namespace {
// One second: 999,999 microseconds are discarded unasked, 1,000,000 go on to the checks for a
// question.
constexpr std::chrono::microseconds kShortestKept{1'000'000};
}

AudioRecordingStateMixin::AudioRecordingStateMixin(std::unique_ptr<AudioCapture> capture,
                                                   MediaFileManager& files)
    : m_recorder(std::move(capture), files) {}

void AudioRecordingStateMixin::checkPermissions(const std::function<void()>& granted) {
    if (m_permissionsChecked) {
        return;
    }
    // Set before the callback, so a call made from inside it returns at once.
    m_permissionsChecked = true;
    AppLog::info(QStringLiteral("Skip checking permissions for desktop platform."));
    if (granted) {
        granted();
    }
}

Task<bool> AudioRecordingStateMixin::showCancelDialog(Navigator& navigator) {
    m_dialogShowing = true;
    DeleteConfirmationDialog::Options options;
    options.title = QStringLiteral("cta.audio_recording");
    options.message = QStringLiteral("cta.unsaved_recording_warning");
    options.cancelText = QStringLiteral("cta.continue_recording");
    options.confirmText = QStringLiteral("cta.delete_recording");
    options.useTranslate = true;
    options.routeSettings = kCancelDialogRoute.settings();
    bool confirmed = false;
    try {
        confirmed = co_await DeleteConfirmationDialog::show(navigator, std::move(options));
    } catch (...) {
        m_dialogShowing = false;
        throw;
    }
    m_dialogShowing = false;
    co_return confirmed;
}

Task<> AudioRecordingStateMixin::cancelRecording(QWidget* view, std::function<void()> onCancelled,
                                                 PlaybackControlsState controls) {
    // A second cancel ends without calling onCancelled; the open question alone decides.
    if (m_dialogShowing) {
        co_return;
    }
    const QPointer<QWidget> shownView = view;
    if (isRecording()) {
        pauseRecord();
    }
    if (recordedDuration() < kShortestKept) {
        co_await clearRecord();
        if (onCancelled) {
            onCancelled();
        }
        co_return;
    }
    // Too long to drop unasked and no view to ask on: the recording stays, paused.
    if (!shownView || !shownView->isVisible()) {
        co_return;
    }
    Navigator* navigator = Navigator::of(shownView);
    if (!navigator) {
        throw StateError(QStringLiteral("The recording view has no navigator"));
    }
    bool confirmed = true;
    if (controls != PlaybackControlsState::initial) {
        confirmed = co_await showCancelDialog(*navigator);
    }
    if (confirmed) {
        co_await clearRecord();
        if (onCancelled) {
            onCancelled();
        }
    } else if (controls == PlaybackControlsState::recording) {
        // `controls` dates from before the pause above, so a recording the user had paused stays
        // paused.
        startRecord();
    }
}

} // namespace orvo
