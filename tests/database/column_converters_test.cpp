#include "database/converters/column_converters.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace orvo {
namespace {

enum class Sample { first, second, third };
using SampleConverter = IndexEnumConverter<Sample, 3>;
using NullableSampleConverter = NullableIndexEnumConverter<Sample, 3>;

TEST(ColumnConvertersTest, EnumerationsAreStoredByIndexAndUnknownIndicesFail) {
    EXPECT_EQ(SampleConverter::encode(Sample::third), 2);
    EXPECT_EQ(SampleConverter::decode(2), Sample::third);
    EXPECT_THROW(SampleConverter::decode(3), ArgumentError);
    EXPECT_THROW(SampleConverter::decode(-1), ArgumentError);
    EXPECT_TRUE(NullableSampleConverter::encode(std::nullopt).isNull());
    EXPECT_EQ(NullableSampleConverter::decode(std::nullopt), std::nullopt) << "NULL reads back as absent";
    EXPECT_EQ(NullableSampleConverter::decode(1), std::optional<Sample>(Sample::second));
}

TEST(ColumnConvertersTest, TimesAreUtcMilliseconds) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(1700000000123, QTimeZone(3600));
    const std::int64_t stored = DateTimeConverter::encode(local);
    EXPECT_EQ(stored, 1700000000123);
    const QDateTime back = DateTimeConverter::decode(stored);
    EXPECT_EQ(back, local) << "the same instant";
    EXPECT_EQ(back.timeSpec(), Qt::UTC);
    EXPECT_EQ(DateTimeConverter::encode(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)), 0);
    EXPECT_TRUE(NullableDateTimeConverter::encode(std::nullopt).isNull());
    EXPECT_EQ(NullableDateTimeConverter::decode(std::nullopt), std::nullopt);
}

TEST(ColumnConvertersTest, JsonColumnsRoundTripAndRefuseOtherShapes) {
    EXPECT_EQ(ListIntConverter::encode({}), QStringLiteral("[]"));
    EXPECT_EQ(ListIntConverter::encode({1, 9007199254740993}), QStringLiteral("[1,9007199254740993]"));
    EXPECT_EQ(ListIntConverter::decode(QStringLiteral("[3,4]")), (std::vector<std::int64_t>{3, 4}));
    EXPECT_THROW(ListIntConverter::decode(QStringLiteral("{\"a\":1}")), JsonReadError);
    EXPECT_THROW(ListIntConverter::decode(QStringLiteral("[1,\"x\"]")), JsonReadError);

    const QString text = QStringLiteral("{\"z\":1,\"a\":{\"b\":[true,null]}}");
    EXPECT_EQ(MapStringDynamicConverter::encode(MapStringDynamicConverter::decode(text)), text)
        << "key order kept";
    EXPECT_THROW(MapStringDynamicConverter::decode(QStringLiteral("[1]")), JsonReadError);
    EXPECT_THROW(MapStringDynamicConverter::decode(QStringLiteral("not json")), JsonReadError);
}

} // namespace
} // namespace orvo
