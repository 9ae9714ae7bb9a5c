// The delegated list: which delegate builds an item, the separators between consecutive
// items of one kind with their insets, the error for an item no delegate takes, and member
// rows kept by their id while the items around them change.
#include "features/chat_list/widgets/delegation_list.h"

#include "foundation/errors/argument_error.h"
#include "support/test_support.h"

#include <QHBoxLayout>
#include <QLabel>

#include <gtest/gtest.h>

namespace orvo {
namespace {

struct Built {
    std::vector<std::int64_t> members;
};

AdapterDelegatesManager detailsManager(Built& built) {
    return AdapterDelegatesManager(
        {WidgetItemAdapterDelegate::shared(),
         MemberOrvoIdAdapterDelegate::forDetails([&built](std::int64_t id) -> QWidget* {
             built.members.push_back(id);
             auto* row = new QLabel(QString::number(id));
             row->setObjectName(QStringLiteral("member"));
             row->setFixedHeight(40);
             return row;
         })});
}

QWidget* view(const char* text) {
    auto* label = new QLabel(QString::fromLatin1(text));
    label->setFixedHeight(30);
    return label;
}

// Which gaps of a list of items get a separator: "v" a view, a number a member id.
struct SeparatorCase {
    const char* name;
    std::vector<const char*> items;
    std::vector<bool> separators; // after each entry
};
class DelegationSeparatorTest : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(DelegationSeparatorTest, SeparatesOnlyConsecutiveItemsOfADelegateWithASeparator) {
    Built built;
    std::vector<AdapterItem> items;
    for (const char* item : GetParam().items) {
        if (QByteArray(item) == "v") {
            items.emplace_back(view("ready"));
        } else {
            items.emplace_back(static_cast<std::int64_t>(QByteArray(item).toLongLong()));
        }
    }
    const DetailsListAdapter adapter(detailsManager(built), items);
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::unique_ptr<QWidget> separator(adapter.separatorBuilder(static_cast<int>(i)));
        EXPECT_EQ(separator != nullptr, GetParam().separators[i]) << "after entry " << i;
        if (separator) {
            // The member delegate's divider within its 16-point side insets.
            ASSERT_NE(separator->layout(), nullptr);
            EXPECT_EQ(separator->layout()->contentsMargins(), QMargins(16, 0, 16, 0));
            auto* divider = separator->findChild<QWidget*>(QStringLiteral("memberDivider"));
            ASSERT_NE(divider, nullptr);
            EXPECT_EQ(divider->maximumHeight(), 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, DelegationSeparatorTest,
                         ::testing::Values(SeparatorCase{"oneMember", {"7"}, {false}},
                                           SeparatorCase{"twoMembers", {"7", "8"}, {true, false}},
                                           SeparatorCase{"memberThenView", {"7", "v"}, {false, false}},
                                           SeparatorCase{"headerMembersDivider",
                                                         {"v", "7", "8", "9", "v"},
                                                         {false, true, true, false, false}}),
                         [](const ::testing::TestParamInfo<SeparatorCase>& info) {
                             return std::string(info.param.name);
                         });

// The first delegate that accepts an item builds it; an item nobody accepts fails.
TEST(DelegationListTest, TheFirstAcceptingDelegateBuildsAndAnUnknownItemFails) {
    Built built;
    ConversationView conversation;
    conversation.uuid = QStringLiteral("c1");
    std::vector<QString> rows;
    AdapterDelegatesManager picker(
        {std::make_shared<ConversationAdapterDelegate>([&rows](const ConversationView& c) -> QWidget* {
             rows.push_back(c.uuid);
             return new QLabel(c.uuid);
         }),
         WidgetItemAdapterDelegate::shared()});
    QWidget* ready = view("header");
    const ConversationsListAdapter adapter(
        picker, {AdapterItem(ready), AdapterItem(conversation), AdapterItem(QStringLiteral("neither"))});
    EXPECT_EQ(adapter.itemBuilder(0), ready) << "a view is its own entry";
    std::unique_ptr<QWidget> row(adapter.itemBuilder(1));
    EXPECT_EQ(rows, (std::vector<QString>{QStringLiteral("c1")}));
    try {
        adapter.itemBuilder(2);
        ADD_FAILURE() << "an unknown item built";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("No delegate found"));
    }
    delete ready;
}

// The list builds entries near the visible part only, and a member row keeps its view
// when rows above it are added or removed.
TEST(DelegationListTest, EntriesAreBuiltOnDemandAndMemberRowsAreKeptByTheirId) {
    Built built;
    AdapterDelegationListView list(QMargins(0, 0, 0, 80));
    list.resize(400, 300);
    std::vector<AdapterItem> items;
    for (std::int64_t id = 1; id <= 60; ++id) {
        items.emplace_back(id);
    }
    list.setAdapter(std::make_shared<DetailsListAdapter>(detailsManager(built), items));
    list.show();
    test::drainEvents();
    EXPECT_NE(list.entry(0), nullptr);
    EXPECT_EQ(list.entry(59), nullptr) << "far below the visible part";
    EXPECT_LT(built.members.size(), 60u);
    QWidget* second = list.entry(1);
    ASSERT_NE(second, nullptr);

    // A view added above: member 2's row is the same widget, not built again.
    const std::size_t before = built.members.size();
    std::vector<AdapterItem> changed{AdapterItem(view("header"))};
    changed.insert(changed.end(), items.begin() + 1, items.end());
    list.setAdapter(std::make_shared<DetailsListAdapter>(detailsManager(built), changed));
    test::drainEvents();
    EXPECT_EQ(list.entry(1), second);
    EXPECT_EQ(std::count(built.members.begin() + static_cast<long>(before), built.members.end(), 2), 0);
}

} // namespace
} // namespace orvo
