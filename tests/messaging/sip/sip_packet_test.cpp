/*
 * Pins the exact text and the errors produced when SIP values are parsed, packets are written to
 * the wire, and packets are stored as JSON. The wire tests build a packet with request() and a
 * connection description with context(), pass both to toWireText, and compare the whole text or
 * the resulting header order. The JSON tests send packets from the same builder through toMap or
 * toJson and back through fromMap or fromJson. Expected refusals are checked either by exception
 * type or, through argumentError(), by message. The tests share no mutable state, so their order
 * does not matter.
 */
#include "foundation/errors/argument_error.h"
#include "messaging/sip/sip_packet.h"
#include "messaging/sip/sip_util.h"
#include "messaging/sip/sip_wire.h"
#include "messaging/support/qt_printers.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Runs the callable and returns the message of the ArgumentError it throws. If nothing is thrown
// the result is "<no error>", which differs from the expected messages here, so a missing refusal
// fails the comparison. Other exception types are not caught and fail the test by themselves.
std::string argumentError(const std::function<void()>& parse) {
    try {
        parse();
    } catch (const ArgumentError& error) {
        return error.message().toStdString();
    }
    return "<no error>";
}

TEST(SipEnumsTest, WireTextsAndParsing) {
    const std::vector<std::pair<SipMethod, const char*>> methods{{SipMethod::register_, "REGISTER"},
                                                                 {SipMethod::message, "MESSAGE"},
                                                                 {SipMethod::notify, "NOTIFY"},
                                                                 {SipMethod::logout, "LOGOUT"}};
    // The list order is part of the check: each enumerator must have the numeric value of its
    // position, from 0 for register_ to 3 for logout. Inserting or reordering enumerators breaks
    // this even if the wire texts stay right.
    for (std::size_t i = 0; i < methods.size(); ++i) {
        EXPECT_EQ(static_cast<int>(methods[i].first), static_cast<int>(i));
        EXPECT_EQ(toWire(methods[i].first), QString::fromLatin1(methods[i].second));
        EXPECT_EQ(sipMethodFromWire(QString::fromLatin1(methods[i].second)), methods[i].first);
    }
    // Method names are matched with their case: "REGISTER" parses above, while "register" is
    // refused and quoted in the message as it was given.
    EXPECT_EQ(argumentError([] { sipMethodFromWire(QStringLiteral("register")); }),
              "Value is not handled \"register\"");
    EXPECT_EQ(argumentError([] { sipMethodFromWire(QStringLiteral("INVITE")); }),
              "Value is not handled \"INVITE\"");
    EXPECT_EQ(argumentError([] { sipPacketTypeFromName(QStringLiteral("answer")); }),
              "Value is not handled \"answer\"");
    EXPECT_EQ(sipPacketTypeFromName(QStringLiteral("response")), SipPacketType::response);

    // Unlike methods, transports are accepted in upper or lower case. A refused transport also has
    // its own message form, so the two texts are not interchangeable.
    EXPECT_EQ(sipTransportFromServer(QStringLiteral("TLS")), SipTransport::tls);
    EXPECT_EQ(sipTransportFromServer(QStringLiteral("tcp")), SipTransport::tcp);
    EXPECT_EQ(argumentError([] { sipTransportFromServer(QStringLiteral("udp")); }),
              "Value \"udp\" can't be converted to the SipTransport.");
}

TEST(SipEnumsTest, StatusCodeTable) {
    const std::vector<std::tuple<SipStatusCode, int, const char*>> table{
        {SipStatusCode::ok, 200, "OK"},
        {SipStatusCode::unauthorized, 401, "Unauthorized"},
        {SipStatusCode::notAcceptable, 406, "Not acceptable"},
        {SipStatusCode::ambiguous, 485, "Ambigous"},
        {SipStatusCode::undecipherable, 493, "Undecipherable"}};
    // The enum value is a position in the table, not the SIP number. For example, undecipherable
    // casts to 4, and its 493 has to come from statusCodeToNumberAndReason.
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto [code, number, reason] = table[i];
        EXPECT_EQ(static_cast<int>(code), static_cast<int>(i));
        const SipStatusLine line = SipUtil::statusCodeToNumberAndReason(code);
        EXPECT_EQ(line.number, number);
        EXPECT_EQ(line.reason, QString::fromLatin1(reason));
    }
}

TEST(SipUtilTest, CallIdsAreVersionFourUuidsWithoutDashes) {
    // Counts to 32 hex digits: 12, the version digit 4, 3 more, a variant digit from 8 to b, then
    // 15. The \A and \z anchors leave no room for dashes, upper case or a trailing line break.
    static const QRegularExpression pattern(
        QStringLiteral("\\A[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}\\z"));
    QSet<QString> seen;
    for (int i = 0; i < 500; ++i) {
        const QString id = SipUtil::generateCallId();
        ASSERT_TRUE(pattern.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    // The set drops duplicates, so a single repeated id among the 500 would make its size fall
    // short.
    EXPECT_EQ(seen.size(), 500);
}

TEST(SipUtilTest, UserAgentContactAndLocalAddress) {
    EXPECT_EQ(SipUtil::userAgent({QStringLiteral("2.4.1"), QStringLiteral("linux"), QStringLiteral("12"),
                                  QStringLiteral("ward-pc")}),
              QStringLiteral("VivaDODU 2.4.1 linux 12 Device ward-pc"));
    // The transport is written in upper case here, whereas the Route header in the wire tests has
    // it in lower case. The instance part wraps the same urn text that xInstance returns on its
    // own, with quotes added around it.
    EXPECT_EQ(
        SipUtil::contact(QStringLiteral("1001"), QStringLiteral("10.0.0.5"), SipTransport::tls,
                         QStringLiteral("abc-def")),
        QStringLiteral("<sip:1001@10.0.0.5;transport=TLS;ob>;reg-id=1;+sip.instance=\"<urn:uuid:abc-def>\""));
    EXPECT_EQ(SipUtil::xInstance(QStringLiteral("abc-def")), QStringLiteral("<urn:uuid:abc-def>"));
    EXPECT_EQ(SipUtil::localAddressText(QHostAddress(QStringLiteral("192.168.1.20"))),
              QStringLiteral("192.168.1.20"));
    EXPECT_EQ(SipUtil::localAddressText(QHostAddress(QStringLiteral("::1"))), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(SipUtil::localAddressText(QHostAddress(QStringLiteral("::ffff:10.1.2.3"))),
              QStringLiteral("127.0.0.1"));
}

// Fixed connection values, so that the Via, Route and User-Agent lines can be predicted to the
// character. No authorization is set; a test that needs the Authorization header adds it to the
// returned copy.
SipWireContext context(SipTransport transport = SipTransport::tcp) {
    SipWireContext c;
    c.server = {QStringLiteral("sip.example.test"), 5061, transport};
    c.localAddress = QStringLiteral("10.0.0.5");
    c.localPort = 40123;
    c.userAgent = QStringLiteral("VivaDODU 1.0 linux 12 Device pc");
    return c;
}

// Builds a MESSAGE request from 1001 to 2002 with the given headers. Without a body, the body,
// length and content type keep their SipPacket defaults, which the tests for bodiless packets rely
// on.
SipPacket request(SipHeaders headers, std::optional<QString> body = std::nullopt) {
    SipPacket packet;
    packet.type = SipPacketType::request;
    packet.method = SipMethod::message;
    packet.methodString = QStringLiteral("MESSAGE");
    packet.cseq = 7;
    packet.callId = QStringLiteral("c0ffee");
    packet.headers = std::move(headers);
    if (body) {
        packet.body = body;
        // The length counts UTF-8 bytes, not QString characters: "héllo" has five characters but
        // gives 6, because é takes two bytes.
        packet.contentLength = body->toUtf8().size();
        packet.contentType = QStringLiteral("application/octet-stream; charset=utf-8");
    }
    packet.fromOrvoId = QStringLiteral("1001");
    packet.toOrvoId = QStringLiteral("2002");
    return packet;
}

TEST(SipWireTest, RequestTextHasCallerHeadersThenTransportHeaders) {
    const SipWireText wire =
        toWireText(request({{QStringLiteral("X-status"), QStringLiteral("read")}}, QStringLiteral("héllo")),
                   context(SipTransport::tls));
    // The request line names the server host without its port; host, port and transport appear
    // together in Route. The expected text is compared whole, so header order, the blank line and
    // the byte count of 6 are all fixed by it.
    EXPECT_EQ(wire.text, QStringLiteral("MESSAGE sip:sip.example.test SIP/2.0\r\n"
                                        "X-status: read\r\n"
                                        "Via: SIP/2.0/TLS 10.0.0.5:40123;rport;alias\r\n"
                                        "Route: <sip:sip.example.test:5061;transport=tls;lr>\r\n"
                                        "From: <sip:1001@sip.example.test>\r\n"
                                        "To: <sip:2002@sip.example.test>\r\n"
                                        "Call-ID: c0ffee\r\n"
                                        "CSeq: 7 MESSAGE\r\n"
                                        "User-Agent: VivaDODU 1.0 linux 12 Device pc\r\n"
                                        "Content-Length: 6\r\n"
                                        "Content-Type: application/octet-stream; charset=utf-8\r\n"
                                        "\r\n"
                                        "héllo"));
    // The returned header list must match the order of the written text, so callers can inspect it
    // instead of parsing the text again.
    EXPECT_EQ(wire.headers.names(), (QStringList{"X-status", "Via", "Route", "From", "To", "Call-ID", "CSeq",
                                                 "User-Agent", "Content-Length", "Content-Type"}));
}

// A caller's header that shares a name with a transport header decides only the position. The
// caller's value "old" is replaced by the computed one, and the name is not written a second time.
// Transport headers the caller did not name follow in their usual order, with Authorization last.
TEST(SipWireTest, CallerHeadersNamedLikeTransportHeadersKeepTheirPlace) {
    SipWireContext c = context();
    c.authorization = QStringLiteral("Digest username=\"1001\"");
    const SipWireText wire = toWireText(request({{QStringLiteral("CSeq"), QStringLiteral("old")},
                                                 {QStringLiteral("X-a"), QStringLiteral("1")},
                                                 {QStringLiteral("Via"), QStringLiteral("old")}}),
                                        c);
    EXPECT_EQ(wire.headers.names(), (QStringList{"CSeq", "X-a", "Via", "Route", "From", "To", "Call-ID",
                                                 "User-Agent", "Content-Length", "Authorization"}));
    EXPECT_EQ(*wire.headers.find(QStringLiteral("CSeq")), QStringLiteral("7 MESSAGE"));
    EXPECT_EQ(*wire.headers.find(QStringLiteral("Via")),
              QStringLiteral("SIP/2.0/TCP 10.0.0.5:40123;rport;alias"));
    EXPECT_TRUE(
        wire.text.startsWith(QStringLiteral("MESSAGE sip:sip.example.test SIP/2.0\r\nCSeq: 7 MESSAGE\r\n")));
    // With no body there is no Content-Type, but Content-Length is still written as 0 and the
    // blank line still closes the header block.
    EXPECT_TRUE(wire.text.endsWith(
        QStringLiteral("Content-Length: 0\r\nAuthorization: Digest username=\"1001\"\r\n\r\n")));
}

// A response starts with the status line and has no Route. Its Via lines are the stored ones, one
// line per entry in the given order, instead of a Via computed from the local address and port in
// the context.
TEST(SipWireTest, ResponseEchoesViasUnderTheStatusLine) {
    SipPacket response;
    response.type = SipPacketType::response;
    response.method = SipMethod::notify;
    response.methodString = QStringLiteral("NOTIFY");
    // The CSeq line joins this number with the method string, giving "3 NOTIFY": a response still
    // names the method of the request it answers.
    response.cseq = 3;
    response.callId = QStringLiteral("n1");
    response.vias =
        QStringList{QStringLiteral("SIP/2.0/TCP a;branch=1"), QStringLiteral("SIP/2.0/TCP b;branch=2")};
    response.statusCode = 493;
    response.reasonPhrase = QStringLiteral("Undecipherable");
    response.fromOrvoId = QStringLiteral("notifier");
    response.toOrvoId = QStringLiteral("1001");
    EXPECT_EQ(toWireText(response, context()).text,
              QStringLiteral("SIP/2.0 493 Undecipherable\r\n"
                             "Via: SIP/2.0/TCP a;branch=1\r\n"
                             "Via: SIP/2.0/TCP b;branch=2\r\n"
                             "From: <sip:notifier@sip.example.test>\r\n"
                             "To: <sip:1001@sip.example.test>\r\n"
                             "Call-ID: n1\r\n"
                             "CSeq: 3 NOTIFY\r\n"
                             "User-Agent: VivaDODU 1.0 linux 12 Device pc\r\n"
                             "Content-Length: 0\r\n"
                             "\r\n"));
}

TEST(SipWireTest, BodyWithoutContentTypeIsRefused) {
    SipPacket packet = request({}, QStringLiteral("x"));
    // request() sets a content type whenever there is a body, so it has to be removed to reach
    // this case.
    packet.contentType.reset();
    EXPECT_THROW(toWireText(packet, context()), ArgumentError);
}

TEST(SipWireTest, LineBreaksInsideHeadersAreRefused) {
    // A name shown in a header (X-sendername) must not end the header block early.
    const QString smuggled = QStringLiteral("Ann\r\nX-opened: 1\r\n\r\nINVITE");
    struct Case {
        const char* what;
        SipHeaders headers;
        QStringList vias;
    };
    // CR and LF are tried together and singly, in values, in a name and in a Via. The Via case
    // puts the break in the second entry, so checking just the first one would not be enough.
    const std::vector<Case> cases{
        {"CR LF in a value", {{QStringLiteral("X-sendername"), smuggled}}, {}},
        {"LF alone", {{QStringLiteral("X-sendername"), QStringLiteral("Ann\nBob")}}, {}},
        {"CR alone", {{QStringLiteral("X-server-context"), QStringLiteral("a\rb")}}, {}},
        {"in a name", {{QStringLiteral("X-a\r\nX-b"), QStringLiteral("1")}}, {}},
        {"in an echoed Via", {}, {QStringLiteral("SIP/2.0/TCP a"), QStringLiteral("SIP/2.0/TCP b\rX: y")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SipPacket packet = request(c.headers);
        // Stored Via entries are echoed in responses, so this case turns the request into a
        // response. The status code and reason give it a usable status line, leaving the line
        // break as the cause of the refusal.
        if (!c.vias.isEmpty()) {
            packet.type = SipPacketType::response;
            packet.statusCode = 200;
            packet.reasonPhrase = QStringLiteral("OK");
            packet.vias = c.vias;
        }
        EXPECT_THROW(toWireText(packet, context()), ArgumentError);
    }
    // Ordinary values, with blanks, quotes and semicolons, pass.
    EXPECT_NO_THROW(toWireText(
        request({{QStringLiteral("X-sendername"), QStringLiteral("Dr. Ann \"A\"; Lee")}}), context()));
}

TEST(SipPacketTest, SummaryAndEncryptionFlag) {
    SipPacket packet = request({}, QStringLiteral("x"));
    EXPECT_EQ(packet.summary(), QStringLiteral("request MESSAGE c0ffee cseq 7 from 1001 to 2002"));
    // The request carries the octet-stream content type that request() sets for a body. After the
    // change to a text/plain response the flag is false, and the summary gains the status at its
    // end.
    EXPECT_TRUE(packet.isEncrypted());
    packet.type = SipPacketType::response;
    packet.statusCode = 200;
    packet.contentType = QStringLiteral("text/plain");
    EXPECT_EQ(packet.summary(),
              QStringLiteral("response MESSAGE c0ffee cseq 7 from 1001 to 2002 status 200"));
    EXPECT_FALSE(packet.isEncrypted());
}

TEST(SipPacketTest, MapFormRoundTripKeepsKeyAndHeaderOrder) {
    // The names are deliberately not in alphabetical order, so a map that sorts its keys would
    // show up in the text and in the name list below. The body has 12 characters but 14 UTF-8
    // bytes, which is the contentLength expected in the JSON.
    SipPacket packet = request({{QStringLiteral("Zeta"), QStringLiteral("1")},
                                {QStringLiteral("Alpha"), QStringLiteral("2")},
                                {QStringLiteral("Mid"), QStringLiteral("3")}},
                               QStringLiteral("ünïcode body"));
    packet.vias = QStringList{QStringLiteral("v2"), QStringLiteral("v1")};
    packet.sequenceNumber = 42;
    packet.rawReceived = QStringLiteral("raw");
    // Nine billion does not fit in 32 bits, so a narrower type anywhere on the way to JSON and
    // back would change the value.
    packet.cseq = 9'000'000'000LL;

    const QString text = packet.toJson();
    EXPECT_TRUE(text.startsWith(QStringLiteral(
        "{\"type\":\"request\",\"method\":\"MESSAGE\",\"methodString\":\"MESSAGE\",\"cseq\":9000000000,"
        "\"callId\":\"c0ffee\",\"contentLength\":14,\"contentType\":")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"headers\":{\"Zeta\":\"1\",\"Alpha\":\"2\",\"Mid\":\"3\"}")));
    const Json map = packet.toMap();
    std::vector<std::string> keys;
    for (const auto& item : map.items()) {
        keys.push_back(item.key());
    }
    // The keys include statusCode and reasonPhrase although this request sets neither: unset
    // fields keep their key and their place in the order.
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "method", "methodString", "cseq", "callId",
                                              "contentLength", "contentType", "headers", "vias", "body",
                                              "statusCode", "reasonPhrase", "fromOrvoId", "toOrvoId",
                                              "sequenceNumber", "rawReceived"}));

    const SipPacket back = SipPacket::fromJson(text);
    EXPECT_EQ(back, packet);
    EXPECT_EQ(back.headers->names(), (QStringList{"Zeta", "Alpha", "Mid"}));

    // Absent headers are a separate case from an empty header list, and must also come back equal
    // after the round trip.
    SipPacket bare = request({});
    bare.headers.reset();
    EXPECT_EQ(SipPacket::fromJson(bare.toJson()), bare);
}

TEST(SipPacketTest, MapFormErrors) {
    Json map = request({}).toMap();
    map["method"] = "INVITE";
    EXPECT_EQ(argumentError([&] { SipPacket::fromMap(map); }), "Value is not handled \"INVITE\"");

    map = request({}).toMap();
    map["type"] = "reply";
    EXPECT_EQ(argumentError([&] { SipPacket::fromMap(map); }), "Value is not handled \"reply\"");

    // Each key is tested twice, first with a value of the wrong JSON type and then removed. Number
    // fields get the string "7" and text fields get the number 7. A request has no status code,
    // yet dropping its statusCode key is still an error.
    for (const char* key : {"cseq", "callId", "fromOrvoId", "statusCode"}) {
        SCOPED_TRACE(key);
        map = request({}).toMap();
        map[key] = key == std::string("cseq") || key == std::string("statusCode") ? Json("7") : Json(7);
        EXPECT_THROW(SipPacket::fromMap(map), JsonReadError);
        map.erase(key);
        EXPECT_THROW(SipPacket::fromMap(map), JsonReadError);
    }
    map = request({}).toMap();
    // Header values must be strings; the number 1 is refused, not converted.
    map["headers"] = Json{{"A", 1}};
    EXPECT_THROW(SipPacket::fromMap(map), JsonReadError);
}

} // namespace
} // namespace orvo
