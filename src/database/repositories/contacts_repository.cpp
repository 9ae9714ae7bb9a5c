#include "database/repositories/contacts_repository.h"

#include "database/service/database_service.h"

namespace orvo {

QCoro::Task<std::optional<IndividualEntity>> ContactsRepository::getIndividual(std::int64_t orvoId) {
    std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
    co_return co_await database->individualsDao().findById(orvoId);
}

} // namespace orvo
