#include "domain/settings/contacts_name_order.h"

#include "domain/json/json.h"

namespace orvo {

QString toName(ContactsNameOrder order) {
    return order == ContactsNameOrder::firstNameLastName ? QStringLiteral("firstNameLastName")
                                                         : QStringLiteral("lastNameFirstName");
}

QString toJson(ContactsNameOrder order) {
    return QString::number(static_cast<int>(order));
}

ContactsNameOrder contactsNameOrderFromJsonOrDefault(const std::optional<QString>& text) {
    if (!text) {
        return ContactsNameOrder::lastNameFirstName;
    }
    // Only the indices 0 and 1 are ever written; a damaged setting falls back
    // to the default instead of failing the settings read.
    const Json decoded = json::parseOrDiscarded(*text);
    if (decoded.is_number_integer() && decoded.get<qint64>() == 0) {
        return ContactsNameOrder::firstNameLastName;
    }
    return ContactsNameOrder::lastNameFirstName;
}

} // namespace orvo
