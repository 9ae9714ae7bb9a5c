// The stand-in's REST side under requests no client should send: it answers each
// with a clear status, records them in bounded form and stays up and small.
#include "support/local_service.h"
#include "support/test_support.h"

#include <QFile>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <functional>

namespace orvo {
namespace {

// `status` stays 0 when no reply arrived. No test expects 0, so a failed connection shows up as a
// mismatch.
struct RawReply {
    int status = 0;
    QByteArray body;
};

// One request over its own TLS connection, written as raw bytes; `body` is sent in
// pieces of up to 1 MiB (each one chunk when `chunked`) and stops early once the service
// has answered.
RawReply sendRaw(int port, const QByteArray& head, qint64 bodySize = 0, bool chunked = false) {
    QSslSocket socket;
    // Peer verification is off because these tests judge the HTTP answer only; otherwise a
    // certificate that the system does not know would end the handshake.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForEncrypted(10000)) {
        return {};
    }
    socket.write(head);
    QByteArray received;
    // The filler byte matters in one case: sent without chunk framing to a request that announced
    // chunks, '{' stands where a hexadecimal size is due, which makes the framing invalid.
    const QByteArray piece(1024 * 1024, '{');
    for (qint64 sent = 0; sent < bodySize && socket.state() == QAbstractSocket::ConnectedState;) {
        // The last piece may be shorter: a body of 16 MiB + 1 goes out as sixteen full pieces and
        // one of a single byte.
        const QByteArray part = piece.left(qsizetype(qMin<qint64>(piece.size(), bodySize - sent)));
        if (chunked) {
            // The chunk size is written in hexadecimal, so a full piece is announced as 100000. No
            // closing zero-size chunk follows, so the service has to answer before the body is
            // complete.
            socket.write(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
        } else {
            socket.write(part);
        }
        sent += part.size();
        // Draining the socket after each piece keeps this process from buffering a 300 MiB body,
        // and gives an early refusal the chance to be seen before the next piece. A failed or
        // timed-out wait ends the loop.
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(10000)) {
        }
        received += socket.readAll();
        if (received.contains("\r\n\r\n")) {
            break;
        }
    }
    // Reads until the headers and the announced body are in. With the blank line found at index 96
    // and a Content-Length of 20, that means 96 + 4 + 20 = 120 bytes. The 15 is the length of
    // "content-length:"; the search runs on a lower-case copy, whose offsets equal those of the
    // original. Without that header the body counts as empty.
    while (!received.contains("\r\n\r\n") || received.size() < received.indexOf("\r\n\r\n") + 4 + [&] {
        const qsizetype at = received.toLower().indexOf("content-length:");
        return at < 0 ? 0 : received.mid(at + 15, received.indexOf('\r', at) - at - 15).trimmed().toInt();
    }()) {
        // A closed connection or ten silent seconds ends the wait, and whatever has arrived is
        // then evaluated.
        if (!socket.waitForReadyRead(10000)) {
            break;
        }
        received += socket.readAll();
    }
    RawReply reply;
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
    // Empty input converts to 0.
    reply.status = received.mid(9, 3).toInt();
    reply.body = received.mid(received.indexOf("\r\n\r\n") + 4);
    return reply;
}

// `length` is announced, not measured, so the caller must send that many bytes after the head.
// `extra` has to consist of whole header lines, each ending in CRLF, because the blank line that
// closes the head follows it directly.
QByteArray postHead(const char* path, const char* contentType, qint64 length, const QByteArray& extra = {}) {
    return QByteArray("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(length) + "\r\n" + extra + "\r\n";
}

// Reads the peak resident size, not the current one, so a body that was held briefly and freed
// again still counts. The value is in kB; -1 means that the process or the entry could not be
// read.
qint64 peakMemoryKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // A line such as "VmHWM:    51200 kB" loses its six-character label, is trimmed and
            // split at the blank, which leaves 51200.
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// GoogleTest builds a new fixture for each test, so each one starts its own service and neither
// recorded requests nor configured delays carry over.
class StandInBadRequests : public ::testing::Test {
protected:
    test::LocalService service;
};

TEST_F(StandInBadRequests, OversizedBodiesAreRefusedUnreadAndTheServiceStaysSmall) {
    const qint64 mib = 1024 * 1024;
    struct Case {
        const char* name;
        QByteArray head;
        qint64 size;
        int status;
        bool chunked = false;
    };
    // The rows straddle the limits: 16 MiB for JSON, 64 MiB for a multipart upload. One byte above
    // 16 MiB must already be refused. The chunked row announces no length, so its excess can only
    // be noticed while the body is being counted. The 300 MiB request is repeated to show that the
    // first refusal left the service working.
    const Case cases[] = {
        {"300 MB JSON sign-in", postHead("/api/apps/v2/sign_in", "application/json", 300 * mib), 300 * mib,
         413},
        {"second 300 MB sign-in", postHead("/api/apps/v2/sign_in", "application/json", 300 * mib), 300 * mib,
         413},
        {"just over 16 MiB", postHead("/api/apps/v2/send_feedback", "application/json", 16 * mib + 1),
         16 * mib + 1, 413},
        {"chunked past 16 MiB",
         "POST /api/apps/v2/sign_in HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n",
         20 * mib, 413, true},
        // Framing the HTTP server could not parse would make it stop reading the socket.
        {"chunked without chunk sizes",
         "POST /api/apps/v2/sign_in HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n",
         20 * mib, 400},
        {"a file over 64 MiB",
         postHead("/api/apps/v2/report_error", "multipart/form-data; boundary=b", 65 * mib), 65 * mib, 413},
        // Under the file limit the upload reaches the service, which asks for a session.
        {"a 20 MiB file", postHead("/api/apps/v2/report_error", "multipart/form-data; boundary=b", 20 * mib),
         20 * mib, 401},
        {"headers without end", "POST /api/apps/v2/sign_in HTTP/1.1\r\nX-Long: " + QByteArray(70 * 1024, 'a'),
         0, 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sendRaw(service.port(), c.head, c.size, c.chunked).status, c.status);
    }
    // Still serving, and the refused bodies were never held.
    EXPECT_TRUE(service.requests().is_array());
    // Taken after the whole table, so the peak covers every request above. The bound of 200 * 1024
    // kB is 200 MiB, less than a single 300 MiB body, so holding one would exceed it. The check
    // for a positive value comes first because -1 would otherwise pass as small.
    const qint64 peak = peakMemoryKb(service.processId());
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak, 200 * 1024);
}

// A reply held back by a configured delay goes nowhere once its client has left (it
// wrote to the freed connection and took the service down); later clients are served.
TEST_F(StandInBadRequests, ADelayedReplyToAClientThatLeftGoesNowhere) {
    service.configure(Json{{"delay_ms", {{"/sign_in", 300}}}});
    const QByteArray body = R"({"provider":"credentials","identifier":"nobody@orvo.test","secret":"x"})";
    const QByteArray request = postHead("/api/apps/v2/sign_in", "application/json", body.size()) + body;
    {
        QSslSocket leaving;
        leaving.setPeerVerifyMode(QSslSocket::VerifyNone);
        leaving.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(service.port()));
        ASSERT_TRUE(leaving.waitForEncrypted(10000));
        leaving.write(request);
        // Leaving is only meaningful once the service has the request. The socket is destroyed at
        // the end of this block, normally well within the 300 ms for which the reply is held back.
        ASSERT_TRUE(
            test::waitUntil([&] { return service.requestsTo(QStringLiteral("/sign_in")).size() == 1; }));
    }
    // Its own reply comes after the late one to the client that left.
    EXPECT_EQ(sendRaw(service.port(), request).status, 422);
    EXPECT_EQ(service.requestsTo(QStringLiteral("/sign_in")).size(), 2u);
}

TEST_F(StandInBadRequests, InvalidJsonIsAnsweredAs400OnCoreAndModuleEndpoints) {
    for (const char* path : {"/api/apps/v2/sign_in", "/api/apps/v2/renew", "/api/apps/v2/no_such_endpoint"}) {
        SCOPED_TRACE(path);
        // The JSON breaks off after the colon, yet Content-Length matches the bytes sent. The HTTP
        // request is therefore complete and only its content is malformed. The unknown endpoint
        // expects the same 400, so the parsing error takes precedence over the unknown path.
        const QByteArray body = "{\"identifier\": ";
        const RawReply reply =
            sendRaw(service.port(), postHead(path, "application/json", body.size()) + body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_TRUE(reply.body.contains("malformed JSON")) << reply.body.toStdString();
    }
}

TEST_F(StandInBadRequests, BytesThatAreNotUtf8AreRecordedEscaped) {
    // FF and FE cannot occur in UTF-8, while C3 A9 is a valid é. In the header, C0 AF is an
    // overlong form and E2 82 a sequence cut short. The record must spell out the invalid bytes as
    // \x text and leave the valid é as it is.
    const QByteArray body = "\xff\xfe{\"a\":\"\xc3\xa9\"}";
    sendRaw(service.port(), postHead("/api/apps/v2/send_feedback", "text/plain", body.size(),
                                     "X-Raw: \xc0\xaf-\xe2\x82\r\n") +
                                body);
    const Json recorded = service.requestsTo(QStringLiteral("/send_feedback"));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["headers"]["X-Raw"], "\\xc0\\xaf-\\xe2\\x82");
    EXPECT_EQ(recorded[0]["body"], "\\xff\\xfe{\"a\":\"\xc3\xa9\"}");
}

TEST_F(StandInBadRequests, RecordingKeepsTheLastThousandRequestsWithBodiesCut) {
    // The body is 12 + 10000 + 16 = 10028 bytes long. The record keeps the first 4096 and states
    // the full size separately, so the cut remains visible.
    const QByteArray big = "{\"subject\":\"" + QByteArray(10000, 'x') + "\",\"message\":\"m\"}";
    sendRaw(service.port(), postHead("/api/apps/v2/send_feedback", "application/json", big.size()) + big);
    Json recorded = service.requestsTo(QStringLiteral("/send_feedback"));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["body"].get<std::string>().size(), 4096u);
    EXPECT_EQ(recorded[0]["body_size"], big.size());

    // Many requests on one connection: only the last 1,000 stay.
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(service.port()));
    ASSERT_TRUE(socket.waitForEncrypted(10000));
    const int count = 1100;
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        socket.write("GET /api/apps/v2/n" + QByteArray::number(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray answer;
        // The next request is written only after this answer is in. The replies are JSON objects,
        // so a closing brace at the end of the received bytes is taken as the end of the answer.
        while (!answer.endsWith("}") && socket.waitForReadyRead(10000)) {
            answer += socket.readAll();
        }
        answered += answer.startsWith("HTTP/1.1 401") ? 1 : 0;
    }
    ASSERT_EQ(answered, count);
    const Json all = service.requests();
    // 1,101 requests were recorded: the feedback and n0 to n1099. Dropping the oldest 101 removes
    // the feedback and n0 to n99, so n100 comes first. Since n1099 is last, reading the record
    // does not add to it.
    ASSERT_EQ(all.size(), 1000u);
    EXPECT_EQ(all.front()["path"], "/api/apps/v2/n100");
    EXPECT_EQ(all.back()["path"], "/api/apps/v2/n1099");
}

TEST_F(StandInBadRequests, TestControlsRefuseWrongTypesAndApplyNothing) {
    // Most bodies pair a valid renew_status of 500 with one value of the wrong type. If settings
    // were applied one by one before the bad one was met, the 500 would stick and show in the
    // renewal at the end. The first and last bodies make renew_status itself wrong, once as a
    // string and once as a fraction.
    const char* bodies[] = {
        R"({"renew_status": "500"})",
        R"({"renew_status": 500, "delay_ms": {"/renew": "slow"}})",
        R"({"renew_status": 500, "delay_ms": [1]})",
        R"({"renew_status": 500, "delay_authorized_only": 1})",
        R"({"renew_status": 500, "renew_issues_expired": "yes"})",
        R"({"renew_status": 500, "expire_tokens": null})",
        R"({"renew_status": 500, "conversations": [1, 2]})",
        R"({"renew_status": 500, "conversations": "c-1"})",
        R"({"renew_status": 500, "device": {"device_uuid": 7}})",
        R"({"renew_status": 500, "app_host": 42})",
        R"({"renew_status": 1.5})",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        const RawReply reply =
            sendRaw(service.port(), postHead("/__test/configure", "application/json", qstrlen(body)) + body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_TRUE(reply.body.contains("Invalid value of")) << reply.body.toStdString();
    }
    for (const char* body : {R"({"silent": "yes"})", R"({"drop_connections": 1})"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(sendRaw(service.port(),
                          postHead("/__test/sip/configure", "application/json", qstrlen(body)) + body)
                      .status,
                  400);
    }
    // None of the renew_status 500s above took effect: a renewal is answered normally.
    const QByteArray renew = R"({"access_token": "a", "refresh_token": "r"})";
    // The made-up tokens get the ordinary 422; a 500 here would mean that part of a refused
    // configuration had been applied.
    EXPECT_EQ(
        sendRaw(service.port(), postHead("/api/apps/v2/renew", "application/json", renew.size()) + renew)
            .status,
        422);
}

TEST_F(StandInBadRequests, MultipartFileNamesAreReducedToCheckedBaseNames) {
    const QByteArray signIn =
        R"({"provider": "credentials", "identifier": "alice@orvo.test", "secret": "alice-Password-1"})";
    const RawReply session =
        sendRaw(service.port(), postHead("/api/apps/v2/sign_in", "application/json", signIn.size()) + signIn);
    const QByteArray token = QByteArray::fromStdString(
        json::parse(QString::fromUtf8(session.body))["data"]["access_token"].get<std::string>());
    // Builds a form of three parts with the attachment last, which is why its record is read at
    // index 2 below. The file name goes in unescaped, so the service sees exactly the bytes given
    // in the table.
    const auto upload = [&](const QByteArray& fileName) {
        const QByteArray body = "--b\r\nContent-Disposition: form-data; name=\"subject\"\r\n\r\ns\r\n"
                                "--b\r\nContent-Disposition: form-data; name=\"body\"\r\n\r\nb\r\n"
                                "--b\r\nContent-Disposition: form-data; name=\"attachment\"; filename=\"" +
                                fileName +
                                "\"\r\nContent-Type: text/plain\r\n\r\nlog\r\n"
                                "--b--\r\n";
        return sendRaw(service.port(),
                       postHead("/api/apps/v2/report_error", "multipart/form-data; boundary=b", body.size(),
                                "Authorization: Bearer " + token + "\r\n") +
                           body)
            .status;
    };
    // In the third row each group of four backslashes in the source sends two, which a quoted
    // header value reads as one: C:\Users\a\..\x.log. Only the part after the last separator may
    // survive. Names that leave nothing usable, "logs/" and "..", or contain a control character
    // make the whole form fail.
    const struct {
        QByteArray sent;
        const char* recorded; // nullptr: the form is refused
    } cases[] = {
        {"report.log", "report.log"},
        {"../../etc/passwd", "passwd"},
        {"C:\\\\Users\\\\a\\\\..\\\\x.log", "x.log"},
        {"logs/", nullptr},
        {"..", nullptr},
        {"a/..", nullptr},
        {"bad\x01name.log", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.toStdString());
        // Clears the previous round's upload so that exactly one record is expected each time. The
        // session outlives this, as the same token is used in later rounds.
        service.resetRequests();
        const int status = upload(c.sent);
        const Json recorded = service.requestsTo(QStringLiteral("/report_error"));
        ASSERT_EQ(recorded.size(), 1u);
        if (c.recorded) {
            EXPECT_EQ(status, 200);
            EXPECT_EQ(recorded[0]["parts"][2]["file_name"], c.recorded);
        } else {
            EXPECT_EQ(status, 400);
            EXPECT_FALSE(recorded[0].contains("parts"));
        }
    }
}

} // namespace
} // namespace orvo
