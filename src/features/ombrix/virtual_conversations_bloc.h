#pragma once

#include "features/ombrix/ombrix_auth_cubit.h"
#include "features/ombrix/virtual_conversations_state.h"
#include "foundation/async/task.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/state/cubit.h"
#include "vcclient/conversation_events.h"

#include <functional>
#include <memory>

namespace orvo {

class ChangeNotificationListener;
class CNEventAppUserChanged;
class CNEventAppUserUpdated;

// The agent's inbox: the chat widgets, the selected one with its quick forms, and the
// conversations of the three tabs and their sub-tabs, paged from the service and kept
// current by the socket. It loads after each service sign-in and clears at sign-out.
//
// The operations are its events. Restartable ones (load, loadChatWidgets,
// loadConversations, refreshCurrentTab) end an earlier run's right to emit; a
// loadMoreConversations that comes while one runs is ignored; the others apply at once.
class VirtualConversationsBloc : public Cubit<VirtualConversationsState>,
                                 public AuthorizationEventsBlocMixin,
                                 public vc::ChatNotificationHandler {
public:
    static constexpr int kPageSize = 20;

    explicit VirtualConversationsBloc(OmbrixAuthCubit& auth);
    ~VirtualConversationsBloc() override;

    Task<> load();
    Task<> loadChatWidgets(bool loadConversations);
    Task<> loadConversations(bool clearTabs);
    Task<> loadMoreConversations();
    Task<> refreshCurrentTab();
    void setCurrentTab(OmbrixConversationsTab tab);
    void setCurrentWidget(quint32 chatWidgetId);
    void clearState();
    void updateTab(OmbrixConversationsTab tab, const OmbrixTabContent& content);
    void insertConversation(const VcConversation& conversation);
    // A conversation this client changed (a take-over) as the service answered it: it leaves
    // every list that holds it and is placed again by its status and assignee.
    void placeConversation(const VcConversation& conversation);
    // A delivered mark for another user's message.
    void markDelivered(quint32 messageId, quint32 conversationId);

    UnscopedTask<> close() override;

protected:
    void onSignOut() override;
    // The signed-in user changed on the messaging side: the widgets they may serve may too.
    void onAppUserUpdated(const CNEventAppUserUpdated&);
    void onAppUserChanged(const CNEventAppUserChanged&);
    void onAssigneeUpdate(const ::orvo_protobuf::ampq::chat::AssigneeUpdate& event) override;
    void onNewConversation(const ::orvo_protobuf::ampq::chat::NewConversation& event) override;
    void onNewMessage(const ::orvo_protobuf::ampq::chat::NewMessage& event) override;
    void onNotifyChime(const ::orvo_protobuf::ampq::chat::NotifyChime& event) override;
    void onReassignConversation(const ::orvo_protobuf::ampq::chat::ReassignConversation& event) override;
    void onStatusUpdate(const ::orvo_protobuf::ampq::chat::StatusUpdate& event) override;

private:
    enum Run { kLoad, kWidgets, kConversations, kRefresh, kMore, kRuns };
    using Alive = std::function<bool()>;
    // A check that turns false once the bloc closes or another run of that kind started.
    Alive startRun(Run run);
    void emitIf(const Alive& alive, VirtualConversationsState state);
    void storeTab(const Alive& alive, OmbrixConversationsTab tab, const OmbrixTabContent& content);
    Task<> paginatedLoad(OmbrixConversationsTab tab, bool resetList, Alive alive);
    Task<OmbrixTabContent> loadByTab(OmbrixConversationsTab tab, OmbrixTabContent content, bool resetList);
    std::optional<QString> selectedWidgetIdText() const;
    StateStatusDescriptor failureDescriptor(std::exception_ptr error) const;
    // Calls `change` on the first list of each loaded tab that holds the conversation; true
    // when some tab held it.
    bool updateConversation(quint32 chatWidgetId, quint32 conversationId,
                            const std::function<void(VcConversationList&, std::size_t)>& change,
                            const std::function<void()>& onNotFound);
    void updateConversationsListOfTab(VcConversationList list, OmbrixConversationsSubTab subTab,
                                      OmbrixConversationsTab tab);
    bool isMine(const QString& id) const;
    Task<> tryToLoadConversation(quint32 conversationId);
    void reloadChatWidgetsForUserChange();
    Task<> reloadAndReplace(quint32 chatWidgetId, quint32 conversationId, QString failureText);

    OmbrixAuthCubit& m_auth;
    Subscription m_authSubscription;
    Subscription m_notifications;
    int m_runs[kRuns] = {};
    bool m_loadingMore = false;
    // Follows the change notifications from the construction to the close.
    std::unique_ptr<ChangeNotificationListener> m_changeNotifications;
};

} // namespace orvo
