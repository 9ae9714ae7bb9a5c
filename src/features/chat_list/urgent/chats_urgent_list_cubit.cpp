/*
 * Two live queries feed one state: the first streams urgent messages, the second the views of
 * their conversations, and a message is kept only when its cached view is active. A batch of
 * messages asks for the views it lacks; their answer replaces the cache and restarts the message
 * query, whose batch is then filtered again. The loop ends because a conversation already being
 * looked up, or known to have no row, starts no further query.
 */
#include "features/chat_list/urgent/chats_urgent_list_cubit.h"

#include "database/repositories/chat_repository.h"
#include "foundation/log/app_log.h"

namespace orvo {

ChatsUrgentListCubit::ChatsUrgentListCubit()
    : SensitiveCubit<ChatsUrgentListState>(ChatsUrgentListState{}) {}

ChatsUrgentListCubit::~ChatsUrgentListCubit() = default;

void ChatsUrgentListCubit::onSignIn(const AuthorizationSignInEvent& event) {
    load(event.orvoId);
}

void ChatsUrgentListCubit::onSignOut() {
    // The streams stop before the remembered uuids and the base class's part, so no late batch
    // works on what sign-out clears.
    cancelSubscriptions();
    m_absent.clear();
    SensitiveCubit<ChatsUrgentListState>::onSignOut();
}

void ChatsUrgentListCubit::cancelSubscriptions() {
    m_messages.cancel();
    m_views.cancel();
}

void ChatsUrgentListCubit::load(std::int64_t orvoId) {
    // The copy keeps the present messages and views, so a refresh leaves the old list standing
    // until the new batch arrives.
    ChatsUrgentListState next = state();
    next.orvoId = orvoId;
    emit(std::move(next));
    ChatMessagesQuery query;
    query.excludeOrvoId = orvoId;
    query.prioritiesList = {ChatMessagePriority::urgent};
    query.notAcked = true;
    m_messages.cancel();
    m_messages =
        ChatRepository::streamChatMessages(query).listen([this](const std::vector<ChatMessageItem>& items) {
            std::vector<ChatMessageEntity> messages;
            messages.reserve(items.size());
            for (const ChatMessageItem& item : items) {
                messages.push_back(messageOf(item));
            }
            handleMessages(messages);
        });
}

void ChatsUrgentListCubit::refresh() {
    if (state().orvoId) {
        load(*state().orvoId);
    }
}

void ChatsUrgentListCubit::handleMessages(const std::vector<ChatMessageEntity>& messages) {
    std::vector<ChatMessageEntity> kept;
    QStringList missing;
    for (const ChatMessageEntity& message : messages) {
        const auto it = state().cachedConversationViews.constFind(message.conversationUuid);
        // An entry without a value counts as missing too: its message is left out now and returns
        // when handleViews restarts the query.
        if (it == state().cachedConversationViews.constEnd() || !it->has_value()) {
            if (!missing.contains(message.conversationUuid)) {
                missing << message.conversationUuid;
            }
            continue;
        }
        if ((*it)->status == ConversationStatus::active) {
            kept.push_back(message);
        }
    }
    ChatsUrgentListState next = state();
    next.messages = std::move(kept);
    emit(std::move(next));
    // The conversations met without a view are looked up together: one query for the run.
    cacheConversationViews(missing);
}

void ChatsUrgentListCubit::cacheConversationView(const QString& uuid) {
    cacheConversationViews(QStringList{uuid});
}

void ChatsUrgentListCubit::cacheConversationViews(const QStringList& uuids) {
    ChatsUrgentListState next = state();
    bool added = false;
    for (const QString& uuid : uuids) {
        // If A and B were asked and only A has a row, B sits in m_absent; the refreshed batch
        // names B again, nothing is added, and no query starts.
        if (!next.cachedConversationViews.contains(uuid) && !m_absent.contains(uuid)) {
            next.cachedConversationViews.insert(uuid, std::nullopt);
            added = true;
        }
    }
    if (!added) {
        return;
    }
    // This must come before subscribeViews, which reads the uuids to ask for from the emitted
    // state.
    emit(std::move(next));
    subscribeViews();
}

void ChatsUrgentListCubit::subscribeViews() {
    // The new query replaces the old one, so it has to name every cached uuid and the absent ones,
    // whose rows may still appear.
    QStringList uuids = state().cachedConversationViews.keys();
    for (const QString& absent : std::as_const(m_absent)) {
        if (!uuids.contains(absent)) {
            uuids.append(absent);
        }
    }
    m_views.cancel();
    ++m_viewQueries;
    m_views = ChatRepository::streamConversationViews(uuids).listen(
        [this, uuids](const std::vector<ConversationView>& views) {
            // Conversations without a row stay remembered as absent; the live query itself
            // re-runs when `conversation_view` changes, so they are asked again only then.
            QSet<QString> answered;
            for (const ConversationView& view : views) {
                answered.insert(view.uuid);
            }
            m_absent.clear();
            for (const QString& uuid : uuids) {
                if (!answered.contains(uuid)) {
                    m_absent.insert(uuid);
                }
            }
            handleViews(views);
        });
}

void ChatsUrgentListCubit::handleViews(const std::vector<ConversationView>& views) {
    ChatsUrgentListState next = state();
    // Pending entries go as well; those left without a row are held by m_absent alone.
    next.cachedConversationViews.clear();
    for (const ConversationView& view : views) {
        next.cachedConversationViews.insert(view.uuid, view);
    }
    emit(std::move(next));
    refresh();
}

UnscopedTask<> ChatsUrgentListCubit::close() {
    cancelSubscriptions();
    co_await SensitiveCubit<ChatsUrgentListState>::close();
}

} // namespace orvo
