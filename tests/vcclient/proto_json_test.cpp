/*
 * Pins how the client reads JSON into protobuf messages and writes it back. One table of fixtures
 * drives two checks: a parameterised test runs its rows through ProtoJson, and a peer test gives
 * the same rows to a Python reader and compares the outcomes. A new row must therefore hold for
 * both readers or carry the departure mark. The tests after these cover what a row cannot express:
 * error paths, size and depth limits, equality and hashing, copying, and the masking of secrets in
 * debug text.
 */
#include "vcclient/base_auth_api.h"
#include "vcclient/proto/ampq.pb.h"
#include "vcclient/proto/apps/vc.pb.h"
#include "vcclient/proto/apps/vc/request/conversation.pb.h"
#include "vcclient/proto/auth.pb.h"
#include "vcclient/proto/chat.pb.h"
#include "vcclient/proto/common.pb.h"
#include "vcclient/proto_json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace orvo::vc {
namespace {

namespace pb = ::orvo_protobuf;

// Builds an empty message from its full protobuf name, which lets a fixture give its type as text;
// the caller owns the result. A fixture whose type comes from a .proto file not yet represented in
// the list below needs a descriptor from that file added there.
std::unique_ptr<google::protobuf::Message> newMessage(const std::string& fullName) {
    // The descriptors of generated files reach the pool only when the file is linked.
    static const google::protobuf::Descriptor* const linked[] = {
        pb::chat::Participant::descriptor(),
        pb::Address::descriptor(),
        pb::ampq::ChatNotification::descriptor(),
        pb::apps::vc::request::conversation::Create_PatientData::descriptor(),
        pb::FileUpload::descriptor(),
        pb::Faq::descriptor(),
        pb::chat::QuickForm::descriptor(),
        pb::auth::Session_Group::descriptor()};
    (void)linked;
    const auto* descriptor =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(fullName);
    EXPECT_NE(descriptor, nullptr) << fullName;
    return std::unique_ptr<google::protobuf::Message>(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

// One reading: the JSON read into a type, and what the client writes back (or an error).
struct Fixture {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores.
    const char* name;
    // The full protobuf name, with dots between nested types where the C++ class has underscores:
    // Session.Group here is Session_Group in code.
    const char* type;
    const char* input;
    // True drops keys the type does not know and false makes them an error. The same switch
    // decides about unknown enum names: the status PENDING_REVIEW is left unset in one row and
    // fails in another.
    bool skip;
    const char* expected; // nullptr: a format error
    // Set where protobuf's own reader behaves otherwise and this client follows its
    // wire rules (42.0 refused, the later of two oneof members, unknown enum names and
    // numbers unset when unknown keys are skipped).
    bool departsFromProtobuf = false;
};

// Puts the given number of opening and closing pieces around an innermost empty object: with "[",
// "]" and 2 levels the result is [[{}]].
std::string deep(const char* open, const char* close, int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += open;
    }
    text += "{}";
    for (int i = 0; i < levels; ++i) {
        text += close;
    }
    return text;
}

// These strings stand above the table because its rows keep their c_str() pointers: objects at
// namespace scope are initialised in the order they appear in the file, and the strings must stay
// alive and unchanged while the rows are used.
const std::string kFaqSteps = deep(R"({"id":1,"steps":[)", "]}", 5);
// The position of 0 at each level has to come back in the output, so this text also checks that a
// default value survives when it was set explicitly.
const std::string kFormItems =
    deep(R"({"name":[{"locale":"en","value":"x"}],"items":[{"position":0,"form":)", "}]}", 5);
const std::string kGroups = deep(R"({"id":3,"parentGroup":)", "}", 5);

// Several rows sit on the edge of a range: 4294967295 is the largest uint32 and is kept, while
// 4294967296 is one past it and fails, as 2147483648 does for int32. Others pin presence: an id of
// 0 is written back, but a null or an empty map leaves nothing behind.
const Fixture kFixtures[] = {
    {"IdSetToZeroIsWritten", "orvo_protobuf.chat.Participant", R"({"id":0})", true, R"({"id":0})"},
    {"EmptyObject", "orvo_protobuf.chat.Participant", "{}", true, "{}"},
    {"DefaultsSetAreKept", "orvo_protobuf.chat.Participant",
     R"({"firstName":"","isOnline":false,"type":"USER"})", true,
     R"({"type":"USER","firstName":"","isOnline":false})"},
    {"SnakeCaseKey", "orvo_protobuf.chat.Message", R"({"chat_widget_id":5})", true, R"({"chatWidgetId":5})"},
    {"EnumByName", "orvo_protobuf.chat.Participant", R"({"type":"BOT"})", true, R"({"type":"BOT"})"},
    {"EnumByNumber", "orvo_protobuf.chat.Participant", R"({"type":2})", true, R"({"type":"BOT"})"},
    // Python's reader refuses an unknown enum name even when it skips unknown keys.
    {"UnknownEnumNameSkipped", "orvo_protobuf.chat.Participant", R"({"id":1,"type":"ALIEN"})", true,
     R"({"id":1})", true},
    {"UnknownEnumNumberSkipped", "orvo_protobuf.chat.Participant", R"({"id":1,"type":99})", true,
     R"({"id":1})", true},
    {"Uint32FromString", "orvo_protobuf.chat.Participant", R"({"id":"42"})", true, R"({"id":42})"},
    {"Uint32Negative", "orvo_protobuf.chat.Participant", R"({"id":-1})", true, nullptr},
    {"Uint32TooLarge", "orvo_protobuf.chat.Participant", R"({"id":4294967296})", true, nullptr},
    {"Uint32Max", "orvo_protobuf.chat.Participant", R"({"id":4294967295})", true, R"({"id":4294967295})"},
    {"Uint32WithFraction", "orvo_protobuf.chat.Participant", R"({"id":42.0})", true, nullptr, true},
    {"Int32Negative", "orvo_protobuf.Address", R"({"id":"-7"})", true, R"({"id":-7})"},
    {"Int32TooLarge", "orvo_protobuf.Address", R"({"id":2147483648})", true, nullptr},
    {"TwoOneofMembersLaterWins", "orvo_protobuf.ampq.ChatNotification",
     R"({"newMessage":{},"statusUpdate":{"status":"OPEN"}})", true, R"({"statusUpdate":{"status":"OPEN"}})",
     true},
    {"UnknownKeySkipped", "orvo_protobuf.chat.Participant", R"({"id":1,"extra":{"a":[1]}})", true,
     R"({"id":1})"},
    {"UnknownKeyRefused", "orvo_protobuf.chat.Participant", R"({"id":1,"extra":true})", false, nullptr},
    {"BoolAsString", "orvo_protobuf.chat.Participant", R"({"isOnline":"true"})", true, nullptr},
    {"StringAsNumber", "orvo_protobuf.chat.Participant", R"({"firstName":5})", true, nullptr},
    {"NullIsUnset", "orvo_protobuf.chat.Participant", R"({"firstName":null,"id":3})", true, R"({"id":3})"},
    {"ListOfIds", "orvo_protobuf.ampq.ChatNotification", R"({"recipientIds":[1,2],"chime":true})", true,
     R"({"recipientIds":[1,2],"chime":true})"},
    {"ListGivenAsObject", "orvo_protobuf.ampq.ChatNotification", R"({"recipientIds":{"a":1}})", true,
     nullptr},
    {"MapOfTexts", "orvo_protobuf.apps.vc.request.conversation.Create.PatientData",
     R"({"metaInfo":{"a":"b"}})", true, R"({"metaInfo":{"a":"b"}})"},
    {"BytesBase64", "orvo_protobuf.FileUpload", R"({"content":"aGVsbG8="})", true,
     R"({"content":"aGVsbG8="})"},
    {"NestedWrongType", "orvo_protobuf.ampq.ChatNotification",
     R"({"newMessage":{"data":{"sender":{"id":true}}}})", true, nullptr},
    // Records as the replies and notifications carry them.
    {"UnknownStatusInAReplyReadsAsUnset", "orvo_protobuf.apps.vc.Conversation",
     R"({"id":1,"status":"PENDING_REVIEW","lastMessage":{"id":2,"messageType":"HOLOGRAM"}})", true,
     R"({"id":1,"lastMessage":{"id":2}})", true},
    {"UnknownStatusInANotificationFails", "orvo_protobuf.ampq.ChatNotification",
     R"({"statusUpdate":{"conversationId":3,"status":"PENDING_REVIEW"}})", false, nullptr},
    {"UnknownKeyDeepInANotificationFails", "orvo_protobuf.ampq.ChatNotification",
     R"({"newMessage":{"data":{"id":7,"sender":{"id":1,"nickname":"x"}}}})", false, nullptr},
    {"TranslationServicesAtTheTop", "orvo_protobuf.apps.cw.response.translation_service.Index.Data",
     R"({"facilityName":"F","translationServices":[{"id":-3,"languages":["es","fr"]}]})", true,
     R"({"facilityName":"F","translationServices":[{"id":-3,"languages":["es","fr"]}]})"},
    {"TranslationServicesWrappedInData", "orvo_protobuf.apps.cw.response.translation_service.Index.Data",
     R"({"data":{"facilityName":"F"}})", true, "{}"},
    {"EmptyMetaInfo", "orvo_protobuf.apps.vc.Patient", R"({"id":1,"metaInfo":{}})", true, R"({"id":1})"},
    {"ListQuickMessageHasSignedIds", "orvo_protobuf.QuickMessage",
     R"({"id":-5,"order":2,"systemWide":false})", true, R"({"id":-5,"order":2,"systemWide":false})"},
    {"CreatedQuickMessageHasUnsignedIds", "orvo_protobuf.apps.gs.QuickMessage", R"({"id":-5})", true,
     nullptr},
    {"CreatedQuickMessageCategoryIsText", "orvo_protobuf.apps.gs.QuickMessage",
     R"({"id":5,"category":"GENERAL","message":"m"})", true,
     R"({"id":5,"category":"GENERAL","message":"m"})"},
    // A form sent back as it was listed: every set field in number order, unknown keys gone.
    {"QuickFormSentBackAsListed", "orvo_protobuf.chat.QuickForm",
     R"({"items":[{"field":{"label":[{"locale":"en","value":"Pain"}],"futureKey":1},"position":0}],)"
     R"("name":[{"locale":"en","value":"Intake"}],"canRepeat":false,"designerOnly":{"x":[1]},"id":9})",
     true,
     R"({"id":9,"canRepeat":false,"name":[{"locale":"en","value":"Intake"}],)"
     R"("items":[{"position":0,"field":{"label":[{"locale":"en","value":"Pain"}]}}]})"},
    {"BotPayloadOfTwoKindsKeepsTheLater", "orvo_protobuf.chat.MessagePayload",
     R"({"botPayload":{"faq":{"uuid":"f"},"media":{"url":"u"}}})", true,
     R"({"botPayload":{"media":{"url":"u"}}})", true},
    {"FaqStepsFiveDeep", "orvo_protobuf.Faq", kFaqSteps.c_str(), true, kFaqSteps.c_str()},
    {"QuickFormItemsFiveDeep", "orvo_protobuf.chat.QuickForm", kFormItems.c_str(), true, kFormItems.c_str()},
    {"ParentGroupFiveDeep", "orvo_protobuf.auth.Session.Group", kGroups.c_str(), true, kGroups.c_str()},
};

class ProtoJsonFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(ProtoJsonFixture, ReadsAndWritesByTheWireRules) {
    const Fixture& fixture = GetParam();
    auto message = newMessage(fixture.type);
    // The input is parsed outside the EXPECT_THROW below, so a row with malformed JSON cannot pass
    // as the format error it expects.
    const Json input = json::parse(std::string_view(fixture.input));
    if (!fixture.expected) {
        EXPECT_THROW(
            ProtoJson::merge(*message, input, fixture.skip ? UnknownFields::skip : UnknownFields::refuse),
            ProtoFormatError);
        return;
    }
    ProtoJson::merge(*message, input, fixture.skip ? UnknownFields::skip : UnknownFields::refuse);
    // Parsing and dumping the expected text first removes differences in spacing, so a row may be
    // laid out freely.
    EXPECT_EQ(ProtoJson::writeText(*message).toStdString(),
              json::dump(json::parse(std::string_view(fixture.expected))).toStdString());
}

// The lambda names the cases after their rows, giving names such as
// Cases/ProtoJsonFixture.ReadsAndWritesByTheWireRules/EmptyObject that a test filter can pick out.
INSTANTIATE_TEST_SUITE_P(Cases, ProtoJsonFixture, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

// The same fixtures through protobuf's Python json_format on the same .proto files:
// both agree except where the fixture says this client departs from protobuf.
TEST(ProtoJsonPeer, AgreesWithProtobufJsonFormat) {
    const QString source = QStringLiteral(ORVO_VC_SOURCE_DIR);
    // Holds the generated Python modules and is deleted with its contents at the end of the test,
    // so it has to outlive the interpreter that imports them.
    QTemporaryDir out;
    QStringList protos;
    const QDir srcDir(source + QStringLiteral("/src"));
    QDirIterator it(source + QStringLiteral("/src/vcclient/proto"), {QStringLiteral("*.proto")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // protoc names its output after the path below the import root, which is src here:
        // vcclient/proto/chat.proto becomes vcclient/proto/chat_pb2.py in the temporary directory.
        protos << srcDir.relativeFilePath(it.next());
    }
    QProcess protoc;
    protoc.setWorkingDirectory(srcDir.path());
    protoc.start(QStringLiteral("protoc"),
                 QStringList{QStringLiteral("-I."), QStringLiteral("--python_out=") + out.path()} + protos);
    // This is also false when protoc could not be started at all, so a missing compiler stops the
    // test here, before the exit code is looked at.
    ASSERT_TRUE(protoc.waitForFinished(60000));
    ASSERT_EQ(protoc.exitCode(), 0) << protoc.readAllStandardError().toStdString();

    Json cases = Json::array();
    for (const Fixture& fixture : kFixtures) {
        // The expected text is not sent along, so the script's answer cannot depend on it.
        cases.push_back(Json{{"type", fixture.type},
                             {"input", json::parse(std::string_view(fixture.input))},
                             {"skip", fixture.skip}});
    }
    QProcess python;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Selects protobuf's pure Python implementation. The choice is made when the module is
    // imported, so the variable has to be in the environment before the interpreter starts.
    environment.insert(QStringLiteral("PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION"), QStringLiteral("python"));
    python.setProcessEnvironment(environment);
    // Debian's interpreter, which has Debian's protobuf module.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {source + QStringLiteral("/tests/vcclient/json_peer.py"), out.path()});
    ASSERT_TRUE(python.waitForStarted(10000));
    python.write(json::dump(cases).toUtf8());
    // The channel closes once the queued bytes are written, which gives the script the end of its
    // input; a reader that waits for that end would otherwise hang until the timeout.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const Json results = json::parse(python.readAllStandardOutput().toStdString());
    // Results are matched to rows by position alone, so the two lists must have the same length
    // before the loop indexes them.
    ASSERT_EQ(results.size(), std::size(kFixtures));

    for (size_t i = 0; i < std::size(kFixtures); ++i) {
        const Fixture& fixture = kFixtures[i];
        const bool peerAccepts = results[i].at("ok").get<bool>();
        const bool weAccept = fixture.expected != nullptr;
        if (fixture.departsFromProtobuf) {
            // The checks before the comparison matter: a row that expects an error has a null
            // expected text, which must not reach the parser.
            const bool samePeerOutput =
                peerAccepts && weAccept &&
                nlohmann::json(results[i].at("output")) == nlohmann::json::parse(fixture.expected);
            // A marked row has to differ for real, and fails when both sides refuse or both accept
            // with equal output. Uint32WithFraction passes because we refuse 42.0 and the peer
            // takes it; TwoOneofMembersLaterWins passes if the peer refuses it or writes something
            // else.
            EXPECT_FALSE(peerAccepts == weAccept && (!weAccept || samePeerOutput))
                << fixture.name << ": protobuf now agrees; drop the departure mark";
            continue;
        }
        ASSERT_EQ(peerAccepts, weAccept) << fixture.name;
        if (weAccept) {
            // nlohmann::json keeps object keys sorted, so the order in which Python writes the
            // fields does not count here.
            EXPECT_EQ(nlohmann::json(results[i].at("output")), nlohmann::json::parse(fixture.expected))
                << fixture.name;
        }
    }
}

TEST(ProtoJson, FormatErrorsNameThePathAndNeverTheValue) {
    pb::ampq::ChatNotification notification;
    try {
        // The empty first attachment puts the bad id at index 1, so the path is right only if list
        // positions are counted from zero and included.
        ProtoJson::merge(notification,
                         json::parse(std::string_view(
                             R"({"newMessage":{"data":{"attachments":[{},{"id":"secret-value-9x"}]}}})")),
                         UnknownFields::skip);
        FAIL() << "expected a format error";
    } catch (const ProtoFormatError& error) {
        EXPECT_EQ(error.path(), QStringLiteral("$.newMessage.data.attachments[1].id"));
        EXPECT_FALSE(error.toString().contains(QStringLiteral("secret-value")));
    }
}

TEST(ProtoJson, TextOverTheLimitsIsRefused) {
    pb::chat::Participant participant;
    // The key, quotes and braces add 16 bytes to the kMaxTextBytes letters, so the text as a whole
    // is over the limit although the value alone just reaches it.
    const std::string big = "{\"firstName\":\"" + std::string(size_t(ProtoJson::kMaxTextBytes), 'a') + "\"}";
    EXPECT_THROW(ProtoJson::mergeText(participant, big, UnknownFields::skip), ProtoFormatError);
    pb::auth::Session_Group group;
    // Nesting of 200 levels must be refused, while the five levels of kGroups are read without
    // error.
    const std::string tooDeep = deep(R"({"parentGroup":)", "}", 200);
    EXPECT_THROW(ProtoJson::mergeText(group, tooDeep, UnknownFields::skip), ProtoFormatError);
    // Text cut off after the colon is malformed JSON, and it has to surface as the same
    // ProtoFormatError, so a caller of mergeText can handle bad syntax and bad fields in one
    // place.
    EXPECT_THROW(ProtoJson::mergeText(group, "{\"id\":", UnknownFields::skip), ProtoFormatError);
}

TEST(ProtoJson, InvalidBase64IsAFormatError) {
    pb::FileUpload upload;
    // The @ sign is outside the base64 alphabet, so decoding has to fail rather than store partial
    // bytes.
    EXPECT_THROW(ProtoJson::merge(upload, Json{{"content", "@@not base64@@"}}, UnknownFields::skip),
                 ProtoFormatError);
}

TEST(ProtoJson, EqualityTellsUnsetFromDefault) {
    pb::chat::Participant unset;
    pb::chat::Participant zero;
    // Setting a field to its default still marks it as present, and that mark alone must make the
    // two messages unequal.
    zero.set_id(0);
    EXPECT_FALSE(protoEquals(unset, zero));
    pb::ampq::ChatNotification emptyList;
    // Touching a list and leaving it empty must count as never touched, because a repeated field
    // has no presence of its own.
    emptyList.mutable_recipient_ids()->Clear();
    EXPECT_TRUE(protoEquals(emptyList, pb::ampq::ChatNotification()));
    // Two empty messages of different types are still unequal, so the type takes part in the
    // comparison.
    EXPECT_FALSE(protoEquals(unset, pb::chat::Message()));
}

// Equal messages hash alike, whatever order their map entries were added in.
TEST(ProtoJson, HashFollowsEquality) {
    pb::apps::vc::Patient a;
    a.set_first_name("Ann");
    pb::apps::vc::Patient b = a;
    // One map gets k0 to k39 rising and the other the same entries falling: at i = 0 they receive
    // k0 and k39. A hash that depended on the order in which entries are stored could then differ
    // between equal messages.
    for (int i = 0; i < 40; ++i) {
        (*a.mutable_meta_info())["k" + std::to_string(i)] = std::to_string(i);
        (*b.mutable_meta_info())["k" + std::to_string(39 - i)] = std::to_string(39 - i);
    }
    // Stops the test if the messages differ, since matching hashes would then say nothing about
    // the rule.
    ASSERT_TRUE(protoEquals(a, b));
    EXPECT_EQ(protoHash(a), protoHash(b));
    pb::ampq::ChatNotification emptyList;
    emptyList.mutable_recipient_ids()->Clear();
    EXPECT_EQ(protoHash(emptyList), protoHash(pb::ampq::ChatNotification()));
    pb::chat::Participant unset;
    pb::chat::Participant zero;
    zero.set_id(0);
    // Hashes of unequal messages may collide in general; this pair pins that presence goes into
    // the hash, just as it goes into equality.
    EXPECT_NE(protoHash(unset), protoHash(zero));
    b.set_first_name("Bea");
    EXPECT_NE(protoHash(a), protoHash(b));
}

TEST(ProtoJson, CopyWithLeavesTheOriginalUnchanged) {
    pb::chat::Participant participant;
    participant.set_first_name("Ann");
    const Frozen<pb::chat::Participant> first = freeze(participant);
    // The callback edits a copy, and first is read afterwards to show that the edit did not reach
    // it, so code sharing a frozen message can go on relying on it.
    const Frozen<pb::chat::Participant> second =
        copyWith(first, [](pb::chat::Participant& copy) { copy.set_first_name("Bea"); });
    EXPECT_EQ(first->first_name(), "Ann");
    EXPECT_EQ(second->first_name(), "Bea");
    EXPECT_FALSE(protoEquals(*first, *second));
}

TEST(ProtoJson, SignInBodyHoldsProviderIdentifierAndSecretOnly) {
    const auto body = BaseAuthApi::signInRequest(QStringLiteral("ann@orvo.test"), QStringLiteral("pw"));
    // The whole text is compared, so a further field in the sign-in body, even one set to its
    // default, would fail here.
    EXPECT_EQ(ProtoJson::writeText(body),
              QStringLiteral(R"({"provider":"CREDENTIALS","identifier":"ann@orvo.test","secret":"pw"})"));
}

TEST(ProtoJson, DebugTextMasksSecretsAtAnyDepth) {
    pb::auth::response::SignIn reply;
    auto* session = reply.mutable_data()->mutable_auth_session();
    session->set_access_token("acc-123");
    session->set_refresh_token("ref-456");
    session->set_ws_token("ws-789");
    session->mutable_user()->set_title("Nurse");
    pb::chat::QuickForm form;
    // This secret sits inside a message within a list item, so masking has to go through repeated
    // fields as well as plain nested ones.
    form.add_items()->mutable_field()->set_webhook_secret("hook-secret");
    pb::chat::Attachment attachment;
    attachment.set_key("k-aes");
    attachment.set_iv("iv-aes");
    // Joining the three outputs lets one loop look for all the secrets, whichever message might
    // have let one through.
    const QString text =
        ProtoJson::debugText(reply) + ProtoJson::debugText(attachment) + ProtoJson::debugText(form);
    for (const char* secret : {"acc-123", "ref-456", "ws-789", "k-aes", "iv-aes", "hook-secret"}) {
        EXPECT_FALSE(text.contains(QString::fromLatin1(secret))) << secret;
    }
    // An ordinary field must still be readable; without this check, a debugText that returned
    // nothing would pass the loop above.
    EXPECT_TRUE(text.contains(QStringLiteral("\"title\":\"Nurse\"")));
}

} // namespace
} // namespace orvo::vc
