#pragma once

#include "features/ombrix/ombrix_auth_cubit.h"
#include "features/ombrix/virtual_conversations_bloc.h"
#include "features/ombrix/widgets/ombrix_conversations_model.h"
#include "ui/navigation/navigator.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListView;
class QPushButton;
class QToolButton;

namespace orvo {

class EmptyPlaceholder;

// The patient inbox: the chat widget bar (its sheet chooses the widget), the refresh, the tabs
// Assigned, All and Closed, the waiting-room and invitations buttons with the current tab's
// counts (each opens its sub-tab screen), and the tab's open conversations, or the
// start-a-conversation placeholder when it has none. It renders the inbox holder and hands the
// choices, the scroll to the end and the retry to it; sheets and screens go through the
// window's navigator.
class OmbrixChatsList : public QWidget {
public:
    static constexpr RouteName kChatWidgetsSheetRoute{"ChatWidgetsSheet"};
    // `retry` signs in again when there is no session (the switcher's step), else the tab reloads.
    OmbrixChatsList(VirtualConversationsBloc& inbox, OmbrixAuthCubit& auth, std::function<void()> signIn,
                    QWidget* parent = nullptr);

    // A pressed row opens its conversation through this.
    void setOnOpen(std::function<void(const VcConversation&)> open) { m_onOpen = std::move(open); }
    // A tab change empties the opened conversation through this.
    void setOnClearOpened(std::function<void()> clear) { m_onClearOpened = std::move(clear); }
    // Marks the row of the opened conversation, or none.
    void setOpenedConversation(std::optional<quint32> id);

    QPushButton* tabButton(OmbrixConversationsTab tab) const;
    // The new-conversation button runs `action`; it is shown once one is set and enabled while
    // a chat widget is selected.
    void setNewChatAction(std::function<void()> action);
    QPushButton* newChatButton() const { return m_newChat; }
    QPushButton* retryButton() const { return m_retry; }
    QLabel* statusLabel() const { return m_status; }
    QPushButton* waitingButton() const { return m_waiting; }
    QPushButton* invitedButton() const { return m_invited; }
    QLabel* waitingBadge() const { return m_waitingBadge; }
    QLabel* invitedBadge() const { return m_invitedBadge; }
    QPushButton* chatWidgetButton() const { return m_widgetBar; }
    QToolButton* refreshButton() const { return m_refresh; }
    EmptyPlaceholder* emptyPlaceholder() const { return m_empty; }
    QLabel* loadingMoreRow() const { return m_loadingMore; }
    QListView* listView() const { return m_list; }
    OmbrixConversationsModel* model() const { return m_model; }

private:
    void render(const VirtualConversationsState& state);
    void chooseChatWidget();
    void openSubTab(OmbrixConversationsSubTab subTab);
    void startConversation();

    VirtualConversationsBloc& m_inbox;
    OmbrixAuthCubit& m_auth;
    std::function<void()> m_signIn;
    std::function<void(const VcConversation&)> m_onOpen;
    std::function<void()> m_onClearOpened;
    std::optional<quint32> m_openedId;
    QPushButton* m_widgetBar = nullptr;
    QToolButton* m_refresh = nullptr;
    QWidget* m_tabsRow = nullptr;
    QPushButton* m_tabs[3] = {};
    QWidget* m_counts = nullptr;
    QPushButton* m_waiting = nullptr;
    QPushButton* m_invited = nullptr;
    QLabel* m_waitingBadge = nullptr;
    QLabel* m_invitedBadge = nullptr;
    EmptyPlaceholder* m_empty = nullptr;
    QLabel* m_loadingMore = nullptr;
    QWidget* m_statusBox = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_newChat = nullptr;
    std::function<void()> m_newChatAction;
    QListView* m_list = nullptr;
    OmbrixConversationsModel* m_model = nullptr;
    Subscription m_subscription;
    Subscription m_authSubscription;
};

} // namespace orvo
