// The framing and the address rules under input an attacker would send.
#include "foundation/errors/argument_error.h"
#include "messaging/sip/sip_address.h"
#include "messaging/sip/sip_headers.h"
#include "messaging/sip/sip_partial_packet.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvo {
namespace {

// A MESSAGE from 2002 to 1001 with `extra` header lines after the usual ones.
QByteArray message(const QByteArray& extra, const QByteArray& body = "{}",
                   std::optional<QByteArray> length = std::nullopt) {
    return "MESSAGE sip:1001@sip.example.test SIP/2.0\r\n"
           "Via: SIP/2.0/TCP a;branch=1\r\n"
           "From: <sip:2002@sip.example.test>;tag=9\r\n"
           "To: <sip:1001@sip.example.test>\r\n"
           "Call-ID: m1\r\n"
           "CSeq: 12 MESSAGE\r\n"
           "Content-Type: text/plain\r\n" +
           extra + "Content-Length: " + length.value_or(QByteArray::number(body.size())) + "\r\n\r\n" + body;
}

QByteArray lines(int count, const QByteArray& prefix) {
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        out += prefix + QByteArray::number(i) + "\r\n";
    }
    return out;
}

TEST(SipHostileFramingTest, HostileFormsAreRefusedOrEndTheStream) {
    enum class Outcome { refused, oversized, error, accepted };
    struct Case {
        const char* what;
        QByteArray bytes;
        Outcome outcome;
        QStringList refused = {};
    };
    const QByteArray longValue(SipPartialPacket::kMaxHeaderBlock, 'x');
    const std::vector<Case> cases{
        {"second From", message("From: <sip:1003@sip.example.test>\r\n"), Outcome::refused, {"From"}},
        {"second from, other case",
         message("from: <sip:1003@sip.example.test>\r\n"),
         Outcome::refused,
         {"From"}},
        {"second To", message("To: <sip:1003@sip.example.test>\r\n"), Outcome::refused, {"To"}},
        {"second Call-ID", message("Call-ID: m2\r\n"), Outcome::refused, {"Call-ID"}},
        {"second CSeq", message("CSeq: 13 MESSAGE\r\n"), Outcome::refused, {"CSeq"}},
        {"second, unreadable CSeq", message("CSeq: x MESSAGE\r\n"), Outcome::refused, {"CSeq"}},
        {"second equal Content-Length",
         message("Content-Length: 2\r\n"),
         Outcome::refused,
         {"Content-Length"}},
        {"second different Content-Length", message("Content-Length: 0\r\n"), Outcome::error},
        {"compound From",
         QByteArray(message({}))
             .replace("From: <sip:2002@sip.example.test>;tag=9",
                      "From: <sips:2002@sip.example.test> <sip:1003@sip.example.test>"),
         Outcome::refused,
         {"From"}},
        {"From list",
         QByteArray(message({}))
             .replace("From: <sip:2002@sip.example.test>;tag=9", "From: <sip:2002@h>, <sip:1003@h>"),
         Outcome::refused,
         {"From"}},
        {"bare To with a second address",
         QByteArray(message({})).replace("To: <sip:1001@sip.example.test>", "To: sip:1001@h sip:1003@h"),
         Outcome::refused,
         {"To"}},
        {"overflowing Content-Length", message({}, {}, "9223372036854775807"), Outcome::oversized},
        {"Content-Length over 1 MiB", message({}, {}, "1048577"), Outcome::oversized},
        {"header block of 64 KiB + 1", message("X-pad: " + longValue.left(longValue.size() - 200) + "\r\n"),
         Outcome::oversized},
        {"64 KiB + 1 without an end", "MESSAGE sip:1001@h SIP/2.0\r\nX-pad: " + longValue,
         Outcome::oversized},
        {"257 header lines", message(lines(257 - 7, "X-h")), Outcome::oversized},
        {"256 header lines", message(lines(256 - 7, "X-h")), Outcome::accepted},
        {"3,000 bad lines", message(lines(3000, "bad line ")), Outcome::oversized},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SipPartialPacket partial;
        partial.onDataReceived(c.bytes);
        switch (c.outcome) {
        case Outcome::refused:
            ASSERT_TRUE(partial.isComplete());
            EXPECT_EQ(partial.refusedHeaders(), c.refused);
            EXPECT_THROW(partial.toPacket(1), ArgumentError);
            EXPECT_EQ(partial.toRefusedRequest(1).callId.isEmpty(), false);
            break;
        case Outcome::oversized:
            EXPECT_EQ(partial.state(), ReceivingState::error);
            EXPECT_TRUE(partial.isOversized());
            // Nothing of it is held on to, and the reason names sizes only.
            EXPECT_TRUE(partial.buffer().isEmpty());
            EXPECT_TRUE(partial.raw().isEmpty());
            EXPECT_LT(partial.errorReason().size(), 100);
            break;
        case Outcome::error:
            EXPECT_EQ(partial.state(), ReceivingState::error);
            EXPECT_FALSE(partial.isOversized());
            break;
        case Outcome::accepted:
            ASSERT_TRUE(partial.isComplete());
            EXPECT_TRUE(partial.refusedHeaders().isEmpty());
            EXPECT_EQ(partial.toPacket(1).fromOrvoId, QStringLiteral("2002"));
            break;
        }
    }
}

TEST(SipHostileFramingTest, LimitsAreInclusive) {
    // A 1 MiB body is waited for, not refused; 64 KiB of header block is read.
    SipPartialPacket body;
    body.onDataReceived(message({}, {}, QByteArray::number(SipPartialPacket::kMaxBody)));
    EXPECT_EQ(body.state(), ReceivingState::body);

    QByteArray exact = message("X-pad: \r\n", {});
    const qsizetype block = exact.indexOf("\r\n\r\n");
    exact.replace("X-pad: ", "X-pad: " + QByteArray(SipPartialPacket::kMaxHeaderBlock - block, 'x'));
    ASSERT_EQ(exact.indexOf("\r\n\r\n"), SipPartialPacket::kMaxHeaderBlock);
    SipPartialPacket header;
    header.onDataReceived(exact);
    EXPECT_TRUE(header.isComplete());
}

TEST(SipHostileFramingTest, ManyBadLinesGiveOneLogLine) {
    test::LogCapture logs;
    SipPartialPacket partial;
    partial.onDataReceived(message(lines(200, "bad line ")));
    ASSERT_TRUE(partial.isComplete());
    EXPECT_EQ(logs.records().size(), 1);
    EXPECT_TRUE(logs.records().front().contains(QStringLiteral("Skipped 200 unreadable SIP header lines")));
    EXPECT_FALSE(logs.records().front().contains(QStringLiteral("bad line")));
}

TEST(SipHostileFramingTest, UserPartsOfAddresses) {
    struct Case {
        const char* value;
        const char* user; // nullptr: not one address
    };
    const std::vector<Case> cases{
        {"<sip:1001@sip.example.test>", "1001"},
        {"<sips:1001@sip.example.test>;tag=abc", "1001"},
        {"\"Dr Who\" <sip:1001@127.0.0.1:5061;transport=tls>;tag=1", "1001"},
        {"Ward 3 <SIP:notifier@host>", "notifier"},
        {"\"a@b\" <sip:1001@h>", "1001"},
        // Brackets inside a display name are not worth the ambiguity.
        {"\"a <sip:1003@h>\" <sip:1001@h>", nullptr},
        {"sip:1001@host;tag=1", "1001"},
        {"<sip:1001@h> <sip:1003@h>", nullptr},
        {"<sip:1001@h>, <sip:1003@h>", nullptr},
        {"<sip:1001@h>;tag=a@b", nullptr},
        {"<sip:1001@1003@h>", nullptr},
        {"<sip:@h>", nullptr},
        {"<sip:1001@>", nullptr},
        {"<tel:1001@h>", nullptr},
        {"1001@h", nullptr},
        {"sip:1001@h sip:1003@h", nullptr},
        {"x <sip:1003@h> <sip:1001@h>", nullptr},
        {"<sip:1001@h", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<QString> user = SipAddress::userPart(QString::fromUtf8(c.value));
        if (c.user) {
            EXPECT_EQ(user, QString::fromUtf8(c.user)) << c.value;
        } else {
            EXPECT_FALSE(user.has_value()) << c.value;
        }
    }
}

TEST(SipHostileFramingTest, ManyHeadersKeepTheirOrderAndValues) {
    // Past the point where the index takes over, order and in-place replacement hold.
    SipHeaders headers;
    for (int i = 0; i < 1000; ++i) {
        headers.set(QStringLiteral("X-%1").arg(i), QString::number(i));
    }
    headers.set(QStringLiteral("X-3"), QStringLiteral("three"));
    headers.set(QStringLiteral("X-999"), QStringLiteral("last"));
    ASSERT_EQ(headers.size(), 1000);
    EXPECT_EQ(headers.entries()[3], (SipHeaders::Entry{QStringLiteral("X-3"), QStringLiteral("three")}));
    EXPECT_EQ(headers.entries()[999].second, QStringLiteral("last"));
    EXPECT_EQ(headers.value(QStringLiteral("X-500")), QStringLiteral("500"));
    EXPECT_FALSE(headers.contains(QStringLiteral("x-500")));
    SipHeaders copy = headers;
    copy.set(QStringLiteral("X-1000"), QStringLiteral("new"));
    EXPECT_FALSE(headers.contains(QStringLiteral("X-1000")));
    EXPECT_EQ(copy.names().back(), QStringLiteral("X-1000"));
    // Equality is the ordered lines only.
    SipHeaders small{{QStringLiteral("A"), QStringLiteral("1")}};
    SipHeaders same;
    same.set(QStringLiteral("A"), QStringLiteral("1"));
    EXPECT_EQ(small, same);
}

} // namespace
} // namespace orvo
