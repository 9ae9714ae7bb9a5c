/*
 * Checks the desktop side of the platform helpers: the value store and the messages of a user come
 * back empty, and asking for a store link throws. Picking push messages is tested on a map passed
 * in by the test, so it needs no filled store.
 */
#include "foundation/platform/platform_utils.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

TEST(PlatformUtils, TheDesktopStoreIsEmptyAndHasNoStoreLink) {
    EXPECT_TRUE(PlatformUtils::getAll().empty());
    for (const std::int64_t user : {0LL, 1001LL, -1LL}) {
        EXPECT_TRUE(PlatformUtils::getAllMessages(user).empty()) << user;
    }
    try {
        PlatformUtils::getPlatformStoreLink();
        FAIL() << "a store link on the desktop";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Platform store not implemented");
    }
}

TEST(PlatformUtils, PushMessagesAreTheUsersDecodedObjectsOnly) {
    // Two of the seven entries count for user 1001. The others fail on one point each: another
    // user's id, no underscore before the id, text that does not parse, an array instead of an
    // object, and a different key prefix.
    const PlatformUtils::Values values{
        {QStringLiteral("pushNotificationMessage_1001_a"), QStringLiteral(R"({"b":1,"a":"x"})")},
        {QStringLiteral("flutter.pushNotificationMessage_1001"), QStringLiteral(R"({"n":2})")},
        {QStringLiteral("pushNotificationMessage_1002_a"), QStringLiteral(R"({"n":3})")},
        {QStringLiteral("pushNotificationMessage1001"), QStringLiteral(R"({"n":4})")},
        {QStringLiteral("pushNotificationMessage_1001_broken"), QStringLiteral("{not json")},
        {QStringLiteral("pushNotificationMessage_1001_list"), QStringLiteral("[1,2]")},
        {QStringLiteral("authorizationInfo_1001"), QStringLiteral(R"({"n":5})")},
    };
    const PlatformUtils::PushMessages messages = PlatformUtils::pushMessagesIn(values, 1001);
    ASSERT_EQ(messages.size(), 2u);
    // The decoded object keeps its key order.
    EXPECT_EQ(messages.at(QStringLiteral("pushNotificationMessage_1001_a")).dump(), R"({"b":1,"a":"x"})");
    EXPECT_EQ(messages.at(QStringLiteral("flutter.pushNotificationMessage_1001")).dump(), R"({"n":2})");
}

} // namespace
} // namespace orvo
