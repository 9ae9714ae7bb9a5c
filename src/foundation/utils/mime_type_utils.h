#pragma once

#include <QString>

class QMimeDatabase;

namespace orvo {

// The MIME type of a file path or name by its extension, else "application/octet-stream".
QString resolveMimeTypeOrDefault(const QMimeDatabase& resolver, const QString& pathOrName);

} // namespace orvo
