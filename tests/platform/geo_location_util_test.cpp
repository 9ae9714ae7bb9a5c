/*
 * Checks how the location helper decides on permission, picks between a new fix and the last known
 * one, and reports failure. The first tests put a counting fake behind its static interface, and
 * the later ones use the platform that createDefault makes for the machine or from an environment
 * variable. The platform is shared by the whole process, so each test that sets one clears it
 * again. Environment variables have to be set before createDefault is called, because the choice
 * of service is made there.
 */
#include "platform/geo_location_util.h"

#include "foundation/errors/argument_error.h"
#include "support/test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The platform service as a test sets it up: a permission, an answer to the request, fixes.
class FakeGeoLocation : public GeoLocationPlatform {
public:
    LocationPermission permission = LocationPermission::denied;
    // Kept apart from the permission field: a request returns this and leaves the stored
    // permission as it was.
    LocationPermission requestAnswer = LocationPermission::whileInUse;
    bool failCurrent = false;
    int requests = 0;
    int fixes = 0;
    int listening = 0;
    // Differs from the last known position, so comparing a result with either tells which of the
    // two calls answered.
    GeoPosition current{52.5, 13.4, 5, 0, {}};
    GeoPosition lastKnown{48.1, 11.6, 20, 0, {}};

    Task<LocationPermission> checkPermission() override { co_return permission; }
    Task<LocationPermission> requestPermission() override {
        ++requests;
        co_return requestAnswer;
    }
    Task<std::optional<GeoPosition>> currentPosition(std::optional<std::chrono::milliseconds>) override {
        // Counted before the throw, so a failed attempt counts as well. The time limit is ignored.
        ++fixes;
        if (failCurrent) {
            throw StateError(QStringLiteral("no fix"));
        }
        co_return current;
    }
    Task<std::optional<GeoPosition>> lastKnownPosition() override { co_return lastKnown; }
    // The listener is dropped, so this fake never delivers a position; it only counts open
    // streams. The returned subscription holds a plain pointer to the fake and lowers the count
    // when it ends, so the fake has to outlive it.
    Subscription listenPositions(std::function<void(const GeoPosition&)>, double distance) override {
        EXPECT_EQ(distance, GeoLocationUtil::kDistanceFilterMeters);
        ++listening;
        return Subscription([this] { --listening; });
    }
};

class GeoLocationUtilTest : public ::testing::Test {
protected:
    // The member below has its initializer run before this body, so the pointer handed over is
    // already set.
    GeoLocationUtilTest() { GeoLocationUtil::setPlatform(fake); }
    ~GeoLocationUtilTest() override { GeoLocationUtil::setPlatform(nullptr); }
    std::shared_ptr<FakeGeoLocation> fake = std::make_shared<FakeGeoLocation>();
};

TEST_F(GeoLocationUtilTest, PermissionDecisions) {
    struct Case {
        LocationPermission permission;
        bool alwaysRequired;
        bool consents;
        LocationPermission requestAnswer;
        bool granted;
        bool refusedCallback;
        int requests;
    };
    using P = LocationPermission;
    // The columns follow the fields of Case. In the first row the app has whileInUse but needs
    // always: it is refused with the callback and without a request. The last three rows each make
    // one request. An answer of whileInUse is refused when always is needed, as in the ninth row,
    // while a plain denied in the eighth gives no access but leaves the callback alone.
    const Case cases[] = {
        {P::whileInUse, true, true, P::always, false, true, 0},
        {P::whileInUse, false, true, P::always, true, false, 0},
        {P::always, true, true, P::always, true, false, 0},
        {P::deniedForever, false, true, P::always, false, true, 0},
        {P::unableToDetermine, false, true, P::always, false, true, 0},
        {P::denied, false, false, P::always, false, false, 0}, // declined: no platform request
        {P::denied, false, true, P::whileInUse, true, false, 1},
        {P::denied, false, true, P::denied, false, false, 1},
        {P::denied, true, true, P::whileInUse, false, true, 1},
        {P::denied, true, true, P::always, true, false, 1},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Adds the row's index to a failure message, as the rows have no names.
        SCOPED_TRACE(index++);
        fake->permission = c.permission;
        fake->requestAnswer = c.requestAnswer;
        // The fake is shared by all rows, so its count starts again at 0 for each.
        fake->requests = 0;
        bool refused = false;
        bool asked = false;
        const bool granted =
            test::await(GeoLocationUtil::handlePermission([&] { refused = true; }, c.alwaysRequired,
                                                          [&, consents = c.consents]() -> QCoro::Task<bool> {
                                                              asked = true;
                                                              co_return consents;
                                                          }));
        EXPECT_EQ(granted, c.granted);
        EXPECT_EQ(refused, c.refusedCallback);
        EXPECT_EQ(fake->requests, c.requests);
        // The consent question belongs to the denied state alone. It must come up there even when
        // the person then declines, as in the sixth row.
        EXPECT_EQ(asked, c.permission == P::denied) << "a dialog where none was needed";
    }
}

// Follows the fix count: 1 after the first request, still 1 while a stream is open because the
// last known position is returned, and 2 once the stream has closed. The inner block sets when the
// subscription ends, which must bring both the helper's and the fake's listener counts back to 0.
TEST_F(GeoLocationUtilTest, AStreamListenerMakesOneShotRequestsAnswerTheLastKnownPosition) {
    EXPECT_EQ(test::await(GeoLocationUtil::getCurrentPosition()), fake->current);
    EXPECT_EQ(fake->fixes, 1);
    {
        Subscription map = GeoLocationUtil::streamLocation([](const GeoPosition&) {});
        EXPECT_EQ(GeoLocationUtil::activeListeners(), 1);
        EXPECT_EQ(test::await(GeoLocationUtil::getCurrentPosition()), fake->lastKnown);
        EXPECT_EQ(fake->fixes, 1) << "a new fix while the stream runs";
    }
    EXPECT_EQ(GeoLocationUtil::activeListeners(), 0);
    EXPECT_EQ(fake->listening, 0);
    EXPECT_EQ(test::await(GeoLocationUtil::getCurrentPosition()), fake->current);
    EXPECT_EQ(fake->fixes, 2);
}

TEST_F(GeoLocationUtilTest, AFailedFixIsLoggedShownAndAnsweredAsAbsent) {
    fake->failCurrent = true;
    test::LogCapture logs;
    bool shown = false;
    // The platform's exception must not reach the caller. It becomes an empty result, one run of
    // the callback and one error in the log.
    EXPECT_FALSE(test::await(GeoLocationUtil::getCurrentPosition(false, [&] { shown = true; })));
    EXPECT_TRUE(shown);
    EXPECT_EQ(logs.count(QStringLiteral("GeolocationUtil Geolocator error"), AppLogLevel::error), 1);
}

// This machine's own service: without a location service the permission cannot be
// determined and no fix comes; with one (a plugin but perhaps nothing behind it) a
// one-shot request within a time limit still ends, with a fix or absent. Never a crash.
TEST(GeoLocationPlatformTest, TheMachinesOwnServiceAnswersWithinTheTimeLimitOrSaysItHasNone) {
    GeoLocationUtil::setPlatform(GeoLocationPlatform::createDefault());
    const LocationPermission permission =
        test::await(GeoLocationPlatform::createDefault()->checkPermission());
    test::LogCapture logs;
    if (permission == LocationPermission::unableToDetermine) {
        bool refused = false;
        EXPECT_FALSE(test::await(GeoLocationUtil::handlePermission([&] { refused = true; }, false, {})));
        EXPECT_TRUE(refused);
        EXPECT_FALSE(test::await(GeoLocationUtil::getCurrentPosition()));
        EXPECT_FALSE(test::await(GeoLocationUtil::getLastKnownPosition()));
        // One error from each of the two position requests; the permission refusal logs none of
        // this kind.
        EXPECT_EQ(logs.count(QStringLiteral("GeolocationUtil Geolocator error"), AppLogLevel::error), 2);
    } else {
        // A desktop source serves the background too: clock-in asks for that level.
        EXPECT_EQ(permission, LocationPermission::always);
        // The consent callback can be empty here, since it is asked only when the permission is
        // denied.
        EXPECT_TRUE(test::await(GeoLocationUtil::handlePermission({}, true, {})));
        bool done = false;
        std::optional<GeoPosition> fix;
        // The coroutine works through references to the locals and to this closure, so the closure
        // is a named variable that lives until the wait below is over. The request has 500 ms and
        // the wait 10 s, which leaves room for a slow machine.
        const auto ask = [&]() -> QCoro::Task<> {
            fix = co_await GeoLocationUtil::getCurrentPosition(false, {}, std::chrono::milliseconds(500));
            done = true;
        };
        auto asking = ask();
        EXPECT_TRUE(test::waitUntil([&] { return done; }, std::chrono::seconds(10)));
        // Having no fix is allowed, but not silently: one error must have been logged.
        if (!fix) {
            EXPECT_EQ(logs.count(QStringLiteral("GeolocationUtil Geolocator error"), AppLogLevel::error), 1);
        }
    }
    GeoLocationUtil::setPlatform(nullptr);
}

// A machine whose position daemon is absent (here: no system bus at all) has a GeoClue source
// that never gives a fix: it answers as a machine without location does, so the caller's
// dialog tells the person at once instead of nothing happening.
TEST(GeoLocationPlatformTest, WithoutALocationDaemonThePermissionCannotBeDetermined) {
    const QTemporaryDir nowhere;
    // The path lies in a fresh empty directory, so nothing listens there. It must be set before
    // the platform is created.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + nowhere.filePath(QStringLiteral("no-bus"))).toUtf8());
    // A fixed position would otherwise replace the machine's service and answer always.
    qunsetenv(GeoLocationPlatform::kFixedPositionVariable);
    const auto platform = GeoLocationPlatform::createDefault();
    GeoLocationUtil::setPlatform(platform);
    EXPECT_EQ(test::await(platform->checkPermission()), LocationPermission::unableToDetermine);
    // The outcome must not depend on the level asked for: nothing is granted and the callback runs
    // both times.
    for (const bool alwaysRequired : {false, true}) {
        bool refused = false;
        EXPECT_FALSE(
            test::await(GeoLocationUtil::handlePermission([&] { refused = true; }, alwaysRequired, {})));
        EXPECT_TRUE(refused) << "the caller's location dialog is shown";
    }
    // Asked anyway, even with no time limit, it fails at once rather than waiting for ever.
    test::LogCapture logs;
    EXPECT_FALSE(test::await(GeoLocationUtil::getCurrentPosition()));
    EXPECT_FALSE(test::await(GeoLocationUtil::getLastKnownPosition()));
    EXPECT_EQ(logs.count(QStringLiteral("GeolocationUtil Geolocator error"), AppLogLevel::error), 2);
    GeoLocationUtil::setPlatform(nullptr);
    // Later tests in this process would otherwise look for the system bus at a path that is gone.
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// A trial run on a machine without a location service is given one position; a text that is
// not a position leaves the machine's own service in place, and says so.
TEST(GeoLocationPlatformTest, AFixedPositionFromTheEnvironmentServesEveryFixAndBadTextIsRefused) {
    // The blanks at both ends and after the comma are deliberate: they must not spoil the parsing.
    qputenv(GeoLocationPlatform::kFixedPositionVariable, " 39.7817, -89.6501 ");
    const auto fixed = GeoLocationPlatform::createDefault();
    EXPECT_EQ(test::await(fixed->checkPermission()), LocationPermission::always);
    const std::optional<GeoPosition> fix = test::await(fixed->currentPosition(std::chrono::milliseconds(10)));
    ASSERT_TRUE(fix);
    EXPECT_DOUBLE_EQ(fix->latitude, 39.7817);
    EXPECT_DOUBLE_EQ(fix->longitude, -89.6501);
    EXPECT_TRUE(fix->timestamp.isValid());
    std::optional<GeoPosition> streamed;
    {
        // The subscription stays open for the block while the wait gives the position time to
        // arrive.
        const Subscription listening =
            fixed->listenPositions([&](const GeoPosition& position) { streamed = position; }, 10);
        EXPECT_TRUE(test::waitUntil([&] { return streamed.has_value(); }));
    }
    EXPECT_DOUBLE_EQ(streamed->latitude, 39.7817);
    // In turn: one number only, words, a latitude over 90, a longitude over 180, and three parts.
    for (const char* bad : {"39.7", "north,west", "91,0", "0,181", "1,2,3"}) {
        qputenv(GeoLocationPlatform::kFixedPositionVariable, bad);
        // The capture starts before createDefault, because that call is what logs the warning.
        test::LogCapture logs;
        const auto platform = GeoLocationPlatform::createDefault();
        EXPECT_EQ(logs.count(QStringLiteral("is not \"latitude,longitude\""), AppLogLevel::warn), 1) << bad;
    }
    qunsetenv(GeoLocationPlatform::kFixedPositionVariable);
}

} // namespace
} // namespace orvo
