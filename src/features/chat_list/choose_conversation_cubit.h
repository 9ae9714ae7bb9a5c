#pragma once

#include "database/entities/contact_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/media_file_entity.h"
#include "domain/settings/contacts_name_order.h"
#include "features/chat_list/widgets/chat_list_item.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace orvo {

class ChatsCubit;

// The last-message line of each conversation's tile, by uuid, for the conversations that have a
// last message to display: "cta.you_double_colon" first when the user sent it, then what the
// conversation row shows of it (the recalled text, an event's sentence, the text on one line).
Task<std::map<QString, TileLastMessage>>
conversationTileLastMessages(std::vector<std::pair<QString, std::optional<std::int64_t>>> lastMessageIds,
                             std::optional<std::int64_t> userId, ContactsNameOrder order);

struct ChooseConversationState {
    std::optional<ContactEntity> contact;
    std::vector<ConversationEntity> conversations;
    // The shown last-message line of each listed conversation, by its uuid.
    std::map<QString, TileLastMessage> lastMessages;
    // The stored file to send in the chosen conversation, when the chooser is part of sending one.
    std::optional<MediaFileEntity> mediaFile;
    bool loaded = false;

    bool operator==(const ChooseConversationState&) const = default;
};

// The chooser's holder: the contact and its conversations by their ids, then the
// conversations whose subject holds the search text. A failed search keeps the list.
class ChooseConversationCubit : public Cubit<ChooseConversationState> {
public:
    ChooseConversationCubit(ChatsCubit& chats, std::function<std::optional<std::int64_t>()> sessionUserOrvoId,
                            std::function<ContactsNameOrder()> nameOrder = {});

    Task<> load(std::int64_t contactOrvoId, QStringList conversationUuids,
                std::optional<std::int64_t> mediaFileId = std::nullopt);
    Task<> search(QString text);

private:
    Task<std::map<QString, TileLastMessage>> lastMessagesOf(std::vector<ConversationEntity> conversations);

    ChatsCubit& m_chats;
    std::function<std::optional<std::int64_t>()> m_sessionUserOrvoId;
    std::function<ContactsNameOrder()> m_nameOrder;
    std::int64_t m_contactOrvoId = 0;
    int m_searches = 0;
};

} // namespace orvo
