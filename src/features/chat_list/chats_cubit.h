#pragma once

#include "database/app/app_user_entity.h"
#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/group_entities.h"
#include "database/entities/individual_entity.h"
#include "domain/chat/conversation_status.h"
#include "features/chat_list/chats_state.h"
#include "features/startup/app_config_cubit_mixin.h"
#include "foundation/async/stream_sampler.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"
#include "foundation/debounce/debounce_cubit_mixin.h"
#include "foundation/lifecycle/refresh_timer_mixin.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

class AppConfigCubit;

// What the list holder hands to the rest of the window: the signed-in user (read
// from the authentication holder), new-message notices, the taskbar badge and the
// unread reminder. Each is required.
struct ChatsCubitDependencies {
    std::function<std::optional<AppUserEntity>()> sessionUser;
    std::function<void(const IndividualEntity& sender, const ConversationEntity& conversation,
                       const ChatMessageEntity& message)>
        informWithNotification;
    std::function<void(std::int64_t count)> setAppBadge;
    std::function<void(std::int64_t receiverOrvoId, bool showOnlyUrgent)> updateUnreadMessagesReminder;
};

// The application-wide holder of the conversation list: while a user is signed in
// it keeps a sampled, paged live query of the active conversations, the unread total
// (badge and reminder), new-message notices and the retention check, and offers the
// list's conversation actions. Interface thread only.
class ChatsCubit : public SensitiveCubit<ChatsState>,
                   public DebounceCubitMixin,
                   public RefreshTimerMixin,
                   public AppConfigCubitMixin {
public:
    // The list follows its query at most once a period while changes come; the first
    // change after a quiet period shows at once. A message shows at the top within a
    // period, and a busy list still repaints at most 25 times a second (a catch-up's
    // stream of stored messages, at most 3 times).
    static constexpr std::chrono::milliseconds kSamplePeriod{40};
    static constexpr std::chrono::milliseconds kCatchUpSamplePeriod{350};
    static constexpr std::chrono::milliseconds kLoadingEndDelay{100};
    static constexpr std::chrono::milliseconds kReminderDelay{2000};
    static constexpr std::chrono::seconds kRefreshPeriod{3600};

    // Throws ArgumentError when a dependency is missing.
    ChatsCubit(AppConfigCubit& appConfig, ChatsCubitDependencies dependencies);
    ~ChatsCubit() override;
    ChatsCubit(const ChatsCubit&) = delete;
    ChatsCubit& operator=(const ChatsCubit&) = delete;

    // (Re)starts the live query with `paginationData`, else the state's.
    void subscribeToConversationViews(std::optional<PaginationData> paginationData = std::nullopt);
    // False at the end of the list or while a page loads.
    bool loadNextPage();
    // False when already on page 1.
    bool resetPagination();

    Task<> markAllRead();
    Task<> toggleStarred(ConversationView conversation);
    Task<> toggleMuted(ConversationView conversation);
    // In order; false at the first failure (the rest are left as they are).
    Task<bool> archiveConversations(std::vector<QString> uuids);
    // Logs the failure of a conversation status change and shows its error toast.
    static void handleConversationStatusChangeError(std::exception_ptr error, const QString& stackTrace,
                                                    ConversationStatusChangeType type);

    // Calls within 300 ms of each other all receive the result of the last one.
    Task<std::vector<ConversationEntity>> searchConversationsBySubject(QString subject,
                                                                       std::int64_t contactOrvoId);
    // The stored conversations with a contact, for offering them before a new one.
    Task<std::vector<ConversationView>> conversationsWithContact(std::int64_t orvoId);
    // The stored individual of an id (whom an away contact forwards to, say).
    Task<std::optional<IndividualEntity>> storedIndividual(std::int64_t orvoId);
    // A new messaging group of `memberIds` (the signed-in user `userOrvoId` among them),
    // named `name` or, when that is empty, after its members; created with the stored
    // user's credentials.
    Task<MessagingGroupEntity> createMessagingGroup(std::int64_t userOrvoId,
                                                    std::vector<std::int64_t> memberIds, QString name);
    // The stored conversation `uuid` made the group's, with `subject` when one is given.
    Task<ConversationEntity> convertConversationToGroup(QString uuid, MessagingGroupEntity group,
                                                        std::optional<QString> subject);
    // Both memberships change before the group's conversations are told.
    Task<> updateMessagingGroupMembers(MessagingGroupEntity group, std::vector<std::int64_t> added,
                                       std::vector<std::int64_t> removed,
                                       std::optional<std::int64_t> previousRecipientOrvoId = {});
    // The loaded conversations a message may be forwarded to; `searchTerm` in lower case.
    Task<std::vector<ConversationView>> getConversationsToForwardMessage(QString searchTerm = {});

    UnscopedTask<> close() override;

    // The period of the sampler of the current query (none while no query runs).
    std::optional<std::chrono::milliseconds> samplePeriod() const;

protected:
    void onSignIn(const AuthorizationSignInEvent& event) override;
    void onSignOut() override;
    void refreshAction() override;
    QString refreshHostText() const override { return toString(); }
    void onDesktopWokeUp() override;
    void onAppConfigChanged(const AppConfigEntity& config) override;

private:
    using Views = std::vector<ConversationView>;

    // Every emit goes through here: a new cursor re-runs the query (while signed in).
    void emitState(ChatsState next);
    void cancelSubscriptions();
    void handleConversationViewsUpdate(const Views& views);
    void handleOnMessage(const ChatMessageEntity& message);
    Task<> notifyOfMessage(ChatMessageEntity message);
    void handleCountUnreadMessages(std::int64_t count);
    Task<> checkForRetentionPeriod();
    static void showErrorToast(std::exception_ptr error, const QString& textKey);

    ChatsCubitDependencies m_dependencies;
    bool m_signedIn = false;
    Subscription m_views;
    std::unique_ptr<StreamSampler<Views>> m_sampler;
    Subscription m_messages;
    Subscription m_unread;
};

} // namespace orvo
