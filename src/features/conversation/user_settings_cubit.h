#pragma once

#include "domain/settings/user_settings_bean.h"
#include "foundation/state/cubit.h"

namespace orvo {

// The signed-in user's interface settings as the conversation reads them: the
// defaults until the settings screens store the user's own.
class UserSettingsCubit : public Cubit<UserSettingsBean> {
public:
    explicit UserSettingsCubit(UserSettingsBean settings = {})
        : Cubit<UserSettingsBean>(std::move(settings)) {}

    void setSettings(UserSettingsBean settings) { emit(std::move(settings)); }
};

} // namespace orvo
