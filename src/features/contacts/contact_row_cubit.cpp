/*
 * Follows one contact's stored row and emits each delivery as state; separately, it resolves a
 * member id to an individual without touching that state.
 */
#include "features/contacts/contact_row_cubit.h"

#include "database/repositories/contacts_repository.h"
#include "engine/contacts/contact_resolver.h"

namespace orvo {

ContactRowCubit::ContactRowCubit()
    : Cubit<ContactRowState>(ContactRowState{}) {}

void ContactRowCubit::follow(const ContactEntityBase& contact) {
    if (isClosed()) {
        // Once closed, no new subscription is started.
        return;
    }
    m_rows = ContactsRepository::streamContact(contact, true)
                 .listen([this](const std::optional<ContactEntity>& row) {
                     // The counter makes repeated deliveries of an equal row differ, for example 3
                     // and then 4.
                     emit(ContactRowState{.row = row, .deliveries = state().deliveries + 1});
                 });
}

Task<IndividualEntity> ContactRowCubit::resolveMember(std::int64_t orvoId) {
    IndividualEntity answer =
        co_await ContactResolver::getContact<IndividualEntity>(orvoId, OrvoContactType::user);
    // Only an answer marked deleted and without an origin is asked for again, once and forced; the
    // second answer is returned whatever it says.
    if (!answer.origin && answer.activityStatus == ContactActivityStatus::deleted) {
        answer = co_await ContactResolver::getContact<IndividualEntity>(
            orvoId, OrvoContactType::user,
            ContactLoadOptions{.forceLoad = true, .loadIfDeletedOrFailed = true});
    }
    co_return answer;
}

void ContactRowCubit::closeHolder() {
    m_rows.cancel();
    Cubit<ContactRowState>::closeHolder();
}

} // namespace orvo
