#pragma once

#include "domain/ui/spellcheck_result.h"
#include "foundation/async/completion.h"
#include "foundation/async/task.h"
#include "foundation/errors/argument_error.h"
#include "ui/spellcheck/method_channel.h"

#include <QLocale>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// The failure of a check still waiting when its service is disposed ("Disposed"): the
// field it was for is going, so nothing is wrong.
class SpellCheckDisposedError : public StateError {
public:
    SpellCheckDisposedError()
        : StateError(QStringLiteral("Disposed")) {}
};

// The composer's spell checking: debounces the field's changes (300 ms), sends
// only the changed tail of the text over the utilities channel, and merges the
// answer with the spans it already knows.
class OrvoSpellCheckService {
public:
    using TextReader = std::function<QString()>;

    OrvoSpellCheckService(TextReader textReader, MethodChannel& channel, int debounceMs = 300);
    ~OrvoSpellCheckService();

    // The spans to mark in the field's current text; a call overtaken within the
    // debounce returns soon with what was known before. Fails when the reply holds
    // a malformed entry, or with "Disposed".
    Task<QList<SuggestionSpan>> fetchSpellCheckSuggestions(QString languageTag, QString text);
    void dispose();

    // The saved results (the checked text and its spans), none at first.
    const std::optional<QString>& savedText() const { return m_savedText; }
    const QList<SuggestionSpan>& savedSpans() const { return m_savedSpans; }

    // The position from which `text` is checked again after `saved` was checked.
    static std::optional<int> recheckPosition(const std::optional<QString>& saved, const QString& text);
    // Spans whose end lies before the end of `text` and which start with an ASCII
    // letter, digit or underscore.
    static QList<SuggestionSpan> filterForText(const QList<SuggestionSpan>& spans, const QString& text);

private:
    // A request's outcome; `failed` stands for a native failure (no spans).
    struct Outcome {
        SpellcheckResult result;
        bool failed = false;
    };
    using Pending = Completion<Outcome>;

    Task<> send(std::shared_ptr<Pending> pending, QString languageTag, QString part, QString text,
                std::optional<int> offset);
    QList<SuggestionSpan> mergeAndSave(const Outcome& outcome);

    TextReader m_textReader;
    MethodChannel& m_channel;
    QTimer m_timer;
    std::shared_ptr<Pending> m_pending;
    std::optional<QString> m_savedText;
    QList<SuggestionSpan> m_savedSpans;
    // Gone with the service: a fetch that resumes later checks it before touching the service.
    QObject m_lifetime;
};

// The replacements the menu offers for the span holding the caret: none when no
// span holds it, "No Replacements Found" (inactive) for a span without
// suggestions, else at most five suggestions in reply order.
struct SpellingMenuItem {
    QString label;
    bool active = true;
    int start = 0;
    int end = 0;
};
QList<SpellingMenuItem> spellingSuggestionsMenuItems(const QList<SuggestionSpan>& spans, int caret);

} // namespace orvo
