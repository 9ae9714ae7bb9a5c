#pragma once

#include "database/app/app_user_entity.h"
#include "domain/values/small_values.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <optional>

namespace orvo {

// A mobile number the profile accepts: an optional "+", optionally "+9" or "09", then
// 10 to 12 digits and nothing else.
bool isValidMobileNumber(const QString& number);

// The profile form over the session user it opened with (`user` never changes: it is
// what changes are measured against).
struct ProfileEditState {
    AppUserEntity user;
    InputFieldValue<QString> mobileNumber;
    InputFieldValue<QString> displayName;
    InputFieldValue<QString> firstName;
    InputFieldValue<QString> lastName;
    InputFieldValue<QString> title;
    InputFieldValue<QString> organization;
    bool isEditMode = false;
    bool processing = false;
    // The local picture chosen as the new avatar, not yet sent.
    std::optional<QString> updatedAvatar;
    // The avatar shown; none once the user removed it.
    std::optional<QString> currentAvatarUrl;

    bool operator==(const ProfileEditState&) const = default;

    struct Changes {
        std::optional<InputFieldValue<QString>> mobileNumber;
        std::optional<InputFieldValue<QString>> displayName;
        std::optional<InputFieldValue<QString>> firstName;
        std::optional<InputFieldValue<QString>> lastName;
        std::optional<InputFieldValue<QString>> title;
        std::optional<InputFieldValue<QString>> organization;
        std::optional<bool> isEditMode;
        std::optional<bool> processing;
        std::optional<Optional<QString>> updatedAvatar;
        std::optional<Optional<QString>> currentAvatarUrl;
    };
    ProfileEditState copyWith(const Changes& changes) const;
};

// The address a user's avatar shows from: the thumbnail, else the picture; none without one.
std::optional<QString> profileAvatarAddress(const AppUserEntity& user);

class ProfileEditCubit : public Cubit<ProfileEditState> {
public:
    explicit ProfileEditCubit(AppUserEntity user)
        : Cubit<ProfileEditState>(ProfileEditState{.user = std::move(user)}) {}

    // Fills the inputs from the user (emitted at once).
    void load();
    void setMobileNumber(const QString& text);
    void setDisplayName(const QString& text);
    void setFirstName(const QString& text);
    void setLastName(const QString& text);
    void setTitle(const QString& text);
    // Marks an invalid number with `notValid`; true when the number is valid.
    bool validateMobileNumber();
    void setAvatar(const QString& filePath);
    void removeAvatar();
    void changeEditMode();

    // Sends a changed profile (the avatar upload or removal first) and completes with
    // the stored user; none when nothing was sent (an invalid number, or no change).
    // A failed send ends processing and reaches the caller.
    Task<std::optional<AppUserEntity>> save();

    bool isChanged() const;

private:
    void change(const ProfileEditState::Changes& changes) { emit(state().copyWith(changes)); }
};

} // namespace orvo
