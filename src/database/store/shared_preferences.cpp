/*
 * Keeps a JSON object in memory and mirrors it to one file. Opening loads the whole file once;
 * reads are then answered from memory, and each set rewrites the complete file, so changes made to
 * the file by others after opening are not seen and get overwritten.
 */
#include "database/store/shared_preferences.h"

#include "foundation/errors/argument_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace orvo {

SharedPreferences::SharedPreferences(QString path, Json values)
    : m_path(std::move(path))
    , m_values(std::move(values)) {}

std::shared_ptr<SharedPreferences> SharedPreferences::open(const QString& folder) {
    const QString path = QDir(folder).filePath(QLatin1String(kFileName));
    QFile file(path);
    // Nothing is created on disk here; the file first appears with setBool.
    if (!file.exists()) {
        return std::shared_ptr<SharedPreferences>(new SharedPreferences(path, Json::object()));
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("Cannot open preferences file: ") + file.errorString());
    }
    Json values = json::parse(QString::fromUtf8(file.readAll()));
    if (!values.is_object()) {
        throw StateError(QStringLiteral("The preferences file holds no JSON object"));
    }
    return std::shared_ptr<SharedPreferences>(new SharedPreferences(path, std::move(values)));
}

std::optional<bool> SharedPreferences::getBool(const QString& key) const {
    const auto found = m_values.find(key.toStdString());
    // A value of another type, such as the text "false", reads as absent.
    if (found == m_values.end() || !found->is_boolean()) {
        return std::nullopt;
    }
    return found->get<bool>();
}

void SharedPreferences::setBool(const QString& key, bool value) {
    m_values[key.toStdString()] = value;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    const QByteArray text = json::dump(m_values).toUtf8();
    // QSaveFile replaces the old file only on commit, so a failed or short write leaves the
    // previous contents intact.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        throw StateError(QStringLiteral("Cannot write preferences file: ") + file.errorString());
    }
}

} // namespace orvo
