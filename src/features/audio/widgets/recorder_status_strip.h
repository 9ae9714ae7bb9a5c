#pragma once

#include "ui/audio/audio_player_views.h"

#include <QMargins>

namespace orvo {

class AudioPlayerStateSwitcher;
class AudioRecorderViewState;
class PlaybackControls;
class RecordingWaveformSwitch;

// The status strip of a recording view, following its view state by itself: the state
// switcher and the waveform (live while recording, afterwards a position control over the
// same levels, red while the recording is paused or stopped, seekable while playing back)
// in the kit's status bar, which pulses and is red while recording; the view may add a
// trailing part.
class RecorderStatusStrip : public AudioPlayerStatusBar {
    Q_OBJECT
public:
    struct Layout {
        int switcherSize = 32;
        int waveformHeight = 40;
        // The bar's box; the kit's by default.
        Shape shape;
    };
    RecorderStatusStrip(AudioRecorderViewState& state, Layout layout, QWidget* parent = nullptr);

    AudioPlayerStateSwitcher* switcher() const { return m_switcher; }
    RecordingWaveformSwitch* waveform() const { return m_waveform; }

private:
    void renderControls();
    void renderPlayer();

    AudioRecorderViewState& m_state;
    AudioPlayerStateSwitcher* m_switcher;
    RecordingWaveformSwitch* m_waveform;
};

// The recording view's row of controls: pause, play (resuming), record (resuming) and stop.
PlaybackControls* recorderPlaybackControls(AudioRecorderViewState& state, int height, QWidget* parent);

} // namespace orvo
