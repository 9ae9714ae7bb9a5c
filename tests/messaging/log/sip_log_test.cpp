/*
 * Pins down what the raw SIP log puts on disk: the layout of an entry, what is masked or
 * summarised, when the file rotates and which file modes it gets. SipLog is process-wide state, so
 * the fixture resets and initializes it around a test, with a fixed clock and a scratch folder
 * that make whole file contents comparable. Some tests call the log directly; others run a
 * SipClient against a scripted server, so the text passes through SipLoggingInterceptor first.
 * That interceptor keeps state between chunks, so the pieces of a split packet must go through one
 * instance in order.
 */
#include "foundation/errors/argument_error.h"
#include "foundation/time/clock.h"
#include "messaging/log/sip_log.h"
#include "messaging/log/sip_logging_interceptor.h"
#include "messaging/sip/sip_client.h"
#include "messaging/support/qt_printers.h"
#include "messaging/support/scripted_sip_server.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <vector>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class SipLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // State left by an earlier test in the same process is dropped first. The clock and the
        // scratch folder are members and therefore already in place when initialize runs.
        SipLog::resetForTesting();
        SipLog::initialize();
    }
    // Runs before the members are destroyed, so the log is reset while its scratch folder still
    // exists.
    void TearDown() override { SipLog::resetForTesting(); }
    // File 00 is the one being written. Rotation moves its content to 01, so after a swap this
    // returns just the newer entries.
    QString current() const { return test::readText(support.file(QStringLiteral("logs/sip_raw_00.txt"))); }

    // The 45 ms print as ".45", not ".045": the fraction is not padded to three digits, and the
    // expected strings rely on that.
    FakeClock clock{QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3, 45))};
    test::ScratchSupportDir support;
};

// Entries follow each other without a separator, so a line break appears just where the logged
// text has its own. The number in brackets counts the text without its prefix: "Socket
// connected\n" gives 17 with its newline, a bare keep-alive gives 4.
TEST_F(SipLogTest, EntriesHaveTheirPrefixTimeAndLength) {
    const QString body = QString(QLatin1Char('a')).repeated(1000);
    const QString packet = QStringLiteral("MESSAGE sip:h SIP/2.0\r\nContent-Length: 1000\r\n\r\n") + body;
    SipLog::logRequest(packet);
    SipLog::logRequest(QStringLiteral("\r\n\r\n"));
    SipLog::logEvent(QStringLiteral("SIP started"));
    SipLog::logEvent(QStringLiteral("Socket connected\n"));
    EXPECT_EQ(current(), QStringLiteral(">>>> 2024-03-05T09:07:03.45 sent (") +
                             QString::number(packet.size()) + QStringLiteral("): ") + packet +
                             QStringLiteral(">>>> 2024-03-05T09:07:03.45 sent (4): \r\n\r\n"
                                            "==== 2024-03-05T09:07:03.45 event (11): SIP started"
                                            "==== 2024-03-05T09:07:03.45 event (17): Socket connected\n"));
}

// Decoding as Latin-1 turns any byte into one character, so the logged length equals the bytes on
// the wire. Here 38 characters become 40 bytes, because ü and ß take two bytes each in UTF-8. Two
// packets in one chunk stay one entry.
TEST_F(SipLogTest, ReceivedBytesAreOneCharacterEach) {
    const QByteArray chunk = QStringLiteral("SIP/2.0 200 OK\r\n\r\nSIP/2.0 200 Grüß\r\n\r\n").toUtf8();
    SipLog::logResponse(chunk);
    const QString expectedText = QString::fromLatin1(chunk);
    EXPECT_EQ(expectedText.size(), chunk.size());
    EXPECT_EQ(current(), QStringLiteral("<<<< 2024-03-05T09:07:03.45 received (") +
                             QString::number(chunk.size()) + QStringLiteral("): ") + expectedText);
}

TEST_F(SipLogTest, SecretsAreMaskedInSentHeaders) {
    const QString text = QStringLiteral("REGISTER sip:h SIP/2.0\r\n"
                                        "X-hash: abc\r\n"
                                        "X-devkey: linux|org.orvo|1.0|TOKEN\r\n"
                                        "Authorization: Digest username=\"1001\", response=\"f00d\"\r\n"
                                        "Content-Length: 22\r\n"
                                        "\r\n"
                                        "X-devkey: in the body");
    // X-hash stays readable while the two secret headers lose their whole value. The same header
    // text after the blank line belongs to the body and is left alone.
    EXPECT_EQ(SipLog::maskSecrets(text), QStringLiteral("REGISTER sip:h SIP/2.0\r\n"
                                                        "X-hash: abc\r\n"
                                                        "X-devkey: <SECRET>\r\n"
                                                        "Authorization: <SECRET>\r\n"
                                                        "Content-Length: 22\r\n"
                                                        "\r\n"
                                                        "X-devkey: in the body"));
    // logRequest must mask by itself, since callers hand it the raw packet.
    SipLog::logRequest(text);
    EXPECT_FALSE(current().contains(QStringLiteral("TOKEN")));
    EXPECT_FALSE(current().contains(QStringLiteral("f00d")));
    // The header name has to match up to the colon; a longer name that merely starts with X-devkey
    // is kept.
    const QString plain = QStringLiteral("MESSAGE sip:h SIP/2.0\r\nX-devkeys: not this\r\n\r\n");
    EXPECT_EQ(SipLog::maskSecrets(plain), plain);
}

// Only header lines are read, up to the first blank line; a text may open with a line break.
TEST(SipLogMaskTest, SecretHeadersAreFoundOnEveryHeaderLineAndNowhereElse) {
    // No fixture is needed, because maskSecrets works on its argument alone and does not touch the
    // log file.
    struct Case {
        const char* what;
        QString text;
        QString masked;
    };
    // One leading CRLF is skipped, CRLF alone ends a line, and the next empty line ends the
    // headers. In the keep-alive case the second CRLF is already that empty line, so Authorization
    // counts as body. Names match in any letter case but keep their spelling. In "k\r\r\n" the
    // first CR is part of the value and goes with it.
    const std::vector<Case> cases{
        {"after a leading line break", QStringLiteral("\r\nAuthorization: Digest r=1\r\n\r\n"),
         QStringLiteral("\r\nAuthorization: <SECRET>\r\n\r\n")},
        {"after a keep-alive", QStringLiteral("\r\n\r\nAuthorization: Digest r=1\r\n"),
         QStringLiteral("\r\n\r\nAuthorization: Digest r=1\r\n")},
        {"last line without a break", QStringLiteral("X-a: b\r\nx-DEVKEY: k"),
         QStringLiteral("X-a: b\r\nx-DEVKEY: <SECRET>")},
        {"a lone CR inside a line", QStringLiteral("X-a: b\rAuthorization: d\r\n\r\n"),
         QStringLiteral("X-a: b\rAuthorization: d\r\n\r\n")},
        {"a lone LF ends no line", QStringLiteral("X-a: b\nX-devkey: k\r\nX-devkey: k\r\n"),
         QStringLiteral("X-a: b\nX-devkey: k\r\nX-devkey: <SECRET>\r\n")},
        {"a CR before the blank line", QStringLiteral("X-devkey: k\r\r\n\r\nX-devkey: body"),
         QStringLiteral("X-devkey: <SECRET>\r\n\r\nX-devkey: body")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SipLog::maskSecrets(c.text), c.masked) << c.what;
    }
}

TEST_F(SipLogTest, RotatesAtFiveMillionBytesIntoTwoFiles) {
    const QString chunk = QString(QLatin1Char('x')).repeated(100'000);
    // The 44-character prefix makes an entry 100,044 bytes. After 49 entries the file holds
    // 4,902,156 bytes, still under the limit, so the 50th is appended and takes it to 5,002,200
    // without a swap.
    for (int i = 0; i < 50; ++i) {
        SipLog::logEvent(chunk);
    }
    EXPECT_FALSE(QFileInfo::exists(support.file(QStringLiteral("logs/sip_raw_01.txt"))));
    // The file now holds just over 5,000,000 bytes: the next entry swaps it.
    SipLog::logEvent(QStringLiteral("after the swap"));
    const QFileInfo previous(support.file(QStringLiteral("logs/sip_raw_01.txt")));
    ASSERT_TRUE(previous.exists());
    EXPECT_GE(previous.size(), 5'000'000);
    EXPECT_TRUE(current().endsWith(QStringLiteral("after the swap")));
    // The new file starts with the entry that caused the swap, so it is tiny.
    EXPECT_LT(QFileInfo(support.file(QStringLiteral("logs/sip_raw_00.txt"))).size(), 1'000);

    // A second rotation drops the oldest file: there are never more than two.
    for (int i = 0; i < 51; ++i) {
        // The current file already holds the short entry. It passes the limit again with the 50th
        // chunk, so the 51st triggers the second rotation.
        SipLog::logEvent(chunk);
    }
    SipLog::logEvent(QStringLiteral("again"));
    EXPECT_FALSE(QFileInfo::exists(support.file(QStringLiteral("logs/sip_raw_02.txt"))));
    // The size is checked before an entry is written, so a file may exceed the limit by its last
    // entry. The bound leaves room for that overshoot.
    EXPECT_LE(QFileInfo(support.file(QStringLiteral("logs/sip_raw_01.txt"))).size(), 5'200'000);
    EXPECT_EQ(SipLog::config(), (AppLogFileConfig{QStringLiteral("logs"), QStringLiteral("sip_raw"),
                                                  QStringLiteral("txt"), 5'000'000, 2}));
}

TEST_F(SipLogTest, UseBeforeInitializeIsAnError) {
    // SetUp has already initialized the log, so the uninitialized state must be restored first.
    SipLog::resetForTesting();
    EXPECT_THROW(SipLog::logEvent(QStringLiteral("x")), StateError);
    SipLog::initialize();
    SipLog::initialize(); // only says so
    SipLog::logEvent(QStringLiteral("x"));
    EXPECT_TRUE(current().endsWith(QStringLiteral("event (1): x")));
}

TEST_F(SipLogTest, ClientTrafficHoldsNoPasswordDigestOrDeviceKey) {
    const SipProfile profile{1001, QStringLiteral("ward-password-42"), QStringLiteral("xh"),
                             QStringLiteral("inst-1"), QStringLiteral("linux|org.orvo|1.0|DEVKEY-77")};
    test::ScriptedSipServer server;
    // The first REGISTER carries no Authorization and is challenged; the repeat with a digest is
    // accepted. That gives two REGISTERs, of which one holds a digest to look for in the log.
    server.onPacket = [](test::ScriptedSipServer& s, const SipPacket& packet) {
        if (!packet.headers->contains(QStringLiteral("Authorization"))) {
            s.answer(packet, 401, "Unauthorized",
                     "WWW-Authenticate: Digest realm=\"r\", nonce=\"n0nce\"\r\n");
        } else {
            s.answer(packet, 200, "OK");
        }
    };
    SipClient client(SipServer{QStringLiteral("127.0.0.1"), server.port(), SipTransport::tcp}, profile, {});
    client.setInterceptor(std::make_shared<SipLoggingInterceptor>());
    test::await(client.connect());
    ASSERT_EQ(test::await(client.register_({})).statusCode, 200);
    clock.advance(90s); // one keep-alive
    // The last REGISTER has no body and ends in one blank line, so a second CRLF pair at the end
    // shows that the keep-alive arrived.
    ASSERT_TRUE(test::waitUntil([&] { return server.rawReceived.endsWith("\r\n\r\n\r\n\r\n"); }));
    client.disconnect();
    test::drainEvents();

    const QString log = current();
    const QString authorization =
        *server.receivedOf(SipMethod::register_).at(1).headers->value(QStringLiteral("Authorization"));
    // The text after response=" runs to the end of the header, and chopped(1) drops the closing
    // quote. This works while response is the last parameter; the check for 32 hex digits, the
    // length of an MD5, catches a change of order. Otherwise the search below could pass with a
    // wrong string.
    const QString digest = authorization.section(QStringLiteral("response=\""), 1).chopped(1);
    ASSERT_EQ(digest.size(), 32);
    const QString secretPart = QString::fromLatin1(
        QCryptographicHash::hash(profile.password.toUtf8(), QCryptographicHash::Md5).toHex().left(25));
    for (const QString& secret : {profile.password, digest, secretPart, QStringLiteral("DEVKEY-77")}) {
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
    }
    // Both REGISTERs carry the device key but just the second has Authorization, hence one masked
    // line against two. The exact counts also prove that the headers were logged at all, which the
    // absence checks above cannot show.
    EXPECT_EQ(log.count(QStringLiteral("Authorization: <SECRET>\r\n")), 1);
    EXPECT_EQ(log.count(QStringLiteral("X-devkey: <SECRET>\r\n")), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("event (17): Socket connected\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("event (20): Socket disconnected\n")));
    EXPECT_TRUE(log.contains(QStringLiteral(" sent (4): \r\n\r\n")));
    // The 401 and the 200, one entry each.
    EXPECT_EQ(log.count(QStringLiteral(" received (")), 2);
}

// The server's plain notifications name people and carry invitation tokens: the log
// shows their subject and size only, however the bytes are split on the wire, while
// encrypted bodies and the headers stay as they came.
TEST_F(SipLogTest, PlainBodiesFromTheServerAreLoggedAsTheirSubjectAndSizeOnly) {
    const SipProfile profile{1001, QStringLiteral("pw"), QStringLiteral("xh"), QStringLiteral("inst-1"),
                             QStringLiteral("linux|org.orvo|1.0|K")};
    test::ScriptedSipServer server;
    SipClient client(SipServer{QStringLiteral("127.0.0.1"), server.port(), SipTransport::tcp}, profile, {});
    client.setInterceptor(std::make_shared<SipLoggingInterceptor>());
    std::vector<QString> handled;
    client.setOnRequest([&](SipPacket request) -> QCoro::Task<SipStatusCode> {
        handled.push_back(request.callId);
        co_return SipStatusCode::ok;
    });
    test::await(client.connect());
    ASSERT_EQ(test::await(client.register_({})).statusCode, 200);

    // Content-Length is taken from the body's byte count, so the packets frame correctly when they
    // are joined in one write.
    auto message = [](const QByteArray& callId, const QByteArray& type, const QByteArray& body) {
        return "MESSAGE sip:1001@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1;branch=z9hG4bK" + callId +
               "\r\nFrom: <sip:notifier@127.0.0.1>;tag=1\r\nTo: <sip:1001@127.0.0.1>\r\nCall-ID: " + callId +
               "\r\nCSeq: 1 MESSAGE\r\nContent-Type: " + type +
               "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    const QByteArray invitation =
        R"({"Message":{"Type":"u2u","Command":"change-notification","Subject":"invitation","Data":)"
        R"({"invitation_guid":"9f1c2e7a-guid-77","email":"carer@ward.example","name":"Dana Reyes"}}})";
    // The subject itself holds an address here. It must be logged as "unknown" and not copied.
    const QByteArray oddSubject =
        R"({"Message":{"Type":"u2u","Command":"change-notification","Subject":"dana@ward.example","Data":{}}})";
    const QByteArray sealed = "QUJDREVGR0g=";
    const QByteArray plain = message("cn-1", "text/plain", invitation);
    // Several packets and a keep-alive in one write.
    server.send(plain + message("cn-2", "text/plain", oddSubject) + "\r\n\r\n" +
                message("enc-1", "application/octet-stream", sealed));
    // Three requests reach the handler; the keep-alive between them is not a request.
    ASSERT_TRUE(test::waitUntil([&] { return handled.size() == 3; }));
    test::drainEvents();
    // A packet split inside its body, as a socket may deliver it.
    SipLoggingInterceptor split;
    // All but the last 20 bytes come first, so the body is cut and neither call alone holds a
    // complete packet.
    test::await(split.onDataReceived(message("cn-3", "text/plain", invitation).chopped(20)));
    test::await(split.onDataReceived(message("cn-3", "text/plain", invitation).right(20)));
    // A body over the limit: nothing of it is logged but its size, until the next connection.
    const QByteArray huge = message("cn-4", "text/plain", "x");
    // The announced 2,000,000 bytes do not follow. The declared length alone must be enough to
    // keep the headers and the partial body out of the log.
    test::await(split.onDataReceived(huge.left(huge.indexOf("Content-Length")) +
                                     "Content-Length: 2000000\r\n\r\n" + invitation));
    test::await(split.onDataReceived("\r\n\r\n" + invitation));
    // This event clears the interceptor's framing state, so cn-5 is logged normally again.
    test::await(split.onEvent(QStringLiteral("Socket connected\n")));
    test::await(split.onDataReceived(message("cn-5", "text/plain", invitation)));

    const QString log = current();
    for (const char* secret : {"9f1c2e7a-guid-77", "carer@ward.example", "Dana Reyes", "dana@ward.example"}) {
        EXPECT_FALSE(log.contains(QLatin1String(secret))) << secret;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Call-ID: cn-1\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("Call-ID: cn-3\r\n")));
    // One each for cn-1, cn-3 and cn-5. cn-2 has the unknown subject and cn-4 is not shown.
    EXPECT_EQ(log.count(QStringLiteral("[plain body: subject invitation, ")), 3);
    EXPECT_FALSE(log.contains(QStringLiteral("Call-ID: cn-4")));
    EXPECT_TRUE(log.contains(QStringLiteral("Call-ID: cn-5\r\n")));
    // The extra 4 bytes are the CRLF pairs sent ahead of the invitation in the call after the
    // oversized header.
    EXPECT_TRUE(
        log.contains(QStringLiteral("[%1 bytes that do not frame as a packet]").arg(invitation.size() + 4)));
    EXPECT_TRUE(log.contains(
        QStringLiteral("\r\n\r\n[plain body: subject invitation, %1 bytes]").arg(invitation.size())));
    EXPECT_TRUE(
        log.contains(QStringLiteral("[plain body: subject unknown, %1 bytes]").arg(oddSubject.size())));
    // The keep-alive gets an entry of its own although it arrived in the same write as the
    // packets.
    EXPECT_TRUE(log.contains(QStringLiteral(" received (4): \r\n\r\n")));
    EXPECT_TRUE(log.contains(QString::fromLatin1("\r\n\r\n" + sealed)));
}

// Owner-only modes of a log folder and its files, as the stat bits show them.
QFileDevice::Permissions ownerOnlyFile() {
    // Qt reports the owner's rights and the current user's rights as separate flags, so an exact
    // comparison needs both sets.
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
}
QFileDevice::Permissions ownerOnlyFolder() {
    // A folder needs the execute right to be entered.
    return ownerOnlyFile() | QFileDevice::ExeOwner | QFileDevice::ExeUser;
}

TEST_F(SipLogTest, TheRawLogAndItsRotatedFileAreTheUsersAlone) {
    // Two entries of 3 MB: the second rotates the first into sip_raw_01.txt.
    const QString chunk(3'000'000, QLatin1Char('r'));
    SipLog::logRequest(chunk);
    SipLog::logRequest(chunk);
    // The size already in the file decides: 3 MB after the first entry is under the limit, about 6
    // MB after the second is over it. This third entry therefore does the swap, and without it
    // file 1 would not exist.
    SipLog::logRequest(QStringLiteral("after"));
    const QString logs = support.file(QStringLiteral("logs"));
    ASSERT_TRUE(QFileInfo::exists(SipLog::filePath(1)));
    EXPECT_EQ(QFileInfo(logs).permissions(), ownerOnlyFolder());
    EXPECT_EQ(QFileInfo(SipLog::filePath(0)).permissions(), ownerOnlyFile());
    EXPECT_EQ(QFileInfo(SipLog::filePath(1)).permissions(), ownerOnlyFile());
}

TEST(LogFileModeTest, TheAppLogsFilesAndAnOlderWideFolderAreNarrowed) {
    test::ScratchSupportDir support;
    const QString logs = support.file(QStringLiteral("logs"));
    // Left by an earlier version with the default modes.
    ASSERT_TRUE(QDir().mkpath(logs));
    // The hex digits are Qt's flags for owner, user, group and others, so 0x7755 corresponds to
    // mode 755 and 0x6644 below to 644.
    QFile::setPermissions(logs, QFileDevice::Permissions(0x7755));
    QFile old(logs + QStringLiteral("/app_log_00.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // 600 bytes exceed the 500-byte limit used below, so the first record rotates this file and
    // its old mode is put to the test as file 1.
    old.write(QByteArray(600, 'o'));
    old.close();
    QFile::setPermissions(old.fileName(), QFileDevice::Permissions(0x6644));

    AppLogFile file;
    // The application log's configuration, with a small limit so that it rotates at once.
    file.initFileLogs({QStringLiteral("logs"), QStringLiteral("app_log"), QStringLiteral("txt"), 500, 3},
                      support.path());
    file.logFile(QStringLiteral("one record\n"));
    ASSERT_TRUE(QFileInfo::exists(file.filePath(1)));
    EXPECT_EQ(QFileInfo(logs).permissions(), ownerOnlyFolder());
    EXPECT_EQ(QFileInfo(file.filePath(0)).permissions(), ownerOnlyFile());
    EXPECT_EQ(QFileInfo(file.filePath(1)).permissions(), ownerOnlyFile());
}

} // namespace
} // namespace orvo
