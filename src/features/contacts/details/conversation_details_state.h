#pragma once

#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>

namespace orvo {

class ChatRoomCubit;

// A boolean that tells its listeners when it changes; setting the value it already holds
// tells nobody. Subscriptions may outlive the flag.
class ObservableFlag {
public:
    explicit ObservableFlag(bool value = false);
    bool value() const { return m_state->value; }
    void set(bool value);
    void toggle() { set(!value()); }
    Subscription listen(std::function<void(bool)> listener);
    // Drops every listener; later sets tell nobody.
    void dispose();

private:
    struct State {
        bool value = false;
        int next = 0;
        std::map<int, std::function<void(bool)>> listeners;
    };
    std::shared_ptr<State> m_state;
};

// The flags both conversation details screens share: starred, muted and archived as the
// conversation had them when the details opened, and whether all members are listed.
// A change of the first three is stored through the conversation's holder; when storing
// fails (the holder has shown its toast) the flag goes back to the stored value without
// being sent again. The flags are stored here rather than by the settings rows, so a
// change made while those rows are not built is stored too.
class ConversationDetailsStateMixin {
public:
    // `host` is the object this is a base of: a store that ends after it is gone says nothing.
    ConversationDetailsStateMixin(ChatRoomCubit& room, QObject& host);
    virtual ~ConversationDetailsStateMixin();
    ConversationDetailsStateMixin(const ConversationDetailsStateMixin&) = delete;
    ConversationDetailsStateMixin& operator=(const ConversationDetailsStateMixin&) = delete;

    ObservableFlag& starredNotifier() { return m_starred; }
    ObservableFlag& mutedNotifier() { return m_muted; }
    ObservableFlag& archiveNotifier() { return m_archived; }
    ObservableFlag& membersExpandedNotifier() { return m_membersExpanded; }
    const ObservableFlag& archiveNotifier() const { return m_archived; }
    const ObservableFlag& membersExpandedNotifier() const { return m_membersExpanded; }

protected:
    ChatRoomCubit& chatRoom() const { return m_room; }

private:
    enum class Change { star, mute, archive };
    void changed(Change change, bool value);
    Task<> store(Change change, bool value);
    ObservableFlag& flagOf(Change change);

    ChatRoomCubit& m_room;
    ObservableFlag m_starred;
    ObservableFlag m_muted;
    ObservableFlag m_archived;
    ObservableFlag m_membersExpanded;
    Subscription m_starredListener;
    Subscription m_mutedListener;
    Subscription m_archivedListener;
    bool m_restoring = false;
    QPointer<QObject> m_host;
};

} // namespace orvo
