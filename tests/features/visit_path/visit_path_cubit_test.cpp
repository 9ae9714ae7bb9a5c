/*
 * Drives the visit path state holder through a caregiver's day (clock-in, visits, distress,
 * clock-out, sign-out) and checks what comes out: samples sent, rows stored, secrets written and
 * state emitted. Time moves through advance(), so timestamps and durations are compared exactly.
 * Work that a test holds as a task is awaited; work set off by a timer, a background position or a
 * sign-in event has no task, so waitUntil or waitForSamples polls for its effect. Most tests load
 * first, because load() restores clock-in, timers and distress from storage, and a few seed that
 * storage beforehand.
 */
#include "visit_path_fixture.h"

#include "database/service/database_service.h"
#include "features/app_services/in_app_modal_provider.h"
#include "ui/ui_test_support.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::drainEvents;
using test::waitUntil;

class VisitPathCubitTest : public test::VisitPathFixture {
protected:
    // Samples carry whole epoch seconds, so an offset from the start is turned into the same unit.
    // With an offset of 60s the result is the start's epoch second plus 60.
    qint64 secondsAt(std::chrono::seconds offset) const {
        return m_start.toSecsSinceEpoch() + offset.count();
    }
    // Initialised after the base fixture's constructor has run and before the test body, so it
    // marks the instant before any advance().
    QDateTime m_start = Clock::now();
};

// One expected tracker sample.
struct Expected {
    const char* event;
    // Offset from m_start, that is, the sum of all advance() calls made before the sample was
    // sent.
    std::chrono::seconds at;
    const char* userState;
    const char* visitType;
    const char* distressed;
    const char* gps;
    double latitude;
    double longitude;
};

// Walks one whole day and compares the full list of samples, so a duplicate, a missing event or a
// swapped order fails as surely as a wrong field.
TEST_F(VisitPathCubitTest, AWorkingDaySendsEachEventOnceInOrderWithItsSample) {
    await(visitPath().load());
    await(visitPath().clockIn(52.1, 21.1));
    EXPECT_EQ(m_background->starts, 1);
    EXPECT_EQ(m_background->distanceFilter, 10);
    EXPECT_FALSE(m_background->forced);
    advance(60s);
    // The last two arguments are the patient id, then the visit id.
    // VisitPathRepository::startVisit takes them the other way round, with the start time between
    // them.
    await(visitPath().startVisit(52.2, 21.2, 77, 501));
    // Three 180 s tasks, counted from the visit's start (its timer update restarts them).
    for (int task = 1; task <= 3; ++task) {
        advance(180s);
        // Clock-in and start-visit already account for two samples, so task 1 waits for the third.
        // Waiting inside the loop lets each periodic sample arrive before the clock moves on;
        // otherwise its timestamp could belong to a later step.
        ASSERT_TRUE(waitForSamples(2 + task)) << "task " << task;
    }
    advance(20s);
    await(sos().sendSos(true, 52.3, 21.3));
    advance(20s);
    await(sos().sendSos(false, 52.4, 21.4));
    advance(60s);
    await(visitPath().endVisit(Clock::now(), 52.5, 21.5));
    advance(60s);
    await(visitPath().clockOut(52.6, 21.6));
    drainEvents();

    // The offsets add up the advances: 60, then three times 180 gives 240, 420 and 600, then 20,
    // 20, 60 and 60 lead to 760. Periodic rows hold a position that no call above passes, while
    // the other rows repeat their call's coordinates. The visit type shows up on start-visit
    // alone, even though the visit is still running during the periodic rows.
    const std::vector<Expected> expected{
        {"clock-in", 0s, "none", "none", "off", "on", 52.1, 21.1},
        {"start-visit", 60s, "startedVisit", "scheduled", "off", "on", 52.2, 21.2},
        {"periodic", 240s, "none", "none", "off", "on", 52.2297, 21.0122},
        {"periodic", 420s, "none", "none", "off", "on", 52.2297, 21.0122},
        {"periodic", 600s, "none", "none", "off", "on", 52.2297, 21.0122},
        {"distress-on", 620s, "none", "none", "on", "off", 52.3, 21.3},
        {"distress-off", 640s, "none", "none", "off", "off", 52.4, 21.4},
        {"end-visit", 700s, "none", "none", "off", "on", 52.5, 21.5},
        {"clock-out", 760s, "none", "none", "off", "on", 52.6, 21.6},
    };
    const std::vector<Json> sent = samples();
    // Must be an assertion that stops the test, since the loop below indexes sent by the size of
    // expected. On failure it prints all samples.
    ASSERT_EQ(sent.size(), expected.size()) << Json(sent).dump();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        const Json want{{"timestamp", secondsAt(e.at)},
                        {"event", e.event},
                        {"user_state", e.userState},
                        {"visit_type", e.visitType},
                        {"distressed", e.distressed},
                        {"gps", e.gps},
                        {"geoloc", {{"lat", e.latitude}, {"long", e.longitude}}}};
        // Comparing whole objects also catches a field that is extra or absent, which separate
        // field checks would let through.
        EXPECT_EQ(sent[i], want) << "sample " << i;
    }
    EXPECT_EQ(m_background->stops, 1);
    EXPECT_FALSE(timers().isTicking());
    EXPECT_FALSE(secret("visitPathClockIn")) << "the clock-in mark outlived the clock-out";
    // Unlike the clock-in mark, the distress entry stays in the store after a clock-out, with the
    // value false.
    EXPECT_EQ(secret("visitPathDistressMode"), QStringLiteral("false"));
    EXPECT_FALSE(visitPath().state().clockIn);
    ASSERT_EQ(visitPath().state().history.size(), 1u);
    EXPECT_EQ(visitPath().state().history[0].clockOut, Clock::now());
    ASSERT_EQ(visitPath().state().visitLogs.size(), 1u);
    // 60 + 540 + 20 + 20 + 60 = 700 seconds: the time passed to endVisit, not the later clock-out
    // at 760.
    EXPECT_EQ(visitPath().state().visitLogs[0].visitEnd, m_start.addSecs(700));
    EXPECT_EQ(visitPath().state().status, StateStatus::success);
}

struct BackgroundGap {
    std::chrono::seconds gap;
    // Total number of samples expected after the second delivery, counting the first one.
    std::size_t sent;
};

class BackgroundUpdates : public VisitPathCubitTest, public ::testing::WithParamInterface<BackgroundGap> {};

TEST_P(BackgroundUpdates, SendAtMostOnePeriodicEventPer180Seconds) {
    await(visitPath().load());
    // Background updates are started directly, without a clock-in, so the clock-in and visit
    // timers stay stopped and cannot add periodic samples of their own.
    await(m_background->start(10, false));
    m_background->deliver(51.0, 17.0);
    ASSERT_TRUE(waitForSamples(1)) << "the first update after load always sends";
    // The send counts once its answer is in.
    ASSERT_TRUE(waitUntil([&] { return visitPath().state().lastGeoUpdateTime.has_value(); }));
    advance(GetParam().gap);
    m_background->deliver(51.1, 17.1);
    drainEvents();
    // Spends the full 300 ms looking for one sample too many, which also gives a late but
    // legitimate second one time to arrive. The exact count below then catches one too few.
    ASSERT_FALSE(waitUntil([&] { return samples().size() > GetParam().sent; }, 300ms));
    ASSERT_EQ(samples().size(), GetParam().sent);
    EXPECT_EQ(samples()[0]["event"], "periodic");
    EXPECT_EQ(samples()[0]["gps"], "on");
    // An update that comes too early must not move the mark. After 179 s it still equals m_start,
    // so a stream of frequent updates cannot keep postponing the next send; after 180 s it equals
    // the new time.
    EXPECT_EQ(visitPath().state().lastGeoUpdateTime, GetParam().sent == 2 ? Clock::now() : m_start);
}

// The two gaps sit on either side of the limit: 179 s is still held back, and exactly 180 s
// already sends.
INSTANTIATE_TEST_SUITE_P(Gaps, BackgroundUpdates,
                         ::testing::Values(BackgroundGap{179s, 1}, BackgroundGap{180s, 2}));

// A clock-out held mid-way keeps the holders' close waiting until it ends, so they are never
// freed under it (the remote clock-out and the map run it detached).
TEST_F(VisitPathCubitTest, ClosingWhileAClockOutIsHeldWaitsForItsEnd) {
    await(visitPath().load());
    await(visitPath().clockIn(52.1, 21.1));
    // Makes the fake's stop wait on this completion, which suspends the clock-out at the point
    // where it stops background updates.
    m_background->holdStop = std::make_shared<Completion<>>();
    Task<> clockOut = visitPath().clockOut(52.6, 21.6);
    // Neither task is awaited yet. The close waits for the clock-out, which waits for holdStop, so
    // awaiting either one before complete() is called would never return.
    Task<> closing = m_holders->close();
    test::drainEvents();
    EXPECT_FALSE(closing.isReady()) << "the close ended while the clock-out was suspended";
    m_background->holdStop->complete();
    await(std::move(clockOut));
    await(std::move(closing));
    EXPECT_EQ(m_background->stops, 1);
}

TEST_F(VisitPathCubitTest, ABackgroundUpdateWithoutCoordinatesSendsNothingAndTheNextOneTries) {
    await(visitPath().load());
    await(m_background->start(10, false));
    // Half a position is enough to discard the update: the longitude is valid here and still
    // nothing is sent.
    m_background->deliver(std::nullopt, 17.0);
    ASSERT_TRUE(waitUntil([&] { return visitPath().state().status == StateStatus::success; }));
    EXPECT_FALSE(visitPath().state().lastGeoUpdateTime);
    // The clock has not moved since the discarded update. Had that one set lastGeoUpdateTime, this
    // one would fall inside the 180 s window and be dropped.
    m_background->deliver(51.0, 17.0);
    ASSERT_TRUE(waitForSamples(1));
    EXPECT_EQ(samples().size(), 1u);
    EXPECT_EQ(samples()[0]["geoloc"], (Json{{"lat", 51.0}, {"long", 17.0}}));
}

TEST_F(VisitPathCubitTest, StartingAVisitWhileNotClockedInClocksInWithTheSamePosition) {
    await(visitPath().load());
    await(visitPath().startVisit(52.25, 21.05, 77, 501));
    const std::vector<Json> sent = samples();
    ASSERT_EQ(events(), (std::vector<std::string>{"clock-in", "start-visit"}));
    EXPECT_EQ(sent[0]["geoloc"], sent[1]["geoloc"]);
    ASSERT_TRUE(visitPath().state().clockIn);
    ASSERT_TRUE(visitPath().state().visiting);
    // The visit row refers to its clock-in by id, so the implicit clock-in has to be stored before
    // the visit can be.
    EXPECT_EQ(visitPath().state().visiting->clockInId, *visitPath().state().clockIn->id);
    EXPECT_EQ(visitPath().state().visiting->visitId, 501);
    EXPECT_EQ(visitPath().state().visiting->patientOrvoId, 77);
    EXPECT_TRUE(timers().state().visitingActive);
}

TEST_F(VisitPathCubitTest, StartingAVisitClosesAnyVisitLeftWithoutAnEndAtTheNewStart) {
    // Seeds the store directly, before load(): a clock-in opened an hour ago and a visit begun
    // half an hour ago, neither with an end.
    ClockInEntity open;
    open.clockIn = m_start.addSecs(-3600);
    const ClockInEntity stored = await(VisitPathRepository::upsertClockIn(open));
    const VisitEntity left =
        await(VisitPathRepository::startVisit(*stored.id, 400, m_start.addSecs(-1800), 5));
    await(visitPath().load());
    advance(10s);
    await(visitPath().startVisit(52.0, 21.0, -1, -1));

    const std::vector<VisitEntity> visits = await(VisitPathRepository::getListOfVisit());
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[0].id, left.id);
    // The leftover visit ends at the moment the new one starts, 10 s after load, so the two
    // neither overlap nor leave a gap.
    EXPECT_EQ(visits[0].visitEnd, Clock::now());
    EXPECT_EQ(visits[1].visitStart, Clock::now());
    EXPECT_FALSE(visits[1].visitEnd);
    // -1 for both ids marks a visit that is not on the schedule; completing such a visit posts
    // nothing.
    EXPECT_EQ(visits[1].visitId, -1);
    EXPECT_EQ(visits[1].patientOrvoId, -1);
    EXPECT_EQ(events(), (std::vector<std::string>{"start-visit"})) << "clocked in already: no clock-in";
}

TEST_F(VisitPathCubitTest, LoadResumesTheTimersFromTheStoredStartsAndRestoresDistress) {
    ClockInEntity open;
    open.clockIn = m_start.addSecs(-7200);
    const ClockInEntity stored = await(VisitPathRepository::upsertClockIn(open));
    await(VisitPathRepository::startVisit(*stored.id, 501, m_start.addSecs(-600), 77));
    // The stored key has a user prefix that the secret() calls leave out. Upper-case TRUE checks
    // that reading the flag ignores case, since a clock-out writes it in lower case.
    test::writeSecret(*m_databases.secrets(), QStringLiteral("1001_visitPathDistressMode"),
                      QStringLiteral("TRUE"));

    await(visitPath().load());
    advance(1s);
    // Durations are worked out from the stored starts instead of counting up from zero: 600 + 1 s
    // for the visit and 7200 + 1 s for the clock-in.
    EXPECT_EQ(timers().state().visitingDuration, 601s);
    EXPECT_EQ(timers().state().clockInDuration, 7201s);
    EXPECT_TRUE(timers().state().clockedIn);
    EXPECT_TRUE(sos().state().distress);
    EXPECT_EQ(sos().state().status, StateStatus::initial) << "restoring distress sends nothing";
    EXPECT_TRUE(samples().empty());
    ASSERT_TRUE(visitPath().state().visiting);
    EXPECT_EQ(visitPath().state().visiting->visitId, 501);
    // The test never wrote this mark, so load() itself sets it again when it finds an open
    // clock-in.
    EXPECT_EQ(secret("visitPathClockIn"), QStringLiteral("active"));
}

// A distress flag has no meaning without an open clock-in, so load() removes it from the store
// instead of restoring it.
TEST_F(VisitPathCubitTest, LoadWithoutAnOpenClockInDeletesDistressAndLeavesTheTimersStopped) {
    test::writeSecret(*m_databases.secrets(), QStringLiteral("1001_visitPathDistressMode"),
                      QStringLiteral("true"));
    await(visitPath().load());
    EXPECT_FALSE(secret("visitPathDistressMode"));
    EXPECT_FALSE(timers().isTicking());
    EXPECT_FALSE(sos().state().distress);
    EXPECT_EQ(visitPath().state().status, StateStatus::success);
}

TEST_F(VisitPathCubitTest, AServerClockOutEndsTheVisitAndClocksOutWithTheTasksPosition) {
    test::NavigatorWindow window;
    InAppModalProvider::remember(*window.navigator);
    await(visitPath().load());
    await(visitPath().clockIn(52.1, 21.1));
    await(visitPath().startVisit(52.2, 21.2, -1, -1));
    // The server's answer to a later sample carries this state, and that is what sets off the
    // clock-out; the test itself never calls clockOut().
    answerNewState("clocked_out");
    // Set after the visit has started, so these coordinates can reach a sample only through the
    // periodic task's own position reading.
    m_geo->current = test::position(53.0, 22.0);
    advance(180s);
    ASSERT_TRUE(waitForSamples(5));
    // The remote clock-out runs detached, leaving no task to await. Its end shows in two effects,
    // the cleared clock-in and the alert, and both must be there before the checks below.
    ASSERT_TRUE(waitUntil([&] { return !visitPath().state().clockIn && test::topAlert(*window.navigator); }));
    EXPECT_EQ(events(),
              (std::vector<std::string>{"clock-in", "start-visit", "periodic", "end-visit", "clock-out"}));
    EXPECT_EQ(samples()[4]["geoloc"], (Json{{"lat", 53.0}, {"long", 22.0}}));
    EXPECT_FALSE(secret("visitPathClockIn"));
    const std::vector<VisitEntity> visits = await(VisitPathRepository::getListOfVisit());
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_TRUE(visits[0].visitEnd) << "the running visit stayed open";
    EXPECT_FALSE(timers().isTicking());
    EXPECT_EQ(window.navigator->top()->settings.name, QStringLiteral("AlertModal"));
    InAppModalProvider::forget(*window.navigator);
}

QByteArray png(QColor colour) {
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    // The painter is a temporary that is destroyed at the end of this statement, so painting has
    // finished before the image is saved.
    QPainter(&image).fillRect(5, 5, 20, 10, colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// What ImageMagick makes of a base64 text decoded by python3.
QString identify(const std::string& base64) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("sig.png"));
    QProcess decode;
    // An independent decoder checks the encoding. With validate=True a line break or a prefix in
    // the text raises an error, the file stays empty, and the result no longer matches the
    // expected "PNG 40x20".
    decode.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import base64,sys; open(sys.argv[1],'wb').write(base64.b64decode(sys.stdin.read(), "
                        "validate=True))"),
         file});
    decode.waitForStarted();
    decode.write(QByteArray::fromStdString(base64));
    // The script reads its input to the end, so it would not finish until this channel is closed.
    decode.closeWriteChannel();
    decode.waitForFinished();
    QProcess identify;
    identify.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %wx%h"), file});
    identify.waitForFinished();
    return QString::fromUtf8(identify.readAllStandardOutput());
}

TEST_F(VisitPathCubitTest, CompletingAScheduledVisitPostsTheSignaturesThenEndsIt) {
    await(visitPath().load());
    await(visitPath().startVisit(52.2, 21.2, 77, 501));
    advance(120s);
    // The extra 700 ms tell the two precisions apart: the posted signed_at and the sample's
    // timestamp are whole seconds, while the stored visitEnd must equal signedAt to the
    // millisecond.
    const QDateTime signedAt = Clock::now().addMSecs(700);
    await(visitPath().completeVisit(signedAt, 52.3, 21.3, png(Qt::blue), png(Qt::red),
                                    SignatoryRelationship::familyMember));

    const Json posted = completions();
    ASSERT_EQ(posted.size(), 1u);
    const Json& body = posted[0]["body"];
    EXPECT_EQ(body["id"], 501);
    EXPECT_EQ(body["signed_at"], signedAt.toSecsSinceEpoch());
    EXPECT_EQ(body["signed_location"], (Json{{"lat", 52.3}, {"long", 21.3}}));
    EXPECT_EQ(body["signatory_relationship_to_service_recipient"], "family_member");
    EXPECT_EQ(identify(body["care_giver_signature"].get<std::string>()), QStringLiteral("PNG 40x20"));
    EXPECT_EQ(identify(body["signatory_signature"].get<std::string>()), QStringLiteral("PNG 40x20"));
    EXPECT_EQ(events(), (std::vector<std::string>{"clock-in", "start-visit", "end-visit"}));
    EXPECT_EQ(samples()[2]["timestamp"], signedAt.toSecsSinceEpoch());

    const std::vector<VisitEntity> visits = await(VisitPathRepository::getListOfVisit());
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].visitEnd, signedAt);
    EXPECT_TRUE(visits[0].complete);
    EXPECT_FALSE(visitPath().state().visiting);
    // A completed visit leaves a special selection value behind instead of the id of the schedule
    // that was just finished.
    EXPECT_EQ(schedule().state().selectedScheduleId, VisitPathScheduleState::kCompletedSelection);
    EXPECT_TRUE(schedule().state().todaySchedules.empty());
    EXPECT_FALSE(timers().state().visitingActive);
}

TEST_F(VisitPathCubitTest, AFailedCompletionLeavesTheVisitRunningAndReachesTheCaller) {
    await(visitPath().load());
    await(visitPath().startVisit(52.2, 21.2, 77, 501));
    // The post comes before the visit is ended, so a 500 answer must leave the row open, the timer
    // running and no end-visit sent. The caller can then try again with the visit intact.
    failPath("/complete_visit", 500);
    EXPECT_ANY_THROW(await(visitPath().completeVisit(Clock::now(), 52.3, 21.3, png(Qt::blue), std::nullopt)));
    ASSERT_TRUE(visitPath().state().visiting);
    EXPECT_TRUE(timers().state().visitingActive);
    const std::vector<VisitEntity> visits = await(VisitPathRepository::getListOfVisit());
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_FALSE(visits[0].visitEnd);
    EXPECT_FALSE(visits[0].complete);
    EXPECT_EQ(events(), (std::vector<std::string>{"clock-in", "start-visit"}));
}

TEST_F(VisitPathCubitTest, CompletingAnAdHocVisitOnlyEndsIt) {
    await(visitPath().load());
    await(visitPath().startVisit(52.2, 21.2, -1, -1));
    await(visitPath().completeVisit(Clock::now(), 52.3, 21.3, png(Qt::blue), png(Qt::red)));
    EXPECT_TRUE(completions().empty());
    EXPECT_EQ(events(), (std::vector<std::string>{"clock-in", "start-visit", "end-visit"}));
    EXPECT_FALSE(visitPath().state().visiting);
}

TEST_F(VisitPathCubitTest, ClockingOutWithDistressOnSendsDistressOffFirstAndDismissesTheReminder) {
    await(visitPath().load());
    await(visitPath().clockIn(52.1, 21.1));
    await(sos().sendSos(true, 52.1, 21.1));
    m_holders->reminder().updateReminder(30);
    await(visitPath().clockOut(52.2, 21.2));
    // Distress-off has to go out while the clock-in is still open, so clock-out comes last.
    EXPECT_EQ(events(), (std::vector<std::string>{"clock-in", "distress-on", "distress-off", "clock-out"}));
    EXPECT_FALSE(sos().state().distress);
    EXPECT_FALSE(m_holders->reminder().state().isActive);
    EXPECT_EQ(m_notifications->cancels, 1);
}

TEST_F(VisitPathCubitTest, ClockingOutEndsARunningVisitFirst) {
    await(visitPath().load());
    await(visitPath().startVisit(52.2, 21.2, -1, -1));
    advance(30s);
    await(visitPath().clockOut(52.3, 21.3));
    EXPECT_EQ(events(), (std::vector<std::string>{"clock-in", "start-visit", "end-visit", "clock-out"}));
    const std::vector<VisitEntity> visits = await(VisitPathRepository::getListOfVisit());
    ASSERT_EQ(visits.size(), 1u);
    // No end time was passed for the visit; clockOut() closes it with its own time, 30 s after the
    // start.
    EXPECT_EQ(visits[0].visitEnd, Clock::now());
    EXPECT_TRUE(await(VisitPathRepository::getAllOpened()).empty());
}

TEST_F(VisitPathCubitTest, OpenPathsEndInsteadOfStayingInRequest) {
    // A clock-out without an open clock-in, and a visit type change outside a visit.
    await(visitPath().load());
    await(visitPath().clockOut(52.0, 21.0));
    EXPECT_EQ(visitPath().state().status, StateStatus::success);
    std::vector<StateStatus> seen;
    // Listening starts after the clock-out has settled. Recording each emission also catches a
    // status that passes through a request and returns, which a look at the final state would
    // miss.
    auto subscription = visitPath().listen([&](const VisitPathState& s) { seen.push_back(s.status); });
    await(visitPath().changeVisitType(52.0, 21.0, VisitType::emergency));
    drainEvents();
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(samples().empty());
}

TEST_F(VisitPathCubitTest, AFailedLoadEndsInFailure) {
    // With the user database closed, load() cannot read its rows. It reports this through the
    // status and does not throw, unlike completeVisit(), whose error reaches the caller.
    await(DatabaseService::closeUserDatabase());
    await(visitPath().load());
    EXPECT_EQ(visitPath().state().status, StateStatus::failure);
}

TEST_F(VisitPathCubitTest, ChangingTheVisitTypeSendsAPeriodicSampleWithoutGps) {
    await(visitPath().load());
    await(visitPath().startVisit(52.2, 21.2, 77, 501));
    await(visitPath().changeVisitType(52.4, 21.4, VisitType::afterHours));
    ASSERT_EQ(samples().size(), 3u);
    const Json sample = samples()[2];
    EXPECT_EQ(sample["event"], "periodic");
    EXPECT_EQ(sample["visit_type"], "afterHours");
    // Coordinates passed in by this call are reported with gps off, whereas the timer's and the
    // background's periodic samples say on.
    EXPECT_EQ(sample["gps"], "off");
    EXPECT_EQ(visitPath().state().status, StateStatus::success);
}

TEST_F(VisitPathCubitTest, ASignOutWithoutAClockOutStopsReportingUntilTheNextSignIn) {
    AuthorizationEventsBlocMixin::emitSignIn(kAlice, false);
    // The sign-in event runs the load by itself, so the test waits for the status instead of
    // calling load().
    ASSERT_TRUE(waitUntil([&] { return visitPath().state().status == StateStatus::success; }));
    await(visitPath().clockIn(52.1, 21.1));
    AuthorizationEventsBlocMixin::emitSignOut();
    ASSERT_TRUE(waitUntil([&] { return visitPath().state().status == StateStatus::initial; }));
    drainEvents();
    EXPECT_FALSE(timers().isTicking());
    EXPECT_FALSE(m_background->running);
    // More than two 180 s periods, so a timer still running or a background listener still
    // attached would have sent something by the check below.
    advance(400s);
    m_background->deliver(51.0, 17.0);
    drainEvents();
    EXPECT_FALSE(waitUntil([&] { return samples().size() > 1; }, 300ms));
    EXPECT_EQ(events(), (std::vector<std::string>{"clock-in"}));
    EXPECT_EQ(secret("visitPathClockIn"), QStringLiteral("active")) << "the lock screens read the mark";

    AuthorizationEventsBlocMixin::emitSignIn(kAlice, false);
    // The clock-in was at m_start and 400 s have passed since, so the time spent signed out counts
    // towards the duration.
    ASSERT_TRUE(waitUntil([&] { return timers().state().clockInDuration == 400s; }))
        << "resumed from the stored clock-in";
    EXPECT_TRUE(timers().isTicking());
    advance(180s);
    ASSERT_TRUE(waitForSamples(2));
    // A single periodic event, from the 180 s after the new sign-in: the periods missed while
    // signed out are not sent afterwards.
    EXPECT_EQ(events(), (std::vector<std::string>{"clock-in", "periodic"}));
}

} // namespace
} // namespace orvo
