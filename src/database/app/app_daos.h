#pragma once

#include "database/app/app_config_entity.h"
#include "database/app/used_pin_entity.h"
#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The data-access objects of the app database: fixed SQL per method, no change
// listener (nothing the app database writes is announced).

class AppConfigsDao {
public:
    explicit AppConfigsDao(std::shared_ptr<DatabaseExecutor> database);

    QCoro::Task<std::optional<AppConfigEntity>> findByUserOrvoId(std::int64_t userOrvoId) const;
    // INSERT OR REPLACE; the row id.
    QCoro::Task<std::int64_t> upsert(AppConfigEntity entity) const;
    QCoro::Task<> deleteByUserOrvoId(std::int64_t userOrvoId) const;

    static ColumnValues toRow(const AppConfigEntity& entity);
    static AppConfigEntity fromRow(const SqlRow& row);

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<AppConfigEntity> m_insertion;
};

class AppUsedPinsDao {
public:
    explicit AppUsedPinsDao(std::shared_ptr<DatabaseExecutor> database);

    QCoro::Task<std::vector<UsedPinEntity>> findAll() const;
    QCoro::Task<> upsert(UsedPinEntity entity) const;
    QCoro::Task<> deleteItem(QString pincode) const;

    static ColumnValues toRow(const UsedPinEntity& entity);
    static UsedPinEntity fromRow(const SqlRow& row);

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<UsedPinEntity> m_insertion;
};

} // namespace orvo
