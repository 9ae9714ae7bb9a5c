#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/media_file_entity.h"
#include "foundation/async/broadcast.h"
#include "foundation/async/completion.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

class ChatsCubit;

// The conversation the window shows, with what to do on opening it.
struct OpenedConversation {
    ConversationEntity conversation;
    std::optional<ChatMessageEntity> scrollToChatMessage;
    std::optional<MediaFileEntity> mediaFileToPreview;
    // Not stored yet: it is created with its first message.
    bool isNew = false;

    bool operator==(const OpenedConversation&) const = default;
};

// The window's one opened conversation. Every screen opens a conversation through
// here; the chat tab shows it beside the list. It also keeps the open composers'
// saves, so that quitting waits for the unsent text to be put away.
class ChatsProvider {
public:
    ChatsProvider() = default;
    ~ChatsProvider();
    ChatsProvider(const ChatsProvider&) = delete;
    ChatsProvider& operator=(const ChatsProvider&) = delete;

    const std::optional<OpenedConversation>& opened() const { return m_opened; }
    // Told of every change of the opened conversation (an equal value is no change).
    Subscription listen(std::function<void(const std::optional<OpenedConversation>&)> listener) {
        return m_changes.listen(std::move(listener));
    }

    void openConversation(ConversationEntity conversation, bool isNew = false,
                          std::optional<MediaFileEntity> mediaFileToPreview = std::nullopt,
                          std::optional<ChatMessageEntity> scrollToChatMessage = std::nullopt);
    void clearOpenedConversation();
    // Clears only when `uuid` is the opened conversation's.
    void closeIfOpened(const QString& uuid);
    // Clears the opened conversation whenever the list returns to its initial state
    // (the sign-out).
    void follow(ChatsCubit& chats);

    // An open composer registers how to save its text now; `key` tells them apart.
    void registerComposer(const void* key, std::function<Task<>()> save);
    void unregisterComposer(const void* key);
    // A closing conversation's holders, kept running until their close is done.
    void track(Task<> closing);
    // Saves every open composer and waits for the closes in flight.
    Task<> settle();
    int closesInFlight() const { return m_inFlight; }

private:
    void set(std::optional<OpenedConversation> value);
    Task<> runTracked(Task<> closing);

    std::optional<OpenedConversation> m_opened;
    Broadcast<std::optional<OpenedConversation>> m_changes;
    Subscription m_chats;
    std::map<const void*, std::function<Task<>()>> m_composers;
    int m_inFlight = 0;
    std::vector<Completion<>> m_settled;
    // Last, so it goes first: a close or a save that ends after this provider finds its
    // guarded pointer cleared.
    QObject m_context;
};

} // namespace orvo
