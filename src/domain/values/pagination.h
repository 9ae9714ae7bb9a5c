/*
 * Holds two paging cursors as plain values: the request methods change nothing in place but return
 * the cursor for the load about to start, and copyWith returns one with chosen fields replaced.
 * The first cursor starts at page 0 and the second at page 1, so their page numbers are not
 * interchangeable.
 */
#pragma once

#include <QString>

#include <optional>

namespace orvo {

// The cursor of a list paged by the REST API, 20 items a page.
struct Pagination {
    int perPage = 20;
    int page = 0;
    int maxPages = 1;
    bool isLoadingMore = false;
    bool isRefreshing = false;
    int itemsAmount = 0;

    // From page 0 with no refresh running this gives page 1 with isLoadingMore true; during a
    // refresh isLoadingMore comes out false. maxPages goes back to 1, and itemsAmount is carried
    // over.
    Pagination next() const { return Pagination{20, page + 1, 1, !isRefreshing, isRefreshing, itemsAmount}; }
    // Starts again at page 0 but keeps maxPages, unlike next().
    Pagination refresh() const { return Pagination{20, 0, maxPages, isLoadingMore, true, itemsAmount}; }
    Pagination copyWith(std::optional<bool> isLoadingMore = {}, std::optional<bool> isRefreshing = {},
                        std::optional<int> itemsAmount = {}, std::optional<int> maxPages = {}) const {
        return Pagination{perPage,
                          page,
                          maxPages.value_or(this->maxPages),
                          isLoadingMore.value_or(this->isLoadingMore),
                          isRefreshing.value_or(this->isRefreshing),
                          itemsAmount.value_or(this->itemsAmount)};
    }
    bool operator==(const Pagination&) const = default;
};

// The cursor of a list backed by a live local query that is re-subscribed with
// a larger limit for each page.
struct PaginationData {
    int currentPage = 1;
    bool hasReachedMax = false;
    bool isLoading = false;
    int pageSize = 100;

    PaginationData firstPageRequest() const { return PaginationData{1, false, true, pageSize}; }
    // Clears hasReachedMax, as the larger limit may bring more rows, and keeps pageSize.
    PaginationData nextPageRequest() const { return PaginationData{currentPage + 1, false, true, pageSize}; }
    PaginationData copyWith(std::optional<int> currentPage = {}, std::optional<bool> hasReachedMax = {},
                            std::optional<bool> isLoading = {}) const {
        return PaginationData{currentPage.value_or(this->currentPage),
                              hasReachedMax.value_or(this->hasReachedMax),
                              isLoading.value_or(this->isLoading), pageSize};
    }
    QString toString() const {
        const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
        // The two-argument arg() fills %2 and %3 in one pass, once %1 is gone.
        return QStringLiteral(
                   "PaginationData{currentPage: %1, hasReachedMax: %2, isLoading: %3, pageSize: %4}")
            .arg(currentPage)
            .arg(flag(hasReachedMax), flag(isLoading))
            .arg(pageSize);
    }
    bool operator==(const PaginationData&) const = default;
};

} // namespace orvo
