#pragma once

#include "features/visit_path/visit_path_holders.h"

#include "api/networking/networking.h"
#include "api/resolver/data_resolver.h"
#include "database/repositories/visit_path_repository.h"
#include "database/store/user_store_manager.h"
#include "foundation/async/completion.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/connectivity/connectivity_service.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"
#include "platform/background_location_service.h"
#include "platform/geo_location_platform.h"
#include "platform/geo_location_util.h"

#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace orvo::test {

using namespace std::chrono_literals;

// The background location service as a test drives it: updates are delivered by hand,
// and only while it runs.
class FakeBackgroundLocationService : public BackgroundLocationService {
public:
    Task<> start(double distanceFilterMeters, bool forceLocationManager) override {
        ++starts;
        distanceFilter = distanceFilterMeters;
        forced = forceLocationManager;
        running = true;
        co_return;
    }
    Task<> stop() override {
        ++stops;
        // Cleared before the wait below, so updates delivered while a stop is held are already
        // ignored.
        running = false;
        // The local copy keeps the completion alive across the suspension, even if the test resets
        // holdStop meanwhile.
        if (std::shared_ptr<Completion<>> held = holdStop) {
            co_await *held;
        }
    }
    void setUpdateHandler(UpdateHandler h) override { handler = std::move(h); }
    bool isRunning() const override { return running; }

    // While set, a stop waits for it: a step of the holder held mid-way.
    std::shared_ptr<Completion<>> holdStop;

    // Calls the handler synchronously, so its direct effects are there on return. An empty
    // optional stands for an update that lacks that coordinate.
    void deliver(std::optional<double> latitude, std::optional<double> longitude) {
        if (running && handler) {
            BackgroundLocation location;
            location.latitude = latitude;
            location.longitude = longitude;
            handler(location);
        }
    }

    // The counters add up over the whole test, while distanceFilter and forced keep only the
    // values of the latest start.
    int starts = 0;
    int stops = 0;
    double distanceFilter = 0;
    bool forced = false;
    bool running = false;
    UpdateHandler handler;
};

// The platform's location service with a set permission and fixes.
class FakeGeoLocationPlatform : public GeoLocationPlatform {
public:
    Task<LocationPermission> checkPermission() override { co_return permission; }
    Task<LocationPermission> requestPermission() override {
        ++permissionRequests;
        // The answer becomes the current permission, so a later checkPermission agrees with what
        // the request returned.
        permission = requestAnswer;
        co_return permission;
    }
    Task<std::optional<GeoPosition>>
    currentPosition(std::optional<std::chrono::milliseconds> timeLimit) override {
        // The limit is recorded, not waited for: without a fix the call throws at once, and a test
        // for the limit costs no real time. Limit and counter are set before the hold, so they can
        // be read while the look-up is suspended; `current` is read after it, so a test may still
        // change the fix.
        lastTimeLimit = timeLimit;
        ++currentRequests;
        if (std::shared_ptr<Completion<>> held = holdPosition) {
            ++heldLookUps;
            co_await *held;
        }
        if (!current) {
            // What Qt Positioning reports when no fix came within the limit.
            throw StateError(QStringLiteral("The location service failed (error 3)"));
        }
        co_return current;
    }
    // Waits on the same holdPosition as currentPosition and counts into the same heldLookUps.
    // Without a position it returns none, where currentPosition throws.
    Task<std::optional<GeoPosition>> lastKnownPosition() override {
        if (std::shared_ptr<Completion<>> held = holdPosition) {
            ++heldLookUps;
            co_await *held;
        }
        co_return last;
    }
    // There is one listener slot: a second call replaces the first listener, and cancelling either
    // subscription empties the slot.
    Subscription listenPositions(std::function<void(const GeoPosition&)> listener, double filter) override {
        *m_listener = std::move(listener);
        streamFilter = filter;
        // The listener may be cancelled after this platform is gone.
        return Subscription([weak = std::weak_ptr(m_listener)] {
            if (auto slot = weak.lock()) {
                *slot = nullptr;
            }
        });
    }
    bool isStreaming() const { return static_cast<bool>(*m_listener); }
    // A fix of the position stream, while someone listens.
    void stream(double latitude, double longitude) {
        if (*m_listener) {
            (*m_listener)(position(latitude, longitude));
        }
    }

    // While set, a position is answered only once it completes: a look-up the person waits for.
    std::shared_ptr<Completion<>> holdPosition;
    // Goes up when a look-up starts to wait and does not come down, so a test can wait for it
    // before completing holdPosition.
    int heldLookUps = 0;
    LocationPermission permission = LocationPermission::whileInUse;
    LocationPermission requestAnswer = LocationPermission::whileInUse;
    std::optional<GeoPosition> current;
    std::optional<GeoPosition> last;
    std::optional<std::chrono::milliseconds> lastTimeLimit;
    int permissionRequests = 0;
    int currentRequests = 0;
    // The pointer itself is set from the start; no listener means an empty function inside it. It
    // is shared so that a subscription can keep a weak reference to the slot.
    std::shared_ptr<std::function<void(const GeoPosition&)>> m_listener =
        std::make_shared<std::function<void(const GeoPosition&)>>();
    double streamFilter = 0;

    static GeoPosition position(double latitude, double longitude) {
        GeoPosition p;
        p.latitude = latitude;
        p.longitude = longitude;
        return p;
    }
};

inline GeoPosition position(double latitude, double longitude) {
    return FakeGeoLocationPlatform::position(latitude, longitude);
}

// The reminder's notifications as scheduled.
class RecordingReminderNotifications : public VisitPathReminderNotifications {
public:
    // Nothing is scheduled here. Requests are kept in order, so a reminder followed by a snooze
    // leaves two entries, the snooze last.
    void updateVisitPathReminder(const LocalNotificationData& data) override { updates.push_back(data); }
    void cancelVisitPathReminder() override { ++cancels; }

    std::vector<LocalNotificationData> updates;
    int cancels = 0;
};

// Alice signed in against a stand-in, her user database open, the fake clock installed
// and the platform's location services replaced.
class VisitPathFixture : public ::testing::Test {
protected:
    // Also the prefix of the stored secrets: secret() spells it out as "1001_", so the two have to
    // change together.
    static constexpr qint64 kAlice = 1001;

    VisitPathFixture()
        : m_databases(kAlice) {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        trustService(m_service.caCertificatePath(), m_service.fingerprint(), m_service.port());
        await(signInAccount(m_service.baseUrl(), alice()));
        UserStoreManager::setSignedInUserId(kAlice);
        setOnline(true);
        // The current and the last known fix differ, so a test can tell from the latitude which of
        // them was used.
        m_geo->current = position(52.2297, 21.0122);
        m_geo->last = position(50.0647, 19.945);
        GeoLocationUtil::setPlatform(m_geo);
        auto notifications = std::make_unique<RecordingReminderNotifications>();
        // The holders take ownership below; this raw pointer stays usable only as long as they
        // exist.
        m_notifications = notifications.get();
        m_holders = std::make_unique<VisitPathHolders>(m_background, std::move(notifications));
        // The variable only has to be set, even to nothing, for log records to go to stderr.
        if (qEnvironmentVariableIsSet("ORVO_TEST_LOG")) {
            AppLog::setRecordSinkForTesting(
                [](AppLogLevel, const QString& record) { fprintf(stderr, "%s\n", qPrintable(record)); });
        }
    }
    ~VisitPathFixture() override {
        // Requests still in flight end (cancelled) while their holders exist.
        Networking::destroy();
        drainEvents();
        // Closing is asynchronous and has to finish before the holders are destroyed. After the
        // reset m_notifications dangles.
        await(m_holders->close());
        m_holders.reset();
        drainEvents();
        GeoLocationUtil::setPlatform(nullptr);
        ConnectivityService::resetForTesting();
        DataResolver::setConnectivityForTesting({});
        UserStoreManager::setSignedInUserId(std::nullopt);
        Networking::destroy();
        Networking::forgetAcceptedCertificatesForTesting();
        AuthorizationEventsBlocMixin::resetBusForTesting();
        AppLog::setRecordSinkForTesting({});
    }

    // Connectivity is replaced in two places, the service and the resolver's own check, and both
    // have to give the same answer. It can be called again in the middle of a test.
    void setOnline(bool online) {
        ConnectivityService::resetForTesting();
        await(ConnectivityService::initialize(std::make_shared<ManualConnectivityReader>(
            online ? ConnectivityResult::ethernet : ConnectivityResult::none)));
        DataResolver::setConnectivityForTesting([online]() -> QCoro::Task<bool> { co_return online; });
    }

    // The tracker samples the stand-in received, oldest first.
    std::vector<Json> samples() {
        std::vector<Json> out;
        // Kept in a local because the loop below iterates inside it; a temporary would be gone
        // before the first pass.
        const Json answer =
            m_service.control(QStringLiteral("GET"), QStringLiteral("/__test/visit_path/events"));
        for (const Json& event : answer["events"]) {
            out.push_back(event["sample"]);
        }
        return out;
    }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const Json& sample : samples()) {
            out.push_back(sample["event"].get<std::string>());
        }
        return out;
    }
    // Waits (in real time) until the stand-in holds `count` samples.
    bool waitForSamples(std::size_t count) {
        // More samples than asked for also count, so a test that needs an exact number has to
        // compare samples() itself. Gives false after ten seconds.
        return waitUntil([&] { return samples().size() >= count; }, 10s);
    }
    Json completions() {
        return m_service.control(QStringLiteral("GET"),
                                 QStringLiteral("/__test/visit_path/completions"))["completions"];
    }
    void answerNewState(const char* state) {
        m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/visit_path"),
                          Json{{"new_state", state}});
    }
    void failPath(const char* path, int status) {
        // The nested braces build an object keyed by path: failPath("/update_tracker", 500) sends
        // {"fail_status":{"/update_tracker":500}}.
        m_service.configure(Json{{"fail_status", {{path, status}}}});
    }
    // Reads the secret store directly under the user's prefix, so secret("visitPathClockIn") looks
    // up "1001_visitPathClockIn". None means that the entry does not exist.
    std::optional<QString> secret(const char* key) {
        return readSecret(*m_databases.secrets(), QStringLiteral("1001_") + QLatin1String(key));
    }
    // Moves the fake clock and lets the work it started settle.
    void advance(std::chrono::milliseconds by) {
        m_clock.advance(by);
        drainEvents();
    }

    VisitPathSOSCubit& sos() { return m_holders->sos(); }
    VisitPathClockInCubit& timers() { return m_holders->clockIn(); }
    VisitPathScheduleCubit& schedule() { return m_holders->schedule(); }
    VisitPathCubit& visitPath() { return m_holders->visitPath(); }

    ScratchDatabases m_databases;
    LocalService m_service;
    FakeClock m_clock;
    std::shared_ptr<FakeGeoLocationPlatform> m_geo = std::make_shared<FakeGeoLocationPlatform>();
    std::shared_ptr<FakeBackgroundLocationService> m_background =
        std::make_shared<FakeBackgroundLocationService>();
    RecordingReminderNotifications* m_notifications = nullptr;
    std::unique_ptr<VisitPathHolders> m_holders;
};

} // namespace orvo::test
