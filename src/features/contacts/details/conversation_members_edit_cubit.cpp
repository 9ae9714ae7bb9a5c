/*
 * Keeps a member picker's selection and the conversations that match it. Each change goes out as a
 * new state first and the database lookup follows, so the shown list doesn't wait. Loads,
 * selection changes and closing share one counter: a coroutine remembers its number and drops its
 * result if the counter has moved on by the time it resumes.
 */
#include "features/contacts/details/conversation_members_edit_cubit.h"

#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"

#include <algorithm>

namespace orvo {

ConversationMembersEditCubit::ConversationMembersEditCubit(AppUserEntity user, bool lookupSimilar)
    : Cubit<ConversationMembersEditState>(ConversationMembersEditState{.user = std::move(user)})
    , m_lookupSimilar(lookupSimilar) {}

// The number is taken before the first await. A tap made while the contacts are read takes a newer
// one, so the loaded list can't overwrite what the user has just chosen.
Task<> ConversationMembersEditCubit::load(std::vector<std::int64_t> selectedContacts) {
    ConversationMembersEditState next = state();
    next.status = StateStatusProcess::request;
    emit(next);
    const std::uint64_t generation = ++m_generation;
    try {
        std::vector<IndividualEntity> contacts =
            co_await ContactsRepository::findAllIndividualsWithOrvoId(std::move(selectedContacts));
        std::vector<ConversationView> similar;
        if (m_lookupSimilar) {
            // Passed as a copy, because the contacts are still needed for the state below.
            similar = co_await similarConversations(contacts);
        }
        if (isClosed() || generation != m_generation) {
            co_return;
        }
        // Read again after the awaits: the copy from the start may be out of date by now.
        next = state();
        next.status = StateStatusProcess::success;
        next.selectedContacts = std::move(contacts);
        next.similarConversations = std::move(similar);
        emit(std::move(next));
    } catch (...) {
        AppLog::error(QStringLiteral("Error while loading conversation members edit cubit"),
                      LogError(std::current_exception()));
    }
}

// There is no check for a duplicate: the caller passes a contact that isn't selected yet.
void ConversationMembersEditCubit::addContact(const IndividualEntity& contact) {
    std::vector<IndividualEntity> selection{contact};
    selection.insert(selection.end(), state().selectedContacts.begin(), state().selectedContacts.end());
    select(std::move(selection));
}

void ConversationMembersEditCubit::removeContact(const IndividualEntity& contact) {
    std::vector<IndividualEntity> selection = state().selectedContacts;
    // Matched by id, so a copy whose other fields differ still removes the entry.
    std::erase_if(selection, [&](const IndividualEntity& c) { return c.orvoId == contact.orvoId; });
    select(std::move(selection));
}

// The old similar conversations stay in the state until the new lookup replaces them.
void ConversationMembersEditCubit::select(std::vector<IndividualEntity> selection) {
    const std::uint64_t generation = ++m_generation;
    ConversationMembersEditState next = state();
    next.selectedContacts = selection;
    emit(std::move(next));
    if (m_lookupSimilar) {
        runDetached(refreshSimilar(std::move(selection), generation),
                    QStringLiteral("Error while loading similar conversations"));
    }
}

Task<> ConversationMembersEditCubit::refreshSimilar(std::vector<IndividualEntity> selection,
                                                    std::uint64_t generation) {
    std::vector<ConversationView> similar = co_await similarConversations(std::move(selection));
    // A later tap owns the result; a closed picker takes none.
    if (isClosed() || generation != m_generation) {
        co_return;
    }
    ConversationMembersEditState next = state();
    next.similarConversations = std::move(similar);
    emit(std::move(next));
}

// With contacts 7 and 9 and user 3 the lookup gets 7, 9, 3; one contact is looked up by its own
// id, and none gives an empty list. A failure is logged and also gives an empty list, so load
// still delivers its contacts.
Task<std::vector<ConversationView>>
ConversationMembersEditCubit::similarConversations(std::vector<IndividualEntity> selection) {
    try {
        if (selection.size() >= 2) {
            QList<std::int64_t> ids;
            for (const IndividualEntity& contact : selection) {
                ids.push_back(contact.orvoId);
            }
            if (!ids.contains(state().user.orvoId)) {
                ids.push_back(state().user.orvoId);
            }
            co_return co_await ChatRepository::findAllWithMPCMembers(std::move(ids));
        }
        if (selection.size() == 1) {
            co_return co_await ChatRepository::getConversationsByOrvoId(selection.front().orvoId);
        }
    } catch (...) {
        AppLog::error(QStringLiteral("Error while loading similar conversations"),
                      LogError(std::current_exception()));
    }
    co_return std::vector<ConversationView>{};
}

void ConversationMembersEditCubit::setProcessing(bool processing) {
    ConversationMembersEditState next = state();
    next.status = processing ? StateStatusProcess::process : StateStatusProcess::success;
    emit(std::move(next));
}

// Raising the counter first makes lookups still under way drop their results.
UnscopedTask<> ConversationMembersEditCubit::close() {
    ++m_generation;
    emit(ConversationMembersEditState{.user = state().user});
    co_await Cubit<ConversationMembersEditState>::close();
}

} // namespace orvo
