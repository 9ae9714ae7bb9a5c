#pragma once

#include "database/entities/contact_entity_base.h"
#include "foundation/auth/sensitive_cubit.h"

#include <optional>

namespace orvo {

// The contact chosen in the contacts screen; none at first and after sign-out.
struct ContactsSelectionState {
    std::optional<ContactEntityBase> value;

    bool operator==(const ContactsSelectionState&) const = default;
};

// Holds the contacts screen's selection: the details pane shows it, the list
// highlights it, the details screens clear it when their contact goes away.
class ContactsSelectionCubit : public SensitiveCubit<ContactsSelectionState> {
public:
    ContactsSelectionCubit()
        : SensitiveCubit<ContactsSelectionState>(ContactsSelectionState{}) {}

    // Only the shared fields are kept (id, kind, status, star): the pane reads the row itself.
    void select(std::optional<ContactEntityBase> contact) {
        emit(ContactsSelectionState{std::move(contact)});
    }
    void clear() { select(std::nullopt); }
};

} // namespace orvo
