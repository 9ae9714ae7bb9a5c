/*
 * Checks how the settings records pass between their structs, JSON maps and stored text. Comparing
 * toJson with a full literal makes key order and number format part of what is pinned, and reading
 * that text back must give an equal record. Keys are then erased or replaced in a valid map to
 * show which are required, which have defaults and which types are refused. Where it is tested,
 * absent text gives an empty optional, while malformed text throws JsonReadError. Unknown sound
 * key or volume texts throw StateError instead. Each test builds its own records, so nothing
 * carries over between them.
 */
#include "domain/settings/escalated_call_notify.h"
#include "domain/settings/local_security_bean.h"
#include "domain/settings/security_settings_bean.h"
#include "domain/settings/sound_preference.h"
#include "domain/settings/user_settings_bean.h"
#include "foundation/errors/argument_error.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

Json settingsRecordsParse(const char* text) {
    return json::parse(std::string_view(text));
}

TEST(SecuritySettingsBeanRecord, AbsentKeysAndTheBuiltInPolicyHaveTheirOwnDefaults) {
    // An empty object makes every field take its absent-key default. These are not the values of a
    // default-constructed bean: message_retention reads as 7 here but is 60 below,
    // min_password_characters is 8 against 6, and block_camera_roll is true against false. One
    // cannot stand in for the other.
    const SecuritySettingsBean read = SecuritySettingsBean::fromMap(Json::object());
    EXPECT_EQ(
        read.toJson(),
        QStringLiteral(
            R"({"mobile_enforce_pin":false,"mobile_remember_password":false,"mobile_max_inactivity_time":5,)"
            R"("mobile_lock_out_time":5,"mobile_expire_pin_after":0,"mobile_max_login_failures":3,)"
            R"("mobile_deny_previous_pin_count":3,"mobile_pin_length":4,"desktop_max_inactivity_time":5,)"
            R"("desktop_max_login_failures":3,"desktop_lock_out_time":5,"desktop_lock_out_indefinite":false,)"
            R"("desktop_remember_password":false,"desktop_remember_username":false,)"
            R"("desktop_minimize_after_login":false,"personal_contacts":false,"message_retention":7,)"
            R"("block_screenshots":false,"min_password_characters":8,"min_upcase_letters":0,"min_numbers":0,)"
            R"("min_special_chars":0,"block_camera_roll":true,"block_callerid":true,)"
            R"("upload_sender_name_order_last_first":false})"));

    const SecuritySettingsBean builtIn;
    // Every key listed for the empty object is written here too, so reading this copy never falls
    // back to an absent-key default. If message_retention were left out when writing, it would
    // come back as 7 instead of 60.
    EXPECT_EQ(
        builtIn.toJson(),
        QStringLiteral(
            R"({"mobile_enforce_pin":false,"mobile_remember_password":false,"mobile_max_inactivity_time":5,)"
            R"("mobile_lock_out_time":5,"mobile_expire_pin_after":2,"mobile_max_login_failures":5,)"
            R"("mobile_deny_previous_pin_count":1,"mobile_pin_length":4,"desktop_max_inactivity_time":5,)"
            R"("desktop_max_login_failures":5,"desktop_lock_out_time":5,"desktop_lock_out_indefinite":false,)"
            R"("desktop_remember_password":true,"desktop_remember_username":true,)"
            R"("desktop_minimize_after_login":false,"personal_contacts":false,"message_retention":60,)"
            R"("block_screenshots":false,"min_password_characters":6,"min_upcase_letters":1,"min_numbers":1,)"
            R"("min_special_chars":0,"block_camera_roll":false,"block_callerid":false,)"
            R"("upload_sender_name_order_last_first":false})"));
    // The stored copy reads back unchanged, so the built-in values survive storage.
    EXPECT_EQ(SecuritySettingsBean::fromJson(builtIn.toJson()), builtIn);
}

TEST(SecuritySettingsBeanRecord, ReadsTheServerResourceAndRejectsWrongTypes) {
    // The server nests the fields under "attributes" beside an id, while the stored copy is flat,
    // and fromMap has to accept both. The three values differ from the absent-key defaults (30
    // against 7, false against true, true against false), so they can only have come from the
    // nested object.
    const SecuritySettingsBean fromServer = SecuritySettingsBean::fromMap(settingsRecordsParse(
        R"({"id":"1","attributes":{"message_retention":30,"block_camera_roll":false,"desktop_lock_out_indefinite":true}})"));
    EXPECT_EQ(fromServer.messageRetention, 30);
    EXPECT_FALSE(fromServer.blockCameraRoll);
    EXPECT_TRUE(fromServer.desktopLockOutIndefinite);
    EXPECT_TRUE(fromServer.blockCallerid); // absent

    // Having nothing stored is a normal state and gives an empty optional, not an error.
    EXPECT_EQ(SecuritySettingsBean::fromJson(std::nullopt), std::nullopt);
    // Values are not converted to the expected type: a number in quotes, 1 for a boolean and 4.5
    // for a whole number are each refused.
    EXPECT_THROW(SecuritySettingsBean::fromMap(settingsRecordsParse(R"({"message_retention":"60"})")),
                 JsonReadError);
    EXPECT_THROW(SecuritySettingsBean::fromMap(settingsRecordsParse(R"({"block_screenshots":1})")),
                 JsonReadError);
    EXPECT_THROW(SecuritySettingsBean::fromMap(settingsRecordsParse(R"({"mobile_pin_length":4.5})")),
                 JsonReadError);
    // Valid JSON that is not an object and text that does not parse end in the same exception
    // type, so a caller needs one handler for both.
    EXPECT_THROW(SecuritySettingsBean::fromJson(QStringLiteral("[1]")), JsonReadError);
    EXPECT_THROW(SecuritySettingsBean::fromJson(QStringLiteral("{broken")), JsonReadError);
}

// Builds the record that the local security tests start from. The PIN date is in local time and
// the PIN lockout, 600000 ms or ten minutes later, is in UTC, so a round trip can show that each
// keeps its own time spec. The password lockout stays unset to cover the null case, and the other
// fields not assigned here keep their defaults, such as a pinLength of 0.
LocalSecurityBean sampleLocalSecurity() {
    LocalSecurityBean bean;
    bean.isBiometricsEnabled = true;
    bean.isFirstRun = true;
    bean.isSecured = true;
    bean.pinSettings.pinEnabled = true;
    bean.pinSettings.pin = QStringLiteral("1234");
    bean.pinSettings.daysSinceSetup = 3;
    bean.pinSettings.pastPins = {QStringLiteral("1111"), QStringLiteral("2222")};
    bean.pinSettings.otherUsersPins = {QStringLiteral("1234"), QStringLiteral("9999")};
    bean.pinSettings.pinSetDate = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::LocalTime);
    bean.pinLoginLockedUntil = QDateTime::fromMSecsSinceEpoch(1700000600000, Qt::UTC);
    return bean;
}

TEST(LocalSecurityBeanRecord, StoredJsonKeepsKeyOrderAndNullLockouts) {
    const LocalSecurityBean bean = sampleLocalSecurity();
    // Dates are written as milliseconds since the epoch with no time zone, and an unset lockout is
    // written as null rather than left out.
    EXPECT_EQ(
        bean.toJson(),
        QStringLiteral(R"({"is_biometrics_enabled":true,"is_enforced_pin_update":false,"is_first_run":true,)"
                       R"("is_password_reset":false,"is_secured":true,"pin_settings":{"pinEnabled":true,)"
                       R"("pin":"1234","daysSinceSetup":3,"pastPins":["1111","2222"],)"
                       R"("otherUsersPins":["1234","9999"],"pinSetDate":1700000000000,"pinLength":0},)"
                       R"("pin_login_locked_until":1700000600000,"password_login_locked_until":null,)"
                       R"("upload_to_pellary":false,"media_retention":true,"remember_password":false,)"
                       R"("failed_pin_attempts":0})"));
    const std::optional<LocalSecurityBean> back = LocalSecurityBean::fromJson(bean.toJson());
    // This must be an ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, bean);
    // QDateTime equality compares the moment, not the time spec, so the comparison above would
    // pass with the wrong one. The stored number does not carry the spec either; the reader has to
    // choose it for each field.
    EXPECT_EQ(back->pinSettings.pinSetDate.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(back->pinLoginLockedUntil->timeSpec(), Qt::UTC);
}

TEST(LocalSecurityBeanRecord, OptionalKeysDefaultAndRequiredKeysFail) {
    Json map = sampleLocalSecurity().toMap();
    // All the optional keys are removed together, because one successful read can show every
    // default at once.
    for (const char* key :
         {"is_password_reset", "pin_login_locked_until", "password_login_locked_until", "upload_to_pellary",
          "media_retention", "remember_password", "failed_pin_attempts"}) {
        map.erase(key);
    }
    map["pin_settings"].erase("pinLength");
    // Puts the key just erased back as an explicit null, which must read like an absent one. The
    // default here is true, so treating null as false would show up below.
    map["media_retention"] = nullptr;
    const LocalSecurityBean read = LocalSecurityBean::fromMap(map);
    EXPECT_FALSE(read.isPasswordReset);
    EXPECT_EQ(read.pinLoginLockedUntil, std::nullopt);
    EXPECT_FALSE(read.uploadToPellary);
    EXPECT_TRUE(read.mediaRetention);
    EXPECT_FALSE(read.rememberPassword);
    EXPECT_EQ(read.failedPinAttempts, 0);
    EXPECT_EQ(read.pinSettings.pinLength, 0) << "records from before the length was kept";

    // Starts from a complete map for each key, so the exception can only be due to the one that is
    // missing.
    for (const char* key :
         {"is_biometrics_enabled", "is_enforced_pin_update", "is_first_run", "is_secured", "pin_settings"}) {
        Json missing = sampleLocalSecurity().toMap();
        missing.erase(key);
        EXPECT_THROW(LocalSecurityBean::fromMap(missing), JsonReadError) << key;
    }
    // The same check one level down, inside pin_settings, where pinLength is the one key left out
    // because it is optional.
    for (const char* key :
         {"pinEnabled", "pin", "daysSinceSetup", "pastPins", "otherUsersPins", "pinSetDate"}) {
        Json missing = sampleLocalSecurity().toMap();
        missing["pin_settings"].erase(key);
        EXPECT_THROW(LocalSecurityBean::fromMap(missing), JsonReadError) << key;
    }
    // Counts past int's range fail the read instead of wrapping: 2^32 + 4 would
    // otherwise read back as a PIN length of 4 and 2^32 as no failed attempts.
    const qint64 past = (qint64(1) << 32) + 4;
    // The flag tells whether the key sits inside pin_settings or at the top level. The value is
    // 4294967300, whose low 32 bits are 4, so a plain narrowing to int would give a believable
    // count.
    for (const auto& [inPin, key] : {std::pair{true, "daysSinceSetup"}, std::pair{true, "pinLength"},
                                     std::pair{false, "failed_pin_attempts"}}) {
        Json oversized = sampleLocalSecurity().toMap();
        (inPin ? oversized["pin_settings"] : oversized)[key] = past;
        EXPECT_THROW(LocalSecurityBean::fromMap(oversized), JsonReadError) << key;
    }

    Json badList = sampleLocalSecurity().toMap();
    // The list itself is valid but holds a number, and it must be refused rather than turned into
    // the text "1111".
    badList["pin_settings"]["pastPins"] = Json::array({1111});
    EXPECT_THROW(LocalSecurityBean::fromMap(badList), JsonReadError);

    EXPECT_EQ(LocalSecurityBean::fromJson(std::nullopt), std::nullopt);
    // This text is valid JSON, but a string rather than an object.
    EXPECT_THROW(LocalSecurityBean::fromJson(QStringLiteral("\"text\"")), JsonReadError);
}

TEST(LocalSecurityBeanRecord, CopyTellsAClearedLockoutFromAKeptOne) {
    LocalSecurityBean bean = sampleLocalSecurity();
    // The sample leaves this lockout unset. Both need a value here, or keeping one and clearing it
    // would look the same.
    bean.passwordLoginLockedUntil = QDateTime::fromMSecsSinceEpoch(1700000900000, Qt::UTC);

    // The two lockout arguments are left out, which means keep the current value.
    const LocalSecurityBean kept = bean.copyWith(true, false);
    EXPECT_TRUE(kept.isPasswordReset);
    EXPECT_FALSE(kept.rememberPassword);
    EXPECT_EQ(kept.pinLoginLockedUntil, bean.pinLoginLockedUntil);
    EXPECT_EQ(kept.passwordLoginLockedUntil, bean.passwordLoginLockedUntil);
    EXPECT_EQ(kept.pinSettings, bean.pinSettings);

    // An Optional that is passed but holds nothing means clear the lockout. This is why the
    // lockouts need a wrapper: with a plain optional, an empty value could not tell "clear" from
    // "leave alone".
    const LocalSecurityBean cleared =
        bean.copyWith(false, true, Optional<QDateTime>(), Optional<QDateTime>());
    EXPECT_EQ(cleared.pinLoginLockedUntil, std::nullopt);
    EXPECT_EQ(cleared.passwordLoginLockedUntil, std::nullopt);
    EXPECT_TRUE(cleared.rememberPassword);

    const QDateTime later = QDateTime::fromMSecsSinceEpoch(1800000000000, Qt::UTC);
    // For the two flags std::nullopt means keep, and toOptional wraps a new value for the PIN
    // lockout. The omitted last argument leaves the password lockout as it was.
    const LocalSecurityBean moved = bean.copyWith(std::nullopt, std::nullopt, toOptional(later));
    EXPECT_EQ(moved.pinLoginLockedUntil, later);
    EXPECT_EQ(moved.passwordLoginLockedUntil, bean.passwordLoginLockedUntil);
    EXPECT_EQ(moved.isPasswordReset, bean.isPasswordReset);
    // With no arguments the copy must equal its source, which would catch a field that copyWith
    // forgot to carry over.
    EXPECT_EQ(bean.copyWith(), bean);
}

TEST(UserSettingsBeanRecord, InitialSettingsDifferFromAnEmptyMap) {
    const UserSettingsBean initial;
    // The two contact orders and the submit action are stored as quoted index texts, while the
    // text scale is a bare number and the width a real. A reader of this format has to keep these
    // apart.
    EXPECT_EQ(initial.toJson(),
              QStringLiteral(
                  R"({"isMainShown":false,"isMenuShown":false,"isChatShown":false,)"
                  R"("isVibrationAlertShown":false,"contactsSortOrder":"1","contactsDisplayOrder":"1",)"
                  R"("isDesktopNotificationsShown":true,"isDesktopNotificationsMessageTextShown":true,)"
                  R"("desktopConversationSubmitAction":"1","messagesTextScale":1,"splitViewWidth":360.0,)"
                  R"("muteBatteryNotification":false})"));
    EXPECT_EQ(UserSettingsBean::fromJson(initial.toJson()), initial);

    // With an empty map both notification flags read as false, although a new bean has them on.
    const UserSettingsBean empty = UserSettingsBean::fromMap(Json::object());
    EXPECT_FALSE(empty.isDesktopNotificationsShown);
    EXPECT_FALSE(empty.isDesktopNotificationsMessageTextShown);
    EXPECT_EQ(empty.contactsSortOrder, ContactsNameOrder::lastNameFirstName);
    EXPECT_EQ(empty.desktopConversationSubmitAction, ConversationSubmitAction::shiftEnter);
    EXPECT_EQ(empty.conversationTextScale, ConversationTextScale::regular);
    EXPECT_DOUBLE_EQ(empty.splitViewWidth, 360.0);
    // The seventh and eighth arguments are the two notification flags. Turning them on makes the
    // records equal, which proves that nothing else differs between an empty map and the initial
    // settings.
    EXPECT_EQ(empty.copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, true, true),
              initial);
}

TEST(UserSettingsBeanRecord, StoredOrdersScalesAndWidths) {
    // Mixes valid values with an order text of "5", which is out of range and reads as
    // lastNameFirstName, and a width given as the whole number 412.
    const UserSettingsBean read = UserSettingsBean::fromMap(settingsRecordsParse(
        R"({"contactsSortOrder":"0","contactsDisplayOrder":"5","desktopConversationSubmitAction":"0",)"
        R"("messagesTextScale":2,"splitViewWidth":412})"));
    EXPECT_EQ(read.contactsSortOrder, ContactsNameOrder::firstNameLastName);
    EXPECT_EQ(read.contactsDisplayOrder, ContactsNameOrder::lastNameFirstName);
    EXPECT_EQ(read.desktopConversationSubmitAction, ConversationSubmitAction::enter);
    EXPECT_EQ(read.conversationTextScale, ConversationTextScale::large);
    EXPECT_DOUBLE_EQ(read.splitViewWidth, 412.0);
    // A width read from an integer is written back as a real.
    EXPECT_TRUE(read.toMap()["splitViewWidth"].is_number_float());

    // The text scale has no fallback: 3 and -1 lie outside 0 to 2 and fail the read. An order must
    // arrive as text, so the number 1 is refused although "1" would be accepted, and a boolean in
    // quotes is refused too.
    for (const char* bad : {R"({"messagesTextScale":3})", R"({"messagesTextScale":-1})",
                            R"({"contactsSortOrder":1})", R"({"isMainShown":"true"})"}) {
        EXPECT_THROW(UserSettingsBean::fromMap(settingsRecordsParse(bad)), JsonReadError) << bad;
    }
    // A damaged stored order text falls back, as the submit action does.
    EXPECT_EQ(UserSettingsBean::fromMap(
                  settingsRecordsParse(R"({"contactsSortOrder":"x","contactsDisplayOrder":"[0]"})"))
                  .contactsSortOrder,
              ContactsNameOrder::lastNameFirstName);
    EXPECT_EQ(UserSettingsBean::fromJson(std::nullopt), std::nullopt);
}

TEST(SoundPreferenceRecord, InitialPreferencesOfEveryKey) {
    using K = SoundPreferenceKey;
    using V = SoundPreferenceVolumeLevel;
    // The columns are key, sound name, volume, vibration and the reminder in minutes. The incoming
    // and care channel rows match level by level, so a change to one group's defaults usually has
    // a counterpart in the other.
    const std::initializer_list<SoundPreference> expected{
        {K::incomingMessagesNormal, "ruvidevir", V::medium, false, 5},
        {K::incomingMessagesUrgent, "urgent", V::medium, true, 1},
        {K::incomingMessagesAsap, "ruvidevir", V::medium, true, 1},
        {K::incomingMessagesFyi, "ruvidevir", V::mute, false, 5},
        {K::careChannelMessagesNormal, "ruvidevir", V::medium, false, 5},
        {K::careChannelMessagesUrgent, "urgent", V::medium, true, 1},
        {K::careChannelMessagesAsap, "ruvidevir", V::medium, true, 1},
        {K::careChannelMessagesFyi, "ruvidevir", V::mute, false, 5},
        {K::otherSendMessage, "send", V::medium, false, 1},
        {K::otherAcknowledged, "acknowledge", V::medium, false, 1},
    };
    // Each preference is also written and read back, so all ten keys go through the stored form.
    for (const SoundPreference& preference : expected) {
        EXPECT_EQ(SoundPreference::initial(preference.key), preference)
            << toValue(preference.key).toStdString();
        EXPECT_EQ(SoundPreference::fromJson(preference.toJson()), preference);
    }
    // The keys are numbered 0 to 9, so 10 is the first value without an initial preference. It
    // must throw rather than return some default.
    EXPECT_THROW(SoundPreference::initial(static_cast<K>(10)), StateError);

    const SoundPreference urgent = SoundPreference::initial(K::incomingMessagesUrgent);
    // The key and volume are stored by their text values, not by index as the contact orders are.
    EXPECT_EQ(urgent.toJson(), QStringLiteral(R"({"key":"incoming_messages.urgent","sound_name":"urgent",)"
                                              R"("volume":"medium","vibration":true,"remind":1})"));
    // This form is for people to read: the sound manager tests look for its opening in the log.
    // Its field is called soundName, where the stored key is sound_name.
    EXPECT_EQ(urgent.toString(),
              QStringLiteral("SoundPreference(key: incoming_messages.urgent, soundName: urgent, "
                             "volume: medium, vibration: true, remind: 1)"));
    EXPECT_EQ(SoundPreference::fromSoundAndVolumeLevel(K::incomingMessagesUrgent, QStringLiteral("urgent"),
                                                       V::medium, true, 1),
              urgent);
}

TEST(SoundPreferenceRecord, AStoredPreferenceWithUnknownTextsOrMissingKeysCannotBeRead) {
    // Here the JSON and its types are valid and just one text is unknown, so the error is the
    // enumeration lookup's StateError. Unlike a damaged contact order, it does not fall back to a
    // default.
    EXPECT_THROW(
        SoundPreference::fromJson(QStringLiteral(
            R"({"key":"incoming_messages.loud","sound_name":"x","volume":"low","vibration":false,"remind":0})")),
        StateError);
    EXPECT_THROW(
        SoundPreference::fromJson(QStringLiteral(
            R"({"key":"other.send_message","sound_name":"x","volume":"max","vibration":false,"remind":0})")),
        StateError);
    // None of the five keys has a default, so removing any one of them fails the read.
    for (const char* key : {"key", "sound_name", "volume", "vibration", "remind"}) {
        Json map = SoundPreference::initial(SoundPreferenceKey::otherSendMessage).toMap();
        map.erase(key);
        EXPECT_THROW(SoundPreference::fromMap(map), JsonReadError) << key;
    }
    Json oversized = SoundPreference::initial(SoundPreferenceKey::otherSendMessage).toMap();
    // The value is 4294967301, whose low 32 bits are 5.
    oversized["remind"] = (qint64(1) << 32) + 5;
    EXPECT_THROW(SoundPreference::fromMap(oversized), JsonReadError) << "no wrap to a 5-minute reminder";
}

TEST(EscalatedCallNotifyRecord, AllKeysRequiredInBothForms) {
    // Only the weeknights flag is false, so swapping it with either of its neighbours would show
    // in the stored text.
    const EscalatedCallNotify notify{QStringLiteral("+15550100"), true, false, true};
    EXPECT_EQ(notify.toJson(), QStringLiteral(R"({"escalation_number":"+15550100","escalate_weekends":true,)"
                                              R"("escalate_weeknights":false,"escalate_weekdays":true})"));
    EXPECT_EQ(EscalatedCallNotify::fromJson(notify.toJson()), notify);
    EXPECT_EQ(EscalatedCallNotify::fromJson(std::nullopt), std::nullopt);
    // All four keys are required; none falls back to false or to an empty number.
    for (const char* key :
         {"escalation_number", "escalate_weekends", "escalate_weeknights", "escalate_weekdays"}) {
        Json map = notify.toMap();
        map.erase(key);
        EXPECT_THROW(EscalatedCallNotify::fromMap(map), JsonReadError) << key;
    }
    EXPECT_THROW(EscalatedCallNotify::fromJson(QStringLiteral("[]")), JsonReadError);
}

} // namespace
} // namespace orvo
