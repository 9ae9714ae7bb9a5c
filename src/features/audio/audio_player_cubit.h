#pragma once

#include "features/audio/audio_player_state.h"
#include "features/audio/stopwatch.h"
#include "features/audio/voice_player.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>

namespace orvo {

// Plays one local audio file on the shared voice player. Each view makes its own;
// starting one stops whatever another was playing. The position is counted here by a
// 10 ms timer against the duration probed once with ffprobe.
class AudioPlayerCubit : public Cubit<AudioPlayerState> {
public:
    explicit AudioPlayerCubit(VoicePlayer& player = VoicePlayer::shared());
    ~AudioPlayerCubit() override;

    // Prepares `path` (a "file://" prefix is dropped). Throws when the probe gives a
    // duration that makes no sense; the state then stays initial.
    Task<> init(QString path, std::chrono::microseconds initialPosition = {});
    void play(bool resume = false);
    void pause();
    void stop();
    void seekingStart();
    void seek(std::chrono::microseconds position);
    void seekingEnd();
    // Ends the subscriptions and the counting, keeping the state.
    void reset();
    UnscopedTask<> close() override;

    // The probed duration of `path`, truncated to whole microseconds; zero (unknown) when
    // the probe fails or finds none. Throws on a negative, absurd or unreadable figure.
    static Task<std::chrono::microseconds> estimateDuration(QString path);
    // Tells every other initialised holder to stop; runs their handlers before returning.
    static void interruptPlaying(quintptr id);

private:
    void startCounting();
    void stopCounting();
    void resetCounting();
    void tick();
    void onInterrupted(quintptr id);
    void onEnded(bool completed);
    quintptr id() const { return reinterpret_cast<quintptr>(this); }

    VoicePlayer& m_player;
    Stopwatch m_stopwatch;
    QTimer m_counter;
    std::shared_ptr<void> m_interruptSubscription;
    std::shared_ptr<void> m_endSubscription;
};

} // namespace orvo
