#include "ui/layout/bounded_cache.h"

#include <QString>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// A kept entry is made once; the cache never holds more than its limit, starting afresh
// at the entry beyond it, and a key dropped that way is made again.
TEST(BoundedCache, KeepsAtMostItsLimitAndMakesEachKeptEntryOnce) {
    BoundedCache<QString, int> cache(3);
    int made = 0;
    const auto get = [&](const QString& key) {
        return cache.get(key, [&] {
            ++made;
            return int(key.size());
        });
    };
    for (const QString& key : {QStringLiteral("a"), QStringLiteral("bb"), QStringLiteral("ccc")}) {
        EXPECT_EQ(get(key), key.size());
    }
    EXPECT_EQ(get(QStringLiteral("bb")), 2);
    EXPECT_EQ(made, 3) << "a kept entry was made again";
    EXPECT_EQ(cache.size(), 3);

    for (int i = 0; i < 10; ++i) {
        (void)get(QStringLiteral("row %1").arg(i));
        EXPECT_LE(cache.size(), cache.limit()) << i;
    }
    EXPECT_EQ(cache.size(), 1) << "ten new rows into a full cache: afresh at the 1st, 4th, 7th and 10th";
    const int before = made;
    EXPECT_EQ(get(QStringLiteral("a")), 1);
    EXPECT_EQ(made, before + 1) << "a dropped entry is made again";
}

} // namespace
} // namespace orvo
