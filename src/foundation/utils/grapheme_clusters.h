#pragma once

#include <QString>

namespace orvo {

// The number of user-perceived characters (extended grapheme clusters, by
// ICU's character break rules) of a text.
qsizetype graphemeClusterCount(const QString& text);

} // namespace orvo
