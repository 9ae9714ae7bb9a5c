/*
 * Runs the life of one recording view: the first show starts the microphone, a stopped recording
 * is loaded into the player, and finishing hands its file on. Recorder and player states arrive
 * through two listeners, which turn them into one controls value and two dirty flags; flushFrame
 * sends the flags out as signals, at once or with the next pulse frame. Both holders sit in a
 * shared session that the coroutines copy before they suspend, and after a suspension they reach
 * the view state only through a QPointer. Destruction cuts the listeners first and then closes the
 * session.
 */
#include "features/audio/audio_recorder_view_state.h"

#include "engine/media/media_file_manager.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/window_focus_service.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"

#include <QEvent>

#include <QFile>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace orvo {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The holders close only once the view is gone and nothing of its work runs on them.
Task<> closeSession(std::shared_ptr<AudioRecorderSession> session) {
    // The session is taken by value, so the coroutine's frame keeps both holders alive until the
    // second close has ended, even as their last owner.
    co_await session->player.close();
    co_await session->recording.dispose();
}

// A stopped recording still counts as one: the controls leave this group when loadPlayback sets
// playingStopped.
bool isRecordingControls(PlaybackControlsState controls) {
    return controls == PlaybackControlsState::recording ||
           controls == PlaybackControlsState::recordingPaused ||
           controls == PlaybackControlsState::recordingStopped;
}

} // namespace

void AudioRecorderViewHooks::require() const {
    if (!capture) {
        throw StateError(QStringLiteral("A recording view needs a microphone input"));
    }
    if (focus == nullptr) {
        throw StateError(QStringLiteral("A recording view needs the window's focus"));
    }
    if (!files) {
        throw StateError(QStringLiteral("A recording view needs the signed-in user's media store"));
    }
}

// The recorder gets a reference into the media store, so `files` is declared ahead of it: it is
// set first and destroyed last. `*files` is the member here, as the parameter has already been
// moved from.
AudioRecorderSession::AudioRecorderSession(std::unique_ptr<AudioCapture> capture,
                                           std::shared_ptr<MediaFileManager> media, VoicePlayer& voicePlayer)
    : files(std::move(media))
    , recording(std::move(capture), *files)
    , player(voicePlayer) {}

AudioRecorderViewState::AudioRecorderViewState(QWidget* view, AudioRecorderViewHooks hooks,
                                               std::function<void()> cancelled, VoicePlayer& voicePlayer)
    : QObject(view)
    , m_view(view)
    , m_hooks(std::move(hooks))
    , m_cancelled(std::move(cancelled)) {
    if (view == nullptr) {
        throw ArgumentError(QStringLiteral("A recording view state needs its view"));
    }
    // Checked before hooks.capture is called: an empty std::function would throw bad_function_call
    // there, without naming the missing part.
    m_hooks.require();
    m_session = std::make_shared<AudioRecorderSession>(m_hooks.capture(), m_hooks.files, voicePlayer);
    recorder().setClockRateForTesting(m_hooks.clockRate);

    // While the pulse runs the strip repaints on each of its frames anyway: the time and
    // the waveform are handed on with that frame, so a level or a tick between two frames
    // costs no paint of its own. Status changes go on at once.
    connect(&m_pulse, &QVariantAnimation::valueChanged, this, [this] { flushFrame(); });
    m_recorderStates = recorder().listen([this](const AudioRecordState& state) {
        // The same listener also hears levels and ticks, so the last status is kept to tell a real
        // status change from those.
        const bool status = state.status != m_recordStatus;
        if (status) {
            const bool wasRunning =
                m_recordStatus == AudioRecordStatus::recording || m_recordStatus == AudioRecordStatus::paused;
            m_recordStatus = state.status;
            // stop() and finish() set m_stopAsked before they stop the recorder, so a stop they
            // asked for is not loaded from here as well.
            if (wasRunning && state.status == AudioRecordStatus::stopped && !m_stopAsked) {
                // Stopped by itself at its limit: ready to play back, as after the stop control.
                m_stopAsked = true;
                runDetached(loadPlayback(), QStringLiteral("Loading the recording for playback failed"));
            }
            setControls(controlsStateFor(state.status, m_controls));
            updatePulse();
        }
        m_recorderDirty = true;
        // With no pulse running there is no frame to wait for, so the change has to go out here.
        if (status || !isPulsing()) {
            flushFrame();
        }
    });
    m_playerStates = player().listen([this](const AudioPlayerState& state) {
        const bool status = state.status != m_playerStatus;
        if (status) {
            m_playerStatus = state.status;
            setControls(controlsStateFor(state.status));
            updatePulse();
        }
        m_playerDirty = true;
        if (status || !isPulsing()) {
            flushFrame();
        }
    });
    m_focus = connect(m_hooks.focus, &WindowFocusService::activeChanged, this, [this](bool active) {
        if (!active) {
            windowBlurred();
        }
    });
    if (m_hooks.lockout) {
        m_lockout = m_hooks.lockout([this] {
            AppLog::warn(QStringLiteral("Record audio is paused due to in-app lockout"));
            interrupted();
        });
    }
    if (m_hooks.videoCall) {
        m_videoCall = m_hooks.videoCall([this] { interrupted(); });
    }
    // Installed last: the first show event starts the recording, which needs the session and both
    // listeners in place.
    view->installEventFilter(this);
}

AudioRecorderViewState::~AudioRecorderViewState() {
    // The listeners go first, because closing the holders can still change their states and a
    // listener would then run on a view state that is being destroyed.
    m_recorderStates.cancel();
    m_playerStates.cancel();
    m_lockout.cancel();
    m_videoCall.cancel();
    disconnect(m_focus);
    m_pulse.stop();
    // Work still running on the holders keeps them until it ends; the close runs now, so
    // a recording stops at once and nothing plays on.
    runDetached(closeSession(std::move(m_session)), QStringLiteral("Closing a recording view failed"));
}

bool AudioRecorderViewState::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view) {
        // Only the first show starts a recording. A view that is hidden and shown again neither
        // starts nor resumes anything.
        if (event->type() == QEvent::Show && !m_shown) {
            m_shown = true;
            start();
        } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
            // Taken off the screen, not the window minimised (a spontaneous hide): a minimise
            // is a focus loss, which asks about the recording on its own.
            deactivated();
        }
    }
    return QObject::eventFilter(watched, event);
}

void AudioRecorderViewState::start() {
    recording().checkPermissions([this] {
        // The pulse already runs while the input is being opened; updatePulse below then keeps or
        // stops it by the status the recorder has reached.
        m_pulse.start();
        recorder().init();
        try {
            recorder().startRecord();
        } catch (const std::exception& error) {
            AppLog::error(QStringLiteral("Recording cannot start"), error);
            noMicrophone();
            return;
        }
        updatePulse();
    });
}

void AudioRecorderViewState::noMicrophone() {
    // Without an input nothing ever records: the view would wait on its spinner forever, so
    // it says why and closes. Both on the next turn: this runs inside the view's own show
    // event, while its route may still be being pushed.
    m_pulse.stop();
    // The timer is bound to this object, so neither step runs if the view state is destroyed
    // before the next turn. The close action does not depend on the toast: it runs even where no
    // navigator is found.
    QTimer::singleShot(0, this, [this] {
        if (Navigator* navigator = m_view ? Navigator::of(m_view) : nullptr) {
            FlushbarOptions options;
            options.title = QStringLiteral("message.microphone.unavailable.title");
            runDetached(showFlushbarToast(*navigator, FlushbarType::error,
                                          QStringLiteral("message.microphone.unavailable.message"),
                                          std::move(options)),
                        QStringLiteral("Showing that no microphone is available failed"));
        }
        if (m_cancelled) {
            m_cancelled();
        }
    });
}

// The controls choose which holder to look at, and that holder's own status decides whether there
// is something to pause; a recording already paused is left alone.
void AudioRecorderViewState::deactivated() {
    switch (m_controls) {
    case PlaybackControlsState::recording:
    case PlaybackControlsState::recordingPaused:
        if (recorder().state().status == AudioRecordStatus::recording) {
            recorder().pauseRecord();
        }
        break;
    case PlaybackControlsState::playing:
    case PlaybackControlsState::playingPaused:
        if (player().state().status == AudioPlayerStatus::playing) {
            player().pause();
        }
        break;
    default:
        break;
    }
}

void AudioRecorderViewState::windowBlurred() {
    // A hidden view was paused when it went out of view, and its recording is kept there (the
    // composer keeps a voice message whose send did not go through while its text is shortened):
    // only a view in use is given up, whatever the length of its recording.
    if (!m_view || !m_view->isVisible() || m_held) {
        return;
    }
    // With playback controls a lost focus changes nothing, so a recording that is already loaded
    // for playback is kept.
    if (isRecordingControls(m_controls)) {
        runDetached(cancel(), QStringLiteral("Cancelling the recording failed"));
    }
}

// Goes by the holders' status alone, whatever the controls show; the player is looked at only when
// nothing is recording.
void AudioRecorderViewState::interrupted() {
    if (recorder().state().status == AudioRecordStatus::recording) {
        recorder().pauseRecord();
    } else if (player().state().status == AudioPlayerStatus::playing) {
        player().pause();
    }
}

// Different statuses can lead to the same controls, so the signal goes out only when the value
// really changes.
void AudioRecorderViewState::setControls(PlaybackControlsState controls) {
    if (controls == m_controls) {
        return;
    }
    m_controls = controls;
    Q_EMIT controlsChanged(controls);
}

void AudioRecorderViewState::flushFrame() {
    // Each flag is cleared before its signal, so a change caused by a connected slot is marked
    // anew and not lost.
    if (m_recorderDirty) {
        m_recorderDirty = false;
        Q_EMIT recorderChanged();
    }
    if (m_playerDirty) {
        m_playerDirty = false;
        Q_EMIT playerChanged();
    }
}

void AudioRecorderViewState::updatePulse() {
    const bool pulsing = recorder().state().status == AudioRecordStatus::recording ||
                         player().state().status == AudioPlayerStatus::playing;
    // A pulse that already runs is left alone, so a second status change does not throw its
    // animation back to the start.
    if (pulsing && m_pulse.state() != QAbstractAnimation::Running) {
        m_pulse.restart();
    } else if (!pulsing && m_pulse.state() == QAbstractAnimation::Running) {
        m_pulse.stop();
        // No further frame comes from a stopped pulse: what was held back for it would otherwise
        // wait for the next state change.
        flushFrame();
    }
}

void AudioRecorderViewState::pause() {
    if (recorder().state().status == AudioRecordStatus::recording) {
        recorder().pauseRecord();
    } else if (player().state().status == AudioPlayerStatus::playing) {
        player().pause();
    }
}

void AudioRecorderViewState::play() {
    // The argument is true only when the player is paused, which tells continuing apart from any
    // other start.
    player().play(player().state().status == AudioPlayerStatus::paused);
}

void AudioRecorderViewState::record() {
    try {
        recorder().startRecord();
    } catch (const std::exception& error) {
        // In contrast to start(), a failure here is only logged and the view stays open.
        AppLog::error(QStringLiteral("Recording cannot start"), error);
    }
}

Task<> AudioRecorderViewState::stop() {
    // Both copies are taken before the first suspension: the view can be gone by the time
    // stopRecord answers, while the recorder must still exist.
    const std::shared_ptr<AudioRecorderSession> session = m_session;
    const QPointer<AudioRecorderViewState> self(this);
    const AudioRecordStatus status = session->recording.recorder().state().status;
    if (status == AudioRecordStatus::recording || status == AudioRecordStatus::paused) {
        // Must come before the stop, since the listener reads it when the stopped status arrives.
        m_stopAsked = true;
        try {
            co_await session->recording.stopRecord();
        } catch (...) {
            AppLog::error(QStringLiteral("The recording cannot be played back"), std::current_exception());
            co_return;
        }
        if (self) {
            co_await self->loadPlayback();
        }
        co_return;
    }
    // Reached only when no recording is running or paused, so the same control now acts on the
    // playback.
    const AudioPlayerStatus playing = session->player.state().status;
    if (playing == AudioPlayerStatus::playing || playing == AudioPlayerStatus::paused) {
        session->player.stop();
    }
}

Task<> AudioRecorderViewState::loadPlayback() {
    const std::shared_ptr<AudioRecorderSession> session = m_session;
    const QPointer<AudioRecorderViewState> self(this);
    try {
        const QString file = co_await session->recording.recordedFile();
        // The view can disappear during the wait for the file; the player is then not loaded at
        // all.
        if (!self) {
            co_return;
        }
        co_await session->player.init(file, session->recording.recordedDuration());
    } catch (...) {
        // The failure ends here and the controls are not moved to playingStopped, so playback is
        // not offered for a file that did not load.
        AppLog::error(QStringLiteral("The recording cannot be played back"), std::current_exception());
        co_return;
    }
    if (self) {
        setControls(PlaybackControlsState::playingStopped);
    }
}

void AudioRecorderViewState::seekStart() {
    player().seekingStart();
}

void AudioRecorderViewState::seekChange(double fraction) {
    if (m_controls == PlaybackControlsState::recording) {
        return;
    }
    const qint64 estimatedMs = std::chrono::duration_cast<milliseconds>(player().state().estimated).count();
    // With an estimated length of 8000 ms, a fraction of 0.25 seeks to 2000 ms; 1.3 is clamped to
    // 1 and seeks to 8000 ms.
    player().seek(milliseconds(qint64(double(estimatedMs) * std::clamp(fraction, 0.0, 1.0))));
}

void AudioRecorderViewState::seekEnd() {
    player().seekingEnd();
}

Task<> AudioRecorderViewState::cancel() {
    const std::shared_ptr<AudioRecorderSession> session = m_session;
    const QPointer<AudioRecorderViewState> self(this);
    // m_controls is passed by value, as it stands before the flow pauses the recorder. The
    // listener may change the member during that pause, but the copy still says `recording`, which
    // is how a "continue" knows that it has to resume.
    co_await session->recording.cancelRecording(
        m_view,
        [self] {
            // The question can stay open longer than the view lives, so the close action is looked
            // up through the guarded pointer when the flow ends.
            if (self && self->m_cancelled) {
                self->m_cancelled();
            }
        },
        m_controls);
}

Task<std::optional<QString>> AudioRecorderViewState::finish() {
    const std::shared_ptr<AudioRecorderSession> session = m_session;
    const QPointer<AudioRecorderViewState> self(this);
    AudioRecordingStateMixin& recording = session->recording;
    std::optional<QString> file;
    try {
        if (recording.isRecording() || recording.isRecordingPaused()) {
            // Keeps the recorder's listener from loading the player with a recording that is about
            // to be sent or saved.
            m_stopAsked = true;
            co_await recording.stopRecord();
        }
        if (session->player.state().status == AudioPlayerStatus::playing) {
            session->player.stop();
        }
        // Asked for in every case, so a recording stopped earlier and perhaps played back since is
        // answered in the same way as one stopped just now.
        file = co_await recording.recordedFile();
    } catch (...) {
        AppLog::error(QStringLiteral("The recording cannot be used"), std::current_exception());
        co_return std::nullopt;
    }
    if (!self) {
        // Nobody is left to send or save it.
        QFile::remove(*file);
        co_return std::nullopt;
    }
    co_return file;
}

} // namespace orvo
