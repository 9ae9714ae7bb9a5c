#pragma once

#include "database/changes/change_listener.h"
#include "database/dao/query_adapter.h"
#include "database/entities/individual_entity.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

namespace orvo {

// The data-access object of `individuals`. For now only the lookup by id.
class IndividualsDao {
public:
    IndividualsDao(std::shared_ptr<DatabaseExecutor> executor,
                   std::shared_ptr<ChangeListener> changeListener);

    // The row with that id, whatever its status.
    QCoro::Task<std::optional<IndividualEntity>> findById(std::int64_t orvoId) const;

private:
    QueryAdapter m_queryAdapter;
};

} // namespace orvo
