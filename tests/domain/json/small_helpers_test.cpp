/*
 * Checks list conversion from optional JSON, in-place map edits and the wire texts of the contact
 * enums. The list checks run one converter over absent, null, empty, filled and malformed input.
 * The map checks edit a single object step by step, so later expectations depend on the earlier
 * edits.
 */
#include "domain/contacts/contact_load_reason.h"
#include "domain/json/list_utils.h"
#include "domain/json/map_extension.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

int idOf(const Json& map) {
    return map.at("id").get<int>();
}

TEST(ListUtilsTest, ConvertMapsObjectsInOrderAndRefusesOtherEntries) {
    const std::function<int(const Json&)> read = idOf;
    EXPECT_TRUE(ListUtils::convert<int>(std::nullopt, read).empty());
    EXPECT_TRUE(ListUtils::convert<int>(Json(nullptr), read).empty());
    EXPECT_TRUE(ListUtils::convert<int>(Json::array(), read).empty());
    EXPECT_EQ(ListUtils::convert<int>(Json::parse(R"([{"id": 3}, {"id": 1}, {"id": 2}])"), read),
              (std::vector<int>{3, 1, 2}));
    // One bad entry fails the whole list: the object with id 3 would convert, but the bare 7 is
    // refused and no partial result comes back.
    EXPECT_THROW(ListUtils::convert<int>(Json::parse(R"([{"id": 3}, 7])"), read), JsonReadError);
    // A lone object is an error, not a one-entry list.
    EXPECT_THROW(ListUtils::convert<int>(Json::parse(R"({"id": 3})"), read), JsonReadError);

    EXPECT_TRUE(ListUtils::castOr<std::string>(std::nullopt).empty());
    EXPECT_EQ(ListUtils::castOr<std::string>(Json::parse(R"(["a", "b"])")),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_THROW(ListUtils::castOr<std::string>(Json::parse(R"(["a", 2])")), JsonReadError);
}

TEST(MapExtensionTest, PutAndMaskChangeOnlyWhatTheyName) {
    Json map = Json::parse(R"({"user": "u", "password": null})");
    EXPECT_FALSE(MapExtension::putIfNotNull(map, "a", std::nullopt));
    EXPECT_FALSE(map.contains("a"));
    EXPECT_TRUE(MapExtension::putIfNotNull(map, "a", Json(1)));
    EXPECT_EQ(map["a"], 1);

    // Copied after "a" was added, so the comparison shows that masking an absent key does not
    // insert it.
    const Json before = map;
    EXPECT_FALSE(MapExtension::replaceIfKeyExists(map, "secret"));
    EXPECT_EQ(map, before);
    EXPECT_TRUE(MapExtension::replaceIfKeyExists(map, "password")) << "a null value is masked too";
    EXPECT_EQ(map["password"], "<SECRET>");
    EXPECT_EQ(map.dump(), R"({"user":"u","password":"<SECRET>","a":1})") << "key order kept";
}

TEST(ContactWireTest, ReasonsAndTypesUseTheirWireNames) {
    EXPECT_EQ(toWire(ContactLoadReason::newMessage), QStringLiteral("new_message"));
    EXPECT_EQ(toWire(ContactLoadReason::openConversation), QStringLiteral("open_conversation"));
    // The round trip only proves that the two directions agree; the literal check after it pins an
    // actual text.
    for (ContactType type : {ContactType::messaging_group, ContactType::oncall_group,
                             ContactType::organization_group, ContactType::role}) {
        EXPECT_EQ(contactTypeFromWire(toWire(type)), type);
    }
    EXPECT_EQ(toWire(ContactType::oncall_group), QStringLiteral("oncall_group"));
    EXPECT_FALSE(contactTypeFromWire(QStringLiteral("group")));
}

} // namespace
} // namespace orvo
