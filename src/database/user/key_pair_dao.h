#pragma once

#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/contact_key_pair_entity.h"
#include "foundation/async/task.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The data-access object of `contact_key_pair`: no live queries, no updates or
// deletions; inserts announce "contact_key_pair". The newest row of an owner (the
// highest id) is its current pair; `x_hash` is unique, so a pair stored again
// under its hash replaces the older row.
class KeyPairDao {
public:
    KeyPairDao(std::shared_ptr<DatabaseExecutor> executor, std::shared_ptr<ChangeListener> changeListener);

    Task<std::optional<ContactKeyPairEntity>> findByOrvoId(std::int64_t orvoId) const;
    // Newest first.
    Task<std::vector<ContactKeyPairEntity>> findAllByOrvoId(std::int64_t orvoId) const;
    Task<std::optional<ContactKeyPairEntity>> findByXHash(std::int64_t orvoId, QString xHash) const;
    Task<std::int64_t> upsert(ContactKeyPairEntity pair) const;
    Task<std::vector<std::int64_t>> upsertAll(std::vector<ContactKeyPairEntity> pairs) const;

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<ContactKeyPairEntity> m_insertion;
};

} // namespace orvo
