/*
 * Shows a recorder's state as a coloured strip with a waveform and a state switcher, and makes the
 * matching row of buttons. The view state is the single source: its signals lead to
 * renderControls, renderPlayer or a waveform update, each of which reads the current values
 * afresh. User input goes the other way, through small callbacks that call the view state. Both
 * the strip and the buttons hold it by reference, so it must outlive them.
 */
#include "features/audio/widgets/recorder_status_strip.h"

#include "features/audio/audio_recorder_view_state.h"
#include "features/audio/widgets/playback_controls.h"
#include "features/audio/widgets/recording_waveform.h"
#include "foundation/async/detached.h"
#include "ui/audio/audio_player_views.h"
#include "ui/theme/app_theme.h"

namespace orvo {

namespace {

using std::chrono::milliseconds;

// The same value as kStopRecordRed in playback_controls.cpp; change both to keep the strip and its
// stop button alike.
constexpr QRgb kRed = 0xFFED4B44;

// Counts playingStopped too: a file that is not running can still be sought.
bool isPlayingControls(PlaybackControlsState controls) {
    return controls == PlaybackControlsState::playing || controls == PlaybackControlsState::playingPaused ||
           controls == PlaybackControlsState::playingStopped;
}

} // namespace

// The base class receives the switcher and the waveform as they are created, and the members then
// fetch them back from it. The static casts rely on the exact types created here, so a change to
// either one must be made in both places.
RecorderStatusStrip::RecorderStatusStrip(AudioRecorderViewState& state, Layout layout, QWidget* parent)
    : AudioPlayerStatusBar(
          state.pulse(), currentTheme().card,
          new RecordingWaveformSwitch(
              layout.waveformHeight,
              RecordingWaveformSlider::Actions{[&state] { state.seekStart(); },
                                               [&state](double fraction) { state.seekChange(fraction); },
                                               [&state] { state.seekEnd(); }}),
          new AudioPlayerStateSwitcher(state.pulse(), PlaybackControlsState::initial, layout.switcherSize),
          layout.shape, parent)
    , m_state(state)
    , m_switcher(static_cast<AudioPlayerStateSwitcher*>(AudioPlayerStatusBar::switcher()))
    , m_waveform(static_cast<RecordingWaveformSwitch*>(AudioPlayerStatusBar::content())) {
    connect(&state, &AudioRecorderViewState::controlsChanged, this, [this] { renderControls(); });
    connect(&state, &AudioRecorderViewState::recorderChanged, this,
            [this] { m_waveform->setWaveform(m_state.recorder().state().waveform); });
    connect(&state, &AudioRecorderViewState::playerChanged, this, [this] { renderPlayer(); });
    // The card colour is read from the theme inside renderControls, so a new theme needs a full
    // pass.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { renderControls(); });
    renderControls();
}

void RecorderStatusStrip::renderControls() {
    const PlaybackControlsState controls = m_state.controls();
    m_switcher->setState(controls);
    setBackground(controls == PlaybackControlsState::recording ? QColor::fromRgba(kRed)
                                                               : currentTheme().card);
    // While recording, the strip is red and the slider hidden. In recordingPaused and
    // recordingStopped the strip returns to the card colour and the slider is red but cannot be
    // sought; in the playing states it can be, and takes no colour of its own.
    m_waveform->showSlider(controls != PlaybackControlsState::initial &&
                           controls != PlaybackControlsState::recording);
    RecordingWaveformSlider* slider = m_waveform->slider();
    slider->setSeekable(isPlayingControls(controls));
    slider->setColor(controls == PlaybackControlsState::recordingPaused ||
                             controls == PlaybackControlsState::recordingStopped
                         ? std::optional<QColor>(QColor::fromRgba(kRed))
                         : std::nullopt);
    m_waveform->setWaveform(m_state.recorder().state().waveform);
    // Progress depends on the controls as well: on leaving recordingPaused, the full bar set there
    // must give way to the player's position.
    renderPlayer();
}

void RecorderStatusStrip::renderPlayer() {
    RecordingWaveformSlider* slider = m_waveform->slider();
    if (m_state.controls() == PlaybackControlsState::recordingPaused) {
        slider->setProgress(1.0);
        return;
    }
    const AudioPlayerState& player = m_state.player().state();
    const qint64 estimated = std::chrono::duration_cast<milliseconds>(player.estimated).count();
    const qint64 position = std::chrono::duration_cast<milliseconds>(player.position).count();
    // A position of 1500 ms in an estimated 6000 ms gives 0.25. An estimate of 0 gives 0 instead
    // of a division by zero.
    slider->setProgress(estimated > 0 ? double(position) / double(estimated) : 0.0);
}

PlaybackControls* recorderPlaybackControls(AudioRecorderViewState& state, int height, QWidget* parent) {
    auto* controls = new PlaybackControls(
        PlaybackControlsState::initial,
        PlaybackControls::Actions{
            [&state] { state.pause(); }, [&state] { state.play(); }, [&state] { state.record(); },
            [&state] { runDetached(state.stop(), QStringLiteral("Stopping the recording failed")); }},
        parent);
    // Keeps the row's height in the states that show no buttons.
    controls->setFixedHeight(height);
    QObject::connect(&state, &AudioRecorderViewState::controlsChanged, controls,
                     [controls](PlaybackControlsState value) { controls->setState(value); });
    // The signal reports only later changes, so the state at creation is taken over here.
    controls->setState(state.controls());
    return controls;
}

} // namespace orvo
