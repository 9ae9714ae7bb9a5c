#pragma once

#include <QList>
#include <QString>

namespace orvo {

// The number of user-perceived characters (extended grapheme clusters, by
// ICU's character break rules) of a text.
qsizetype graphemeClusterCount(const QString& text);

// The UTF-16 positions where the text's grapheme clusters begin, followed by
// its length: {0, ..., text.size()}; {0} for an empty text. Cutting only at
// these never splits a surrogate pair, a ZWJ sequence, a flag, a skin-tone
// modifier, a variation selector or a combining mark from its base.
QList<qsizetype> graphemeClusterBoundaries(const QString& text);

} // namespace orvo
