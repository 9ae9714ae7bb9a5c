/*
 * Makes changed copies of the kept search form and renders it as text.
 */
#include "domain/emr/ombrix_search_form_saver.h"

namespace orvo {

OmbrixSearchFormSaver
OmbrixSearchFormSaver::copyWith(std::optional<QString> newLastName, std::optional<QString> newFirstName,
                                std::optional<QString> newMrn, std::optional<QString> newDob,
                                std::optional<QString> newZip, std::optional<QString> newMobile,
                                std::optional<QString> newEmail) const {
    // An absent argument keeps the current value, while an empty text clears it. The values are
    // matched by position and are all QString, so reordering the fields in the struct would
    // silently mix them up.
    return {newLastName.value_or(lastName), newFirstName.value_or(firstName),
            newMrn.value_or(mrn),           newDob.value_or(dob),
            newZip.value_or(zip),           newMobile.value_or(mobile),
            newEmail.value_or(email)};
}

QString OmbrixSearchFormSaver::toString() const {
    // Joined by concatenation, so typed text such as %1 appears unchanged.
    return QStringLiteral("OmbrixSearchFormSaver{lastName: ") + lastName + QStringLiteral(", firstName: ") +
           firstName + QStringLiteral(", mrn: ") + mrn + QStringLiteral(", dob: ") + dob +
           QStringLiteral(", zip: ") + zip + QStringLiteral(", mobile: ") + mobile +
           QStringLiteral(", email: ") + email + QStringLiteral("}");
}

} // namespace orvo
