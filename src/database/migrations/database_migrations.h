#pragma once

#include "database/migrations/migration.h"

#include <vector>

namespace orvo {

// The migration steps of the two databases. The scripts they name are application
// assets under assets/migrations.
class DatabaseMigrations {
public:
    // The 37 steps of the user database, 1 -> 2 to 37 -> 38.
    static const std::vector<Migration>& userDatabaseMigrations();
    // The nine steps of the app database (there is no 7 -> 8).
    static const std::vector<Migration>& appDatabaseMigrations();
};

} // namespace orvo
