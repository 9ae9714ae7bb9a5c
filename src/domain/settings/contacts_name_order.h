#pragma once

#include <QString>

#include <optional>

namespace orvo {

// The name order of contact lists.
enum class ContactsNameOrder { firstNameLastName, lastNameFirstName };

QString toName(ContactsNameOrder order);
// The stored form: the JSON text of the index ("0" or "1").
QString toJson(ContactsNameOrder order);
// 0 gives firstNameLastName; anything else (absent, 1, a number above 1, a
// damaged text) gives lastNameFirstName.
ContactsNameOrder contactsNameOrderFromJsonOrDefault(const std::optional<QString>& text);

} // namespace orvo
