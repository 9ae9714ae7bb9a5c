#pragma once

#include "features/ombrix/ombrix_auth_cubit.h"
#include "features/ombrix/virtual_conversations_bloc.h"
#include "features/ombrix/widgets/ombrix_conversations_model.h"

#include <QWidget>

#include <functional>

class QLabel;
class QListView;
class QPushButton;

namespace orvo {

// The patient inbox: the tabs Assigned, All and Closed, the waiting and invited counts of
// the current tab, and its open conversations. It renders the inbox holder and hands the
// tab choice, the scroll to the end and the retry to it.
class OmbrixChatsList : public QWidget {
public:
    // `retry` signs in again when there is no session (the switcher's step), else the tab reloads.
    OmbrixChatsList(VirtualConversationsBloc& inbox, OmbrixAuthCubit& auth, std::function<void()> signIn,
                    QWidget* parent = nullptr);

    // A pressed row opens its conversation through this.
    void setOnOpen(std::function<void(const VcConversation&)> open) { m_onOpen = std::move(open); }

    QPushButton* tabButton(OmbrixConversationsTab tab) const;
    // The new-conversation button runs `action`; it is shown once one is set and enabled while
    // a chat widget is selected.
    void setNewChatAction(std::function<void()> action);
    QPushButton* newChatButton() const { return m_newChat; }
    QPushButton* retryButton() const { return m_retry; }
    QLabel* waitingLabel() const { return m_waiting; }
    QLabel* invitedLabel() const { return m_invited; }
    QListView* listView() const { return m_list; }
    OmbrixConversationsModel* model() const { return m_model; }

private:
    void render(const VirtualConversationsState& state);

    VirtualConversationsBloc& m_inbox;
    OmbrixAuthCubit& m_auth;
    std::function<void()> m_signIn;
    std::function<void(const VcConversation&)> m_onOpen;
    QPushButton* m_tabs[3] = {};
    QLabel* m_waiting = nullptr;
    QLabel* m_invited = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_newChat = nullptr;
    std::function<void()> m_newChatAction;
    QListView* m_list = nullptr;
    OmbrixConversationsModel* m_model = nullptr;
    Subscription m_subscription;
};

} // namespace orvo
