#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/contact_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/individual_entity.h"
#include "database/entities/media_file_entity.h"
#include "domain/settings/contacts_name_order.h"
#include "domain/settings/user_settings_bean.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace orvo {

class UserSettingsCubit;

// What a selection of messages is for. Stored by index: never reorder.
enum class MessageSelectionAction { forward, delete_ };

struct ChatRoomSelectionState {
    // Ordered by server receive time, messages without one (unsent) first.
    std::vector<ChatMessageEntity> selectedMessages;
    // The forward targets' uuids, in the order chosen.
    QStringList conversationIdList;
    MessageSelectionAction action = MessageSelectionAction::forward;
    ContactsNameOrder displayNameOrder = ContactsNameOrder::lastNameFirstName;
    // The user's conversation text size, which the forward preview's bubbles follow.
    ConversationTextScale textScale = ConversationTextScale::regular;

    bool operator==(const ChatRoomSelectionState&) const = default;

    struct Changes {
        std::optional<std::vector<ChatMessageEntity>> selectedMessages;
        std::optional<QStringList> conversationIdList;
        std::optional<MessageSelectionAction> action;
        std::optional<ContactsNameOrder> displayNameOrder;
        std::optional<ConversationTextScale> textScale;
    };
    ChatRoomSelectionState copyWith(Changes changes) const;
};

// What forwarding needs from the contacts and the chat engine.
struct ChatRoomSelectionDependencies {
    // The sender of a message as a user contact; throws when it cannot be resolved.
    std::function<Task<IndividualEntity>(std::int64_t orvoId)> resolveSender;
    // Hands the prepared messages to the engine, which sends one copy per target.
    std::function<Task<>(QStringList targets, ContactsNameOrder order, std::vector<ChatMessageEntity>)>
        forward;
    // Stores a new conversation.
    std::function<Task<ConversationEntity>(ConversationEntity)> insertConversation;
    // The stored file a message carries, for the forward screen's preview.
    std::function<Task<std::optional<MediaFileEntity>>(std::int64_t mediaFileId)> mediaFile;

    // Over the contact resolver, the chat manager and the chat repository.
    static ChatRoomSelectionDependencies standard();
};

// The messages selected in the open conversation (for forwarding or deleting) and the
// conversations chosen as forward targets; follows the user's contacts display order.
class ChatRoomSelectionCubit : public Cubit<ChatRoomSelectionState> {
public:
    ChatRoomSelectionCubit(UserSettingsCubit& userSettings, ChatRoomSelectionDependencies dependencies);
    ~ChatRoomSelectionCubit() override;

    void startSelection(MessageSelectionAction action, const ChatMessageEntity& message);
    // Toggles the message (by uuid), keeping the order by server time.
    void selectMessage(const ChatMessageEntity& message);
    void cancelSelection();
    // Toggles a forward target.
    void selectConversation(const QString& uuid);

    // Prepares the selected messages (one forwarding line each, never a second one),
    // hands them to the engine for every target and ends the selection. A sender that
    // cannot be resolved fails the whole forward: nothing is sent, the selection stays.
    Task<> forwardMessages(QString caption);
    // Stores a new conversation with the contact (a person or a group), adds it to the
    // targets and forwards.
    Task<> forwardToNewConversation(ContactEntity contact, std::optional<ConversationType> type,
                                    QString caption, QString subject);

    // The sender of a selected message as the contacts resolve it (fetched when not stored);
    // none when it cannot be resolved.
    Task<std::optional<IndividualEntity>> sender(std::int64_t orvoId);
    // The file a selected message carries; none when it is not stored or cannot be read.
    Task<std::optional<MediaFileEntity>> attachment(std::int64_t mediaFileId);

    UnscopedTask<> close() override;

    // The forwarding line of a sender: the caption, a blank, the sender's name and a line break.
    static QString forwardingLine(const QString& caption, const IndividualEntity& sender);
    // The copy to send: the line put before the text unless the text already starts with it.
    static ChatMessageEntity withForwardingLine(ChatMessageEntity message, const QString& line);

private:
    Task<std::vector<ChatMessageEntity>> prepareForForwarding(std::vector<ChatMessageEntity> messages,
                                                              QString caption);
    ChatRoomSelectionState initial() const;

    ChatRoomSelectionDependencies m_dependencies;
    Subscription m_settings;
};

} // namespace orvo
