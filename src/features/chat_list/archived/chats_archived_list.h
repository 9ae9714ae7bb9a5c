#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_view.h"
#include "domain/settings/contacts_name_order.h"
#include "features/chat_list/archived/archived_conversations_cubit.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;

namespace orvo {

class ChatsListView;
class EmptyPlaceholder;
class GeneralSearchCubit;
class GeneralSearchList;
class Navigator;
class PrimarySearchBar;

// The archived conversations screen: the list with a search over archived
// conversations; a press offers unarchive, open (known contacts) and delete.
class ChatsArchivedList : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        Navigator& navigator;
        std::function<std::optional<std::int64_t>()> userId;
        std::function<ContactsNameOrder()> nameOrder;
        std::function<void(const ConversationView&, const std::optional<ChatMessageEntity>&)>
            openConversation;
        // The sentence of a row's last message that is an event.
        std::function<void(const QString& json, std::function<void(QString)> done)> makeEventText = {};
    };
    // Shows the archived conversations of `cubit` and the search of `search`, which it owns
    // and retires with itself.
    ChatsArchivedList(Dependencies dependencies, std::unique_ptr<ArchivedConversationsCubit> cubit,
                      std::unique_ptr<GeneralSearchCubit> search, QWidget* parent = nullptr);
    ~ChatsArchivedList() override;

    ArchivedConversationsCubit& cubit() { return *m_cubit; }
    GeneralSearchCubit& searchCubit() { return *m_searchCubit; }
    ChatsListView* listView() const { return m_list; }
    PrimarySearchBar* searchBar() const { return m_searchBar; }
    bool showsEmpty() const;
    bool showsSearchResults() const;

private:
    void render();
    void handleSearchChange(const QString& text);
    Task<> pressed(ConversationView view);
    Task<> remove(ConversationView view);

    Dependencies m_deps;
    std::unique_ptr<ArchivedConversationsCubit> m_cubit;
    std::unique_ptr<GeneralSearchCubit> m_searchCubit;
    QStackedWidget* m_stack;
    EmptyPlaceholder* m_empty;
    QWidget* m_content;
    PrimarySearchBar* m_searchBar;
    QStackedWidget* m_body;
    ChatsListView* m_list;
    GeneralSearchList* m_results;
    QString m_searchText;
    Subscription m_state;
};

} // namespace orvo
