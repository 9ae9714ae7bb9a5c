#pragma once

#include "foundation/i18n/translations.h"

#include <QMap>
#include <QString>

#include <optional>

namespace orvo {

// `key` + "-1" when `value` is present and not empty, else `key` + "-0"; a present
// value (even empty) is passed as the parameter "value".
QString pluralString(const Translations& translations, const QString& key,
                     const std::optional<QString>& value = std::nullopt);

// "label.files.modified-0", "-1" or "-2" for a count of 0, 1 or more, with "value"
// set to the count and then `params` added (a given "value" wins).
QString pluralValue(const Translations& translations, long long count,
                    const QMap<QString, QString>& params = {});

} // namespace orvo
