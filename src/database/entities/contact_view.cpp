/*
 * Reads one flat row into a contact record that holds personal fields, such as the last name,
 * beside group fields, such as the member count, and formats its name in either order. No
 * formatted name is kept: each call builds it from the current fields through
 * ContactUtils::assembleContactName, where the fallbacks to e-mail and id live.
 */
#include "database/entities/contact_view.h"

#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"
#include "database/converters/record_converters.h"
#include "database/entities/contact_utils.h"

namespace orvo {

QString ContactView::formattedName() const {
    return ContactUtils::assembleContactName(firstName, orvoId, {.lastName = lastName, .email = email});
}

QString ContactView::formattedNameReverse() const {
    // Designated initialisers must follow the declaration order of ContactNameParts. A field not
    // named keeps its default, so no acronym prefix is added.
    return ContactUtils::assembleContactName(firstName, orvoId,
                                             {.lastName = lastName, .email = email, .isReverse = true});
}

QString ContactView::formatName(ContactsNameOrder order) const {
    // Any order other than firstNameLastName gives the reversed form, so "Ann" and "Lee" become
    // "Lee, Ann".
    return order == ContactsNameOrder::firstNameLastName ? formattedName() : formattedNameReverse();
}

ContactView ContactView::fromDbMap(const SqlRow& row) {
    ContactView view;
    view.orvoId = row.integer(QStringLiteral("orvo_id"));
    view.contactType = OrvoContactTypeConverter::decode(row.integer(QStringLiteral("contact_type")));
    view.lastUpdatedAt = DateTimeConverter::decode(row.integer(QStringLiteral("last_updated_at")));
    view.activityStatus =
        ContactActivityStatusConverter::decode(row.integer(QStringLiteral("contact_activity_status")));
    view.isStarred = row.boolean(QStringLiteral("is_starred"));
    view.roleType = row.boolean(QStringLiteral("role_type"));
    // Presence status, presence message and avatar may be null in the row, so they use the
    // optional readers, while members_count and first_name are read as required values whatever
    // the contact type.
    view.presenceStatus =
        NullablePresenceStatusConverter::decode(row.optionalInteger(QStringLiteral("presence_status")));
    view.presenceMessage = row.optionalText(QStringLiteral("presence_message"));
    view.avatar = NullableAvatarConverter::decode(row.optionalText(QStringLiteral("avatar")));
    view.membersCount = row.integer(QStringLiteral("members_count"));
    view.open_membership = row.boolean(QStringLiteral("open_membership"));
    view.isMember = row.boolean(QStringLiteral("is_member"));
    view.firstName = row.text(QStringLiteral("first_name"));
    view.lastName = row.optionalText(QStringLiteral("last_name"));
    view.email = row.optionalText(QStringLiteral("email"));
    view.origin = row.optionalText(QStringLiteral("origin"));
    return view;
}

} // namespace orvo
