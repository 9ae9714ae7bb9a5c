#pragma once

#include "database/entities/conversation_view.h"
#include "database/entities/individual_entity.h"
#include "domain/settings/contacts_name_order.h"
#include "domain/ui/interface_enums.h"
#include "features/chat_list/chats_provider.h"
#include "features/chat_list/widgets/chats_list_view.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace orvo {

class AdaptiveLayout;
class CatchUpFeed;
class ChatsCubit;
class GeneralSearchCubit;
class GeneralSearchList;
class Navigator;
class ScrollToTopButton;
class SearchToolbar;
class UnreadMessagesPopup;
struct ChatsState;
struct GeneralSearchState;

// What the chat tab asks of the rest of the client; each is optional, and a missing
// one leaves its control doing nothing visible.
struct ChatsScreenHooks {
    // The signed-in user's id (the search needs it); none while signed out.
    std::function<std::optional<std::int64_t>()> userId;
    Navigator* navigator = nullptr;
    // The multi-select opened from a row's archive action, with that row selected.
    std::function<void(const QString& uuid)> openSelection;
    // Deletes an unknown contact's conversation (the chat engine); throws on failure.
    std::function<Task<>(QString uuid)> deleteConversation;
    struct Reload {
        bool reloadFailed = false;
        // What to open after the reload (none: the conversation is gone or hidden).
        std::optional<ConversationEntity> open;
    };
    // Reloads the unprocessed messages of an unknown contact's conversation.
    std::function<Task<Reload>(ConversationView view)> reloadUnknown;
    std::function<void(const IndividualEntity&)> openContact;
    // Makes the sentence of an event message.
    std::function<void(const QString& json, std::function<void(QString)> done)> makeEventText;
    // The list pane's width as the user left it, and where a newly dragged width is kept.
    std::function<double()> splitWidth;
    std::function<void(double)> splitWidthChanged;
    // Calls the listener with the stored width whenever it changes (the user's settings load
    // after the tab is built).
    std::function<Subscription(std::function<void(double)>)> followSplitWidth;
    // Asks the catch-up to process eagerly while the search holds text.
    std::function<void(bool)> setEagerSearch;
    // The chat engine's catch-up: while it has not processed the missed messages (or no
    // engine runs) the list ends in a loading row.
    CatchUpFeed* catchUp = nullptr;
};

// The chat tab: the All / Starred switch, the search, the conversation list with its
// row actions and the mark-all-read popup, beside the opened conversation, which it
// builds through the pane factory the composition root gives it.
class ChatsScreen : public QWidget {
    Q_OBJECT
public:
    struct ConversationPane {
        // Builds the pane of a newly opened conversation.
        std::function<QWidget*(const OpenedConversation&)> build;
        // The same conversation opened again with new details.
        std::function<void(QWidget*, const OpenedConversation&)> update;
    };
    ChatsScreen(ChatsCubit& chats, ChatsProvider& provider, ConversationPane pane,
                std::function<ContactsNameOrder()> nameOrder, ChatsScreenHooks hooks = {},
                QWidget* parent = nullptr);
    ~ChatsScreen() override;

    QListView* list() const;
    ChatsListModel* model() const;
    ChatsListView* listView() const { return m_listView; }
    AdaptiveLayout* adaptiveLayout() const { return m_layout; }
    // The opened conversation's pane, or null.
    QWidget* conversationPane() const { return m_pane; }
    QPushButton* allButton() const { return m_all; }
    QPushButton* starredButton() const { return m_starred; }
    QToolButton* newChatButton() const { return m_newChat; }
    SearchToolbar* searchToolbar() const { return m_search; }
    GeneralSearchCubit& searchCubit() const { return *m_searchCubit; }
    GeneralSearchList* searchList() const { return m_searchList; }
    UnreadMessagesPopup* unreadPopup() const { return m_unreadPopup; }
    ScrollToTopButton* scrollToTopButton() const { return m_scrollTop; }
    ChatsSegment segment() const { return m_segment; }
    // Inside the patient workspace's switcher the host's segments stand in for All / Starred:
    // the switch goes and every loaded row is listed.
    void setHostedInSwitcher(bool hosted);
    bool showsSearchResults() const;

private:
    void render(const ChatsState& state);
    void showOpened(const std::optional<OpenedConversation>& opened);
    void setSegment(ChatsSegment segment);
    void handleScrollChanged();
    void handleSearchChanged(const QString& text);
    void checkOpenedAgainstSearch(const GeneralSearchState& state);
    void followOpenedConversation();
    bool messagesProcessing() const;
    Task<> deleteUnknown(ConversationView view);
    Task<> reloadUnknown(ConversationView view);

    ChatsCubit& m_chats;
    ChatsProvider& m_provider;
    ConversationPane m_paneFactory;
    std::function<ContactsNameOrder()> m_nameOrder;
    ChatsScreenHooks m_hooks;
    std::unique_ptr<GeneralSearchCubit> m_searchCubit;
    ChatsSegment m_segment = ChatsSegment::primary;
    QPushButton* m_all;
    QPushButton* m_starred;
    QToolButton* m_newChat;
    SearchToolbar* m_search;
    QStackedWidget* m_listStack;
    ChatsListView* m_listView;
    UnreadMessagesPopup* m_unreadPopup;
    ScrollToTopButton* m_scrollTop;
    GeneralSearchList* m_searchList;
    QStackedWidget* m_detail;
    QWidget* m_empty;
    AdaptiveLayout* m_layout;
    QPointer<QWidget> m_pane;
    QPointer<CatchUpFeed> m_catchUp;
    bool m_loadingRow = false;
    QString m_paneUuid;
    QString m_searchText;
    // Set by a text change: the next hits of the newest run decide whether the
    // opened conversation stays.
    bool m_checkOpened = false;
    Subscription m_state;
    Subscription m_opened;
    Subscription m_searchState;
    Subscription m_splitWidth;
};

} // namespace orvo
