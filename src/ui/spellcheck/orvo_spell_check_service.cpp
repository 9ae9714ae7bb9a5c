/*
 * Checks the spelling of a text field while its user types, asking the channel only after a pause
 * and only for the part that changed. A fetch sets up a pending answer and starts the timer; when
 * that fires, `send` asks the channel and completes the answer, and the fetch resumes, merges the
 * result with the saved spans and filters it for the text now in the field. A newer fetch
 * completes the older one early with what is already known. The saved text and spans belong
 * together: the spans hold positions in that text.
 */
#include "ui/spellcheck/orvo_spell_check_service.h"

#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/format_exception.h"
#include "ui/spellcheck/hunspell_spell_check_host.h"

#include <QPointer>

namespace orvo {
namespace {

// The underscore and digits count as word characters, but letters outside ASCII do not, so
// `filterForText` drops a span that begins with "é".
bool isAsciiWordChar(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// All or nothing: one malformed entry throws and the whole reply is lost. Missing or null
// suggestions are no error, and the span is kept with an empty list.
QList<SuggestionSpan> parseReply(const Json& reply) {
    QList<SuggestionSpan> spans;
    for (const Json& entry : reply) {
        if (!entry.is_object() || !entry.contains("startIndex") || !entry.contains("endIndex") ||
            !entry["startIndex"].is_number_integer() || !entry["endIndex"].is_number_integer()) {
            throw FormatException(QStringLiteral("Malformed spell-check entry"));
        }
        SuggestionSpan span;
        span.start = entry["startIndex"].get<int>();
        span.end = entry["endIndex"].get<int>();
        if (entry.contains("suggestions") && !entry["suggestions"].is_null()) {
            if (!entry["suggestions"].is_array()) {
                throw FormatException(QStringLiteral("Malformed spell-check suggestions"));
            }
            for (const Json& s : entry["suggestions"]) {
                if (!s.is_string()) {
                    throw FormatException(QStringLiteral("Malformed spell-check suggestion"));
                }
                span.suggestions << QString::fromStdString(s.get<std::string>());
            }
        }
        spans << span;
    }
    return spans;
}

} // namespace

// The channel is held by reference and has to outlive the service.
OrvoSpellCheckService::OrvoSpellCheckService(TextReader textReader, MethodChannel& channel, int debounceMs)
    : m_textReader(std::move(textReader))
    , m_channel(channel) {
    m_timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the quiet period is a full 300 ms.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(debounceMs);
}

OrvoSpellCheckService::~OrvoSpellCheckService() {
    // A fetch whose answer was already in when its field went away resumes later: it must not
    // touch this service or read the field (it finds `m_lifetime` gone).
    dispose();
}

// Finds where the recheck may begin: after the last space within the prefix that both texts share.
// From "one twoo" to "one twooo" the prefix is 8 long and the space is at 3, so the result is 4
// and the edited word is checked whole. No result means that the full text has to be checked.
std::optional<int> OrvoSpellCheckService::recheckPosition(const std::optional<QString>& saved,
                                                          const QString& text) {
    if (!saved) {
        return std::nullopt;
    }
    const qsizetype shorter = std::min(saved->size(), text.size());
    qsizetype d = 0;
    while (d < shorter && saved->at(d) == text.at(d)) {
        ++d;
    }
    if (d == 0) {
        return std::nullopt;
    }
    // Stops at 1, so a space at the very start does not count; skipping that one character would
    // save nothing.
    for (qsizetype i = d - 1; i >= 1; --i) {
        if (text.at(i).isSpace()) {
            return static_cast<int>(i + 1);
        }
    }
    return std::nullopt;
}

QList<SuggestionSpan> OrvoSpellCheckService::filterForText(const QList<SuggestionSpan>& spans,
                                                           const QString& text) {
    QList<SuggestionSpan> out;
    for (const SuggestionSpan& span : spans) {
        // The end must lie before the end of the text, which holds back the word still being
        // typed. In "helo wrld" the span 0-4 passes and 5-9 does not; once a space follows, 5-9
        // passes too. The bounds also protect `at` when the field has become shorter since the
        // request.
        if (span.start >= 0 && span.end < text.size() && span.start < text.size() &&
            isAsciiWordChar(text.at(span.start))) {
            out << span;
        }
    }
    return out;
}

Task<QList<SuggestionSpan>> OrvoSpellCheckService::fetchSpellCheckSuggestions(QString languageTag,
                                                                              QString text) {
    if (text.isEmpty()) {
        m_timer.stop();
        // The earlier caller is still waiting for an answer, and with the timer stopped none would
        // come.
        if (m_pending && !m_pending->isCompleted()) {
            m_pending->complete(Outcome{SpellcheckResult::empty(QString()), false});
        }
        m_pending.reset();
        m_savedText = QString();
        m_savedSpans.clear();
        co_return QList<SuggestionSpan>{};
    }
    const std::optional<int> r = recheckPosition(m_savedText, text);
    const QString part = r ? text.mid(*r) : text;
    m_timer.stop();
    // The older fetch is released with the saved spans, which already hold positions in the full
    // text. `debounced` tells `mergeAndSave` not to take them for a fresh reply.
    if (m_pending && !m_pending->isCompleted()) {
        SpellcheckResult superseded;
        superseded.suggestions = m_savedSpans;
        superseded.text = text;
        superseded.reusedSuggestionsOffset = r;
        superseded.debounced = true;
        m_pending->complete(Outcome{superseded, false});
    }
    auto pending = std::make_shared<Pending>();
    m_pending = pending;
    // Removes the connection of the previous fetch; otherwise connections would pile up and each
    // timeout would run the old handlers as well.
    m_timer.disconnect();
    QObject::connect(&m_timer, &QTimer::timeout, [this, pending, languageTag, part, text, r] {
        if (m_pending == pending) {
            runDetached(send(pending, languageTag, part, text, r),
                        QStringLiteral("Spell check request failed"));
        }
    });
    m_timer.start();

    // The service may be destroyed during the wait. The guard is a local of the coroutine, so it
    // can be tested before any member is used.
    const QPointer<QObject> alive(&m_lifetime);
    const Outcome outcome = co_await *pending;
    if (!alive) {
        co_return QList<SuggestionSpan>{};
    }
    const QList<SuggestionSpan> merged = mergeAndSave(outcome);
    // The user may have typed on since the request, so the filter uses the field's present text,
    // or the requested one if there is no reader.
    co_return filterForText(merged, m_textReader ? m_textReader() : text);
}

// Uses no member once the channel has answered, only its parameters and locals, so a late reply
// does no harm after the service is gone.
Task<> OrvoSpellCheckService::send(std::shared_ptr<Pending> pending, QString languageTag, QString part,
                                   QString text, std::optional<int> offset) {
    Json reply;
    bool failed = false;
    try {
        Json arguments = Json::array({languageTag.toStdString(), part.toStdString()});
        reply = co_await m_channel.invokeMethod(QStringLiteral("SpellCheck.initiateSpellCheck"), arguments);
        failed = !reply.is_array();
        if (failed) {
            AppLog::warn(QStringLiteral("Spellcheck request error"),
                         LogError::fromText(QStringLiteral("reply is not a list")));
        }
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Spellcheck request error"), LogError(error));
        failed = true;
    }
    if (pending->isCompleted()) {
        co_return; // superseded or disposed meanwhile: the late reply is dropped
    }
    SpellcheckResult result;
    result.text = text;
    result.reusedSuggestionsOffset = offset;
    if (failed) {
        // A failed request is not passed on as an exception: the caller gets an empty list, and
        // the saved text and spans stay as they were.
        pending->complete(Outcome{result, true});
        co_return;
    }
    try {
        result.suggestions = parseReply(reply);
    } catch (const FormatException& error) {
        AppLog::warn(QStringLiteral("Error fetching spell check suggestions: ") + error.message());
        // Unlike a failed request, a malformed reply reaches the waiting fetch as an error.
        pending->completeError(std::current_exception());
        co_return;
    }
    pending->complete(Outcome{result, false});
}

QList<SuggestionSpan> OrvoSpellCheckService::mergeAndSave(const Outcome& outcome) {
    const SpellcheckResult& res = outcome.result;
    if (outcome.failed) {
        return {};
    }
    const std::optional<int>& r = res.reusedSuggestionsOffset;
    QList<SuggestionSpan> merged;
    if (!m_savedText || res.debounced) {
        if (!res.debounced) {
            merged = res.suggestions;
        } else if (r) {
            // These spans are the saved ones, so they need no shift. Those that end before the
            // recheck position are still good; the rest belong to text that was not checked again.
            for (const SuggestionSpan& span : res.suggestions) {
                if (span.end < *r) {
                    merged << span;
                }
            }
        }
    } else if (r) {
        // Joins old and new. With "helo wrld" saved as 0-4 and 5-9 and the text now "helo wrlds",
        // the position is 5: 0-4 is kept, 5-9 is dropped, and a reply of 0-5 for "wrlds" moves to
        // 5-10.
        for (const SuggestionSpan& span : m_savedSpans) {
            if (span.end < *r) {
                merged << span;
            }
        }
        for (SuggestionSpan span : res.suggestions) {
            span.start += *r;
            span.end += *r;
            merged << span;
        }
    } else {
        merged = res.suggestions;
    }
    if (res.debounced) {
        // Saves only the part whose spans are known. With position 5 in "helo wrlds" that is "helo
        // ", so the next comparison cannot run past it and the unchecked word is sent again.
        // Without a position, the next fetch sends everything.
        m_savedText = r ? res.text.left(*r) : QString();
    } else {
        m_savedText = res.text;
    }
    // Kept unfiltered: what `filterForText` holds back from the caller remains available for later
    // merges.
    m_savedSpans = merged;
    return merged;
}

// Can be called before the destructor does so again: the second run finds no pending answer and
// changes nothing.
void OrvoSpellCheckService::dispose() {
    try {
        m_timer.stop();
        if (m_pending && !m_pending->isCompleted()) {
            m_pending->completeError(std::make_exception_ptr(SpellCheckDisposedError()));
        }
        m_pending.reset();
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Error disposing spell check service."), LogError(error));
    }
}

QList<SpellingMenuItem> spellingSuggestionsMenuItems(const QList<SuggestionSpan>& spans, int caret) {
    for (const SuggestionSpan& span : spans) {
        // Both ends count, so for a span of 0-4 a caret right after the word, at 4, still opens
        // its menu. The first span that matches decides.
        if (caret >= span.start && caret <= span.end) {
            if (span.suggestions.isEmpty()) {
                // A misspelt word without suggestions gets one notice, with false where real
                // replacements have true. That differs from the empty list at the end, which means
                // that the caret is in no misspelt word.
                return {
                    SpellingMenuItem{QStringLiteral("No Replacements Found"), false, span.start, span.end}};
            }
            QList<SpellingMenuItem> items;
            for (qsizetype i = 0; i < span.suggestions.size() && i < 5; ++i) {
                items << SpellingMenuItem{span.suggestions[i], true, span.start, span.end};
            }
            return items;
        }
    }
    return {};
}

} // namespace orvo
