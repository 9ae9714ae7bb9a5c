#pragma once

#include "foundation/platform/short_sound_player.h"

namespace orvo::test {

// The platform's sound output where none may play: every sound is dropped.
class SilentSoundPlayer : public ShortSoundPlayer {
public:
    void stop() override {}
    void setAudioContext(bool) override {}
    void play(const QString&, double) override {}
};

} // namespace orvo::test
