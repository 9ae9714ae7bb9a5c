#pragma once

#include "app/window_input.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_list_screen.h"
#include "features/contacts/contacts_search_list.h"
#include "features/contacts/details/group_details.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "support/test_support.h"

#include <QListView>

#include <chrono>
#include <cstdint>

namespace orvo::test {

// Presses a group's row on the Contacts tab until its details show. The list may still be
// taking the sync's rows when it is pressed: a press that lands while the rows move is pressed
// again, as a person would.
inline GroupDetails* openGroupDetailsOnContactsTab(Home* home, std::int64_t groupId) {
    using namespace std::chrono_literals;
    const auto shown = [&] { return home->findChild<GroupDetails*>(); };
    for (int attempt = 0; attempt < 3 && shown() == nullptr; ++attempt) {
        clickAt(home->rail()->button(AppMenuPrimary::contacts));
        QListView* view = nullptr;
        QModelIndex groupRow;
        const bool listed = waitUntil(
            [&] {
                ContactsList* contacts = home->findChild<ContactsList*>();
                view = contacts != nullptr && contacts->isVisible() ? contacts->list()->listView() : nullptr;
                groupRow = QModelIndex();
                for (int row = 0; view != nullptr && row < view->model()->rowCount(); ++row) {
                    const QModelIndex index = view->model()->index(row, 0);
                    if (!index.data(ContactsListModel::HeaderRole).toBool() &&
                        index.data(ContactsListModel::OrvoIdRole).toLongLong() == groupId) {
                        groupRow = index;
                    }
                }
                return groupRow.isValid();
            },
            30s);
        if (!listed) {
            return nullptr;
        }
        view->scrollTo(groupRow);
        drainEvents();
        clickAt(view->viewport(), view->visualRect(groupRow).center());
        waitUntil([&] { return shown() != nullptr; }, 10s);
    }
    return shown();
}

} // namespace orvo::test
