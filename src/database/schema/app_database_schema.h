#pragma once

#include <QStringList>

namespace orvo {

// The app database at schema version 11: five tables, then four indices.
class AppDatabaseSchema {
public:
    static constexpr int kVersion = 11;
    static const QStringList& createStatements();
};

} // namespace orvo
