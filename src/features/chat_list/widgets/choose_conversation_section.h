#pragma once

#include "database/entities/conversation_view.h"
#include "domain/settings/contacts_name_order.h"
#include "features/chat_list/widgets/chat_list_item.h"
#include "foundation/async/task.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;
class QVBoxLayout;

namespace orvo {

class ChatsCubit;
class SearchToolbar;

// What both conversation pickers share: a row of the given title and a "new" action, the
// search, and the list of conversations on its model, added to the owner's column.
struct ConversationPickParts {
    QPushButton* newButton;
    SearchToolbar* search;
    QListView* list;
    QStandardItemModel* model;
};
ConversationPickParts addConversationPickParts(QWidget* owner, QVBoxLayout* column, QLabel* title,
                                               const QString& newObjectName);

// The searchable list of the conversations that can receive a message, under a title and a
// "new" action: each row the conversation's name in blue, its subject and its last message,
// rows apart by one-point dividers. Every
// change of the search asks the chat list again with the lower-cased text; a failed search
// keeps the list shown.
class ChooseConversationSection : public QWidget {
public:
    struct Options {
        QString title;
        std::function<ContactsNameOrder()> nameOrder;
        std::function<void(const QString& uuid)> onConversation;
        std::function<void()> onNew;
        // The last-message line of each listed conversation, by uuid ("You: " first for the
        // user's own); read after the list shows, so a row's line fills in a moment later.
        std::function<Task<std::map<QString, TileLastMessage>>(std::vector<ConversationView>)>
            lastMessageLines;
    };
    ChooseConversationSection(ChatsCubit& chats, Options options, QWidget* parent = nullptr);
    ~ChooseConversationSection() override;

    QPushButton* newButton() const { return m_new; }
    SearchToolbar* searchToolbar() const { return m_search; }
    QListView* list() const { return m_list; }
    const std::vector<ConversationView>& listed() const { return m_listed; }

private:
    void search(const QString& text);
    void readLastMessageLines(int ticket);
    void render();

    ChatsCubit& m_chats;
    Options m_options;
    QPushButton* m_new;
    SearchToolbar* m_search;
    QListView* m_list;
    QStandardItemModel* m_model;
    std::vector<ConversationView> m_listed;
    std::map<QString, TileLastMessage> m_lines;
    int m_searches = 0;
};

} // namespace orvo
