// The chat tab's list models against Qt's model checker: every way the holders feed them.
#include "features/chat_list/search/general_search_list.h"
#include "features/chat_list/starred/chats_starred_messages.h"
#include "features/chat_list/urgent/chats_urgent_list.h"
#include "features/chat_list/widgets/chats_list_view.h"
#include "support/model_contract.h"

#include "chat_fixtures.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// Feeds the chat tab's list models through sequences of changes and has checkModelContract verify
// them after each one. A step consists of a label, an action and the number of rows expected
// afterwards. The steps of one sequence act on the same model, so each count depends on what
// earlier steps left behind. The helpers here build minimal conversation views in which the uuid
// identifies the row and the last message's text stands for its content, so a test can change
// either one separately.
ConversationView listView(const QString& uuid, const QString& text = QStringLiteral("hello")) {
    ConversationView v;
    v.uuid = uuid;
    v.lastMessage.uuid = uuid + QStringLiteral("-m");
    v.lastMessage.text = text;
    return v;
}

// The order of the uuids becomes the order of the rows. Every view gets the default text hello, so
// two calls with the same uuids describe the same content.
std::vector<ConversationView> listViews(std::initializer_list<const char*> uuids) {
    std::vector<ConversationView> out;
    for (const char* uuid : uuids) {
        out.push_back(listView(QString::fromLatin1(uuid)));
    }
    return out;
}

// The expected count is the number of views plus one while the loading row is on. Two views and
// the loading row give 3, three views give 4 under it, and switching it off brings the count back
// to 3.
TEST(ChatTabModels, TheChatListKeepsItsRowsInStepWithEveryFeed) {
    ChatsListModel model;
    checkModelContract(model, {
                                  {"first page",
                                   [&] {
                                       model.setViews(listViews({"a", "b", "c"}));
                                   },
                                   3},
                                  {"a page more",
                                   [&] {
                                       model.setViews(listViews({"a", "b", "c", "d", "e"}));
                                   },
                                   5},
                                  {"a page less",
                                   [&] {
                                       // Shrinking from five views to two covers the removal of
                                       // rows at the end, the reverse of the two steps before.
                                       model.setViews(listViews({"a", "b"}));
                                   },
                                   2},
                                  {"loading row on", [&] { model.setLoadingRow(true); }, 3},
                                  {"a page more under the loading row",
                                   [&] {
                                       // The loading row is still on from the previous step, so
                                       // the new view has to be added while that extra row is
                                       // present: 3 + 1 = 4.
                                       model.setViews(listViews({"a", "b", "c"}));
                                   },
                                   4},
                                  {"one row changed",
                                   [&] {
                                       // The uuids and their order stay as they were and only the
                                       // text of b differs, so this is a change within a row, with
                                       // nothing inserted, removed or moved.
                                       auto next = listViews({"a", "b", "c"});
                                       next[1] = listView(QStringLiteral("b"), QStringLiteral("edited"));
                                       model.setViews(next);
                                   },
                                   4},
                                  {"reordered",
                                   [&] {
                                       // Besides moving c to the front, this gives b its default
                                       // text again in place of edited, so a move and a content
                                       // change arrive in one feed.
                                       model.setViews(listViews({"c", "a", "b"}));
                                   },
                                   4},
                                  {"highlight, pane, selection",
                                   [&] {
                                       // These setters affect how rows look, not which rows exist,
                                       // so the count stays at 4 after all of them.
                                       model.setHighlighted(QStringLiteral("a"));
                                       model.setOpenPane(QStringLiteral("c"));
                                       model.setSelection(true, [](const QString& uuid) {
                                           return uuid == QLatin1String("a");
                                       });
                                       model.setNameOrder(ContactsNameOrder::firstNameLastName);
                                       // No row has this uuid. The highlight leaves a and lands
                                       // nowhere, which the model must accept without changing its
                                       // rows.
                                       model.setHighlighted(QStringLiteral("gone"));
                                   },
                                   4},
                                  {"loading row off", [&] { model.setLoadingRow(false); }, 3},
                                  {"emptied", [&] { model.setViews({}); }, 0},
                                  {"loading row alone", [&] { model.setLoadingRow(true); }, 1},
                              });
}

TEST(ChatTabModels, SearchStarredAndUrgentRowsFollowTheirStates) {
    SearchRowsModel search;
    // Kinds cycle through the values 0, 1 and 2, so five rows get 0, 1, 2, 0, 1 and each of the
    // three appears at least once.
    auto rows = [](int n) {
        std::vector<SearchRow> out(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            out[std::size_t(i)].title = QStringLiteral("row %1").arg(i);
            out[std::size_t(i)].kind = SearchRow::Kind(i % 3);
        }
        return out;
    };
    checkModelContract(search, {{"hits", [&] { search.setRows(rows(5)); }, 5},
                                {"fewer", [&] { search.setRows(rows(2)); }, 2},
                                {"none", [&] { search.setRows({}); }, 0}});

    // Odd numbers go to conversation c1 with sender 8, even ones to c0 with sender 7. Messages 1
    // and 3 are therefore Bob's and message 2 is Alice's.
    auto message = [](int i) {
        return chatMessage(QStringLiteral("m%1").arg(i), QStringLiteral("c%1").arg(i % 2), 7 + i % 2,
                           recent(i));
    };
    StarredMessagesModel starred;
    // The steps share this state by reference and modify it in turn, so a contact removed in one
    // step stays removed in the next.
    StarredChatMessagesState state;
    state.userId = 7;
    state.contacts = {person(7, QStringLiteral("Alice")), person(8, QStringLiteral("Bob"))};
    checkModelContract(starred, {{"starred",
                                  [&] {
                                      state.chatMessages = {message(1), message(2), message(3)};
                                      starred.setState(state, ContactsNameOrder::lastNameFirstName);
                                  },
                                  3},
                                 {"one unstarred, sender gone",
                                  [&] {
                                      state.chatMessages = {message(1), message(3)};
                                      // This removes Bob, the sender of both remaining messages.
                                      // Their rows must stay although no contact matches, hence a
                                      // count of 2. The name order changes in the same call.
                                      state.contacts.pop_back();
                                      starred.setState(state, ContactsNameOrder::firstNameLastName);
                                  },
                                  2},
                                 {"none",
                                  [&] {
                                      state.chatMessages.clear();
                                      starred.setState(state, ContactsNameOrder::lastNameFirstName);
                                  },
                                  0}});

    UrgentMessagesModel urgent;
    ChatsUrgentListState list;
    checkModelContract(urgent, {{"urgent, views pending",
                                 [&] {
                                     list.messages = {message(1), message(2)};
                                     // An empty optional marks a view that has been asked for but
                                     // has not arrived. Message 2 belongs to c0, which has no
                                     // entry at all, so both kinds of absence are covered and
                                     // still give two rows.
                                     list.cachedConversationViews[QStringLiteral("c1")] = std::nullopt;
                                     urgent.setState(list, ContactsNameOrder::lastNameFirstName);
                                 },
                                 2},
                                {"a view arrives",
                                 [&] {
                                     // The messages are unchanged, so the view may only alter the
                                     // content of message 1's row; the count stays at 2.
                                     list.cachedConversationViews[QStringLiteral("c1")] =
                                         listView(QStringLiteral("c1"));
                                     urgent.setState(list, ContactsNameOrder::lastNameFirstName);
                                 },
                                 2},
                                {"acknowledged",
                                 [&] {
                                     // The cached view of c1 is kept. The rows follow the messages
                                     // alone, so the count drops to 0 regardless.
                                     list.messages.clear();
                                     urgent.setState(list, ContactsNameOrder::lastNameFirstName);
                                 },
                                 0}});
}

} // namespace
} // namespace orvo::test
