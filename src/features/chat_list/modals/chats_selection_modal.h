/*
 * Lets the user mark several conversations, in the chat list or among search hits, and archive the
 * marked ones together. The marks are an ordered list of uuids in a selection cubit, which the
 * modal owns together with a search cubit of its own. The chats cubit and the navigator are only
 * borrowed, through a struct of dependencies. The modal holds one subscription each for the chats,
 * the selection and the search.
 */
#pragma once

#include "database/entities/conversation_view.h"
#include "domain/settings/contacts_name_order.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"
#include "ui/navigation/navigator.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace orvo {

class ChatsCubit;
class ChatsListView;
class ChatsUrgentListCubit;
class GeneralSearchCubit;
class Navigator;
class SearchToolbar;

struct ChatsListSelectionState {
    QStringList selectedItems;
    // Equality is order-sensitive: [a, b] and [b, a] mark the same rows but are different states.
    bool operator==(const ChatsListSelectionState&) const = default;
    bool isSelected(const QString& uuid) const { return selectedItems.contains(uuid); }
};

// The conversations picked in the multi-select, in the order they were picked.
class ChatsListSelectionCubit : public Cubit<ChatsListSelectionState> {
public:
    explicit ChatsListSelectionCubit(QStringList initial)
        : Cubit<ChatsListSelectionState>(ChatsListSelectionState{std::move(initial)}) {}
    void toggleSelection(const QString& uuid);
    // Replaces the whole selection and takes the list as given, so a uuid passed twice is stored
    // twice.
    void setSelection(QStringList uuids) { emit(ChatsListSelectionState{std::move(uuids)}); }
    void clearSelection() { emit(ChatsListSelectionState{}); }
    bool isSelected(const QString& uuid) const { return state().isSelected(uuid); }
};

// Picks several loaded conversations (or search hits) and archives them in one go.
class ChatsSelectionModal : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"ChatsSelectionModal"};
    struct Dependencies {
        // The references must outlive the modal, which keeps them as a member. The urgent list may
        // be null and has to be tested before use.
        ChatsCubit& chats;
        ChatsUrgentListCubit* urgent = nullptr;
        Navigator& navigator;
        std::function<std::optional<std::int64_t>()> userId;
        std::function<ContactsNameOrder()> nameOrder;
        // The sentence of a row's last message that is an event.
        std::function<void(const QString& json, std::function<void(QString)> done)> makeEventText = {};
    };
    ChatsSelectionModal(Dependencies dependencies, QStringList initial, QWidget* parent = nullptr);
    // Defined out of line, since the search cubit's type is only forward declared here and
    // unique_ptr needs the complete type to delete it.
    ~ChatsSelectionModal() override;

    // Pushes the modal ("ChatsSelectionModal"); completes when it closes.
    static Task<> show(Dependencies dependencies, QStringList initial);

    ChatsListSelectionCubit& selection() { return m_selection; }
    ChatsListView* listView() const { return m_list; }
    QLabel* title() const { return m_title; }
    QPushButton* selectAllButton() const { return m_selectAll; }
    QPushButton* archiveButton() const { return m_archive; }
    QPushButton* cancelButton() const { return m_cancel; }
    SearchToolbar* searchToolbar() const { return m_search; }
    GeneralSearchCubit& searchCubit() const { return *m_searchCubit; }

private:
    void render();
    bool allSelected() const;
    Task<> archive();
    void close();

    Dependencies m_deps;
    ChatsListSelectionCubit m_selection;
    std::unique_ptr<GeneralSearchCubit> m_searchCubit;
    QLabel* m_title;
    QPushButton* m_cancel;
    SearchToolbar* m_search;
    ChatsListView* m_list;
    QPushButton* m_selectAll;
    QPushButton* m_archive;
    // Members are destroyed in reverse order, so these subscriptions go before the cubits declared
    // above them.
    Subscription m_chatsState;
    Subscription m_selectionState;
    Subscription m_searchState;
};

} // namespace orvo
