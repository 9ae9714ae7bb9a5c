#pragma once

#include "foundation/utils/ecma_reg_exp.h"

namespace orvo {

// The two patterns of phone-number discovery in message text. Both are
// multi-line and case-insensitive; their digit classes accept ASCII,
// full-width, Arabic-Indic and Extended Arabic-Indic digits.
class PhoneNumberParsingConstants {
public:
    // A run of text that looks like a telephone number.
    static const EcmaRegExp& textLikeNumber();
    // An optional country code, a three-digit area code, then three and four
    // digits with optional separators.
    static const EcmaRegExp& possiblePhoneNumber();
};

} // namespace orvo
