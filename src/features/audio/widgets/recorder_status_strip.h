#pragma once

#include "features/audio/widgets/pulsing_status_box.h"

#include <QMargins>

namespace orvo {

class AudioPlayerStateSwitcher;
class AudioRecorderViewState;
class PlaybackControls;
class RecordingWaveformSwitch;

// The status strip of a recording view, following its view state by itself: the state
// switcher and the waveform (live while recording, afterwards a position control over the
// same levels, red while the recording is paused or stopped, seekable while playing back)
// in a box that pulses and is red while recording; the view may add a trailing part.
class RecorderStatusStrip : public PulsingStatusBox {
    Q_OBJECT
public:
    struct Layout {
        int switcherSize = 32;
        int waveformHeight = 40;
        double radius = 30;
        QMargins margins;
        int spacing = 8;
        // The waveform's distance from its neighbours on either side.
        int waveformInset = 0;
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
