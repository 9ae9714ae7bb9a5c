/*
 * Checks the small immutable values that other state is built from: paging cursors, optional field
 * changes, status texts, the blocker count and input fields. Their methods return a changed copy
 * and leave the original alone, so the tests chain calls and compare the final value. Most
 * attention goes to the edges, such as a refresh in progress, a release without a block and an
 * error next to a valid value.
 */
#include "domain/values/optional.h"
#include "domain/values/pagination.h"
#include "domain/values/small_values.h"
#include "domain/values/state_status.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(Pagination, NextAndRefresh) {
    const Pagination initial;
    const Pagination first = initial.next();
    EXPECT_EQ(first, (Pagination{20, 1, 1, true, false, 0}));
    const Pagination refreshing = Pagination{20, 3, 4, false, true, 60};
    EXPECT_FALSE(refreshing.next().isLoadingMore) << "a refreshing cursor does not load more";
    // The old limit of pages is not carried over from a refreshing cursor; it starts again at 1.
    EXPECT_EQ(refreshing.next().maxPages, 1);

    const Pagination third = initial.next().next().next().copyWith(false, std::nullopt, 60, 5);
    // Refreshing goes back to page 0, so that the following next() asks for page 1, but keeps the
    // item count and the page limit set by copyWith() above.
    const Pagination refreshed = third.refresh();
    EXPECT_EQ(refreshed.page, 0);
    EXPECT_TRUE(refreshed.isRefreshing);
    EXPECT_EQ(refreshed.itemsAmount, 60);
    EXPECT_EQ(refreshed.maxPages, 5);
}

TEST(PaginationData, RequestsAndText) {
    const PaginationData atMax{4, true, false, 30};
    // nextPageRequest() goes from 4 to 5 and clears hasReachedMax even though the end was reached,
    // so stopping there is up to the caller.
    EXPECT_EQ(atMax.nextPageRequest(), (PaginationData{5, false, true, 30}));
    EXPECT_EQ(atMax.firstPageRequest(), (PaginationData{1, false, true, 30}));
    EXPECT_EQ(atMax.copyWith(std::nullopt, false).pageSize, 30);
    EXPECT_EQ(atMax.toString(),
              "PaginationData{currentPage: 4, hasReachedMax: true, isLoading: false, pageSize: 30}");
}

// Keeping, clearing and setting a field through Optional is covered by a real
// record's copyWith (LocalSecurityBean, settings_records_test.cpp).
TEST(Optional, ToStringShowsTheValueOrNull) {
    EXPECT_EQ(toOptional(3).toString([](int v) { return QString::number(v); }), "Optional(3)");
    // The word "null" comes from toString() itself; the formatter only ever turns a number into
    // text.
    EXPECT_EQ(toOptionalNull<int>(std::nullopt).toString([](int v) { return QString::number(v); }),
              "Optional(null)");
}

TEST(StateStatusDescriptor, EmptyWhenTitleAndMessageAreEmptyEvenWithAnError) {
    StateStatusDescriptor d;
    d.error = std::make_exception_ptr(std::runtime_error("x"));
    EXPECT_TRUE(d.isEmpty());
    d.message = "message.issue.server";
    EXPECT_FALSE(d.isEmpty());
    EXPECT_TRUE(isRequestOrProcess(StateStatusProcess::process));
    EXPECT_FALSE(isRequestOrProcess(StateStatusProcess::success));
}

TEST(OperationBlocker, TwoBlocksOneReleaseStillBlocks) {
    // Each call returns a new blocker, so the calls must be chained or their result kept. The
    // count goes 1, 2, 1 here.
    const OperationBlocker b = OperationBlocker{}.addBlocker().addBlocker().reduceBlocker();
    EXPECT_EQ(b.count, 1);
    EXPECT_FALSE(b.allows());
    EXPECT_TRUE(b.reduceBlocker().allows());
}

TEST(OperationBlocker, AnUnmatchedReleaseStaysAtZeroAndIsLogged) {
    // The capture must exist before the releases, or their warnings would be missed. Both releases
    // find a count of zero, so two warnings are expected.
    test::LogCapture logs;
    const OperationBlocker released = OperationBlocker{}.reduceBlocker().reduceBlocker();
    EXPECT_EQ(released.count, 0);
    // One block after the extra releases blocks again, as it would without them.
    EXPECT_FALSE(released.addBlocker().allows());
    EXPECT_EQ(
        logs.count(QStringLiteral("OperationBlocker released more often than blocked"), AppLogLevel::warn),
        2);
}

TEST(InputFieldValue, ValidOnlyWithValueAndNoError) {
    EXPECT_FALSE((InputFieldValue<QString>{QString("x"), InputFieldError::required}).isValid());
    EXPECT_FALSE((InputFieldValue<QString>{}).isValid());
    const InputFieldValue<QString> ok{QString("x"), std::nullopt};
    EXPECT_TRUE(ok.isValid());
    EXPECT_FALSE(ok.copyWith(toOptional(InputFieldError::notValid)).isValid());
    // Passing an Optional that holds null clears the error, which makes the field valid again as
    // its value was kept throughout.
    EXPECT_TRUE(ok.copyWith(toOptional(InputFieldError::notValid))
                    .copyWith(toOptionalNull<InputFieldError>({}))
                    .isValid());
}

} // namespace
} // namespace orvo
