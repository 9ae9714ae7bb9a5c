#include "database/user/individuals_dao.h"

namespace orvo {

IndividualsDao::IndividualsDao(std::shared_ptr<DatabaseExecutor> executor,
                               std::shared_ptr<ChangeListener> changeListener)
    : m_queryAdapter(std::move(executor), std::move(changeListener)) {}

QCoro::Task<std::optional<IndividualEntity>> IndividualsDao::findById(std::int64_t orvoId) const {
    co_return co_await m_queryAdapter.query<IndividualEntity>(
        QStringLiteral("SELECT * FROM individuals   WHERE orvo_id = ?1"), &IndividualEntity::fromDbMap,
        {static_cast<long long>(orvoId)});
}

} // namespace orvo
