#pragma once

#include "database/app/app_config_entity.h"
#include "domain/values/state_status.h"

#include <optional>

namespace orvo {

// The current user's app configuration as `AppConfigCubit` holds it.
struct AppConfigState {
    StateStatus status = StateStatus::initial;
    std::optional<AppConfigEntity> appConfig; // absent until the first load

    bool operator==(const AppConfigState&) const = default;

    AppConfigState copyWith(std::optional<StateStatus> status_ = std::nullopt,
                            std::optional<std::optional<AppConfigEntity>> appConfig_ = std::nullopt) const {
        AppConfigState copy = *this;
        if (status_) {
            copy.status = *status_;
        }
        if (appConfig_) {
            copy.appConfig = *appConfig_;
        }
        return copy;
    }
};

} // namespace orvo
