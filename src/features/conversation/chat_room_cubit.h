#pragma once

#include "database/entities/conversation_view.h"
#include "domain/chat/chat_message_attachment_params.h"
#include "domain/chat/chat_message_priority.h"
#include "domain/chat/message_payload.h"
#include "domain/chat/reload_messages_result.h"
#include "features/conversation/chat_room_state.h"
#include "foundation/async/completion.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/debounce/debounce_cubit_mixin.h"
#include "foundation/state/cubit.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace orvo {

class Translations;
class SettingsSoundCubit;
class UserSettingsCubit;

// What a sent message carries besides its text: a quote (a stored message) or
// another structured payload.
using ChatRoomPayload =
    std::variant<std::monostate, ChatMessageEntity, std::shared_ptr<const MessagePayload>>;

struct ChatRoomSendOptions {
    std::optional<ChatMessageAttachmentParams> attachmentParams;
    std::optional<MediaFileEntity> mediaFile;
    ChatRoomPayload messagePayload;
    ChatMessagePriority priority = ChatMessagePriority::normal;
    bool requestAcknowledge = false;
    std::optional<std::int64_t> responseToOrvoId;
    // Completed true once the pending message is stored, false when it could not be.
    std::optional<Completion<bool>> stored;
};

// The holder of one open conversation: resolves its counterpart and members, follows
// the conversation row, the counterpart and the unread and unprocessed counts, pages
// the messages out of one live query (100 a page), runs the operations on single
// messages, sends and runs the conversation-wide actions. Interface thread only.
class ChatRoomCubit : public Cubit<ChatRoomState>, public DebounceCubitMixin {
public:
    static constexpr std::chrono::milliseconds kFetchDebounce{300};
    // How soon each older page's query may run again: paged far back, a burst of writes in any
    // conversation would otherwise keep every loaded page's query running, ahead of the newest
    // window's, for changes to rows far from the view.
    static constexpr std::chrono::milliseconds kOlderPageInterval{1000};
    static constexpr int kLargeConversationMembers = 10;

    ChatRoomCubit(std::function<void()> onConversationDeleted, ConversationEntity conversation, bool isNew,
                  AppUserEntity user, SettingsSoundCubit& sounds, UserSettingsCubit& userSettings);
    ~ChatRoomCubit() override;

    // --- loading, paging
    Task<> load(std::optional<ChatMessageEntity> fromChatMessage = std::nullopt);
    // The fetch runs after the 300 ms debounce.
    void loadNextPage(bool isReset = false, std::optional<ChatMessageEntity> fromChatMessage = std::nullopt);
    // The position of the message in `messages`, loading the list back to it when it is
    // stored but not loaded; -1 when it cannot be found.
    Task<int> getMessageIndex(QString uuid);
    UnscopedTask<> close() override;

    // --- single messages
    Task<> readMessage(ChatMessageEntity message);
    Task<> acknowledgeMessage(ChatMessageEntity message);
    // Recalls one of the user's messages at every recipient; failures are the caller's.
    Task<> recallMessage(ChatMessageEntity message);
    // Decrypts this conversation's unprocessed messages again.
    Task<ReloadMessagesResult> reloadUnprocessedMessages();
    Task<> starMessage(ChatMessageEntity message, bool isStarred);
    Task<> deleteMessages(std::vector<ChatMessageEntity> messages);
    Task<bool> resendMessage(ChatMessageEntity message);
    // No read receipts until `completer` completes (with a value or an error).
    void blockMessageReadingUntilCompleted(Completion<> completer);
    void onScrollToMessageFinished();

    // --- sending and conversation actions
    // Completes once the message is handed to the chat engine or has failed (logged).
    Task<> sendMessage(QString text, ChatRoomSendOptions options = {});
    Task<> createAndLoadConversation(ConversationEntity conversation);
    Task<> archiveConversation(bool archived);
    Task<> muteConversation(bool muted);
    Task<> starConversation(bool starred);
    Task<bool> deleteConversation();

    // --- derived values
    ContactsNameOrder nameOrder() const { return state().displayNameOrder; }
    bool isLargeConversation() const;
    bool showLargeGroupWarning() const;
    bool hasUserSentMessage() const { return m_userSentMessage; }
    bool canSendMessageInConversation() const;
    bool isUnreadMessageExists() const;
    Task<std::optional<ChatMessageEntity>> firstUnreadMessage();
    // A quoted message as stored now, with its file; nothing when it is gone or unreadable.
    Task<std::optional<ChatMessageItem>> quotedMessage(QString uuid);
    // The stored file of a quoted message; nothing when it is not stored (or unreadable).
    Task<std::optional<MediaFileEntity>> quotedMediaFile(std::int64_t id);
    Task<std::vector<ChatMessageItem>> allMessages();
    Task<ConversationView> conversationView();
    // The stored status log of a message, for its options menu.
    Task<std::vector<ChatMessageStatusLogEntity>> statusLog(std::int64_t messageId);
    // The name of a user in the room's display order, resolved through the contacts
    // (fetched when not stored); none when the user cannot be resolved.
    Task<std::optional<QString>> individualName(std::int64_t orvoId);
    // The sentence of a group-membership event message, the names read from the stored
    // contacts; the generation-failed text when it cannot be made. The translations are
    // read before the first suspension.
    Task<QString> eventText(const Translations& context, QString eventJson, ContactsNameOrder order,
                            std::int64_t userId);

private:
    // Every emit goes through here: more messages look up their unknown senders.
    void emitState(ChatRoomState next);
    void emitChanges(ChatRoomState::Changes changes) { emitState(state().copyWith(std::move(changes))); }
    Task<bool> prepareContact(std::int64_t orvoId, OrvoContactType type);
    Task<std::vector<IndividualEntity>> loadMembers(ContactEntity contact);
    void mergeRelatedContacts(const std::vector<IndividualEntity>& contacts);
    // The related contacts with those of `contacts` not among them yet.
    std::vector<IndividualEntity> withRelatedContacts(const std::vector<IndividualEntity>& contacts) const;
    // Stores the members the opening fetched and nothing has stored yet.
    void storeFetchedMembers();
    void subscribeToStreams();
    // The unread and unprocessed counts.
    void subscribeToCounts();
    void handleConversationRow(const std::optional<ConversationEntity>& row);
    Task<> handleConversationContactChange(ConversationEntity row);
    Task<> handleContactUpdate(ContactEntity contact);
    void requestPage(bool isReset, std::optional<ChatMessageEntity> from, bool immediate);
    void fetchByPage(int page);
    Task<> fetchOlderPage(int page, int generation);
    Task<> fetchByTimestamp(QDateTime time);
    void handleMessages(const std::vector<ChatMessageItem>& messages, std::optional<int> page);
    void handleNewest(const std::vector<ChatMessageItem>& messages);
    void handleOlder(std::size_t page, const std::vector<ChatMessageItem>& messages);
    // The newest window and the older pages below it as one list.
    void publishMessages(ChatRoomState::Changes changes);
    Task<> countOwnMessages();
    Task<> fetchMissingContacts(std::vector<std::int64_t> ids);
    // Waits for a state that holds.
    Task<> waitForState(std::function<bool(const ChatRoomState&)> holds);
    ChatMessageList updateExistingMessagesWith(const ChatMessageEntity& updated, int position) const;
    // The stored conversation, inserted once per uuid even when sends overlap.
    Task<ConversationEntity> storedConversation();

    std::function<void()> m_onConversationDeleted;
    SettingsSoundCubit& m_sounds;
    Subscription m_userSettings;
    // The newest window: the first page (or the reach back to an anchor) in one live
    // query; once older pages are loaded, every row at or above the window's oldest row
    // then (`m_junction`), so an arrival changes one row and the older pages stay put.
    Subscription m_messagesSubscription;
    ChatMessageList::Page m_newest;
    // The older pages below the newest window, oldest last, fetched one at a time. Each
    // holds the rows from its oldest one when it was fetched up to the page above it (or
    // the junction) and follows that range with a live query of its own, so a new page
    // costs one page's query and a changed older row one page of the list, however many
    // pages are loaded.
    struct OlderPage {
        ChatMessageList::Page rows;
        ChatMessageKey oldest;
        Subscription live;
    };
    std::vector<OlderPage> m_older;
    std::optional<ChatMessageKey> m_junction;
    Subscription m_conversationSubscription;
    // Set while a changed counterpart loads; the rows that arrive meanwhile wait in m_nextRow.
    bool m_changingCounterpart = false;
    std::optional<ConversationEntity> m_nextRow;
    Subscription m_contactSubscription;
    // Counts the counterpart's updates, so that a slow one does not overwrite a newer one.
    int m_contactUpdates = 0;
    Subscription m_unreadSubscription;
    Subscription m_unprocessedSubscription;
    // Set while an opening's first page is still to come: the counts wait for it.
    bool m_countsAfterFirstPage = false;
    // The members the opening fetched from the group's request: stored once the first page
    // is in, so that a large group's thousands of rows do not queue ahead of it on the
    // database's worker.
    std::vector<IndividualEntity> m_unstoredMembers;
    bool m_userSentMessage = false;
    std::optional<Completion<ConversationEntity>> m_storing;
    int m_fetchGeneration = 0;
    std::vector<Completion<>> m_waiters;
};

} // namespace orvo
