/*
 * Pins the limits and error texts of the JSON helpers, and how one settings record treats numbers
 * it cannot hold. Malformed or too deeply nested text must end in JsonReadError or a discarded
 * value, not in a crash. The messages give positions, lengths and type names without the content
 * that was read.
 */
#include "domain/json/json.h"
#include "domain/settings/security_settings_bean.h"

#include <gtest/gtest.h>

#include <string>

namespace orvo {
namespace {

std::string nested(int depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Returns an empty text when parsing succeeds, so an unexpected success cannot match an expected
// message.
QString problemOf(const std::string& text) {
    try {
        json::parse(std::string_view(text));
    } catch (const JsonReadError& e) {
        return e.toString();
    }
    return QString();
}

TEST(JsonParse, NestingPastTheLimitFailsAsMalformedAndTheProcessLives) {
    struct Case {
        const char* label;
        std::string text;
        bool reads;
    };
    // Objects and arrays share one limit of 64 levels. In the last row the brackets are string
    // content, and the escaped quote does not end that string, so the real depth stays at 1.
    const Case cases[] = {
        {"64 levels", nested(json::kMaxDepth), true},
        {"65 levels", nested(json::kMaxDepth + 1), false},
        {"objects count too", std::string(65, '{'), false},
        {"200 KB of arrays inside an object", "{\"a\":" + nested(100'000) + "}", false},
        {"an unterminated deep text", std::string(200'000, '['), false},
        {"brackets inside strings do not count", "{\"a\":\"" + std::string(1000, '[') + "\\\"[{\"}", true},
    };
    for (const Case& c : cases) {
        if (c.reads) {
            EXPECT_NO_THROW(json::parse(std::string_view(c.text))) << c.label;
            EXPECT_FALSE(json::parseOrDiscarded(std::string_view(c.text)).is_discarded()) << c.label;
        } else {
            EXPECT_THROW(json::parse(std::string_view(c.text)), JsonReadError) << c.label;
            EXPECT_TRUE(json::parseOrDiscarded(std::string_view(c.text)).is_discarded()) << c.label;
        }
    }
    // The object takes one level and leaves room for 63 arrays. Its opening is 5 bytes long, so
    // the bracket that goes too deep comes after 5 + 63 = 68 bytes.
    EXPECT_EQ(problemOf("{\"a\":" + nested(100'000) + "}").toStdString(),
              "JsonReadError: JSON nested too deep at byte 68 of 200007 (key \"\")");
}

TEST(JsonParse, DumpRefusesAValueNestedPastTheLimit) {
    Json deep = 1;
    // Wraps the number in 64 arrays, exactly the limit, so the dump still works; the one added
    // after it makes 65 and must fail. Writing thus obeys the same depth limit as parsing.
    for (int i = 0; i < json::kMaxDepth; ++i) {
        deep = Json::array({std::move(deep)});
    }
    EXPECT_EQ(json::dump(deep), QString::fromStdString(nested(json::kMaxDepth)));
    deep = Json::array({std::move(deep)});
    EXPECT_THROW(json::dump(deep), JsonReadError);
}

// A damaged stored record may hold a token or a PIN; the error names where the
// text broke and how long it is, and nothing of what it read.
TEST(JsonParse, ErrorsGiveTheOffsetAndLengthOnly) {
    struct Case {
        std::string text;
        const char* problem;
    };
    // Positions count from 1 and may lie one past the end: the unterminated text of 33 bytes
    // breaks at byte 34, and the empty text at byte 1 of 0. In the second row the brace after the
    // trailing comma, byte 22, is at fault.
    const Case cases[] = {
        {R"({"accessToken":"SECRET-TOKEN-4711)", "JsonReadError: malformed JSON at byte 34 of 33 (key \"\")"},
        {R"({"pin":"SECRET-1234",})", "JsonReadError: malformed JSON at byte 22 of 22 (key \"\")"},
        {R"({"pin": SECRET-1234})", "JsonReadError: malformed JSON at byte 9 of 20 (key \"\")"},
        {"", "JsonReadError: malformed JSON at byte 1 of 0 (key \"\")"},
    };
    for (const Case& c : cases) {
        const QString problem = problemOf(c.text);
        EXPECT_EQ(problem.toStdString(), c.problem) << c.text;
        EXPECT_FALSE(problem.contains(QStringLiteral("SECRET"))) << c.text;
    }
}

TEST(JsonRead, WrongTypesSayWhatWasExpectedAndWhatWasFound) {
    const Json map =
        json::parse(std::string_view(R"({"real":1.0,"int":3,"text":"x","list":[],"flag":true})"));
    // Takes the read as a callable so that it runs inside the try. An empty result means nothing
    // was thrown.
    const auto problem = [](auto read) {
        try {
            read();
        } catch (const JsonReadError& e) {
            return e.problem().toStdString();
        }
        return std::string();
    };
    // The number's written form decides, not its value: 1.0 is whole but was parsed as a real
    // number, so requireInt refuses it.
    EXPECT_EQ(problem([&] { json::requireInt(map, "real"); }), "expected an integer, found a real number");
    EXPECT_EQ(problem([&] { json::requireString(map, "int"); }), "expected a string, found an integer");
    EXPECT_EQ(problem([&] { json::requireDouble(map, "text"); }), "expected a number, found a string");
    EXPECT_EQ(problem([&] { json::requireObject(map, "list"); }), "expected a map, found a list");
    EXPECT_EQ(problem([&] { json::requireArray(map, "flag"); }), "expected a list, found a boolean");
}

// Policy numbers past int's range or below zero are malformed: the key reads
// as absent instead of wrapping or narrowing.
TEST(SecuritySettingsBeanNumbers, OutOfRangeOrNegativeTakeTheAbsentDefault) {
    struct Case {
        const char* json;
        int retention;
        int pinLength;
    };
    // The large values are picked to expose wrapping: 4294967302 is 2^32 + 6 and would turn into a
    // plausible length of 6 if cut to 32 bits, and the last would become -1. Zero and 2147483647
    // are in range and are kept, so 0 is not mistaken for absent.
    const Case cases[] = {
        {R"({"message_retention":10000000000})", 7, 4},
        {R"({"mobile_pin_length":4294967300})", 7, 4},
        {R"({"mobile_pin_length":4294967302})", 7, 4},
        {R"({"message_retention":-5,"mobile_pin_length":-1})", 7, 4},
        {R"({"message_retention":2147483647,"mobile_pin_length":6})", 2147483647, 6},
        {R"({"message_retention":0,"mobile_pin_length":0})", 0, 0},
        {R"({"message_retention":18446744073709551615})", 7, 4},
    };
    for (const Case& c : cases) {
        const SecuritySettingsBean bean =
            SecuritySettingsBean::fromMap(json::parse(std::string_view(c.json)));
        EXPECT_EQ(bean.messageRetention, c.retention) << c.json;
        EXPECT_EQ(bean.mobilePinLength, c.pinLength) << c.json;
    }
}

} // namespace
} // namespace orvo
