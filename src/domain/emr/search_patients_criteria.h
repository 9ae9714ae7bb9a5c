#pragma once

#include <QString>

namespace orvo {

// The fields of the patient search form.
enum class SearchPatientsCriteria { lastName, firstName, mrn, dob, zipCode, mobileNumber, emailAddress };

QString toName(SearchPatientsCriteria criteria);

} // namespace orvo
