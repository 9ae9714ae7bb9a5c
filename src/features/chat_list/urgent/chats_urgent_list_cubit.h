#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_view.h"
#include "foundation/async/subscription.h"
#include "foundation/auth/sensitive_cubit.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

struct ChatsUrgentListState {
    std::optional<std::int64_t> orvoId;
    std::vector<ChatMessageEntity> messages;
    // A uuid without a view: its lookup is under way.
    QMap<QString, std::optional<ConversationView>> cachedConversationViews;

    bool operator==(const ChatsUrgentListState&) const = default;
};

// The urgent messages of others still waiting for the user's acknowledgement, in
// active conversations, newest first; also the count of the app bar's urgent button.
// Made once for the window; follows sign-in and sign-out.
class ChatsUrgentListCubit : public SensitiveCubit<ChatsUrgentListState> {
public:
    ChatsUrgentListCubit();
    ~ChatsUrgentListCubit() override;

    void load(std::int64_t orvoId);
    void refresh();
    void cacheConversationView(const QString& uuid);
    void cacheConversationViews(const QStringList& uuids);
    int count() const { return static_cast<int>(state().messages.size()); }
    // How many times the views query was (re)started; tests bound the lookups.
    int viewQueries() const { return m_viewQueries; }

    UnscopedTask<> close() override;

protected:
    void onSignIn(const AuthorizationSignInEvent& event) override;
    void onSignOut() override;

private:
    void handleMessages(const std::vector<ChatMessageEntity>& messages);
    void handleViews(const std::vector<ConversationView>& views);
    void subscribeViews();
    void cancelSubscriptions();

    Subscription m_messages;
    Subscription m_views;
    // Conversations the views query answered without a row: not asked again until
    // `conversation_view` changes (the views query re-runs then by itself).
    QSet<QString> m_absent;
    int m_viewQueries = 0;
};

} // namespace orvo
