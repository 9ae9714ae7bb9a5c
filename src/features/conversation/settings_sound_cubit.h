#pragma once

#include "database/app/sound_preferences_entity.h"
#include "foundation/state/cubit.h"

#include <QCoro/QCoroTask>

#include <cstdint>

namespace orvo {

// The sound preferences of the signed-in user: every key's default until `load`
// finds the user's stored row.
class SettingsSoundCubit : public Cubit<SoundPreferencesEntity> {
public:
    SettingsSoundCubit()
        : Cubit<SoundPreferencesEntity>(SoundPreferencesEntity::initial()) {}

    // Reads the user's stored preferences; a missing row keeps the defaults, a failed
    // read is logged and keeps them too.
    QCoro::Task<> load(std::int64_t orvoId);
    void setPreferences(SoundPreferencesEntity preferences) { emit(std::move(preferences)); }
};

} // namespace orvo
