#pragma once

#include "domain/json/json.h"

#include <QString>

#include <memory>
#include <optional>

namespace orvo {

// The plain (not secret) preference store: one JSON object in a file of the
// application support folder. Holds no secrets.
class SharedPreferences {
public:
    static constexpr const char* kFileName = "shared_preferences.json";
    static constexpr const char* kBackupFileName = "shared_preferences_backup.json";

    // Opens the file in `folder` (a missing file is an empty store); throws
    // when the file exists but is not a readable JSON object.
    static std::shared_ptr<SharedPreferences> open(const QString& folder);

    const QString& filePath() const { return m_path; }
    std::optional<bool> getBool(const QString& key) const;
    // Stores the value and writes the whole file; throws when it cannot.
    void setBool(const QString& key, bool value);

private:
    SharedPreferences(QString path, Json values);

    QString m_path;
    Json m_values;
};

} // namespace orvo
