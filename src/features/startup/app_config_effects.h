#pragma once

#include "foundation/async/subscription.h"

#include <cstdint>
#include <optional>

namespace orvo {

class AppConfigCubit;

// What the signed-in user's configuration changes outside its holder, for as long as this
// lives: the configuration loads at each sign-in, both themes take its primary colour, and
// the running chat engine (and one made later) takes its archive-copy switch.
class AppConfigEffects {
public:
    explicit AppConfigEffects(AppConfigCubit& config);
    ~AppConfigEffects();
    AppConfigEffects(const AppConfigEffects&) = delete;
    AppConfigEffects& operator=(const AppConfigEffects&) = delete;

private:
    // Whose configured colour the themes show (none: the default).
    std::optional<std::int64_t> m_colourUser;
    Subscription m_loader;
    Subscription m_primaryColour;
    Subscription m_archiving;
    Subscription m_archivingOfNewEngines;
};

} // namespace orvo
