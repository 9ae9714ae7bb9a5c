/*
 * Holds the profile form's state and turns the edits into one update request. load() fills the
 * inputs from the user the form opened with, the setters replace single fields, and save()
 * validates, compares with that user and only then sends. Edits go through change(), which emits a
 * copy of the state with a few fields replaced. The user in the state stays the yardstick for
 * isChanged() and for whether the avatar must be deleted.
 */
#include "features/settings/profile_edit_cubit.h"

#include "database/repositories/app_repository.h"
#include "foundation/log/app_log.h"

#include <QRegularExpression>

namespace orvo {

namespace {

InputFieldValue<QString> plain(const QString& text) {
    return InputFieldValue<QString>{text, std::nullopt};
}

InputFieldValue<QString> plain(const std::optional<QString>& text) {
    return InputFieldValue<QString>{text, std::nullopt};
}

QString valueOf(const InputFieldValue<QString>& field) {
    return field.value.value_or(QString());
}

} // namespace

// With the "09" prefix up to 14 digits pass: 09 plus 12 more. Thirteen digits starting with 1
// fail, since no prefix can take up the extra digit.
bool isValidMobileNumber(const QString& number) {
    // ASCII digits only, anchored at the true end (a final newline is no match).
    static const QRegularExpression pattern(QStringLiteral("^\\+?(?:[+0]9)?[0-9]{10,12}\\z"));
    return !number.isEmpty() && pattern.match(number).hasMatch();
}

ProfileEditState ProfileEditState::copyWith(const Changes& changes) const {
    ProfileEditState next = *this;
    next.mobileNumber = changes.mobileNumber.value_or(mobileNumber);
    next.displayName = changes.displayName.value_or(displayName);
    next.firstName = changes.firstName.value_or(firstName);
    next.lastName = changes.lastName.value_or(lastName);
    next.title = changes.title.value_or(title);
    next.organization = changes.organization.value_or(organization);
    next.isEditMode = changes.isEditMode.value_or(isEditMode);
    next.processing = changes.processing.value_or(processing);
    // The avatar fields are doubly optional: an absent outer value keeps the old one, while a
    // present but empty inner one clears it.
    next.updatedAvatar = Optional<QString>::apply(changes.updatedAvatar, updatedAvatar);
    next.currentAvatarUrl = Optional<QString>::apply(changes.currentAvatarUrl, currentAvatarUrl);
    return next;
}

std::optional<QString> profileAvatarAddress(const AppUserEntity& user) {
    if (!user.avatar) {
        return std::nullopt;
    }
    return user.avatar->thumbnailUrl.value_or(user.avatar->url);
}

void ProfileEditCubit::load() {
    const AppUserEntity& user = state().user;
    ProfileEditState::Changes changes;
    changes.mobileNumber = plain(user.mobileNumber);
    changes.displayName = plain(user.displayName);
    changes.firstName = plain(user.firstName);
    changes.lastName = plain(user.lastName);
    changes.title = plain(user.title);
    changes.organization = plain(user.organization);
    if (const std::optional<QString> address = profileAvatarAddress(user)) {
        changes.currentAvatarUrl = toOptional(*address);
    }
    change(changes);
}

void ProfileEditCubit::setMobileNumber(const QString& text) {
    change({.mobileNumber = plain(text)});
    // validateMobileNumber() only adds a mark, so the mark of the previous text must already be
    // gone; change() above has cleared it.
    validateMobileNumber();
}

void ProfileEditCubit::setDisplayName(const QString& text) {
    change({.displayName = plain(text)});
}

void ProfileEditCubit::setFirstName(const QString& text) {
    change({.firstName = plain(text)});
}

void ProfileEditCubit::setLastName(const QString& text) {
    change({.lastName = plain(text)});
}

void ProfileEditCubit::setTitle(const QString& text) {
    change({.title = plain(text)});
}

bool ProfileEditCubit::validateMobileNumber() {
    const InputFieldValue<QString>& number = state().mobileNumber;
    if (!isValidMobileNumber(valueOf(number))) {
        change({.mobileNumber = InputFieldValue<QString>{number.value, InputFieldError::notValid}});
    }
    return state().mobileNumber.isValid();
}

void ProfileEditCubit::setAvatar(const QString& filePath) {
    change({.updatedAvatar = toOptional(filePath)});
}

void ProfileEditCubit::removeAvatar() {
    // Dropping only the picked file would leave the old address shown. For a user without an
    // avatar this restores the starting values, so no change is seen.
    change({.updatedAvatar = Optional<QString>(), .currentAvatarUrl = Optional<QString>()});
}

void ProfileEditCubit::changeEditMode() {
    change({.isEditMode = !state().isEditMode});
}

// A picked file counts as a change without any comparison. The organization is left out, as no
// setter alters it and save() sends the user's own.
bool ProfileEditCubit::isChanged() const {
    const ProfileEditState& s = state();
    if (s.updatedAvatar) {
        return true;
    }
    const AppUserEntity& user = s.user;
    // An absent text of the user equals an empty input.
    return profileAvatarAddress(user) != s.currentAvatarUrl ||
           valueOf(s.mobileNumber) != user.mobileNumber.value_or(QString()) ||
           valueOf(s.displayName) != user.displayName || valueOf(s.firstName) != user.firstName ||
           valueOf(s.lastName) != user.lastName || valueOf(s.title) != user.title.value_or(QString());
}

Task<std::optional<AppUserEntity>> ProfileEditCubit::save() {
    // An invalid number keeps edit mode on, while an unchanged form below ends it; both give the
    // caller nothing.
    if (!validateMobileNumber()) {
        co_return std::nullopt;
    }
    if (!isChanged()) {
        change({.isEditMode = false});
        co_return std::nullopt;
    }
    change({.processing = true});
    // A copy, since the state can move on while the request is awaited; what is sent is the form
    // as it was here.
    const ProfileEditState s = state();
    // True only if the user had an avatar and its address was cleared. Picking a replacement alone
    // leaves the address in place, so it asks for no deletion.
    const bool deleteAvatar = !s.currentAvatarUrl && profileAvatarAddress(s.user).has_value();
    try {
        const AppUserEntity stored = co_await AppRepository::updateProfile(
            s.user, s.updatedAvatar, deleteAvatar, s.displayName.value, s.firstName.value, s.lastName.value,
            s.mobileNumber.value, s.user.organization, s.title.value);
        change({.isEditMode = false});
        change({.processing = false});
        co_return stored;
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while updating profile"), std::current_exception());
        // Edit mode stays on after a failure, so the typed texts remain open for another try.
        change({.processing = false});
        throw;
    }
}

} // namespace orvo
