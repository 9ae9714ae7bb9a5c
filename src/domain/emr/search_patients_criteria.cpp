/*
 * Turns a search criterion into its name, using the enumerator's position as the index, so the
 * table must follow the enum's order.
 */
#include "domain/emr/search_patients_criteria.h"

#include <array>

namespace orvo {

QString toName(SearchPatientsCriteria criteria) {
    static constexpr std::array<const char*, 7> kNames{"lastName", "firstName",    "mrn",         "dob",
                                                       "zipCode",  "mobileNumber", "emailAddress"};
    return QString::fromLatin1(kNames.at(static_cast<std::size_t>(criteria)));
}

} // namespace orvo
