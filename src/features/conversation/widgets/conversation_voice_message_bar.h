#pragma once

#include "features/audio/audio_recorder_view_state.h"
#include "features/audio/widgets/recorder_status_strip.h"
#include "foundation/async/task.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QToolButton;
class QVariantAnimation;

namespace orvo {

class AdvancedCountdown;
class AudioPlayerStateSwitcher;
class PlaybackControls;
class RecordingWaveformSwitch;

// The composer in record mode: records at once when shown; pause, resume, stop and play
// back the recording, seek in it, discard it (asking when it is a second or longer) or
// send it. A failed recording or conversion sends nothing and keeps the bar.
class ConversationVoiceMessageBar : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        // Back to the text composer after a discard.
        std::function<void()> dismiss;
        // The converted file and the recorded time (pauses not counted).
        std::function<void(const QString& path, std::chrono::microseconds duration)> send;
        // Used in place of `send` when set: answers whether the message went. When it did
        // not, the bar keeps the recording, to send again or discard.
        std::function<Task<bool>(const QString& path, std::chrono::microseconds duration)> deliver;
    };

    // `hooks` carry the media store the recording is kept in.
    ConversationVoiceMessageBar(AudioRecorderViewHooks hooks, Actions actions, QWidget* parent = nullptr);
    // A recording whose send did not go through exists nowhere else: it goes with the bar.
    ~ConversationVoiceMessageBar() override;

    AudioRecorderViewState& viewState() const { return *m_state; }
    QToolButton* cancelButton() const { return m_cancel; }
    QToolButton* sendButton() const { return m_send; }
    PlaybackControls* controls() const { return m_controls; }
    RecordingWaveformSwitch* waveform() const { return m_status->waveform(); }
    // The recorded time while recording, else the player's position.
    AdvancedCountdown* time() const { return m_time; }
    RecorderStatusStrip* status() const { return m_status; }
    AudioPlayerStateSwitcher* switcher() const { return m_status->switcher(); }
    bool isSending() const { return m_sending; }
    // The converted recording whose send did not go through, kept for another.
    const std::optional<QString>& unsentRecording() const { return m_unsent; }

private:
    void renderControls(PlaybackControlsState controls);
    void renderRecorder();
    void renderPlayer();
    Task<> handleSend();

    Actions m_actions;
    AudioRecorderViewState* m_state;
    QToolButton* m_cancel;
    QToolButton* m_send;
    RecorderStatusStrip* m_status;
    AdvancedCountdown* m_time;
    PlaybackControls* m_controls;
    bool m_sending = false;
    std::optional<QString> m_unsent;
};

} // namespace orvo
