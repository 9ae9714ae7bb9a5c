/*
 * Checks how received bytes are cut into SIP packets when chunk boundaries fall anywhere. Bytes
 * enter a SipPartialPacket, which moves from reading headers to reading a body and ends as
 * complete or in error; toPacket then turns a complete one into a SipPacket or throws. Framer
 * repeats this over a stream, passing the bytes left after one packet to the next. Single-packet
 * tests use fed(), stream tests use Framer, directly or through frameInChunks(). Many cases are
 * made by replacing text in kResponse or in the result of message().
 */
#include "foundation/errors/argument_error.h"
#include "messaging/sip/sip_partial_packet.h"
#include "messaging/support/qt_printers.h"
#include "messaging/support/sip_stream_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace orvo {
namespace {

// Frames `stream` as the client does: chunks in, complete packets out, the
// remainder of each complete packet handed to a fresh one.
struct Framer {
    SipPartialPacket partial;
    std::vector<SipPacket> packets;
    // Messages of packets that were framed completely but refused by toPacket. They are kept apart
    // from errors, which counts the times framing itself failed.
    std::vector<QString> discarded;
    int errors = 0;
    qint64 sequence = 1;

    // One chunk may end several packets or none, so the loop goes on until the current partial
    // packet needs more bytes or is in error.
    void feed(const QByteArray& chunk) {
        partial.onDataReceived(chunk);
        for (;;) {
            if (partial.state() == ReceivingState::error) {
                ++errors;
                // After a framing error the end of the packet is unknown, so a fresh partial
                // packet replaces the old one and the bytes the old one still held go with it.
                // Reading resumes with the next chunk.
                partial = SipPartialPacket();
                return;
            }
            if (!partial.isComplete()) {
                return;
            }
            // The successor is set up before toPacket runs, so a refused packet does not lose the
            // bytes that follow it. Since completed is still read after being passed as an rvalue,
            // following must take just the unread remainder and leave the parsed packet intact.
            SipPartialPacket completed = std::move(partial);
            partial = SipPartialPacket::following(std::move(completed));
            try {
                // The number is used up even when toPacket throws, because the argument is
                // evaluated before the call. If the first packet is refused, the next one gets 2.
                packets.push_back(completed.toPacket(sequence++));
            } catch (const ArgumentError& e) {
                discarded.push_back(e.message());
            }
        }
    }
};

// Feeds the stream in pieces whose sizes come from nextSize, shortening the last piece to what is
// left. nextSize must return a positive number, since 0 would never advance the loop. The closing
// checks require that the stream held nothing but usable packets and that no byte stayed behind.
std::vector<SipPacket> frameInChunks(const QByteArray& stream, const std::function<qsizetype()>& nextSize) {
    Framer framer;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype size = std::min(nextSize(), stream.size() - at);
        framer.feed(stream.mid(at, size));
        at += size;
    }
    EXPECT_EQ(framer.errors, 0);
    EXPECT_TRUE(framer.discarded.empty());
    EXPECT_TRUE(framer.partial.buffer().isEmpty());
    return framer.packets;
}

// Gives one fragment to a new partial packet and returns it in whatever state it reached, so
// callers can look at unfinished and failed packets too.
SipPartialPacket fed(const QByteArray& bytes) {
    SipPartialPacket partial;
    partial.processFragment(bytes);
    return partial;
}

// Base text for many variants below. They replace exact substrings, and a replacement that finds
// no match changes nothing, so editing a line here means updating the tests that search for it.
const QByteArray kResponse = "SIP/2.0 200 OK\r\n"
                             "Via: SIP/2.0/TCP a;branch=1\r\n"
                             "From: <sip:1001@sip.example.test>;tag=9\r\n"
                             "To: <sip:1001@sip.example.test>\r\n"
                             "Call-ID: abc\r\n"
                             "CSeq: 4 REGISTER\r\n"
                             "Content-Length: 0\r\n"
                             "\r\n";

// The length is taken from the byte array, so it counts bytes for text outside ASCII as well. Each
// line in extraHeaders must bring its own CR LF, because Content-Type follows directly.
QByteArray message(const QByteArray& body, const QByteArray& extraHeaders = {}) {
    return "MESSAGE sip:1001@sip.example.test SIP/2.0\r\n"
           "Via: SIP/2.0/TCP a;branch=1\r\n"
           "Via: SIP/2.0/TCP b;branch=2\r\n"
           "From: <sip:2002@sip.example.test>\r\n"
           "To: <sip:1001@sip.example.test>\r\n"
           "Call-ID: m1\r\n"
           "CSeq: 12 MESSAGE\r\n" +
           extraHeaders + "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

TEST(SipPartialPacketTest, ParsesAResponse) {
    const SipPartialPacket partial = fed(kResponse);
    ASSERT_EQ(partial.state(), ReceivingState::complete);
    const SipPacket packet = partial.toPacket(5);
    EXPECT_EQ(packet.type, SipPacketType::response);
    EXPECT_EQ(packet.method, SipMethod::register_);
    EXPECT_EQ(packet.methodString, QStringLiteral("REGISTER"));
    EXPECT_EQ(packet.cseq, 4);
    EXPECT_EQ(packet.callId, QStringLiteral("abc"));
    EXPECT_EQ(packet.statusCode, 200);
    EXPECT_EQ(packet.reasonPhrase, QStringLiteral("OK"));
    EXPECT_EQ(packet.fromOrvoId, QStringLiteral("1001"));
    EXPECT_EQ(packet.sequenceNumber, 5);
    EXPECT_EQ(packet.body, QString());
    // The raw text covers the whole packet, from the status line to the blank line that ends it.
    EXPECT_EQ(packet.rawReceived, QString::fromUtf8(kResponse));
}

TEST(SipPartialPacketTest, TwoPacketsInOneChunk) {
    Framer framer;
    framer.feed(kResponse + message("hello"));
    ASSERT_EQ(framer.packets.size(), 2u);
    EXPECT_EQ(framer.packets[0].callId, QStringLiteral("abc"));
    EXPECT_EQ(framer.packets[1].body, QStringLiteral("hello"));
    EXPECT_EQ(framer.packets[1].sequenceNumber, 2);
    EXPECT_TRUE(framer.partial.buffer().isEmpty());
}

TEST(SipPartialPacketTest, HeaderEndSplitInsideTheBlankLine) {
    const qsizetype end = kResponse.indexOf("\r\n\r\n");
    // The three cuts leave one, two or three of the four terminator bytes in the first fragment.
    // None of them may end the headers early, and the terminator must still be found when its
    // parts arrive separately.
    for (qsizetype cut = end + 1; cut <= end + 3; ++cut) {
        SipPartialPacket partial = fed(kResponse.left(cut));
        EXPECT_EQ(partial.state(), ReceivingState::headers) << cut;
        partial.processFragment(kResponse.mid(cut));
        EXPECT_EQ(partial.state(), ReceivingState::complete) << cut;
    }
}

TEST(SipPartialPacketTest, KeepAliveAnswersBeforeAPacketAreDropped) {
    EXPECT_EQ(fed("\r\n" + kResponse).toPacket(1).callId, QStringLiteral("abc"));

    // Blank lines alone do not count as an empty header block: they are dropped, the buffer is
    // empty again, and the same object then reads a normal packet.
    SipPartialPacket onlyBlank = fed("\r\n\r\n");
    EXPECT_EQ(onlyBlank.state(), ReceivingState::headers);
    EXPECT_TRUE(onlyBlank.buffer().isEmpty());
    onlyBlank.processFragment(kResponse);
    EXPECT_EQ(onlyBlank.toPacket(1).type, SipPacketType::response);

    // Two answers and a response in one chunk: the response still reads as one.
    EXPECT_EQ(fed("\r\n\r\n" + kResponse).toPacket(1).statusCode, 200);

    // The CR LF pair may itself be split, so a lone CR has to wait for the next fragment before it
    // can be dropped.
    SipPartialPacket halfPair = fed("\r");
    halfPair.processFragment("\n" + kResponse);
    EXPECT_EQ(halfPair.toPacket(1).statusCode, 200);
}

TEST(SipPartialPacketTest, PacketWithoutContentLengthEndsWithItsHeaders) {
    QByteArray text = kResponse;
    text.replace("Content-Length: 0\r\n", "");
    // With no length given, the packet ends at the blank line. The seven bytes after it belong to
    // the next packet and must stay in the buffer, not become a body.
    const SipPartialPacket partial = fed(text + "SIP/2.0");
    ASSERT_TRUE(partial.isComplete());
    EXPECT_EQ(partial.contentLength(), 0);
    EXPECT_EQ(partial.body(), QString());
    EXPECT_EQ(partial.buffer(), QByteArray("SIP/2.0"));
}

TEST(SipPartialPacketTest, MultiByteBodyTakesExactlyContentLengthBytes) {
    // This text is 19 bytes in UTF-8 but 11 UTF-16 units in a QString. Counting units would end
    // the body too soon and leave its tail in front of the response that follows.
    const QByteArray body = QStringLiteral("Grüße 🩺 病棟").toUtf8();
    Framer framer;
    framer.feed(message(body) + kResponse);
    ASSERT_EQ(framer.packets.size(), 2u);
    EXPECT_EQ(framer.packets[0].body, QStringLiteral("Grüße 🩺 病棟"));
    EXPECT_EQ(framer.packets[0].contentLength, body.size());
    EXPECT_EQ(framer.packets[1].callId, QStringLiteral("abc"));
}

TEST(SipPartialPacketTest, LongerContentLengthWaitsForTheBody) {
    // Cuts off "6789", so the headers announce ten bytes while six are there. The packet stays in
    // the body state until the other four arrive.
    SipPartialPacket partial = fed(message("0123456789").chopped(4));
    EXPECT_EQ(partial.state(), ReceivingState::body);
    partial.processFragment("6789");
    EXPECT_EQ(partial.toPacket(1).body, QStringLiteral("0123456789"));
}

TEST(SipPartialPacketTest, ViasAndRepeatedHeaders) {
    // A repeated header keeps the position of its first occurrence and the value of its last, so
    // X-tag stands before X-other but reads "last". Via follows the same rule in the headers,
    // while vias keeps both entries in order.
    const SipPacket packet = fed(message("x", "X-tag: first\r\nX-other: o\r\nX-tag: last\r\n")).toPacket(1);
    EXPECT_EQ(packet.vias, (QStringList{"SIP/2.0/TCP a;branch=1", "SIP/2.0/TCP b;branch=2"}));
    EXPECT_EQ(packet.headers->value(QStringLiteral("Via")), QStringLiteral("SIP/2.0/TCP b;branch=2"));
    EXPECT_EQ(packet.headers->value(QStringLiteral("X-tag")), QStringLiteral("last"));
    const QStringList names = packet.headers->names();
    EXPECT_LT(names.indexOf(QStringLiteral("X-tag")), names.indexOf(QStringLiteral("X-other")));
    EXPECT_EQ(packet.contentType, QStringLiteral("text/plain"));
}

TEST(SipPartialPacketTest, UserPartsOfFromAndTo) {
    struct Case {
        QByteArray from;
        // The user part expected from toPacket; a null pointer selects the branch that expects a
        // refusal.
        const char* expected; // nullptr: refused
    };
    const std::vector<Case> cases{
        {"<sip:1001@sip.example.test>", "1001"},
        {"\"Ward\" <sip:1001@sip.example.test>;tag=9", "1001"},
        {"<sip:notifier@host>", "notifier"},
        // A second "@" no longer stretches the user part: the value is not one address.
        {"\"Ward\" <sip:1001@sip.example.test>;tag=a@b", nullptr},
    };
    for (const Case& c : cases) {
        QByteArray text = kResponse;
        text.replace("From: <sip:1001@sip.example.test>;tag=9", "From: " + c.from);
        const SipPartialPacket partial = fed(text);
        if (c.expected) {
            EXPECT_EQ(partial.toPacket(1).fromOrvoId, QString::fromUtf8(c.expected)) << c.from.toStdString();
        } else {
            // The refused header can be named from the partial packet before conversion is tried,
            // and toPacket then throws instead of returning a packet without a sender.
            EXPECT_EQ(partial.refusedHeaders(), QStringList{QStringLiteral("From")}) << c.from.toStdString();
            EXPECT_THROW(partial.toPacket(1), ArgumentError);
        }
    }
}

TEST(SipPartialPacketTest, UnusablePacketsAreRefusedAndTheStreamMovesOn) {
    // The text from is replaced by to in kResponse, giving a packet that can be framed but not
    // used.
    struct Case {
        const char* what;
        QByteArray from;
        QByteArray to;
    };
    const std::vector<Case> cases{
        {"unknown method", "CSeq: 4 REGISTER", "CSeq: 4 INVITE"},
        {"no Call-ID", "Call-ID: abc\r\n", ""},
        {"no From", "From: <sip:1001@sip.example.test>;tag=9\r\n", ""},
        {"From without user", "From: <sip:1001@sip.example.test>;tag=9", "From: <sip:@x>"},
        {"To without sip", "To: <sip:1001@sip.example.test>", "To: 1001@sip.example.test"},
        {"no status number", "SIP/2.0 200 OK", "SIP/2.0 two OK"},
        {"bad UTF-8", "Call-ID: abc", "Call-ID: ab\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bad = kResponse;
        bad.replace(c.from, c.to);
        Framer framer;
        test::LogCapture logs;
        // The replacements leave the blank line and the Content-Length intact, so the end of the
        // bad packet is still known. That is why it counts as discarded and the good response
        // behind it is read normally.
        framer.feed(bad + kResponse);
        EXPECT_EQ(framer.discarded.size(), 1u);
        ASSERT_EQ(framer.packets.size(), 1u);
        EXPECT_EQ(framer.packets[0].callId, QStringLiteral("abc"));
    }
}

TEST(SipPartialPacketTest, StatusLineWithoutReasonPhrase) {
    QByteArray text = kResponse;
    text.replace("SIP/2.0 200 OK", "SIP/2.0 200");
    const SipPacket packet = fed(text).toPacket(1);
    EXPECT_EQ(packet.statusCode, 200);
    // A missing reason phrase is left unset, which callers can tell apart from an empty one.
    EXPECT_FALSE(packet.reasonPhrase.has_value());
}

TEST(SipPartialPacketTest, UnreadableHeaderLinesAreSkippedWithOneLogLineBySizes) {
    test::LogCapture logs;
    QByteArray text = kResponse;
    // The two lines without a colon stand before CSeq, so reading CSeq below shows that parsing
    // goes on past them.
    text.replace("Call-ID: abc\r\n", "Call-ID: abc\r\nno colon here\r\nnor here\r\n");
    const SipPartialPacket partial = fed(text);
    const SipPacket packet = partial.toPacket(1);
    EXPECT_EQ(packet.cseq, 4);
    // The logged size is the number of bytes before the blank line, without the terminator. Both
    // skipped lines share one record, which gives a count and a size instead of their content.
    const qsizetype block = partial.raw().indexOf("\r\n\r\n");
    EXPECT_EQ(
        logs.count(
            QStringLiteral("Skipped 2 unreadable SIP header lines of a header block of %1 bytes").arg(block),
            AppLogLevel::error),
        1);
    EXPECT_EQ(logs.records().size(), 1);
}

TEST(SipPartialPacketTest, UnreadableContentLengthIsAnError) {
    test::LogCapture logs;
    // A word, a sign in front or a second number makes the length unreadable; "3 4" is not taken
    // as 3. Without a length the end of the packet cannot be found, so the state is error, with a
    // reason that names the header and no oversize mark.
    for (const QByteArray& length :
         {QByteArray("ten"), QByteArray("-3"), QByteArray("+3"), QByteArray("3 4")}) {
        QByteArray text = message("0123456789");
        text.replace("Content-Length: 10", "Content-Length: " + length);
        const SipPartialPacket partial = fed(text);
        EXPECT_EQ(partial.state(), ReceivingState::error) << length.toStdString();
        EXPECT_TRUE(partial.errorReason().contains(QStringLiteral("Content-Length")));
        EXPECT_FALSE(partial.isOversized());
    }
}

TEST(SipPartialPacketTest, RecordedStreamGivesItsPackets) {
    const test::RecordedStream stream = test::recordedSipStream(1000);
    // Feeding the stream as a single chunk gives the reference result. It is compared field by
    // field with the recorded values, and the other chunkings then only need to equal it.
    const std::vector<SipPacket> whole = frameInChunks(stream.bytes, [&] { return stream.bytes.size(); });
    // Must stop the test on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(whole.size(), stream.packets.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const test::RecordedPacket& expected = stream.packets[i];
        const SipPacket& got = whole[i];
        SCOPED_TRACE(i);
        ASSERT_EQ(got.type == SipPacketType::response, expected.response);
        ASSERT_EQ(got.methodString, expected.method);
        ASSERT_EQ(got.callId, expected.callId);
        ASSERT_EQ(got.cseq, expected.cseq);
        ASSERT_EQ(got.statusCode, expected.statusCode);
        if (expected.response) {
            ASSERT_EQ(got.reasonPhrase, expected.reasonPhrase);
        }
        ASSERT_EQ(got.body, expected.body);
        ASSERT_EQ(got.fromOrvoId, expected.from);
        ASSERT_EQ(got.toOrvoId, expected.to);
        ASSERT_EQ(*got.vias, expected.vias);
        ASSERT_EQ(got.sequenceNumber, static_cast<qint64>(i + 1));
    }

    // Every byte offset a chunk boundary.
    EXPECT_EQ(frameInChunks(stream.bytes, [] { return 1; }), whole);

    // Arbitrary chunkings, as a socket delivers them.
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        // A fixed seed repeats the same chunk sizes on each run with the same standard library,
        // and the seed is printed so a failing split can be found again.
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> size(1, 3000);
        EXPECT_EQ(frameInChunks(stream.bytes, [&] { return size(random); }), whole) << seed;
    }
}

TEST(SipPartialPacketTest, RecordedStreamSplitOnceAtEveryOffset) {
    // Two chunks, cut at each offset of a stretch that holds every packet kind.
    const test::RecordedStream stream = test::recordedSipStream(24);
    const std::vector<SipPacket> whole = frameInChunks(stream.bytes, [&] { return stream.bytes.size(); });
    // The cut runs from 1 to one byte before the end, so neither chunk is empty. Each cut frames
    // the whole stream again, which makes the cost grow with the square of its length.
    for (qsizetype cut = 1; cut < stream.bytes.size(); ++cut) {
        Framer framer;
        framer.feed(stream.bytes.left(cut));
        framer.feed(stream.bytes.mid(cut));
        ASSERT_EQ(framer.packets, whole) << "cut at " << cut;
        ASSERT_TRUE(framer.partial.buffer().isEmpty());
    }
}

} // namespace
} // namespace orvo
