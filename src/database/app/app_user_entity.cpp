/*
 * Makes changed copies of a signed-in user's row and renders the user's name. copyWith starts from
 * a full copy of this object and overwrites what the given changes mention, so the original is
 * never modified. The name methods share one helper and differ only in the order they ask for.
 */
#include "database/app/app_user_entity.h"

#include "database/entities/contact_utils.h"

namespace orvo {
namespace {

template <typename T> void replace(T& field, const std::optional<T>& value) {
    if (value) {
        field = *value;
    }
}

} // namespace

AppUserEntity AppUserEntity::copyWith(const Changes& changes) const {
    AppUserEntity copy = *this;
    replace(copy.email, changes.email);
    replace(copy.firstName, changes.firstName);
    replace(copy.lastName, changes.lastName);
    replace(copy.displayName, changes.displayName);
    replace(copy.password, changes.password);
    replace(copy.presenceStatus, changes.presenceStatus);
    replace(copy.lastLoginTime, changes.lastLoginTime);
    // From here on the fields are optional themselves, so "keep" and "clear" need separate forms:
    // an absent change keeps the current value, while a change holding an empty Optional leaves
    // the field with nothing.
    copy.middleName = Optional<QString>::apply(changes.middleName, middleName);
    copy.title = Optional<QString>::apply(changes.title, title);
    copy.mobileNumber = Optional<QString>::apply(changes.mobileNumber, mobileNumber);
    copy.status = Optional<QString>::apply(changes.status, status);
    copy.organization = Optional<QString>::apply(changes.organization, organization);
    copy.avatar = Optional<Avatar>::apply(changes.avatar, avatar);
    copy.publicKey = Optional<QString>::apply(changes.publicKey, publicKey);
    copy.privateKey = Optional<QString>::apply(changes.privateKey, privateKey);
    copy.xHash = Optional<QString>::apply(changes.xHash, xHash);
    copy.presenceMessage = Optional<QString>::apply(changes.presenceMessage, presenceMessage);
    copy.forwardingOrvoId = Optional<std::int64_t>::apply(changes.forwardingOrvoId, forwardingOrvoId);
    return copy;
}

QString AppUserEntity::formattedName() const {
    return ContactUtils::assembleContactName(firstName, orvoId, {.lastName = lastName});
}

QString AppUserEntity::formattedNameReverse() const {
    return ContactUtils::assembleContactName(firstName, orvoId, {.lastName = lastName, .isReverse = true});
}

QString AppUserEntity::formatName(ContactsNameOrder order) const {
    // Every order other than firstNameLastName gets the reversed form, so a value added to the
    // enum would too.
    return order == ContactsNameOrder::firstNameLastName ? formattedName() : formattedNameReverse();
}

} // namespace orvo
