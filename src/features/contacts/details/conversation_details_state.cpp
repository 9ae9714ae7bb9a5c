/*
 * Implements a boolean that calls its listeners when it changes, and the storing of a
 * conversation's star, mute and archive flags on top of it. Setting one of these flags calls the
 * mixin's own listener, which starts a detached store through the conversation's holder. When the
 * store throws, the flag is set back from the holder's state, with m_restoring keeping that change
 * from being sent.
 */
#include "features/contacts/details/conversation_details_state.h"

#include "features/conversation/chat_room_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"

#include <vector>

namespace orvo {

ObservableFlag::ObservableFlag(bool value)
    : m_state(std::make_shared<State>()) {
    m_state->value = value;
}

// The new value is written before the listeners run, so a listener that reads value() already sees
// it.
void ObservableFlag::set(bool value) {
    if (m_state->value == value) {
        return;
    }
    m_state->value = value;
    // A listener may add or cancel listeners: it runs over a copy.
    std::vector<std::function<void(bool)>> listeners;
    for (const auto& [id, listener] : m_state->listeners) {
        listeners.push_back(listener);
    }
    // A listener may destroy the flag itself, so the loop works on locals and stops once the state
    // has gone.
    const std::weak_ptr<State> state = m_state;
    for (const auto& listener : listeners) {
        if (state.expired()) {
            return;
        }
        listener(value);
    }
}

// Ids count up and are not reused, so cancelling removes just its own listener. The weak pointer
// makes a cancel after the flag's end do nothing.
Subscription ObservableFlag::listen(std::function<void(bool)> listener) {
    const int id = m_state->next++;
    m_state->listeners.emplace(id, std::move(listener));
    return Subscription([state = std::weak_ptr<State>(m_state), id] {
        if (const auto alive = state.lock()) {
            alive->listeners.erase(id);
        }
    });
}

void ObservableFlag::dispose() {
    m_state->listeners.clear();
}

ConversationDetailsStateMixin::ConversationDetailsStateMixin(ChatRoomCubit& room, QObject& host)
    : m_room(room)
    , m_host(&host) {
    const ConversationEntity& conversation = room.state().conversation;
    // The opening values are set before the listeners are attached; the other way round, opening
    // the details would send them as changes.
    m_starred.set(conversation.isStarred);
    m_muted.set(conversation.isMuted);
    m_archived.set(conversation.status == ConversationStatus::archived);
    m_starredListener = m_starred.listen([this](bool value) { changed(Change::star, value); });
    m_mutedListener = m_muted.listen([this](bool value) { changed(Change::mute, value); });
    m_archivedListener = m_archived.listen([this](bool value) { changed(Change::archive, value); });
}

ConversationDetailsStateMixin::~ConversationDetailsStateMixin() {
    m_membersExpanded.dispose();
    m_starred.dispose();
    m_muted.dispose();
    m_archived.dispose();
}

ObservableFlag& ConversationDetailsStateMixin::flagOf(Change change) {
    switch (change) {
    case Change::star:
        return m_starred;
    case Change::mute:
        return m_muted;
    case Change::archive:
        break;
    }
    return m_archived;
}

void ConversationDetailsStateMixin::changed(Change change, bool value) {
    // The value put back after a failure is the stored one: nothing to send.
    if (m_restoring) {
        return;
    }
    runDetached(store(change, value), QStringLiteral("Storing a conversation flag failed"));
}

Task<> ConversationDetailsStateMixin::store(Change change, bool value) {
    // Both are copied into the coroutine before it suspends: after a failed store the mixin may be
    // gone, and its members must not be read until alive is checked.
    const QPointer<QObject> alive = m_host;
    ChatRoomCubit& room = m_room;
    try {
        switch (change) {
        case Change::star:
            co_await room.starConversation(value);
            break;
        case Change::mute:
            co_await room.muteConversation(value);
            break;
        case Change::archive:
            co_await room.archiveConversation(value);
            break;
        }
    } catch (...) {
        AppLog::info(QStringLiteral("A conversation flag was not stored: the stored value is shown again"));
        if (!alive) {
            co_return;
        }
        const ConversationEntity& stored = room.state().conversation;
        const bool restored = change == Change::star   ? stored.isStarred
                              : change == Change::mute ? stored.isMuted
                                                       : stored.status == ConversationStatus::archived;
        // set() calls its listeners before it returns, so the mark need only cover this one call.
        m_restoring = true;
        flagOf(change).set(restored);
        m_restoring = false;
    }
}

} // namespace orvo
