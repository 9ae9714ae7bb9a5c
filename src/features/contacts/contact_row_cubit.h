#pragma once

#include "database/entities/contact_entity.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <cstdint>
#include <optional>

namespace orvo {

struct ContactRowState {
    // The latest stored version of the followed row; none once the row is gone.
    std::optional<ContactEntity> row;
    // Counts the stored versions delivered, so that each reaches the screen, an unchanged
    // one included.
    int deliveries = 0;

    bool operator==(const ContactRowState&) const = default;
};

// Follows one stored contact row for a details screen or a member row, and resolves a
// member (fetching it from the server when the store lacks it) before it is followed.
class ContactRowCubit : public Cubit<ContactRowState> {
public:
    ContactRowCubit();

    // Every stored version of the contact's row from now on, its group members included.
    void follow(const ContactEntityBase& contact);
    // The individual of a member id; a deleted one outside the directory is fetched again,
    // deleted and failed rows included, since the store may hold an outdated mark.
    Task<IndividualEntity> resolveMember(std::int64_t orvoId);

protected:
    void closeHolder() override;

private:
    Subscription m_rows;
};

} // namespace orvo
