#pragma once

#include "database/entities/call_entity.h"
#include "database/entities/conversation_view.h"
#include "database/entities/group_entities.h"
#include "database/entities/individual_entity.h"
#include "domain/settings/contacts_name_order.h"
#include "domain/settings/user_settings_bean.h"
#include "domain/values/state_status.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <functional>
#include <vector>

namespace orvo {

struct ContactIndividualState {
    StateStatus status = StateStatus::initial;
    IndividualEntity contact;
    std::vector<CallEntity> recentCalls;
    std::vector<ConversationView> recentChats;
    std::vector<OrganizationGroupEntity> orgGroupsMembership;
    std::vector<OrganizationGroupEntity> rolesMembership;
    ContactsNameOrder nameOrder = ContactsNameOrder::firstNameLastName;

    bool operator==(const ContactIndividualState&) const = default;

    // Loading, or an action running while one of the lists is still empty.
    bool isDataRequested() const {
        return status == StateStatus::request && (recentCalls.empty() || recentChats.empty() ||
                                                  orgGroupsMembership.empty() || rolesMembership.empty());
    }
};

// The short-lived holder of one individual's details screen: the live contact row,
// what the user shares with them, starring, and deleting a personal contact.
class ContactIndividualCubit : public Cubit<ContactIndividualState> {
public:
    // The call history's recent calls with a contact (none until calls exist here).
    using RecentCalls = std::function<Task<std::vector<CallEntity>>(std::int64_t orvoId)>;

    ContactIndividualCubit(IndividualEntity contact, Cubit<UserSettingsBean>& userSettings,
                           RecentCalls recentCalls);
    ~ContactIndividualCubit() override;

    Task<> load();
    Task<> toggleStarred();
    // Throws what the server or the network answered; the stored row is then untouched
    // and the status is success again.
    Task<> deleteContact();
    UnscopedTask<> close() override;

private:
    Cubit<UserSettingsBean>& m_userSettings;
    RecentCalls m_recentCalls;
    Subscription m_settings;
    Subscription m_contact;
};

} // namespace orvo
