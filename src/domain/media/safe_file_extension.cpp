/*
 * Passes on a file name's lower-cased extension when it fits a short alphanumeric pattern;
 * "a.tar-gz" gives an empty text.
 */
#include "domain/media/safe_file_extension.h"

#include "domain/media/media_file_type.h"

#include <QRegularExpression>

namespace orvo {

QString safeFileExtension(const QString& fileName) {
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9]{1,10}$"));
    const QString ext = mediaFileTypeExtensionFromFileName(fileName);
    return plain.match(ext).hasMatch() ? ext : QString();
}

} // namespace orvo
