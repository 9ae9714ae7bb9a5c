/*
 * Pins the numeric indexes, stored texts and names of the settings enumerations, since saved
 * settings depend on them staying the same. Table rows are pushed through the conversions in both
 * directions. Two ways of failing are kept apart: looking up a sound key or volume level by an
 * unknown text throws StateError, while the name order and submit action readers fall back to a
 * default. The tests share no state, so their order does not matter.
 */
#include "domain/chat/conversation_submit_action.h"
#include "domain/json/json.h"
#include "domain/settings/contacts_name_order.h"
#include "domain/settings/sound_preference_key.h"
#include "domain/settings/user_settings_bean.h"
#include "foundation/errors/argument_error.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(SettingsEnumerations, SoundPreferenceKeysInStoredOrder) {
    // The position in both arrays is the enumerator's number, so they must stay parallel and in
    // declaration order. At i = 4, for example, "care_channel_messages.normal" is paired with
    // "careChannelMessagesNormal".
    const char* values[] = {"incoming_messages.normal",     "incoming_messages.urgent",
                            "incoming_messages.asap",       "incoming_messages.fyi",
                            "care_channel_messages.normal", "care_channel_messages.urgent",
                            "care_channel_messages.asap",   "care_channel_messages.fyi",
                            "other.send_message",           "other.acknowledged"};
    const char* names[] = {"incomingMessagesNormal",    "incomingMessagesUrgent",
                           "incomingMessagesAsap",      "incomingMessagesFyi",
                           "careChannelMessagesNormal", "careChannelMessagesUrgent",
                           "careChannelMessagesAsap",   "careChannelMessagesFyi",
                           "otherSendMessage",          "otherAcknowledged"};
    // The bound has to match the length of both arrays; a larger one would read past their ends.
    for (int i = 0; i < 10; ++i) {
        const auto key = static_cast<SoundPreferenceKey>(i);
        EXPECT_EQ(toValue(key), QLatin1String(values[i]));
        EXPECT_EQ(toName(key), QLatin1String(names[i]));
        EXPECT_EQ(soundPreferenceKeyFromValue(QLatin1String(values[i])), key);
    }
    // Near misses show that the lookup is exact: an empty text, a prefix without its last part,
    // the wrong case, and an enumerator's name where its stored value is needed.
    for (const char* unknown :
         {"", "incoming_messages", "INCOMING_MESSAGES.NORMAL", "incomingMessagesNormal"}) {
        EXPECT_THROW(soundPreferenceKeyFromValue(QLatin1String(unknown)), StateError) << unknown;
    }
}

TEST(SettingsEnumerations, VolumeLevelsWithTheirIndexAndVolume) {
    struct Row {
        SoundPreferenceVolumeLevel level;
        int index;
        const char* value;
        double volume;
    };
    // A level's stored value and its name are the same text, so one column serves both checks. The
    // volume is a fraction of full loudness, not a percentage: medium is 0.45.
    for (const Row& row : std::initializer_list<Row>{{SoundPreferenceVolumeLevel::mute, 0, "mute", 0.0},
                                                     {SoundPreferenceVolumeLevel::low, 1, "low", 0.05},
                                                     {SoundPreferenceVolumeLevel::medium, 2, "medium", 0.45},
                                                     {SoundPreferenceVolumeLevel::high, 3, "high", 1.0}}) {
        EXPECT_EQ(static_cast<int>(row.level), row.index);
        EXPECT_EQ(toValue(row.level), QLatin1String(row.value));
        EXPECT_EQ(toName(row.level), QLatin1String(row.value));
        EXPECT_EQ(soundPreferenceVolumeLevelFromValue(QLatin1String(row.value)), row.level);
        EXPECT_DOUBLE_EQ(volumeValue(row.level), row.volume);
    }
    // Caught by hand rather than with EXPECT_THROW because the message is checked as well as the
    // type. FAIL() ends the test if nothing was thrown.
    try {
        soundPreferenceVolumeLevelFromValue(QStringLiteral("loud"));
        FAIL() << "an unknown level was accepted";
    } catch (const StateError& e) {
        EXPECT_EQ(e.toString(), QStringLiteral("Bad state: No element"));
    }
}

TEST(SettingsEnumerations, StoredIndexTextsOfNameOrderAndSubmitAction) {
    EXPECT_EQ(static_cast<int>(ContactsNameOrder::firstNameLastName), 0);
    EXPECT_EQ(static_cast<int>(ContactsNameOrder::lastNameFirstName), 1);
    // The stored form is the index written as text, so reordering the enumerators would change the
    // meaning of settings already saved.
    EXPECT_EQ(toJson(ContactsNameOrder::firstNameLastName), QStringLiteral("0"));
    EXPECT_EQ(toJson(ContactsNameOrder::lastNameFirstName), QStringLiteral("1"));
    EXPECT_EQ(toName(ContactsNameOrder::firstNameLastName), QStringLiteral("firstNameLastName"));
    EXPECT_EQ(static_cast<int>(ConversationSubmitAction::enter), 0);
    EXPECT_EQ(static_cast<int>(ConversationSubmitAction::shiftEnter), 1);
    EXPECT_EQ(toJson(ConversationSubmitAction::enter), QStringLiteral("0"));
    EXPECT_EQ(toName(ConversationSubmitAction::shiftEnter), QStringLiteral("shiftEnter"));

    struct Row {
        std::optional<QString> text;
        int expected; // -1: damaged, both fall back to their default
    };
    // Only "0" leads to index 0; the other rows all end at 1, which is also the index of both
    // defaults. "0.5" must not be cut down to 0, and a quoted "0" inside the text is a JSON
    // string, not a number.
    const std::initializer_list<Row> rows{
        {std::nullopt, 1},           {QStringLiteral("0"), 0},      {QStringLiteral("1"), 1},
        {QStringLiteral("5"), 1},    {QStringLiteral("1.5"), 1},    {QStringLiteral("-1"), -1},
        {QStringLiteral("0.5"), -1}, {QStringLiteral("\"0\""), -1}, {QStringLiteral("first"), -1},
        {QStringLiteral(""), -1},    {QStringLiteral("true"), -1},
    };
    for (const Row& row : rows) {
        // An absent text has no string to print, so it gets a label of its own in failure
        // messages.
        const std::string label = row.text ? row.text->toStdString() : "absent";
        if (row.expected < 0) {
            EXPECT_EQ(contactsNameOrderFromJsonOrDefault(row.text), ContactsNameOrder::lastNameFirstName)
                << label;
            EXPECT_EQ(conversationSubmitActionFromJsonOrDefault(row.text),
                      ConversationSubmitAction::shiftEnter)
                << label;
        } else {
            EXPECT_EQ(static_cast<int>(contactsNameOrderFromJsonOrDefault(row.text)), row.expected) << label;
            EXPECT_EQ(static_cast<int>(conversationSubmitActionFromJsonOrDefault(row.text)), row.expected)
                << label;
        }
    }

    // The user settings record stores the scale as a bare number, so these indexes are part of its
    // format too.
    EXPECT_EQ(static_cast<int>(ConversationTextScale::small), 0);
    EXPECT_EQ(static_cast<int>(ConversationTextScale::regular), 1);
    EXPECT_EQ(static_cast<int>(ConversationTextScale::large), 2);
    EXPECT_EQ(toName(ConversationTextScale::large), QStringLiteral("large"));
}

} // namespace
} // namespace orvo
