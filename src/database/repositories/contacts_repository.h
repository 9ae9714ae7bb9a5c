#pragma once

#include "database/entities/individual_entity.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

namespace orvo {

// The contact records of the signed-in user's database. Each operation takes the
// open database from DatabaseService and throws UserDatabaseClosedException while
// none is open.
class ContactsRepository {
public:
    // The individual with that id, whatever its status.
    static QCoro::Task<std::optional<IndividualEntity>> getIndividual(std::int64_t orvoId);
};

} // namespace orvo
