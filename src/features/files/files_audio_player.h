#pragma once

#include "features/audio/audio_player_cubit.h"
#include "features/audio/widgets/status_pulse.h"
#include "features/files/file_preview_context.h"
#include "features/files/media_file_preview_cubit.h"
#include "foundation/async/subscription.h"
#include "foundation/lifecycle/app_lifecycle_state_mixin.h"

#include <QVariantAnimation>
#include <QWidget>

#include <memory>

class QSlider;

namespace orvo {

class AdvancedCountdown;
class AudioPlayerStateSwitcher;
class FilesFileScaffold;
class PlaybackControls;

// A stored audio file in the viewer frame: it starts playing as soon as its decrypted copy
// is known, stops when the screen is hidden and closes its player when it goes. The
// position and the length show as large rolling digits over a slider in whole milliseconds.
class FilesAudioPlayer : public QWidget, private AppLifecycleStateMixin {
    Q_OBJECT
public:
    static constexpr const char* kRouteName = "FilesAudioPlayer";

    FilesAudioPlayer(const FilePreviewContext& context, MediaFilePreviewCubit& cubit, bool showCloseButton,
                     QWidget* parent = nullptr, VoicePlayer& voicePlayer = VoicePlayer::shared());
    ~FilesAudioPlayer() override;

    AudioPlayerCubit& player() const { return *m_player; }
    // The holder, for whoever must see it closed after the screen.
    std::shared_ptr<AudioPlayerCubit> playerHandle() const { return m_player; }
    FilesFileScaffold* frame() const { return m_frame; }
    QSlider* slider() const { return m_slider; }
    AdvancedCountdown* position() const { return m_position; }
    AdvancedCountdown* duration() const { return m_duration; }
    PlaybackControls* controls() const { return m_controls; }
    PlaybackControlsState controlsState() const { return m_controlsState; }

protected:
    bool event(QEvent* event) override;

private:
    void prepare();
    void render(const AudioPlayerState& state);
    // The application going to the background pauses the playing file.
    void onPaused() override;

    MediaFilePreviewCubit& m_cubit;
    std::shared_ptr<AudioPlayerCubit> m_player;
    PlaybackControlsState m_controlsState = PlaybackControlsState::initial;
    AudioPlayerStatus m_status = AudioPlayerStatus::initial;
    StatusPulse m_pulse;
    FilesFileScaffold* m_frame;
    AdvancedCountdown* m_position;
    AdvancedCountdown* m_duration;
    AudioPlayerStateSwitcher* m_switcher;
    QSlider* m_slider;
    PlaybackControls* m_controls;
    bool m_preparing = false;
    Subscription m_previewStates;
    Subscription m_playerStates;
};

} // namespace orvo
