/*
 * Checks how the X-Event value of a NOTIFY becomes a SipNotification, at three depths:
 * resolveSipNotification on hand-built packets, the SipUtil field parsers by themselves, and whole
 * requests sent through the scripted server. The first needs just a constructed session, the last
 * a connected one, because the answer comes back over the socket. An event without a readable id
 * gives no value, and a known event lacking a required field throws. On the wire both are answered
 * 200 and leave the recorded notifications untouched.
 */
#include "messaging/session/session_fixture.h"

#include "foundation/errors/argument_error.h"

namespace orvo {
namespace {

using test::await;

// No parser runs here, so the fields it would fill are set by hand. A missing xEvent leaves the
// header out, which is a different case from a header with other text.
SipPacket notifyPacket(const QString& callId, const std::optional<QString>& xEvent) {
    SipPacket packet;
    packet.type = SipPacketType::request;
    packet.method = SipMethod::notify;
    packet.methodString = QStringLiteral("NOTIFY");
    packet.callId = callId;
    packet.fromOrvoId = QStringLiteral("notifier");
    packet.toOrvoId = test::kMeText;
    SipHeaders headers{{QStringLiteral("Call-ID"), callId}};
    if (xEvent) {
        headers.set(QStringLiteral("X-Event"), *xEvent);
    }
    packet.headers = headers;
    return packet;
}

// QDateTime compares instants, so the expected times hold in whatever time zone the test runs.
QDateTime at(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
}

// One X-Event value and the notification expected from it. Where resolves is false the fields
// after it are not compared and merely fill the row.
struct Row {
    const char* name;
    QString callId;
    std::optional<QString> xEvent;
    bool resolves;
    SipNotificationType type;
    QString expectedCallId;
    std::optional<QDateTime> timestamp;
    std::optional<qint64> orvoId;
    qint64 total;
    qint64 processed;
    qint64 statusCode;
    std::optional<QString> statusText;
    qint64 pending;
};

class SipNotificationGrammarTest : public test::OrvoSipFixture {};

TEST_F(SipNotificationGrammarTest, TheXEventGrammar) {
    const QString id = QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9");
    using T = SipNotificationType;
    // In the first row dcount=2 and rcount=3 mean 2 of 3 recipients processed. The ac- prefix is
    // cut from the Call-ID for acked alone; opened keeps it. A leading 480 gives way to
    // status-code=220, while a leading 486 without that field stays. For id=deleted the reason
    // decides: recall gives recalled with a time and a contact, user gives deleted with neither.
    // The last three rows fail for want of the header, of an id field, and of the semicolon that
    // ends the value.
    const std::vector<Row> rows{
        {"m-status", id,
         QStringLiteral("id=m-status; dcount=2; rcount=3; delivered-at=1709632800; delivered-to=77;"), true,
         T::messageStatus, id, at(1709632800), 77, 3, 2, 0, std::nullopt, 0},
        {"opened", id, QStringLiteral("id=opened; count=1; rcount=4; at=1709632801; by=78;"), true, T::opened,
         id, at(1709632801), 78, 4, 1, 0, std::nullopt, 0},
        {"acked loses ac-", QStringLiteral("ac-") + id,
         QStringLiteral("id=acked; count=2; rcount=2; at=1709632802; by=79;"), true, T::acked, id,
         at(1709632802), 79, 2, 2, 0, std::nullopt, 0},
        {"opened keeps an ac- Call-ID", QStringLiteral("ac-") + id,
         QStringLiteral("id=opened; count=2; rcount=2; at=1709632802; by=79;"), true, T::opened,
         QStringLiteral("ac-") + id, at(1709632802), 79, 2, 2, 0, std::nullopt, 0},
        {"recipient-status", id,
         QStringLiteral(
             "480; id=recipient-status; rcount=5; at=1709632803; recipient-id=80; status=Temporarily "
             "Unavailable; status-code=220;"),
         true, T::recipientStatus, id, at(1709632803), 80, 5, 0, 220,
         QStringLiteral("Temporarily Unavailable"), 0},
        {"leading code kept without status-code field", id, QStringLiteral("486; id=deleted; reason=user;"),
         true, T::deleted, id, std::nullopt, std::nullopt, 0, 0, 486, std::nullopt, 0},
        {"recalled", id, QStringLiteral("id=deleted; reason=recall; at=1709632804; by=81;"), true,
         T::recalled, id, at(1709632804), 81, 0, 0, 0, std::nullopt, 0},
        {"deleted by the user", id, QStringLiteral("id=deleted; reason=user;"), true, T::deleted, id,
         std::nullopt, std::nullopt, 0, 0, 0, std::nullopt, 0},
        {"reginfo", id, QStringLiteral("id=reginfo; pending-messages=12; reverse-catchup=yes;"), true,
         T::registrationInfo, id, std::nullopt, std::nullopt, 0, 0, 0, std::nullopt, 12},
        {"unknown kind", id, QStringLiteral("id=typing; by=3;"), true, T::unknown, id, std::nullopt,
         std::nullopt, 0, 0, 0, std::nullopt, 0},
        // "count" is found inside "rcount" when rcount comes first.
        {"rcount before count", id, QStringLiteral("id=opened; rcount=4; count=1; at=1709632801; by=78;"),
         true, T::opened, id, at(1709632801), 78, 4, 4, 0, std::nullopt, 0},
        {"no X-Event", id, std::nullopt, false, T::unknown, id, std::nullopt, std::nullopt, 0, 0, 0,
         std::nullopt, 0},
        {"no id", id, QStringLiteral("kind=opened; count=1;"), false, T::unknown, id, std::nullopt,
         std::nullopt, 0, 0, 0, std::nullopt, 0},
        {"value not terminated", id, QStringLiteral("id=opened"), false, T::unknown, id, std::nullopt,
         std::nullopt, 0, 0, 0, std::nullopt, 0},
    };
    // The session is not started, since resolving a packet needs no connection.
    makeSession();
    // One reading serves for all rows: the fixture's FakeClock keeps time still, so receivedAt can
    // be compared for equality.
    const QDateTime now = Clock::now();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<SipNotification> n =
            session->resolveSipNotification(notifyPacket(row.callId, row.xEvent));
        ASSERT_EQ(n.has_value(), row.resolves);
        // Rows without a notification end here; reading the empty optional below would be
        // undefined.
        if (!n) {
            continue;
        }
        EXPECT_EQ(n->type, row.type);
        EXPECT_EQ(n->callId, row.expectedCallId);
        EXPECT_EQ(n->timestamp, row.timestamp);
        EXPECT_EQ(n->orvoId, row.orvoId);
        EXPECT_EQ(n->totalRecipientCount, row.total);
        EXPECT_EQ(n->processedRecipientCount, row.processed);
        EXPECT_EQ(n->statusCode, row.statusCode);
        EXPECT_EQ(n->statusText, row.statusText);
        EXPECT_EQ(n->pendingMessageCount, row.pending);
        // The text is kept whole, including a leading status code. Rows that resolve all carry an
        // X-Event, so the dereference holds.
        EXPECT_EQ(n->xEvent, *row.xEvent);
        EXPECT_EQ(n->receivedAt, now);
    }
    // A required int field that is missing fails the whole event.
    for (const char* event :
         {"id=opened; count=1; rcount=4; at=1709632801;", "id=m-status; dcount=1; rcount=1;",
          "id=reginfo; reverse-catchup=yes;", "id=deleted; reason=recall; by=3;"}) {
        SCOPED_TRACE(event);
        // Missing in turn are by, both delivered fields, pending-messages, and at. A deleted event
        // with reason=user passes without at and by, so what is required depends on the kind.
        EXPECT_THROW(session->resolveSipNotification(notifyPacket(id, QString::fromLatin1(event))),
                     ArgumentError);
    }
}

TEST(SipUtilFieldTest, FieldParsers) {
    // A value runs up to its semicolon, so the space in "On call" belongs to it.
    const QString value = QStringLiteral("id=x; status=On call; at=1709632800; n=12;");
    EXPECT_EQ(SipUtil::parseIntField(QStringLiteral("n"), value), 12);
    EXPECT_EQ(SipUtil::parseStringField(QStringLiteral("status"), value), QStringLiteral("On call"));
    EXPECT_EQ(SipUtil::parseStringField(QStringLiteral("missing"), value), std::nullopt);
    EXPECT_EQ(SipUtil::parseTimestampField(QStringLiteral("at"), value), at(1709632800));
    // Text where a number is expected throws instead of turning into zero.
    EXPECT_THROW(SipUtil::parseIntField(QStringLiteral("status"), value), ArgumentError);

    const SipHeaders headers{{QStringLiteral("X-inctime"), QStringLiteral("at=1709632800123;")},
                             {QStringLiteral("X-at"), QStringLiteral("at=1709632800;")},
                             {QStringLiteral("X-bad"), QStringLiteral("never")},
                             {QStringLiteral("X-far"), QStringLiteral("at=99999999999999999;")}};
    // With false the digits are taken as milliseconds. By default they are seconds, so 1709632800
    // below becomes 1709632800000.
    EXPECT_EQ(SipUtil::parseTimestampHeader(headers, QStringLiteral("X-inctime"), false)->toMSecsSinceEpoch(),
              1709632800123);
    EXPECT_EQ(SipUtil::parseTimestampHeader(headers, QStringLiteral("X-at"))->toMSecsSinceEpoch(),
              1709632800000);
    // An absent header is an empty result, whereas a header that is there but holds no time
    // throws.
    EXPECT_EQ(SipUtil::parseTimestampHeader(headers, QStringLiteral("X-none")), std::nullopt);
    EXPECT_THROW(SipUtil::parseTimestampHeader(headers, QStringLiteral("X-bad")), ArgumentError);
    // Seconds whose milliseconds overflow are no time; as milliseconds the same digits are.
    EXPECT_THROW(SipUtil::parseTimestampHeader(headers, QStringLiteral("X-far")), ArgumentError);
    // 99999999999999999 times 1000 is about 1e20, past the 9.2e18 a qint64 can hold; unscaled it
    // fits.
    EXPECT_EQ(SipUtil::parseTimestampHeader(headers, QStringLiteral("X-far"), false)->toMSecsSinceEpoch(),
              99999999999999999);
}

class SipNotifyHandlingTest : public test::OrvoSipFixture {
protected:
    // Sends one event without a body and returns the client's answer. The header needs its line
    // end here because request() adds none.
    SipPacket notify(const QString& callId, const QByteArray& xEvent) {
        return deliver(request("NOTIFY", callId, QStringLiteral("notifier"), test::kMeText,
                               "X-Event: " + xEvent + "\r\n", std::nullopt, {}),
                       callId);
    }
};

TEST_F(SipNotifyHandlingTest, EventsReachTheChatEngineAndBrokenOnesAreAnswered200) {
    startConnected();
    EXPECT_EQ(notify(QStringLiteral("ff000000000000000000000000000001"),
                     "id=opened; count=1; rcount=1; at=1709632801; by=78;")
                  .statusCode,
              200);
    // An ASSERT, because the next line indexes the vector.
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].type, SipNotificationType::opened);

    // Started after the good event, so the counts below come from the broken ones.
    test::LogCapture logs;
    // Without "by": the client answers 200 and nothing reaches the chat engine.
    EXPECT_EQ(
        notify(QStringLiteral("ff000000000000000000000000000002"), "id=opened; count=1; rcount=1; at=1;")
            .statusCode,
        200);
    EXPECT_EQ(logs.count(QStringLiteral("Error while processing sip packet."), AppLogLevel::error), 1);
    // Text without an id does not throw: it resolves to nothing and is logged as a warning, unlike
    // the error above.
    EXPECT_EQ(notify(QStringLiteral("ff000000000000000000000000000003"), "garbage").statusCode, 200);
    EXPECT_EQ(
        logs.count(QStringLiteral("Failed to resolve SIP notification from packet "), AppLogLevel::warn), 1);
    // A well-formed event of an unknown kind does resolve, yet it is logged and not passed on.
    EXPECT_EQ(notify(QStringLiteral("ff000000000000000000000000000004"), "id=typing;").statusCode, 200);
    EXPECT_EQ(logs.count(QStringLiteral("Unknown SIP notification: id=typing;"), AppLogLevel::warn), 1);
    // Still the one notification from the first event.
    EXPECT_EQ(notifications.size(), 1u);
}

TEST_F(SipNotifyHandlingTest, RegistrationInfoStartsTheCatchUpOfItsKindAndClearsFreshDataLoad) {
    makeSession();
    // start(true) sets freshDataLoad, and the registration info that follows clears it. The flag
    // is read before and after the NOTIFY to pin the change to that event.
    ASSERT_TRUE(await(session->start(true)));
    EXPECT_TRUE(session->catchUpParams().freshDataLoad);
    EXPECT_EQ(notify(QStringLiteral("ff000000000000000000000000000011"),
                     "id=reginfo; pending-messages=4; reverse-catchup=yes;")
                  .statusCode,
              200);
    EXPECT_FALSE(session->catchUpParams().freshDataLoad);

    // Starting again sets the flag anew, so the second half can show that the other kind of
    // catch-up clears it too.
    ASSERT_TRUE(await(session->start(true)));
    EXPECT_TRUE(session->catchUpParams().freshDataLoad);
    await(session->onCatchUpCompleted(true)); // statuses synced: the next catch-up skips them
    EXPECT_EQ(notify(QStringLiteral("ff000000000000000000000000000012"),
                     "id=reginfo; pending-messages=0; reverse-catchup=no;")
                  .statusCode,
              200);
    EXPECT_FALSE(session->catchUpParams().freshDataLoad);
    // Lets catch-ups that are still queued reach the double before its runs are compared.
    test::drainEvents();
    // reverse-catchup=yes led to the api run and no to the local one. The second flag is false
    // because onCatchUpCompleted(true) came in between.
    EXPECT_EQ(catchUp->runs, (std::vector<std::pair<QString, bool>>{{QStringLiteral("api"), true},
                                                                    {QStringLiteral("local"), false}}));
    // Registration info is used up inside the session and does not reach the notification
    // callback.
    EXPECT_TRUE(notifications.empty());
}

} // namespace
} // namespace orvo
