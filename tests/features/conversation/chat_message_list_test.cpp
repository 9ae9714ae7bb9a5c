// The room's message list as shared pages: the same messages however they are split into
// pages, and a changed message copies only its own page.
#include "features/conversation/chat_message_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace orvo {
namespace {

// Builds lists of numbered messages and checks that a list kept as shared pages reads, walks and
// compares like a list in one page, and that replacing a message leaves the other pages shared.
// message() makes uuid and text predictable from the index, split() deals consecutive indexes out
// over pages of chosen sizes, and uuids() flattens an iterator range for comparison. The
// parameterized tests run the same nine messages through several splits. The plain tests cover
// empty lists and lists that must differ.
ChatMessageItem message(int i) {
    ChatMessageEntity m;
    m.uuid = QStringLiteral("m%1").arg(i);
    m.text = QStringLiteral("text %1").arg(i);
    return m;
}

// Messages 0 to n - 1 split into pages of the given sizes (0 makes an empty page).
ChatMessageList split(const std::vector<int>& sizes) {
    std::vector<ChatMessageList::Page> pages;
    // The index runs on across pages, so sizes {4, 5} give m0 to m3 and then m4 to m8, whatever
    // the split.
    int next = 0;
    for (int size : sizes) {
        ChatMessageList::Items items;
        for (int i = 0; i < size; ++i) {
            items.push_back(message(next++));
        }
        pages.push_back(std::make_shared<const ChatMessageList::Items>(std::move(items)));
    }
    return ChatMessageList::ofPages(std::move(pages));
}

QStringList uuids(ChatMessageList::const_iterator from, ChatMessageList::const_iterator to) {
    QStringList out;
    for (auto it = from; it != to; ++it) {
        out.append(messageOf(*it).uuid);
    }
    return out;
}

struct SplitCase {
    const char* name;
    std::vector<int> sizes;
    // For {0, 4, 0, 0, 5, 0} this is 2, since only the pages of 4 and 5 messages remain.
    std::size_t pages; // the empty ones are left out
};

class ChatMessageListSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ChatMessageListSplitTest, ReadsLikeOnePlainListOfTheSameMessages) {
    const SplitCase& c = GetParam();
    const ChatMessageList list = split(c.sizes);
    const ChatMessageList whole = split({9});
    // The loops below expect m0 to m8, so the sizes of every case must add up to nine.
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list.pages().size(), c.pages);
    EXPECT_EQ(list, whole);
    EXPECT_EQ(list, whole.toVector());
    EXPECT_EQ(list.toVector(), whole.toVector());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(messageOf(list[i]).uuid, QStringLiteral("m%1").arg(i)) << i;
        // Adding an offset to begin() has to find the right page in one jump, unlike the single
        // steps taken by uuids().
        EXPECT_EQ(messageOf(*(list.begin() + std::ptrdiff_t(i))).uuid, messageOf(list[i]).uuid) << i;
    }
    EXPECT_EQ(messageOf(list.front()).uuid, QStringLiteral("m0"));
    EXPECT_EQ(messageOf(list.back()).uuid, QStringLiteral("m8"));
    EXPECT_EQ(list.end() - list.begin(), 9);
    EXPECT_EQ(uuids(list.begin(), list.end()), uuids(whole.begin(), whole.end()));
    QStringList backwards;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        backwards.append(messageOf(*it).uuid);
    }
    QStringList expected = uuids(whole.begin(), whole.end());
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(backwards, expected);
    // Starts past the last message and decrements, so the first step must land in the last page
    // and later ones must cross page borders backwards.
    auto it = list.end();
    for (int i = 8; i >= 0; --i) {
        --it;
        EXPECT_EQ(messageOf(*it).uuid, QStringLiteral("m%1").arg(i));
    }
    EXPECT_THROW(list.at(9), std::out_of_range);
}

TEST_P(ChatMessageListSplitTest, AChangedMessageCopiesOnlyItsPageAndMakesTheListsDiffer) {
    const ChatMessageList list = split(GetParam().sizes);
    // Every position is edited in turn, so the first and last message of each page are covered
    // too.
    for (std::size_t position = 0; position < list.size(); ++position) {
        ChatMessageEntity edited = messageOf(list[position]);
        edited.text = QStringLiteral("edited");
        const ChatMessageList changed = list.replacedAt(position, edited);
        EXPECT_NE(changed, list) << position;
        EXPECT_EQ(messageOf(changed[position]).text, QStringLiteral("edited")) << position;
        EXPECT_EQ(messageOf(list[position]).text, QStringLiteral("text %1").arg(position)) << "unchanged";
        ASSERT_EQ(changed.pages().size(), list.pages().size());
        int copied = 0;
        // Compares page addresses, not contents: for {3, 3, 3} and position 4 the middle page is
        // new and the outer two are the same objects, which gives 1.
        for (std::size_t p = 0; p < list.pages().size(); ++p) {
            copied += changed.pages()[p].get() != list.pages()[p].get() ? 1 : 0;
        }
        EXPECT_EQ(copied, 1) << position;
    }
    EXPECT_TRUE(list.replacedAt(list.size(), message(99)).isSameList(list)) << "past the end: the same list";
}

INSTANTIATE_TEST_SUITE_P(Splits, ChatMessageListSplitTest,
                         ::testing::Values(SplitCase{"one_page", {9}, 1}, SplitCase{"even", {3, 3, 3}, 3},
                                           SplitCase{"uneven", {1, 5, 2, 1}, 4},
                                           SplitCase{"with_empty_pages", {0, 4, 0, 0, 5, 0}, 2}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(ChatMessageListTest, AnEmptyListHasNoPagesAndEqualsAnyOtherEmptyOne) {
    const ChatMessageList none;
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(none.pages().empty());
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_EQ(none.rbegin(), none.rend());
    EXPECT_EQ(none, ChatMessageList(ChatMessageList::Items{}));
    // Both pages are empty and left out, so this equals a list built from nothing.
    EXPECT_EQ(none, split({0, 0}));
    EXPECT_NE(none, split({1}));
    EXPECT_THROW(none.at(0), std::out_of_range);
}

TEST(ChatMessageListTest, ListsOfOneMoreOrOneOtherMessageDiffer) {
    const ChatMessageList list = split({4, 4});
    EXPECT_NE(list, split({4, 3}));
    ChatMessageList::Items other = list.toVector();
    // Replaces m5, the second message of the second page, by m42. The length stays 8, so only the
    // content can tell the lists apart.
    other[5] = message(42);
    EXPECT_NE(list, ChatMessageList(other));
    EXPECT_NE(list, other);
}

} // namespace
} // namespace orvo
