#pragma once

#include "features/audio/audio_recorder_view_state.h"
#include "features/audio/widgets/recorder_status_strip.h"
#include "features/files/file_preview_context.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QWidget>

class QPushButton;

namespace orvo {

class AdvancedCountdown;
class PlaybackControls;
class RecordingWaveformSwitch;
class ScreenScaffold;

// The Files page's audio recorder: records at once when shown, plays the recording back
// after stop, and saves it among the user's media files under the name the save dialog
// gives (a running or paused recording is stopped first). Cancel discards it (asking
// when it is a second or longer) and closes the screen.
class FilesAudioRecord : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRouteName = "FilesAudioRecord";

    // Throws StateError when the context, the hooks or the media store are missing.
    FilesAudioRecord(const FilePreviewContext& context, AudioRecorderViewHooks hooks,
                     QWidget* parent = nullptr);

    AudioRecorderViewState& viewState() const { return *m_state; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveButton() const { return m_save; }
    // The recorded time while recording, else the player's position.
    AdvancedCountdown* time() const { return m_time; }
    PlaybackControls* controls() const { return m_controls; }
    RecordingWaveformSwitch* waveform() const { return m_status->waveform(); }
    RecorderStatusStrip* statusBar() const { return m_status; }
    bool isSaving() const { return m_saving; }

    Task<> save();

private:
    void renderControls();
    void renderTime();
    void refreshActions();
    void closeScreen();

    FilePreviewContext m_context;
    AudioRecorderViewState* m_state;
    QPushButton* m_cancel;
    // The frame's control round the cancel label: it takes the press.
    QWidget* m_leadingControl;
    QPushButton* m_save;
    AdvancedCountdown* m_time;
    RecorderStatusStrip* m_status;
    PlaybackControls* m_controls;
    Subscription m_filesStates;
    bool m_saving = false;
};

} // namespace orvo
