#pragma once

#include "database/entities/group_entities.h"
#include "domain/values/state_status.h"
#include "foundation/async/subscription.h"
#include "foundation/debounce/debounce_cubit_mixin.h"
#include "foundation/state/cubit.h"

#include <vector>

namespace orvo {

struct OncallsSearchState {
    StateStatus status = StateStatus::initial;
    std::vector<OnCallGroupEntity> onCallGroups;

    bool operator==(const OncallsSearchState&) const = default;
};

// The active on-call groups whose name holds the search term, live from the store; one
// per on-call tab. At most one query runs: a new search cancels the previous one.
class OnCallsSearchCubit : public Cubit<OncallsSearchState>, public DebounceCubitMixin {
public:
    OnCallsSearchCubit();
    ~OnCallsSearchCubit() override;

    // Runs 300 ms later; a newer search within that time replaces it.
    void search(QString searchTerm = {});
    UnscopedTask<> close() override;

protected:
    void onError(std::exception_ptr error, const QString& stackTrace) override;

private:
    void runSearch(const QString& searchTerm);

    Subscription m_groups;
};

} // namespace orvo
