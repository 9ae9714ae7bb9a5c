#pragma once

#include <QString>

namespace orvo {

// The extension of `fileName` as it may appear in a local name: lower-case letters and
// digits, at most 10 of them; empty otherwise.
QString safeFileExtension(const QString& fileName);

} // namespace orvo
