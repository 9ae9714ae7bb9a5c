#pragma once

#include "features/audio/audio_record_cubit.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace orvo {

class Navigator;

// What a view that records owns: its recorder, and the cancel flow that asks before a
// recording of a second or more is thrown away.
class AudioRecordingStateMixin {
public:
    static constexpr RouteName kCancelDialogRoute{"CancelAudioRecordingDialog"};
    AudioRecordingStateMixin(std::unique_ptr<AudioCapture> capture, MediaFileManager& files);

    AudioRecordCubit& recorder() { return m_recorder; }
    bool isRecording() const { return m_recorder.state().status == AudioRecordStatus::recording; }
    bool isRecordingPaused() const { return m_recorder.state().status == AudioRecordStatus::paused; }
    std::chrono::microseconds recordedDuration() const { return m_recorder.state().recorded; }
    Task<QString> recordedFile() { return m_recorder.recordedFile(); }

    void startRecord() { m_recorder.startRecord(); }
    void pauseRecord() { m_recorder.pauseRecord(); }
    Task<QString> stopRecord() { return m_recorder.stopRecord(); }
    Task<> clearRecord() { return m_recorder.clear(); }

    // The first time the view is shown: the desktop asks for no permission.
    void checkPermissions(const std::function<void()>& granted);
    // Asks whether to throw the recording away; true when the user confirmed.
    Task<bool> showCancelDialog(Navigator& navigator);
    // Discards the recording (asking first unless it is under a second or the controls
    // show nothing) and then calls `onCancelled`; a "continue" resumes a running one.
    // `view` is the recording view: once it is hidden or gone nothing is asked.
    Task<> cancelRecording(QWidget* view, std::function<void()> onCancelled, PlaybackControlsState controls);
    bool isCancelDialogShowing() const { return m_dialogShowing; }

    // The view's disposal.
    Task<> dispose() { return m_recorder.close(); }

private:
    AudioRecordCubit m_recorder;
    bool m_dialogShowing = false;
    bool m_permissionsChecked = false;
};

} // namespace orvo
