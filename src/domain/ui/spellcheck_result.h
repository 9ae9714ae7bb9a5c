#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvo {

// One misspelt span of a checked text with its replacement suggestions.
struct SuggestionSpan {
    int start = 0; // UTF-16 offsets into the checked text
    int end = 0;
    QStringList suggestions;

    bool operator==(const SuggestionSpan&) const = default;
};

// The outcome of one spell check of a text field.
struct SpellcheckResult {
    QList<SuggestionSpan> suggestions;
    QString text;                               // the examined text
    std::optional<int> reusedSuggestionsOffset; // from where earlier suggestions were reused
    bool debounced = false;

    bool operator==(const SpellcheckResult&) const = default;

    // No suggestions, not debounced.
    static SpellcheckResult empty(const QString& text);
    // A multi-line form with the number of suggestions, not the suggestions.
    QString toString() const;
};

} // namespace orvo
