/*
 * Keeps the messages picked in a conversation and the conversations they are to be forwarded to.
 * Picking toggles entries in the state; forwarding then resolves each message's sender, puts a
 * line naming that sender before the text, hands everything to the engine and resets the
 * selection. Forwarding to a new conversation first inserts it, adds it to the targets and
 * continues on the same path. Storage, contacts and engine are reached only through the
 * dependencies object, and name order and text scale follow the user settings.
 */
#include "features/conversation/chat_room_selection_cubit.h"

#include "database/entities/contact_utils.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/media_files_repository.h"
#include "engine/chat_manager.h"
#include "engine/contacts/contact_resolver.h"
#include "features/startup/user_settings_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/date_time_util.h"
#include "messaging/sip/sip_util.h"

#include <algorithm>

namespace orvo {

// Takes the changes by value so that the lists can be moved out of them. An absent field keeps its
// value, while a present but empty list does empty the selection.
ChatRoomSelectionState ChatRoomSelectionState::copyWith(Changes changes) const {
    ChatRoomSelectionState next = *this;
    if (changes.selectedMessages) {
        next.selectedMessages = std::move(*changes.selectedMessages);
    }
    if (changes.conversationIdList) {
        next.conversationIdList = std::move(*changes.conversationIdList);
    }
    if (changes.action) {
        next.action = *changes.action;
    }
    if (changes.displayNameOrder) {
        next.displayNameOrder = *changes.displayNameOrder;
    }
    if (changes.textScale) {
        next.textScale = *changes.textScale;
    }
    return next;
}

ChatRoomSelectionDependencies ChatRoomSelectionDependencies::standard() {
    ChatRoomSelectionDependencies dependencies;
    // These coroutine lambdas capture nothing and take their arguments by value, so a running task
    // does not depend on the function object that started it.
    dependencies.resolveSender = [](std::int64_t orvoId) -> Task<IndividualEntity> {
        co_return co_await ContactResolver::getContact<IndividualEntity>(orvoId, OrvoContactType::user);
    };
    dependencies.forward = [](QStringList targets, ContactsNameOrder order,
                              std::vector<ChatMessageEntity> messages) -> Task<> {
        co_await ChatManager::instance().forwardMessages(std::move(targets), order, std::move(messages));
    };
    dependencies.insertConversation = [](ConversationEntity conversation) -> Task<ConversationEntity> {
        co_return co_await ChatRepository::insertConversation(std::move(conversation));
    };
    dependencies.mediaFile = [](std::int64_t mediaFileId) -> Task<std::optional<MediaFileEntity>> {
        co_return co_await MediaFilesRepository::findById(mediaFileId);
    };
    return dependencies;
}

ChatRoomSelectionCubit::ChatRoomSelectionCubit(UserSettingsCubit& userSettings,
                                               ChatRoomSelectionDependencies dependencies)
    : Cubit<ChatRoomSelectionState>(ChatRoomSelectionState{{},
                                                           {},
                                                           MessageSelectionAction::forward,
                                                           userSettings.state().contactsDisplayOrder,
                                                           userSettings.state().conversationTextScale})
    , m_dependencies(std::move(dependencies)) {
    // The listener uses this cubit, so the subscription is kept in m_settings and cancelled in
    // close().
    m_settings = userSettings.listen([this](const UserSettingsBean& settings) {
        // Other settings changes arrive here as well; without the comparison each would emit a
        // state equal to the last.
        if (settings.contactsDisplayOrder != state().displayNameOrder ||
            settings.conversationTextScale != state().textScale) {
            emit(state().copyWith({.displayNameOrder = settings.contactsDisplayOrder,
                                   .textScale = settings.conversationTextScale}));
        }
    });
}

ChatRoomSelectionCubit::~ChatRoomSelectionCubit() = default;

// Empties both lists and returns the action to forward, but carries over name order and text
// scale, because the listener reports only later changes of these.
ChatRoomSelectionState ChatRoomSelectionCubit::initial() const {
    return ChatRoomSelectionState{
        {}, {}, MessageSelectionAction::forward, state().displayNameOrder, state().textScale};
}

void ChatRoomSelectionCubit::startSelection(MessageSelectionAction action, const ChatMessageEntity& message) {
    // The action is emitted first, so whoever sees the selection change already finds the right
    // action. Earlier picks are not cleared, and a message already selected would be toggled off.
    emit(state().copyWith({.action = action}));
    selectMessage(message);
}

void ChatRoomSelectionCubit::selectMessage(const ChatMessageEntity& message) {
    std::vector<ChatMessageEntity> selected = state().selectedMessages;
    // Matched by uuid, not by content, so a newer copy of the same message still removes the
    // earlier pick.
    const auto found = std::find_if(selected.begin(), selected.end(),
                                    [&](const ChatMessageEntity& m) { return m.uuid == message.uuid; });
    if (found != selected.end()) {
        selected.erase(found);
    } else {
        selected.push_back(message);
    }
    // Orders by server time, not by the order of picking: messages of 10:05 and then 10:01 end up
    // as 10:01, 10:05. The stable sort leaves equal times in their present order.
    std::stable_sort(
        selected.begin(), selected.end(), [](const ChatMessageEntity& a, const ChatMessageEntity& b) {
            return DateTimeUtil::compareNullableTimestamps(a.serverReceivedAt, b.serverReceivedAt) < 0;
        });
    emit(state().copyWith({.selectedMessages = std::move(selected)}));
}

void ChatRoomSelectionCubit::cancelSelection() {
    emit(initial());
}

void ChatRoomSelectionCubit::selectConversation(const QString& uuid) {
    QStringList targets = state().conversationIdList;
    if (targets.contains(uuid)) {
        targets.removeAll(uuid);
    } else {
        targets.append(uuid);
    }
    emit(state().copyWith({.conversationIdList = std::move(targets)}));
}

QString ChatRoomSelectionCubit::forwardingLine(const QString& caption, const IndividualEntity& sender) {
    ContactNameParts parts;
    parts.lastName = sender.lastName;
    parts.email = sender.email;
    // With the caption "From" and the assembled name "Ann", the line is "From Ann" and a line
    // feed.
    return caption + QLatin1Char(' ') +
           ContactUtils::assembleContactName(sender.firstName, sender.orvoId, parts) + QLatin1Char('\n');
}

ChatMessageEntity ChatRoomSelectionCubit::withForwardingLine(ChatMessageEntity message, const QString& line) {
    // Keeps the same line from being added twice. A message that starts with another sender's line
    // still gets the new one on top.
    if (!message.text.startsWith(line)) {
        message.text = line + message.text;
    }
    return message;
}

Task<std::vector<ChatMessageEntity>>
ChatRoomSelectionCubit::prepareForForwarding(std::vector<ChatMessageEntity> messages, QString caption) {
    std::vector<ChatMessageEntity> prepared;
    prepared.reserve(messages.size());
    // Senders are resolved one after another, which preserves the order of the messages. A failure
    // leaves the loop and reaches the caller, so no partial list is forwarded.
    for (ChatMessageEntity& message : messages) {
        const IndividualEntity sender = co_await m_dependencies.resolveSender(message.senderOrvoId);
        prepared.push_back(withForwardingLine(std::move(message), forwardingLine(caption, sender)));
    }
    co_return prepared;
}

Task<> ChatRoomSelectionCubit::forwardMessages(QString caption) {
    // A copy, because the selection may change while senders are resolved; messages and targets
    // then still belong together.
    const ChatRoomSelectionState current = state();
    std::vector<ChatMessageEntity> prepared =
        co_await prepareForForwarding(current.selectedMessages, std::move(caption));
    // Handed over without waiting: the engine queues one new message per target and message.
    runDetached(
        m_dependencies.forward(current.conversationIdList, current.displayNameOrder, std::move(prepared)),
        QStringLiteral("Forwarding the messages failed"));
    // Resets without waiting for the engine's result. If resolving a sender failed, this point is
    // not reached and the selection stays for another attempt.
    cancelSelection();
}

Task<> ChatRoomSelectionCubit::forwardToNewConversation(ContactEntity contact,
                                                        std::optional<ConversationType> type, QString caption,
                                                        QString subject) {
    // Refers into the contact parameter, which lives as long as this coroutine. It needs every
    // alternative of the variant to derive from ContactEntityBase.
    const ContactEntityBase& base =
        std::visit([](const auto& c) -> const ContactEntityBase& { return c; }, contact);
    ConversationEntity conversation = ConversationEntity::initial();
    conversation.uuid = SipUtil::generateCallId();
    conversation.subject = subject;
    conversation.contactOrvoId = base.orvoId;
    conversation.contactType = base.contactType;
    conversation.status = ConversationStatus::active;
    conversation.type = type.value_or(ConversationType::chat);
    conversation.lastUpdatedAt = QDateTime::currentDateTimeUtc();
    conversation.lastMessageToDisplayId = 0;
    conversation.isMuted = false;
    conversation.isStarred = false;
    conversation.isHiddenByRetention = false;
    // From here on the returned entity counts: its uuid becomes the target, not the one generated
    // above.
    const ConversationEntity stored = co_await m_dependencies.insertConversation(std::move(conversation));
    // Read after the insert, so targets chosen meanwhile are kept; the messages go to these as
    // well as to the new conversation.
    QStringList targets = state().conversationIdList;
    // Not done through selectConversation, which would remove the uuid if it were already there.
    if (!targets.contains(stored.uuid)) {
        targets.append(stored.uuid);
    }
    emit(state().copyWith({.conversationIdList = std::move(targets)}));
    co_await forwardMessages(std::move(caption));
}

// For callers that can do without the sender: a failure is logged and answered with nothing,
// whereas in prepareForForwarding it stops the forwarding.
Task<std::optional<IndividualEntity>> ChatRoomSelectionCubit::sender(std::int64_t orvoId) {
    try {
        co_return co_await m_dependencies.resolveSender(orvoId);
    } catch (...) {
        AppLog::warn(QStringLiteral("Cannot resolve the sender of a selected message"),
                     std::current_exception());
    }
    co_return std::nullopt;
}

Task<std::optional<MediaFileEntity>> ChatRoomSelectionCubit::attachment(std::int64_t mediaFileId) {
    // This dependency may be left unset. Calling an empty function would throw and be logged as a
    // failed read, so it is answered with nothing beforehand.
    if (!m_dependencies.mediaFile) {
        co_return std::nullopt;
    }
    try {
        co_return co_await m_dependencies.mediaFile(mediaFileId);
    } catch (...) {
        AppLog::warn(QStringLiteral("Cannot read the file of a selected message"), std::current_exception());
    }
    co_return std::nullopt;
}

UnscopedTask<> ChatRoomSelectionCubit::close() {
    // The reset is emitted while the cubit is still open. The settings subscription ends next, so
    // that no later change reaches a closed cubit.
    cancelSelection();
    m_settings.cancel();
    co_await Cubit<ChatRoomSelectionState>::close();
}

} // namespace orvo
