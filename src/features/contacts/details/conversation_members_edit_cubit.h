#pragma once

#include "database/app/app_user_entity.h"
#include "database/entities/conversation_view.h"
#include "database/entities/individual_entity.h"
#include "domain/values/state_status.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <cstdint>
#include <vector>

namespace orvo {

struct ConversationMembersEditState {
    StateStatusProcess status = StateStatusProcess::initial;
    AppUserEntity user;
    // The newest pick first.
    std::vector<IndividualEntity> selectedContacts;
    std::vector<ConversationView> similarConversations;

    bool operator==(const ConversationMembersEditState&) const = default;
};

// The member picker's selection and, for the creating flows, the conversations that
// already exist with the same people. A tap changes the selection at once; the lookup
// that follows is applied only while its selection is still the newest.
class ConversationMembersEditCubit : public Cubit<ConversationMembersEditState> {
public:
    ConversationMembersEditCubit(AppUserEntity user, bool lookupSimilar);

    Task<> load(std::vector<std::int64_t> selectedContacts = {});
    void addContact(const IndividualEntity& contact);
    void removeContact(const IndividualEntity& contact);
    void setProcessing(bool processing);
    bool lookupSimilar() const { return m_lookupSimilar; }

    UnscopedTask<> close() override;

private:
    void select(std::vector<IndividualEntity> selection);
    Task<> refreshSimilar(std::vector<IndividualEntity> selection, std::uint64_t generation);
    Task<std::vector<ConversationView>> similarConversations(std::vector<IndividualEntity> selection);

    bool m_lookupSimilar;
    std::uint64_t m_generation = 0;
};

} // namespace orvo
