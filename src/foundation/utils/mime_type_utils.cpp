#include "foundation/utils/mime_type_utils.h"

#include <QMimeDatabase>

namespace orvo {

QString resolveMimeTypeOrDefault(const QMimeDatabase& resolver, const QString& pathOrName) {
    // By name only: the file need not exist, and its content is never read.
    const QMimeType type = resolver.mimeTypeForFile(pathOrName, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) {
        return QStringLiteral("application/octet-stream");
    }
    return type.name();
}

} // namespace orvo
