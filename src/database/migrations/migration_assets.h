#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace orvo {

// Reads migration scripts from the application's assets (the Qt resources, ":/"), and
// keeps each asset's parsed statements for later loads. Tests point it at a folder.
class MigrationAssets {
public:
    // The statements of the asset; throws when it is missing.
    static QStringList statements(const QString& assetName);

    // A folder that holds "assets/migrations/..." in place of the resources; empty
    // restores them. Forgets what was loaded.
    static void setRootForTesting(const QString& folder);
};

} // namespace orvo
