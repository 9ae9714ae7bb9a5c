#pragma once

#include <cstddef>

namespace orvo {

// Where a list changed, keeping the rows equal at both ends: `oldCount` rows of the old
// list from `first` give way to `newCount` rows of the new one. A list view told only
// that middle keeps its place and what it laid out around it.
struct ChangedMiddle {
    std::size_t first = 0;
    std::size_t oldCount = 0;
    std::size_t newCount = 0;
};

template <typename Old, typename New, typename Same>
ChangedMiddle changedMiddle(const Old& old, const New& next, Same same) {
    const std::size_t oldSize = old.size();
    const std::size_t newSize = next.size();
    std::size_t prefix = 0;
    while (prefix < oldSize && prefix < newSize && same(old[prefix], next[prefix])) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < oldSize - prefix && suffix < newSize - prefix &&
           same(old[oldSize - 1 - suffix], next[newSize - 1 - suffix])) {
        ++suffix;
    }
    return {prefix, oldSize - prefix - suffix, newSize - prefix - suffix};
}

} // namespace orvo
