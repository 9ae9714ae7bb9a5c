// The stand-in's SIP side under what a hostile client sends over TLS: refused
// with 400 or a closed connection, nothing relayed, memory bounded, and its
// HTTPS side answering throughout.
#include "support/local_service.h"
#include "support/test_support.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The resident memory of a process in MB, from /proc.
qint64 residentMb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        // The -1 fails the memory test later: the peak starts at 0 and is raised with std::max, so
        // it stays 0 and the check for more than 0 fails.
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // The kernel reports kB. For "VmRSS:   51200 kB", dropping the six characters of the
            // label and trimming leaves "51200 kB", whose first word divided by 1024 gives 50.
            return line.mid(6).trimmed().split(' ').front().toLongLong() / 1024;
        }
    }
    return -1;
}

// Builds a request without a body. `extra` stands before the Content-Length line and must bring
// its own line ends, so it can repeat a header already written. `length` is sent as given, so it
// can announce bytes that never follow.
QByteArray request(const QByteArray& method, const QByteArray& extra, const QByteArray& from,
                   const QByteArray& length = "0") {
    return method +
           " sip:1002@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/TLS 127.0.0.1:40000;branch=z9hG4bK1\r\n"
           "From: " +
           from +
           "\r\n"
           "To: <sip:1002@127.0.0.1>\r\n"
           "Call-ID: 5eed\r\n"
           "CSeq: 1 " +
           method + "\r\n" + extra + "Content-Length: " + length + "\r\n\r\n";
}

class SipHostileTest : public ::testing::Test {
protected:
    void SetUp() override {
        service = std::make_unique<test::LocalService>(test::LocalService::Settings{.caSigned = true});
        // The default TLS configuration is shared by the whole process, so it is saved here and
        // put back in TearDown. Sockets must be created after the new default is set to pick up
        // the added authority.
        original = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusted = original;
        trusted.addCaCertificates(service->caCertificatePath());
        QSslConfiguration::setDefaultConfiguration(trusted);
    }
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(original); }

    std::unique_ptr<QSslSocket> open() {
        auto socket = std::make_unique<QSslSocket>();
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"),
                                       static_cast<quint16>(service->sipsPort()));
        // EXPECT is used because a function that returns a value cannot use ASSERT. A failed
        // handshake is reported, and the socket is still returned.
        EXPECT_TRUE(test::waitUntil([&] { return socket->isEncrypted(); }));
        return socket;
    }

    // What the stand-in answers to `bytes` on a fresh connection: its first
    // status line, or "closed".
    QByteArray answerTo(const QByteArray& bytes) {
        auto socket = open();
        socket->write(bytes);
        QByteArray got;
        test::waitUntil([&] {
            // The answer may arrive in pieces, so each poll appends what is there. A complete
            // header block or the end of the connection stops the wait.
            got += socket->readAll();
            return got.contains("\r\n\r\n") || socket->state() != QAbstractSocket::ConnectedState;
        });
        if (!got.contains("\r\n")) {
            return "closed";
        }
        return got.left(got.indexOf("\r\n"));
    }

    std::unique_ptr<test::LocalService> service;
    QSslConfiguration original;
};

// Two kinds of refusal are told apart: repeated or compound identity headers get a 400, while a
// length or size that breaks the framing or a limit ends the connection. Two Content-Length lines
// show the border: 0 and 0 gives 400, 5 and 0 gives "closed".
TEST_F(SipHostileTest, HostileFormsAreRefusedAndNeverRelayed) {
    const QByteArray from = "<sip:1001@127.0.0.1>;tag=1";
    QByteArray lines257;
    for (int i = 0; i < 257; ++i) {
        // The names differ, X-h0 to X-h256, so the request is refused for its number of lines and
        // not for a repeated header.
        lines257 += "X-h" + QByteArray::number(i) + ": v\r\n";
    }
    struct Case {
        const char* what;
        QByteArray bytes;
        QByteArray answer;
    };
    // The lengths sit at edges: 9223372036854775807 is the largest signed 64-bit value, so adding
    // to it overflows, and 1048577 is 1024 * 1024 + 1. The padding value alone is 65536 bytes, so
    // its header name already takes the block past 64 KiB.
    const std::vector<Case> cases{
        {"second From", request("MESSAGE", "From: <sip:1003@127.0.0.1>\r\n", from),
         "SIP/2.0 400 Bad Request"},
        {"second from, other case", request("MESSAGE", "from: <sip:notifier@127.0.0.1>\r\n", from),
         "SIP/2.0 400 Bad Request"},
        {"second To", request("MESSAGE", "To: <sip:1003@127.0.0.1>\r\n", from), "SIP/2.0 400 Bad Request"},
        {"second Call-ID", request("MESSAGE", "Call-ID: 6eed\r\n", from), "SIP/2.0 400 Bad Request"},
        {"second CSeq", request("MESSAGE", "CSeq: 2 MESSAGE\r\n", from), "SIP/2.0 400 Bad Request"},
        {"second Content-Length", request("MESSAGE", "Content-Length: 0\r\n", from),
         "SIP/2.0 400 Bad Request"},
        {"compound From", request("MESSAGE", {}, "<sips:1001@127.0.0.1> <sip:1003@127.0.0.1>"),
         "SIP/2.0 400 Bad Request"},
        {"compound From in a REGISTER", request("REGISTER", {}, "<sip:1001@h>, <sip:1003@h>"),
         "SIP/2.0 400 Bad Request"},
        {"overflowing Content-Length", request("MESSAGE", {}, from, "9223372036854775807"), "closed"},
        {"Content-Length over 1 MiB", request("MESSAGE", {}, from, "1048577"), "closed"},
        {"different Content-Lengths", request("MESSAGE", "Content-Length: 5\r\n", from), "closed"},
        {"header block of 64 KiB + 1",
         request("MESSAGE", "X-pad: " + QByteArray(64 * 1024, 'x') + "\r\n", from), "closed"},
        {"257 header lines", request("MESSAGE", lines257, from), "closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answerTo(c.bytes), c.answer);
    }
    // One service handles the whole table, so a request relayed by an earlier case would still
    // show up here.
    const Json traffic = service->sipTraffic();
    EXPECT_TRUE(traffic["messages"].empty());
    EXPECT_TRUE(traffic["notifies"].empty());
}

TEST_F(SipHostileTest, MemoryStaysBoundedAndHttpsKeepsAnsweringDuringAnAttack) {
    // One packet that once hung the stand-in, then 32 MB of header lines that never end.
    EXPECT_EQ(answerTo(request("MESSAGE", {}, "<sip:1001@127.0.0.1>", "9223372036854775807")), "closed");
    auto socket = open();
    // A line is 9 + 1000 + 2 = 1011 bytes, and 1024 of them make a block of 1035264 bytes. No
    // blank line is ever sent, so the header block never completes.
    const QByteArray line = "X-flood: " + QByteArray(1000, 'f') + "\r\n";
    QByteArray block;
    for (int i = 0; i < 1024; ++i) {
        block += line;
    }
    qint64 peakMb = 0;
    // The loop ends early once the server closes, so 32 blocks are the upper limit and not a fixed
    // amount.
    for (int round = 0; round < 32 && socket->state() == QAbstractSocket::ConnectedState; ++round) {
        socket->write(block);
        // The result is not checked, because the server may stop reading or close while bytes are
        // still queued. The limit of two seconds keeps a stalled write from holding up the round.
        test::waitUntil([&] { return socket->bytesToWrite() == 0; }, std::chrono::milliseconds(2000));
        peakMb = std::max(peakMb, residentMb(service->processId()));
        // The HTTPS side answers between the writes.
        EXPECT_TRUE(service->sipRegistrations().is_array());
    }
    EXPECT_TRUE(test::waitUntil([&] { return socket->state() != QAbstractSocket::ConnectedState; }));
    peakMb = std::max(peakMb, residentMb(service->processId()));
    // Shows that the memory was really measured; without this the upper bound would pass on a
    // failed reading.
    EXPECT_GT(peakMb, 0);
    EXPECT_LT(peakMb, 100);
    EXPECT_TRUE(service->sipRegistrations().is_array());
}

} // namespace
} // namespace orvo
