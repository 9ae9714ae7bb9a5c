#pragma once

#include "features/audio/audio_player_cubit.h"
#include "features/audio/audio_recording_state_mixin.h"
#include "features/audio/widgets/status_pulse.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace orvo {

class MediaFileManager;
class WindowFocusService;

// Something that interrupts a recording view (the in-app lock, a starting call): it calls
// `pause` when it happens, as long as the subscription lives.
using RecorderInterruption = std::function<Subscription(std::function<void()> pause)>;

// What a recording view needs from outside the audio layer.
struct AudioRecorderViewHooks {
    // A new microphone input for each view. Required.
    std::function<std::unique_ptr<AudioCapture>()> capture;
    // The window's focus: losing it runs the view's cancel action. Required.
    WindowFocusService* focus = nullptr;
    // The signed-in user's media store, which keeps the recording. Required.
    std::shared_ptr<MediaFileManager> files;
    // Each pauses the recording or the playback when it fires; optional.
    RecorderInterruption lockout;
    RecorderInterruption videoCall;
    // The recorded time runs this many times as fast (tests with a fast capture).
    double clockRate = 1.0;

    // Throws StateError naming the first missing part.
    void require() const;
};

// The holders of one recording view. They outlive the view while work on them is still
// running and are closed once the view is gone.
struct AudioRecorderSession {
    AudioRecorderSession(std::unique_ptr<AudioCapture> capture, std::shared_ptr<MediaFileManager> files,
                         VoicePlayer& voicePlayer);

    std::shared_ptr<MediaFileManager> files;
    AudioRecordingStateMixin recording;
    AudioPlayerCubit player;
};

// The lifecycle that the voice bar and the recorder screen share, bound to their view:
// recording starts the first time the view shows; hiding the view pauses; a lost window
// focus, the in-app lock and a starting call interrupt; the controls value follows both
// holders, and the pulse runs while recording or playing. Destroying the view (or this)
// mid-recording closes the recorder and the player: nothing is left recording or playing,
// and the unfinished recording leaves no file.
class AudioRecorderViewState : public QObject {
    Q_OBJECT
public:
    // `cancelled` is the view's close action after the cancel flow discarded the recording.
    AudioRecorderViewState(QWidget* view, AudioRecorderViewHooks hooks, std::function<void()> cancelled,
                           VoicePlayer& voicePlayer = VoicePlayer::shared());
    ~AudioRecorderViewState() override;

    AudioRecordCubit& recorder() { return m_session->recording.recorder(); }
    AudioPlayerCubit& player() { return m_session->player; }
    AudioRecordingStateMixin& recording() { return m_session->recording; }
    // The holders, for whoever must see them closed after the view.
    std::shared_ptr<AudioRecorderSession> session() const { return m_session; }
    PlaybackControlsState controls() const { return m_controls; }
    QVariantAnimation* pulse() { return &m_pulse; }
    bool isPulsing() const { return m_pulse.state() == QAbstractAnimation::Running; }

    // The controls' steps.
    void pause();
    void play();
    void record();
    // Stops the recording and loads its file for playback; otherwise stops the playback.
    Task<> stop();
    void seekStart();
    // A fraction (0..1) of the file's length; ignored while recording.
    void seekChange(double fraction);
    void seekEnd();
    // The cancel flow; the close action runs once the recording is discarded.
    Task<> cancel();
    // Send and save: stops a recording (also a paused one) and the playback, then answers
    // the converted file; none when the recording or its conversion failed (the view
    // stays as it was) or the view is gone.
    Task<std::optional<QString>> finish();
    // While a send or a save holds the recording, losing the window's focus does not offer
    // to discard it.
    void setHeld(bool held) { m_held = held; }

Q_SIGNALS:
    void controlsChanged(PlaybackControlsState controls);
    // The recorded time or the waveform changed.
    void recorderChanged();
    // The position or the estimated length changed.
    void playerChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();
    // The microphone cannot start: an error toast, then the view's close action.
    void noMicrophone();
    void deactivated();
    void windowBlurred();
    void interrupted();
    void setControls(PlaybackControlsState controls);
    // The stopped recording's file into the player, then the controls offer to play it.
    Task<> loadPlayback();
    void updatePulse();
    // Hands on the recorder's and the player's changes held since the last frame.
    void flushFrame();

    QPointer<QWidget> m_view;
    AudioRecorderViewHooks m_hooks;
    std::function<void()> m_cancelled;
    std::shared_ptr<AudioRecorderSession> m_session;
    PlaybackControlsState m_controls = PlaybackControlsState::initial;
    StatusPulse m_pulse;
    bool m_shown = false;
    bool m_held = false;
    // The stop, or the send, stopped the recording: it did not stop by itself at its limit.
    bool m_stopAsked = false;
    AudioRecordStatus m_recordStatus = AudioRecordStatus::initial;
    AudioPlayerStatus m_playerStatus = AudioPlayerStatus::initial;
    bool m_recorderDirty = false;
    bool m_playerDirty = false;
    Subscription m_recorderStates;
    Subscription m_playerStates;
    Subscription m_lockout;
    Subscription m_videoCall;
    QMetaObject::Connection m_focus;
};

} // namespace orvo
