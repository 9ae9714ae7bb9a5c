/*
 * Feeds a contact's name, picture address and presence to the base avatar once, in the
 * constructor, so later contact changes are not followed.
 */
#include "features/widgets/app_contact_avatar.h"

namespace orvo {

AppContactAvatar::AppContactAvatar(const ContactView& contact, bool showPresence, QWidget* parent)
    : AppLabeledAvatar(40, parent) {
    setName(contact.formattedName());
    if (contact.contactType == OrvoContactType::user) {
        setImageAddress(avatarPictureAddress(contact.avatar));
    }
    setContactKind(contact.contactType, contact.presenceStatus, showPresence);
}

} // namespace orvo
