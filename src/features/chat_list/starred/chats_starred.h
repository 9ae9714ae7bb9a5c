#pragma once

#include "database/entities/conversation_view.h"
#include "domain/settings/contacts_name_order.h"
#include "features/chat_list/starred/starred_counts_cubit.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace orvo {

class ChatsCubit;
class ChatsListView;

// The title row of the starred pages, which open over the screen: the title and a close
// control that closes the page's route.
QWidget* starredPageTitle(const QString& title, QWidget* page);

// The chooser between the starred messages and the starred conversations, with counts.
class ChatsStarredOptions : public QWidget {
    Q_OBJECT
public:
    // Shows `counts`, which it owns and retires with itself.
    ChatsStarredOptions(std::unique_ptr<StarredCountsCubit> counts, std::function<void()> openMessages,
                        std::function<void()> openConversations, QWidget* parent = nullptr);
    ~ChatsStarredOptions() override;
    QWidget* messagesRow() const { return m_messagesRow; }
    QWidget* conversationsRow() const { return m_conversationsRow; }
    QLabel* messagesCount() const { return m_messagesCount; }
    QLabel* conversationsCount() const { return m_conversationsCount; }
    // Shown in place of a count until its first value.
    QWidget* messagesProgress() const { return m_messagesProgress; }
    QWidget* conversationsProgress() const { return m_conversationsProgress; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render(const StarredCountsState& state);

    std::unique_ptr<StarredCountsCubit> m_counts;
    std::function<void()> m_openMessages;
    std::function<void()> m_openConversations;
    QWidget* m_messagesRow;
    QWidget* m_conversationsRow;
    QLabel* m_messagesCount;
    QLabel* m_conversationsCount;
    QWidget* m_messagesProgress;
    QWidget* m_conversationsProgress;
    Subscription m_state;
};

// The loaded conversations that are starred. A press opens one; the row of an unknown
// contact copies the conversation's ids instead.
class ChatsStarredConversations : public QWidget {
    Q_OBJECT
public:
    ChatsStarredConversations(
        ChatsCubit& chats, std::function<ContactsNameOrder()> nameOrder,
        std::function<void(const ConversationView&)> openConversation,
        std::function<void(const QString& json, std::function<void(QString)> done)> makeEventText = {},
        QWidget* parent = nullptr);
    ChatsListView* listView() const { return m_list; }
    // What a press on an unknown contact's row copies.
    static QString copiedData(const ConversationView& view);

private:
    static Task<> sayCopied(QPointer<ChatsStarredConversations> shown);
    void render();

    ChatsCubit& m_chats;
    std::function<ContactsNameOrder()> m_nameOrder;
    ChatsListView* m_list;
    Subscription m_state;
};

} // namespace orvo
