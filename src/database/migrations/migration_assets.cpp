/*
 * Loads a script file below a switchable root, has splitMigrationScript cut it into statements and
 * caches the result under the asset name, in one state object shared by the whole process.
 */
#include "database/migrations/migration_assets.h"

#include "database/migrations/migration.h"
#include "foundation/errors/argument_error.h"

#include <QFile>

namespace orvo {
namespace {

struct AssetState {
    QString root = QStringLiteral(":/");
    QHash<QString, QStringList> parsed;
};

AssetState& state() {
    static AssetState instance;
    return instance;
}

} // namespace

QStringList MigrationAssets::statements(const QString& assetName) {
    AssetState& assets = state();
    // A cached asset is answered without touching the file again.
    if (auto found = assets.parsed.constFind(assetName); found != assets.parsed.constEnd()) {
        return *found;
    }
    QString root = assets.root;
    if (!root.endsWith(QLatin1Char('/'))) {
        root += QLatin1Char('/');
    }
    QFile file(root + assetName);
    if (!file.open(QIODevice::ReadOnly)) {
        // Thrown before the insert below, so a failed load is not cached and a later call tries
        // the file again.
        throw StateError(QStringLiteral("Unable to load asset: ") + assetName);
    }
    QStringList statements = splitMigrationScript(QString::fromUtf8(file.readAll()));
    assets.parsed.insert(assetName, statements);
    return statements;
}

void MigrationAssets::setRootForTesting(const QString& folder) {
    state().root = folder.isEmpty() ? QStringLiteral(":/") : folder;
    // The cache keys do not include the root, so without this, statements read from the former
    // root would still be returned.
    state().parsed.clear();
}

} // namespace orvo
