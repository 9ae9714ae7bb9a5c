/*
 * Holds the values that playback and recording views work from: one comparable snapshot of a
 * player, the two status enumerations, and the mapping from either status to what the controls
 * show.
 */
#pragma once

#include "domain/ui/interface_enums.h"

#include <QString>

#include <chrono>
#include <optional>

namespace orvo {

enum class AudioPlayerStatus { initial, stopped, playing, paused };

struct AudioPlayerState {
    AudioPlayerStatus status = AudioPlayerStatus::initial;
    std::optional<QString> file;
    std::chrono::microseconds position{0};
    // Zero also means that the length is unknown; the position then has no upper bound.
    std::chrono::microseconds estimated{0};
    bool seeking = false;

    bool operator==(const AudioPlayerState&) const = default;
};

enum class AudioRecordStatus { initial, stopped, recording, paused };

// What the controls of a playing or recording view show: `PlaybackControlsState` of the
// domain's interface enumerations.
inline PlaybackControlsState controlsStateFor(AudioPlayerStatus status) {
    switch (status) {
    case AudioPlayerStatus::playing:
        return PlaybackControlsState::playing;
    case AudioPlayerStatus::paused:
        return PlaybackControlsState::playingPaused;
    // Covers `stopped` and also `initial`, so a player that is still loading shows the stopped
    // controls.
    default:
        return PlaybackControlsState::playingStopped;
    }
}

// An initial recorder leaves the controls as they were.
inline PlaybackControlsState controlsStateFor(AudioRecordStatus status, PlaybackControlsState current) {
    switch (status) {
    case AudioRecordStatus::recording:
        return PlaybackControlsState::recording;
    case AudioRecordStatus::stopped:
        return PlaybackControlsState::recordingStopped;
    case AudioRecordStatus::paused:
        return PlaybackControlsState::recordingPaused;
    // With no `default`, the compiler can warn here when a status is added.
    case AudioRecordStatus::initial:
        break;
    }
    return current;
}

} // namespace orvo
