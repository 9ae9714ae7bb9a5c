#include "database/entities/individual_entity.h"

#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"
#include "database/entities/contact_utils.h"

namespace orvo {

QString IndividualEntity::formattedName() const {
    return ContactUtils::assembleContactName(firstName, orvoId, {.lastName = lastName, .email = email});
}

QString IndividualEntity::formattedNameReverse() const {
    return ContactUtils::assembleContactName(firstName, orvoId,
                                             {.lastName = lastName, .email = email, .isReverse = true});
}

QString IndividualEntity::formatName(ContactsNameOrder order) const {
    return order == ContactsNameOrder::firstNameLastName ? formattedName() : formattedNameReverse();
}

IndividualEntity IndividualEntity::fromDbMap(const SqlRow& row) {
    IndividualEntity individual;
    individual.orvoId = row.integer(QStringLiteral("orvo_id"));
    individual.contactType = OrvoContactTypeConverter::decode(row.integer("contact_type"));
    individual.activityStatus =
        ContactActivityStatusConverter::decode(row.integer("contact_activity_status"));
    individual.isStarred = row.boolean(QStringLiteral("is_starred"));
    individual.lastUpdatedAt = DateTimeConverter::decode(row.integer("last_updated_at"));
    individual.firstName = row.text(QStringLiteral("first_name"));
    individual.lastName = row.optionalText(QStringLiteral("last_name"));
    individual.email = row.optionalText(QStringLiteral("email"));
    individual.service = row.optionalBoolean(QStringLiteral("service"));
    individual.displayName = row.optionalText(QStringLiteral("display_name"));
    return individual;
}

} // namespace orvo
