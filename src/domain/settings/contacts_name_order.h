#pragma once

#include <QString>

#include <optional>

namespace orvo {

// The name order of contact lists.
enum class ContactsNameOrder { firstNameLastName, lastNameFirstName };

QString toName(ContactsNameOrder order);
// The stored form: the JSON text of the index ("0" or "1").
QString toJson(ContactsNameOrder order);
// Absent, or a number above 1, gives lastNameFirstName; 0 and 1 give their
// value. Any other text (not a JSON number, negative, fractional) fails with JsonReadError.
ContactsNameOrder contactsNameOrderFromJsonOrDefault(const std::optional<QString>& text);

} // namespace orvo
