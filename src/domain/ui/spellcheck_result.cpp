/*
 * Builds the blank spell-check result and a readable text form, in which an unset offset is
 * printed as null.
 */
#include "domain/ui/spellcheck_result.h"

namespace orvo {

SpellcheckResult SpellcheckResult::empty(const QString& text) {
    // The braces fill the fields in declaration order, so reordering the struct's fields breaks
    // this line.
    return {{}, text, std::nullopt, false};
}

QString SpellcheckResult::toString() const {
    return QStringLiteral("SpellcheckResult{\n   suggestions: ") + QString::number(suggestions.size()) +
           QStringLiteral(",\n   text: ") + text + QStringLiteral(",\n   reusedSuggestionsOffset: ") +
           (reusedSuggestionsOffset ? QString::number(*reusedSuggestionsOffset) : QStringLiteral("null")) +
           QStringLiteral(",\n   debounced: ") +
           (debounced ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("\n}");
}

} // namespace orvo
