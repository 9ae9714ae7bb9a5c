/*
 * Holds the state behind one individual's details and keeps it current from two live sources, the
 * user settings and the stored contact row. load starts both listeners and then reads the calls,
 * chats and memberships. The actions set the status to request, do their work and emit the result.
 * Since listeners may emit during a wait, each method takes a new copy of state() after waiting
 * and changes only its own fields.
 */
#include "features/contacts/contact_individual_cubit.h"

#include "api/apis/contacts_api.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "foundation/log/app_log.h"

namespace orvo {

ContactIndividualCubit::ContactIndividualCubit(IndividualEntity contact,
                                               Cubit<UserSettingsBean>& userSettings, RecentCalls recentCalls)
    : Cubit<ContactIndividualState>(ContactIndividualState{.contact = std::move(contact)})
    , m_userSettings(userSettings)
    , m_recentCalls(std::move(recentCalls)) {}

ContactIndividualCubit::~ContactIndividualCubit() = default;

Task<> ContactIndividualCubit::load() {
    ContactIndividualState next = state();
    next.status = StateStatus::request;
    next.nameOrder = m_userSettings.state().contactsDisplayOrder;
    emit(next);
    // The previous listener is ended first, so a repeated load does not leave two of them; the
    // same goes for the contact below.
    m_settings.cancel();
    m_settings = m_userSettings.listen([this](const UserSettingsBean& settings) {
        ContactIndividualState changed = state();
        changed.nameOrder = settings.contactsDisplayOrder;
        emit(std::move(changed));
    });
    m_contact.cancel();
    m_contact = ContactsRepository::streamContact(state().contact, true)
                    .listen([this](const std::optional<ContactEntity>& row) {
                        // Also null when the row holds another kind of contact, which is ignored
                        // in the same way.
                        const auto* stored = row ? std::get_if<IndividualEntity>(&*row) : nullptr;
                        if (stored == nullptr) {
                            return; // a row gone keeps the last known contact
                        }
                        ContactIndividualState changed = state();
                        changed.contact = *stored;
                        emit(std::move(changed));
                    });
    // A copy, so all the reads below use the same contact even if the stream replaces the one in
    // the state.
    const IndividualEntity contact = state().contact;
    std::vector<CallEntity> calls;
    // Without a call source the list stays empty and loading goes on.
    if (m_recentCalls) {
        calls = co_await m_recentCalls(contact.orvoId);
    }
    std::vector<ConversationView> chats = co_await ChatRepository::getConversationsByOrvoId(contact.orvoId);
    std::vector<OrganizationGroupEntity> groups = co_await ContactsRepository::getGroupsMembership(contact);
    std::vector<OrganizationGroupEntity> roles = co_await ContactsRepository::getRolesMembership(contact);
    // Read again after the waits: building on the state from the start would undo a contact or
    // name order delivered meanwhile.
    ContactIndividualState loaded = state();
    loaded.status = StateStatus::success;
    loaded.recentCalls = std::move(calls);
    loaded.recentChats = std::move(chats);
    loaded.orgGroupsMembership = std::move(groups);
    loaded.rolesMembership = std::move(roles);
    emit(std::move(loaded));
}

Task<> ContactIndividualCubit::toggleStarred() {
    ContactIndividualState next = state();
    next.status = StateStatus::request;
    emit(next);
    IndividualEntity contact = state().contact;
    // The flip is made on a copy; the state shows the new star only once the repository has
    // returned the stored row.
    contact.isStarred = !contact.isStarred;
    const IndividualEntity stored = co_await ContactsRepository::upsertIndividual(contact);
    next = state();
    next.contact = stored;
    next.status = StateStatus::success;
    emit(std::move(next));
}

Task<> ContactIndividualCubit::deleteContact() {
    ContactIndividualState next = state();
    next.status = StateStatus::request;
    emit(next);
    const std::int64_t id = state().contact.orvoId;
    AppLog::info(QStringLiteral("Deleting individual ") + QString::number(id) +
                 QStringLiteral(" from WebAPI"));
    try {
        // The server goes first, so a refusal leaves the local row as it was.
        co_await ContactsAPI::deleteContact(id);
    } catch (...) {
        // The buttons come back: nothing was stored, and the caller shows the failure.
        next = state();
        next.status = StateStatus::success;
        emit(std::move(next));
        throw;
    }
    AppLog::info(QStringLiteral("Deleting individual ") + QString::number(id) + QStringLiteral(" from DB"));
    // Taken after the server's answer, so changes that arrived during the wait are kept in the row
    // being stored.
    IndividualEntity contact = state().contact;
    // The row is not removed but stored again, marked as deleted.
    contact.activityStatus = ContactActivityStatus::deleted;
    const IndividualEntity stored = co_await ContactsRepository::upsertIndividual(contact);
    next = state();
    next.contact = stored;
    next.status = StateStatus::success;
    emit(std::move(next));
}

UnscopedTask<> ContactIndividualCubit::close() {
    // Both listeners end before the base closes, so neither emits into a closed cubit.
    m_contact.cancel();
    m_settings.cancel();
    co_await Cubit<ContactIndividualState>::close();
}

} // namespace orvo
