/*
 * Loads the state behind the conversation chooser: a contact, its conversations in the caller's
 * order, a last-message line for each and an optional file to send. load fills the state from the
 * repositories and remembers the contact id, which search then uses to limit its subject query.
 * Both build the tile lines through lastMessagesOf and publish one finished state, so listeners
 * don't see rows whose lines are still being fetched. Searches may overlap, and a counter lets the
 * newest one win.
 */
#include "features/chat_list/choose_conversation_cubit.h"

#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/media_files_repository.h"
#include "database/repositories/messages_utils.h"
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/widgets/chat_list_item.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "ui/widgets/interaction.h"

namespace orvo {

namespace {

// Tries the contact kinds one after another and stops at the first hit, so an id known to several
// lookups resolves as an individual first, then a group or role, a messaging group and an on-call
// group. Gives nullopt when none knows the id.
Task<std::optional<ContactEntity>> findAnyContact(std::int64_t orvoId) {
    if (auto individual = co_await ContactsRepository::getIndividual(orvoId)) {
        co_return ContactEntity(*individual);
    }
    if (auto group = co_await ContactsRepository::findGroupOrRole(orvoId)) {
        co_return ContactEntity(*group);
    }
    if (auto group = co_await ContactsRepository::findMessagingGroup(orvoId)) {
        co_return ContactEntity(*group);
    }
    if (auto group = co_await ContactsRepository::findOnCallGroup(orvoId)) {
        co_return ContactEntity(*group);
    }
    co_return std::nullopt;
}

} // namespace

ChooseConversationCubit::ChooseConversationCubit(
    ChatsCubit& chats, std::function<std::optional<std::int64_t>()> sessionUserOrvoId,
    std::function<ContactsNameOrder()> nameOrder)
    : Cubit<ChooseConversationState>(ChooseConversationState{})
    , m_chats(chats)
    , m_sessionUserOrvoId(std::move(sessionUserOrvoId))
    , m_nameOrder(std::move(nameOrder)) {}

Task<> ChooseConversationCubit::load(std::int64_t contactOrvoId, QStringList conversationUuids,
                                     std::optional<std::int64_t> mediaFileId) {
    // Set before the first suspension, so a search started while the load is still waiting already
    // filters by this contact.
    m_contactOrvoId = contactOrvoId;
    ChooseConversationState next;
    next.contact = co_await findAnyContact(contactOrvoId);
    if (mediaFileId) {
        next.mediaFile = co_await MediaFilesRepository::findById(*mediaFileId);
    }
    std::vector<ConversationEntity> found =
        co_await ChatRepository::getConversationsByUuids(conversationUuids);
    // In the caller's order (newest first).
    for (const QString& uuid : conversationUuids) {
        for (const ConversationEntity& conversation : found) {
            if (conversation.uuid == uuid) {
                next.conversations.push_back(conversation);
            }
        }
    }
    next.lastMessages = co_await lastMessagesOf(next.conversations);
    next.loaded = true;
    emit(std::move(next));
}

Task<> ChooseConversationCubit::search(QString text) {
    // Each search takes the next number as its ticket. If search 1 is still waiting when search 2
    // raises the counter to 2, search 1 resumes holding 1, sees 2 and drops its result.
    const int search = ++m_searches;
    std::vector<ConversationEntity> found;
    try {
        found = co_await m_chats.searchConversationsBySubject(text, m_contactOrvoId);
    } catch (...) {
        AppLog::warn(QStringLiteral("Searching the contact's conversations failed; the list stays"));
        co_return;
    }
    std::map<QString, TileLastMessage> lines = co_await lastMessagesOf(found);
    // Checked after the last suspension, so no other search can start between this test and the
    // emit below.
    if (search != m_searches) {
        co_return; // a newer search answers
    }
    // Starts from the state as it is now, which keeps the contact, the media file and the loaded
    // flag while the rows and their lines are replaced together.
    ChooseConversationState next = state();
    next.conversations = std::move(found);
    next.lastMessages = std::move(lines);
    emit(std::move(next));
}

Task<std::map<QString, TileLastMessage>>
ChooseConversationCubit::lastMessagesOf(std::vector<ConversationEntity> conversations) {
    std::vector<std::pair<QString, std::optional<std::int64_t>>> ids;
    for (const ConversationEntity& conversation : conversations) {
        ids.emplace_back(conversation.uuid, conversation.lastMessageToDisplayId);
    }
    // Either callback may be empty: without a user id no line gets the own-message prefix or an
    // event sentence, and without a name order first name first applies.
    co_return co_await conversationTileLastMessages(
        std::move(ids), m_sessionUserOrvoId ? m_sessionUserOrvoId() : std::nullopt,
        m_nameOrder ? m_nameOrder() : ContactsNameOrder::firstNameLastName);
}

Task<std::map<QString, TileLastMessage>>
conversationTileLastMessages(std::vector<std::pair<QString, std::optional<std::int64_t>>> lastMessageIds,
                             std::optional<std::int64_t> userId, ContactsNameOrder order) {
    std::map<QString, TileLastMessage> lines;
    for (const auto& [uuid, id] : lastMessageIds) {
        // A conversation with no id, or one of zero or below, gets no entry in the map, and
        // neither does one whose message can't be found. Callers must look a uuid up and allow for
        // its absence.
        if (!id || *id <= 0) {
            continue;
        }
        const std::optional<ChatMessageEntity> message = co_await ChatRepository::getMessage(*id);
        if (!message) {
            continue;
        }
        const ConversationViewLastMessage last = message->toConversationLastMessage();
        std::optional<QString> sentence;
        // An event becomes a sentence when it has text, the user is known and translations are
        // loaded. Otherwise sentence stays empty and the line is built without it.
        if (last.type == ChatMessageType::event && !last.text.isEmpty() && userId &&
            Translations::hasInstance()) {
            // The raw event is data, never a line to show.
            const std::shared_ptr<const Translations> translations = Translations::instance();
            sentence =
                co_await MessagesUtils::chatEventToDisplayText(*translations, last.text, order, *userId);
        }
        const QString own = userId && message->senderOrvoId == *userId
                                ? uiText(QStringLiteral("cta.you_double_colon"))
                                : QString();
        const ChatListItemMessage line = ChatListItemMessage::build(last, sentence);
        lines[uuid] = TileLastMessage{own + line.text, line.glyph};
    }
    co_return lines;
}

} // namespace orvo
