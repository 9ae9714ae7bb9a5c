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
    const Json decoded = json::parse(*text);
    if (!decoded.is_number()) {
        throw JsonReadError(QStringLiteral("ContactsNameOrder"), QStringLiteral("expected a number"));
    }
    if (decoded.get<double>() > 1) {
        return ContactsNameOrder::lastNameFirstName;
    }
    if (decoded.is_number_integer() && decoded.get<qint64>() >= 0) {
        return static_cast<ContactsNameOrder>(decoded.get<qint64>());
    }
    throw JsonReadError(QStringLiteral("ContactsNameOrder"), QStringLiteral("index out of range"));
}

} // namespace orvo
