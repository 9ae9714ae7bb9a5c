#pragma once

#include "foundation/utils/ecma_reg_exp.h"

#include <QString>

// The shared regular expressions of validation, search and server selection.
// Each is compiled on first use and lives for the whole process.
namespace orvo {

// The development domain: identifiers at it select the development server
// (the local stand-in service). A build setting.
QString developmentDomain();

const EcmaRegExp& nonDigitsRegExp();            // "\D+"
const EcmaRegExp& whiteSpacesRegExp();          // "\s+"
const EcmaRegExp& phoneRegExp();                // optional "+", optional "+9"/"09", 10 to 12 digits
const EcmaRegExp& phoneStrictRegExp();          // the same with a mandatory "+"
const EcmaRegExp& atLeastTwoWordsRegExp();      // two words
const EcmaRegExp& startWithEmptyStringRegExp(); // leading white space
const EcmaRegExp& wordsDigitsSymbolsWhiteSpaceRegExp();
const EcmaRegExp& wordCharRegExp();   // one word character
const EcmaRegExp& singleWordRegExp(); // one word
const EcmaRegExp& emailAddressRegex();
const EcmaRegExp& zipCodeRegex();
const EcmaRegExp& spacesInTextRegExp();      // white space before or after a word boundary
const EcmaRegExp& multiSpacesInTextRegExp(); // runs of white space, "+", "|" and backspace
const EcmaRegExp& emojiRegExp();             // emoji-like code-unit sequences
const EcmaRegExp& emojiGroupsRegExp();       // one emoji of the listed blocks (Unicode mode)
const EcmaRegExp& linkNumber();              // a phone-like number inside text
const EcmaRegExp& logsName();                // "app_log_NN.txt", "sip_raw_NN.txt"
const EcmaRegExp& fileNameRegExp();
const EcmaRegExp& stgEnvRegExp(); // staging identifiers
const EcmaRegExp& tstEnvRegExp(); // test identifiers; group 1 is the environment name
const EcmaRegExp& devEnvRegExp(); // identifiers at the development domain

} // namespace orvo
