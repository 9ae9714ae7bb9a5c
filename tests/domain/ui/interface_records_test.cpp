/*
 * Pins down the exact text and JSON that the user-interface records produce, and how they read
 * that text back. Enumerations are checked through toName() and their predicates, the data records
 * by a trip out to JSON and back, and the two formatters, for relative times and for navigation
 * log lines, against literal strings. The tests share no state, and times and stack texts are
 * passed in as arguments, so no result depends on the clock or on the order of the tests.
 */
#include "domain/ui/app_clipboard_data.h"
#include "domain/ui/en_messages.h"
#include "domain/ui/interface_enums.h"
#include "domain/ui/local_notification_data.h"
#include "domain/ui/navigator_log.h"
#include "domain/ui/optional_feature_value.h"
#include "domain/ui/spellcheck_result.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

Json interfaceRecordsParse(const char* text) {
    return json::parse(std::string_view(text));
}

// Casts the running index 0, 1, 2 and so on to the enumeration, so this checks the declared order
// as well as the spelling. Inserting a value in the middle shifts each later name and fails from
// that index on. A value appended at the end is checked only once its name is added to the list.
template <typename E> void expectNames(std::initializer_list<const char*> names) {
    int index = 0;
    for (const char* name : names) {
        EXPECT_EQ(toName(static_cast<E>(index)), QLatin1String(name)) << typeid(E).name() << " " << index;
        ++index;
    }
}

TEST(InterfaceEnumerations, NamesInOrderPredicatesAndHelpOptions) {
    expectNames<OptionalFeatureValue>({"visitPath", "onCallScheduling", "fillAndSign", "barcodeScanning",
                                       "videoCalls", "ombrixChat", "emrIntegration", "voiceCalls",
                                       "pellaryMessagesArchive"});
    expectNames<ChatsSegment>({"primary", "secondary"});
    expectNames<CallsSegment>({"all", "missed"});
    expectNames<CommonSegment>({"all", "starred"});
    expectNames<SearchSection>({"conversationContacts", "subjects", "messages", "contacts"});
    expectNames<FilesViewMode>({"list", "grid"});
    expectNames<ChatRoomInputMode>({"normal", "record", "select"});
    expectNames<PlaybackControlsState>({"initial", "playing", "playingPaused", "playingStopped", "recording",
                                        "recordingPaused", "recordingStopped"});
    expectNames<HelpOption>({"none", "audio", "video", "mute"});
    expectNames<CallDeniedReason>({"busy", "declined", "timeout"});
    expectNames<LockPinIntent>({"change", "confirmFirstRun", "confirmNewPin", "confirmPinEnforced",
                                "confirmUpdateExpired", "createPin", "delete", "firstRun", "unlockApp",
                                "unlockTimeout", "updateExpired"});
    expectNames<LockPasswordIntent>({"confirmPinDelete", "confirmPinReset", "unlockApp", "unlockTimeout"});
    expectNames<CredentialsChangeReason>({"changedEmail", "passwordChanged", "resetPassword"});
    expectNames<ReportErrorType>(
        {"emptyDescription", "emptyEmail", "emptyPassword", "emptySubject", "invalidEmail", "passwordShort"});

    // The predicates split the seven states by position: 0 (initial) is neither, 1 to 3 are
    // playing and 4 to 6 are recording. The paused and stopped states belong to their group too,
    // so isPlayingState() is true for playingStopped.
    for (int i = 0; i < 7; ++i) {
        const auto state = static_cast<PlaybackControlsState>(i);
        EXPECT_EQ(isPlayingState(state), i >= 1 && i <= 3) << i;
        EXPECT_EQ(isRecordingState(state), i >= 4) << i;
    }
    // Eleven is the number of names listed for LockPinIntent above. Only two of them count as an
    // unlock; updateExpired, for one, does not.
    for (int i = 0; i < 11; ++i) {
        const auto intent = static_cast<LockPinIntent>(i);
        EXPECT_EQ(isUnlock(intent),
                  intent == LockPinIntent::unlockApp || intent == LockPinIntent::unlockTimeout);
    }
    // Each option survives the trip to its name and back, so a stored name gives the same option
    // again.
    for (HelpOption option : {HelpOption::audio, HelpOption::video, HelpOption::mute, HelpOption::none}) {
        EXPECT_EQ(helpOptionFromName(toName(option)), option);
    }
    // Names must match exactly: other case, an unknown word, a trailing space and an empty name
    // all fall back to none instead of failing.
    for (const char* other : {"", "AUDIO", "sound", "none "}) {
        EXPECT_EQ(helpOptionFromName(QLatin1String(other)), HelpOption::none) << other;
    }
}

TEST(LocalNotificationDataRecord, MapFormAndCopy) {
    const LocalNotificationData data = LocalNotificationData::fromMap(
        interfaceRecordsParse(R"({"title":"Reminder","duration":300,"soundVolume":1,"payload":"{}"})"));
    EXPECT_EQ(data.title, QStringLiteral("Reminder"));
    EXPECT_EQ(data.duration, 300);
    EXPECT_EQ(data.soundVolume, 1.0);
    // The keys come out in this fixed, unsorted order, absent fields are written as null rather
    // than left out, and the volume read from the integer 1 is written as 1.0 because the field
    // holds a floating-point number.
    EXPECT_EQ(data.toMap().dump(),
              R"({"taskId":null,"duration":300,"title":"Reminder","body":null,"sound":null,)"
              R"("soundVolume":1.0,"threadId":null,"payload":"{}"})");
    // The nulls written by toMap() read back as absent fields, so a null and a missing key mean
    // the same for the optional ones.
    EXPECT_EQ(LocalNotificationData::fromMap(data.toMap()), data);

    // The arguments are the task id, the payload and the sound, in that order. A field that is not
    // passed keeps its value, so copyWith() without arguments gives an equal record.
    const LocalNotificationData copy =
        data.copyWith(7, QStringLiteral("{\"a\":1}"), QStringLiteral("urgent"));
    EXPECT_EQ(copy.taskId, 7);
    EXPECT_EQ(copy.payload, QStringLiteral("{\"a\":1}"));
    EXPECT_EQ(copy.sound, QStringLiteral("urgent"));
    EXPECT_EQ(copy.duration, data.duration);
    EXPECT_EQ(data.copyWith(), data);

    // The title is required, and a task id given as a string is refused rather than converted to a
    // number.
    EXPECT_THROW(LocalNotificationData::fromMap(interfaceRecordsParse(R"({"body":"x"})")), JsonReadError);
    EXPECT_THROW(LocalNotificationData::fromMap(interfaceRecordsParse(R"({"title":"x","taskId":"7"})")),
                 JsonReadError);
}

TEST(AppClipboardDataRecord, StoredJson) {
    const AppClipboardData data{QStringLiteral("copied"), true};
    EXPECT_EQ(data.toJson(), QStringLiteral(R"({"text":"copied","isSharable":true})"));
    EXPECT_EQ(AppClipboardData::fromJson(data.toJson()), data);
    // Nothing stored gives nothing back, without an error. Text that is stored but incomplete, or
    // is not JSON at all, throws the same JsonReadError in both cases, so a caller needs to handle
    // one type.
    EXPECT_EQ(AppClipboardData::fromJson(std::nullopt), std::nullopt);
    EXPECT_THROW(AppClipboardData::fromJson(QStringLiteral(R"({"text":"copied"})")), JsonReadError);
    EXPECT_THROW(AppClipboardData::fromJson(QStringLiteral("copied")), JsonReadError);
}

TEST(SpellcheckResultRecord, EmptyAndTextForm) {
    const SpellcheckResult empty = SpellcheckResult::empty(QStringLiteral("helo"));
    EXPECT_TRUE(empty.suggestions.isEmpty());
    EXPECT_FALSE(empty.debounced);
    EXPECT_EQ(empty.toString(), QStringLiteral("SpellcheckResult{\n   suggestions: 0,\n   text: helo,\n"
                                               "   reusedSuggestionsOffset: null,\n   debounced: false\n}"));
    // One entry holding two words is counted as 1 in the text form: the number is that of the
    // entries, and their words are not printed.
    const SpellcheckResult found{
        {{0, 4, {QStringLiteral("hello"), QStringLiteral("halo")}}}, QStringLiteral("helo"), 3, true};
    EXPECT_EQ(found.toString(), QStringLiteral("SpellcheckResult{\n   suggestions: 1,\n   text: helo,\n"
                                               "   reusedSuggestionsOffset: 3,\n   debounced: true\n}"));
}

TEST(EnMessagesFormatter, RelativeTimesInTheApplicationsWords) {
    const QDateTime now = QDateTime(QDate(2024, 5, 14), QTime(12, 0), Qt::UTC);
    struct Row {
        qint64 secondsAgo;
        const char* text;
    };
    const qint64 day = 86400;
    // The rows sit in pairs around the limits where the wording changes. Values are rounded, not
    // cut off: 89 seconds is still "a min", 90 seconds is 1.5 minutes and gives "2 minutes", and
    // 44:59 gives "45 minutes" while one second more gives "1 hour". A time in the future, the row
    // with -3600, reads like the present.
    for (const Row& row : std::initializer_list<Row>{
             {0, "a moment\nago"},
             {44, "a moment\nago"},
             {45, "a min\nago"},
             {89, "a min\nago"},
             {90, "2 minutes\nago"},
             {5 * 60, "5 minutes\nago"},
             {44 * 60 + 59, "45 minutes\nago"},
             {45 * 60, "1 hour\nago"},
             {90 * 60, "2 hours\nago"},
             {23 * 3600, "23 hours\nago"},
             {24 * 3600, "a day\nago"},
             {48 * 3600, "2 days\nago"},
             {29 * day, "29 days\nago"},
             {30 * day, "about a month\nago"},
             {60 * day, "2 months\nago"},
             {364 * day, "12 months\nago"},
             {365 * day, "about a year\nago"},
             {730 * day, "2 years\nago"},
             {-3600, "a moment\nago"},
         }) {
        EXPECT_EQ(formatRelativeTime(now.addSecs(-row.secondsAgo), now), QString::fromUtf8(row.text))
            << row.secondsAgo;
    }
}

TEST(NavigatorLog, PushAndPopLinesWithRedactedArguments) {
    const LoggedRoute home{QStringLiteral("AppHome"), std::nullopt};
    const LoggedRoute chat{QStringLiteral("ChatRoom"), interfaceRecordsParse(R"({"uuid":"c1"})")};
    // The arguments are the new route, the previous one and the stack text. The line names the
    // previous route first, and a route's arguments stand in braces behind its name.
    EXPECT_EQ(navigatorPushMessage(chat, home, QStringLiteral("#0 main")),
              QStringLiteral(R"(PUSH Route from AppHome to ChatRoom { {"uuid":"c1"} } #0 main)"));
    EXPECT_EQ(navigatorPushMessage(home, chat, QString()),
              QStringLiteral(R"(PUSH Route from ChatRoom { {"uuid":"c1"} } to AppHome)"));
    // An unnamed previous route gives no " from " part, even with arguments.
    EXPECT_EQ(navigatorPushMessage(home, LoggedRoute{std::nullopt, interfaceRecordsParse("[1]")}, QString()),
              QStringLiteral("PUSH Route to AppHome"));
    EXPECT_EQ(navigatorPushMessage(home, std::nullopt, QString()), QStringLiteral("PUSH Route to AppHome"));

    // A pop line leaves out the arguments and puts the stack text on a line of its own. The line
    // break stays when that text is empty, and a missing target is written as "null", unlike in a
    // push line.
    EXPECT_EQ(navigatorPopMessage(chat, home, QStringLiteral("#0 main")),
              QStringLiteral("POP Route from ChatRoom to AppHome\n#0 main"));
    EXPECT_EQ(navigatorPopMessage(chat, std::nullopt, QString()),
              QStringLiteral("POP Route from ChatRoom to null\n"));
    EXPECT_EQ(navigatorPopMessage(LoggedRoute{}, LoggedRoute{}, QString()),
              QStringLiteral("POP Route to null\n"));

    // The sensitive keys sit at different depths: in nested objects, inside an array, and once
    // with an object as the value. That last value must be replaced as a whole, while the harmless
    // "name" next to a password stays readable.
    const LoggedRoute password{
        QStringLiteral("SetPassword"),
        interfaceRecordsParse(
            R"({"response":{"data":{"access_token":"A","refresh_token":"R","user":{"password":"P","name":"n"}}},)"
            R"("users":[{"password":"Q"}],"password":{"nested":"kept out"}})")};
    const QString line = navigatorPushMessage(password, home, QString());
    // The space at the end belongs to the closing brace of the arguments and stays when the stack
    // text is empty.
    EXPECT_EQ(
        line,
        QStringLiteral(
            R"(PUSH Route from AppHome to SetPassword { {"response":{"data":{"access_token":"<SECRET>",)"
            R"("refresh_token":"<SECRET>","user":{"password":"<SECRET>","name":"n"}}},)"
            R"("users":[{"password":"<SECRET>"}],"password":"<SECRET>"} } )"));
    // The one-letter values are searched with their quotes, since bare letters such as A or P also
    // occur in "AppHome" and "PUSH".
    for (const char* secret : {"\"A\"", "\"R\"", "\"P\"", "\"Q\"", "kept out"}) {
        EXPECT_FALSE(line.contains(QLatin1String(secret))) << secret;
    }
    // The caller's arguments are not changed.
    EXPECT_EQ((*password.arguments)["users"][0]["password"], "Q");
}

} // namespace
} // namespace orvo
