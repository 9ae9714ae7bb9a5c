// The screen's half of a list search, typed into through a real search field: what reaches
// the holder, and when the holder is returned to its unfiltered state.
#include "app/window_input.h"
#include "features/app_services/searchable_list_state.h"
#include "support/test_support.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"

#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Checks what SearchableStateMixin passes from a real toolbar to a search holder. The recording
// holder notes each call as text in calls, and the fixture supplies a shown window whose field
// receives real clicks and keys. Comparing the whole list at the end verifies the calls' content,
// number and order together.
class RecordingHolder : public SearchableCubitMixin {
public:
    Task<> search(QString text) override {
        calls << QStringLiteral("search:") + text;
        co_return;
    }
    Task<> refreshFilters() override {
        calls << QStringLiteral("refresh");
        co_return;
    }
    QStringList calls;
};

class SearchableListStateTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        window.resize(320, 120);
        new QVBoxLayout(&window);
        toolbar = new SearchToolbar(&window);
        window.layout()->addWidget(toolbar);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Keys are sent to the window, not to the field, so the field must have been clicked first to
    // hold the focus. Characters must be Latin-1.
    void type(const QString& text) {
        for (const QChar c : text) {
            QTest::keyClick(window.windowHandle(), c.toLatin1());
        }
        test::drainEvents();
    }

    QWidget window;
    SearchToolbar* toolbar = nullptr;
    RecordingHolder holder;
};

TEST_P(SearchableListStateTest, TextGoesUnchangedAndTheFlagDecidesTheRefreshes) {
    const bool refresh = GetParam();
    auto state = std::make_unique<SearchableStateMixin>(holder, *toolbar, refresh);
    test::drainEvents();
    test::clickAt(toolbar->field());
    type(QStringLiteral(" a"));
    ASSERT_TRUE(test::waitUntil([&] { return holder.calls.contains(QStringLiteral("search: a")); }))
        << holder.calls.join(QLatin1Char('|')).toStdString();
    test::clickAt(toolbar->clearControl());
    ASSERT_TRUE(test::waitUntil([&] { return holder.calls.contains(QStringLiteral("search:")); }))
        << "an emptied field searches the empty text";
    // Destroying the state object stands for the screen closing and triggers the final refresh
    // when the flag is set.
    state.reset();
    test::drainEvents();
    // Each key causes its own search, so the blank alone comes first, then the blank with a, then
    // the emptied text.
    QStringList expected{QStringLiteral("search: "), QStringLiteral("search: a"), QStringLiteral("search:")};
    if (refresh) {
        expected.prepend(QStringLiteral("refresh"));
        expected.append(QStringLiteral("refresh"));
    }
    EXPECT_EQ(holder.calls, expected);
    // Gone with its screen: the field no longer reaches the holder.
    type(QStringLiteral("b"));
    EXPECT_EQ(holder.calls, expected);
}

INSTANTIATE_TEST_SUITE_P(RefreshOrNot, SearchableListStateTest, ::testing::Bool());

} // namespace
} // namespace orvo
