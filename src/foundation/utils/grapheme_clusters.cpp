#include "foundation/utils/grapheme_clusters.h"

#include "foundation/utils/icu_text.h"

#include <QList>

#include <unicode/brkiter.h>

#include <memory>

namespace orvo {
namespace {

// A break iterator is costly to make and not safe to share, so each thread
// keeps its own.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            made.reset();
        }
        return made;
    }();
    return iterator.get();
}

} // namespace

qsizetype graphemeClusterCount(const QString& text) {
    if (text.isEmpty()) {
        return 0;
    }
    icu::BreakIterator* iterator = characterIterator();
    if (!iterator) {
        // Without ICU's break data every code point counts as one.
        return text.toUcs4().size();
    }
    const icu::UnicodeString alias = icu_text::aliasOf(text);
    iterator->setText(alias);
    qsizetype count = 0;
    for (int32_t position = iterator->next(); position != icu::BreakIterator::DONE;
         position = iterator->next()) {
        ++count;
    }
    // The iterator keeps a reference to `alias`; the next call replaces it before use.
    return count;
}

QList<qsizetype> graphemeClusterBoundaries(const QString& text) {
    QList<qsizetype> boundaries{0};
    if (text.isEmpty()) {
        return boundaries;
    }
    icu::BreakIterator* iterator = characterIterator();
    if (!iterator) {
        // Without ICU's break data every code point is a cluster.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!(text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())) {
                boundaries.append(i + 1);
            }
        }
        return boundaries;
    }
    const icu::UnicodeString alias = icu_text::aliasOf(text);
    iterator->setText(alias);
    for (int32_t position = iterator->next(); position != icu::BreakIterator::DONE;
         position = iterator->next()) {
        boundaries.append(position);
    }
    return boundaries;
}

} // namespace orvo
