#pragma once

#include "features/ombrix/virtual_conversations_bloc.h"
#include "features/ombrix/widgets/ombrix_conversations_model.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QListView;
class QStackedWidget;

namespace orvo {

class EmptyPlaceholder;
class Navigator;

// The waiting room or the sent invitations of the inbox's current tab, over the whole inbox:
// a progress indicator while the tab refreshes, else that sub-tab's conversations (none marked
// selected), whose press runs the item action, or an empty placeholder.
class OmbrixRoom : public QWidget {
public:
    static constexpr auto kRouteName = "OmbrixRoom";

    OmbrixRoom(VirtualConversationsBloc& inbox, Navigator& navigator, QString screenName,
               QString backButtonLabel, OmbrixConversationsSubTab subTab,
               std::function<void(const VcConversation&)> onItem, QWidget* parent = nullptr);

    // Pushes the screen as a modal page; `backButtonLabel`, shown beside the back arrow, also
    // travels in the route's arguments.
    static void show(Navigator& navigator, VirtualConversationsBloc& inbox, const QString& screenName,
                     const QString& backButtonLabel, OmbrixConversationsSubTab subTab,
                     std::function<void(const VcConversation&)> onItem);

    QListView* listView() const { return m_list; }
    OmbrixConversationsModel* model() const { return m_model; }
    EmptyPlaceholder* placeholder() const { return m_empty; }
    // The text beside the back arrow; none when the screen was given no label.
    QLabel* backLabel() const { return m_backLabel; }

private:
    void render(const VirtualConversationsState& state);

    OmbrixConversationsSubTab m_subTab;
    std::function<void(const VcConversation&)> m_onItem;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_progress = nullptr;
    QListView* m_list = nullptr;
    OmbrixConversationsModel* m_model = nullptr;
    EmptyPlaceholder* m_empty = nullptr;
    QPointer<QLabel> m_backLabel;
    Subscription m_subscription;
};

} // namespace orvo
