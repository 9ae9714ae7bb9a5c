/*
 * Runs the configuration cubit against a local HTTP service and scratch databases, so a load
 * passes through the client, the repository and the state stream. A test sets the service's reply
 * with answer(), calls load() or fetchConfigurationUpdate(), and compares the cubit's state with
 * the stored row and the log. A load replaces what was held, while an update merges into it and
 * needs a held configuration of the same user. The last two tests look at consumers: widgets that
 * rebuild for one flag, and a mixin that forwards configurations while the user database is open.
 * Connectivity, networking and the authorization bus are process-wide, so the fixture resets them.
 */
#include "features/startup/app_config_cubit.h"
#include "features/startup/app_config_cubit_mixin.h"
#include "features/startup/feature_visibility.h"

#include "database/repositories/app_configs_repository.h"
#include "database/service/database_service.h"
#include "domain/device/device_info_service.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/connectivity/connectivity_service.h"

#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace orvo {
namespace {

// The user whose row the tests store; 1002 plays the user without a stored row.
constexpr qint64 kAlice = 1001;

// Every flag is on and the texts differ from the answers the tests configure, so a stored value
// that slips into a loaded configuration shows. For instance, appHost is stored.example here, and
// the first test demands an empty appHost after its load.
AppConfigEntity storedRow(qint64 orvoId) {
    AppConfigEntity row;
    row.appRole = QStringLiteral("stored-role");
    row.appHost = QStringLiteral("stored.example");
    row.primaryColor = QStringLiteral("#111111");
    row.userOrvoId = orvoId;
    row.emrIntegration = row.faxIntegration = row.onCallGroups = row.kiteworksIntegration = true;
    row.careChannels = row.fillAndSign = row.visitPath = row.videoCalls = true;
    row.barcodeScanning = row.ombrixChat = row.pellaryMessageArchiving = true;
    return row;
}

// Reads the same eleven flags that storedRow() sets. A flag added to the entity belongs in both,
// or the check that everything is off would pass over it.
bool anyFlag(const AppConfigEntity& c) {
    return c.emrIntegration || c.faxIntegration || c.onCallGroups || c.kiteworksIntegration ||
           c.careChannels || c.fillAndSign || c.visitPath || c.videoCalls || c.barcodeScanning ||
           c.ombrixChat || c.pellaryMessageArchiving;
}

// Features and flags do not match one to one: faxIntegration, kiteworksIntegration and
// careChannels have no feature in this list, and voiceCalls has no flag in anyFlag(). That makes
// nine features against eleven flags.
const std::vector<OptionalFeatureValue> kAllFeatures = {OptionalFeatureValue::visitPath,
                                                        OptionalFeatureValue::onCallScheduling,
                                                        OptionalFeatureValue::fillAndSign,
                                                        OptionalFeatureValue::barcodeScanning,
                                                        OptionalFeatureValue::videoCalls,
                                                        OptionalFeatureValue::ombrixChat,
                                                        OptionalFeatureValue::emrIntegration,
                                                        OptionalFeatureValue::voiceCalls,
                                                        OptionalFeatureValue::pellaryMessagesArchive};

class AppConfigCubitTest : public ::testing::Test {
protected:
    AppConfigCubitTest() {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        // The device information lasts for the whole process, so only the first test that gets
        // here initialises it.
        if (!DeviceInfoService::isInitialised()) {
            test::await(DeviceInfoService::initialize());
        }
        // The client talks to the service under the service's own certificate, so trust has to be
        // set up before the first request. The destructor forgets accepted certificates again.
        test::trustService(m_service.caCertificatePath(), m_service.fingerprint(), m_service.port());
        m_client = Networking::fromBaseUrl(m_service.baseUrl());
        // load() is handed the client, but fetchConfigurationUpdate() takes none. Registering the
        // same client as the shared instance keeps both on the local service.
        Networking::setInstance(m_client);
        setOnline(true);
    }
    // The cubit is closed and awaited first, while connectivity and networking still exist for
    // whatever it has to finish.
    ~AppConfigCubitTest() override {
        test::await(m_cubit.close());
        ConnectivityService::resetForTesting();
        Networking::destroy();
        Networking::forgetAcceptedCertificatesForTesting();
    }

    // The reset comes first because the constructor has already initialised the service once; a
    // test that calls this again swaps in a reader with the new fixed answer.
    void setOnline(bool online) {
        ConnectivityService::resetForTesting();
        test::await(ConnectivityService::initialize(std::make_shared<ManualConnectivityReader>(
            online ? ConnectivityResult::ethernet : ConnectivityResult::none)));
    }
    // Sets the reply for one user. A later call for the same user replaces the earlier reply,
    // which is how the update tests change the server's mind between two requests.
    void answer(qint64 orvoId, const Json& config) {
        m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/app_config"),
                          Json{{"orvo_id", orvoId}, {"config", config}});
    }
    // Counts the requests the service has recorded on the configuration path, for any user.
    std::size_t configRequests() { return m_service.requestsTo(QStringLiteral("/ami_orvo_user")).size(); }

    // Members are destroyed from the bottom up: first the cubit, then the client, the service and
    // the databases, so the cubit never outlives what it works with.
    test::ScratchDatabases m_databases;
    test::LocalService m_service;
    std::shared_ptr<Networking> m_client;
    AppConfigCubit m_cubit;
};

TEST_F(AppConfigCubitTest, AnAnswerWithoutFeaturesTurnsEveryFlagOffAndReplacesTheStoredRow) {
    const AppConfigEntity old = test::await(AppConfigsRepository::upsertAppConfig(storedRow(kAlice)));
    answer(kAlice, Json{{"app_role", "nurse"}, {"brand_logo_url", "https://x.example/logo.png"}});
    // The database already holds a row with every flag on, yet nothing is loaded into the state,
    // so each check must still answer false.
    for (const OptionalFeatureValue feature : kAllFeatures) {
        EXPECT_FALSE(m_cubit.isFeatureAvailable(feature))
            << "before the first load: " << toName(feature).toStdString();
    }

    std::vector<StateStatus> seen;
    // The listener writes into seen by reference, so the subscription is declared after the vector
    // and goes before it. The initial state is not delivered: the expected list starts with
    // request.
    auto subscription = m_cubit.listen([&](const AppConfigState& s) { seen.push_back(s.status); });
    test::await(m_cubit.load(kAlice, m_client));
    // Runs pending events so that deliveries still queued reach the listener before the list is
    // compared.
    test::drainEvents();

    EXPECT_EQ(seen, (std::vector<StateStatus>{StateStatus::request, StateStatus::success}));
    ASSERT_TRUE(m_cubit.state().appConfig);
    const AppConfigEntity& loaded = *m_cubit.state().appConfig;
    EXPECT_EQ(loaded.appRole, QStringLiteral("nurse"));
    EXPECT_EQ(loaded.userOrvoId, kAlice);
    EXPECT_FALSE(loaded.appHost) << "the stored host played a part";
    EXPECT_FALSE(loaded.primaryColor) << "the stored colour played a part";
    EXPECT_EQ(loaded.brandLogoUrl, QStringLiteral("https://x.example/logo.png"));
    EXPECT_FALSE(anyFlag(loaded));
    ASSERT_TRUE(loaded.id);
    EXPECT_NE(loaded.id, old.id) << "the row was updated in place, not replaced";
    // The state must hold the same entity that a fresh read from the database gives, not merely
    // the parsed answer.
    EXPECT_EQ(test::await(AppConfigsRepository::getAppConfig(kAlice)), loaded);
    for (const OptionalFeatureValue feature : kAllFeatures) {
        EXPECT_FALSE(m_cubit.isFeatureAvailable(feature)) << toName(feature).toStdString();
    }
    EXPECT_FALSE(m_cubit.isEmrIntegrationEnabled());
}

TEST_F(AppConfigCubitTest, FeatureChecksFollowTheirFlagsAndVoiceCallsAreNeverOffered) {
    Json features = Json::object();
    // These keys are the service's spelling, which is not always that of the fields:
    // pellary_archive stands against pellaryMessageArchiving.
    for (const char* flag : {"emr_integration", "fax_integration", "oncall_groups", "kiteworks_integration",
                             "care_channels", "fill_and_sign", "visit_path", "video_calls",
                             "barcode_scanning", "ombrix_chat", "pellary_archive"}) {
        features[flag] = true;
    }
    answer(kAlice, Json{{"app_role", "clinician"}, {"features_info", features}});
    test::await(m_cubit.load(kAlice, m_client));
    ASSERT_EQ(m_cubit.state().status, StateStatus::success);
    EXPECT_TRUE(m_cubit.state().appConfig->videoCalls);
    for (const OptionalFeatureValue feature : kAllFeatures) {
        // One comparison covers both outcomes. For visitPath the right side is true, so the check
        // must be on; for voiceCalls it is false, even though every flag sent was on.
        EXPECT_EQ(m_cubit.isFeatureAvailable(feature), feature != OptionalFeatureValue::voiceCalls)
            << toName(feature).toStdString();
    }
    EXPECT_TRUE(m_cubit.isEmrIntegrationEnabled());

    // Sign-out returns to the initial state: every check is off again.
    AuthorizationEventsBlocMixin::emitSignOut();
    // Emitting the sign-out returns nothing to await, so the test polls until the configuration is
    // gone and only then reads the status.
    ASSERT_TRUE(test::waitUntil([&] { return !m_cubit.state().appConfig; }));
    EXPECT_EQ(m_cubit.state().status, StateStatus::initial);
    EXPECT_FALSE(m_cubit.isFeatureAvailable(OptionalFeatureValue::emrIntegration));
}

TEST_F(AppConfigCubitTest, OfflineTheStoredRowAnswersWithoutARequestAndOnlineFailureFallsBackToIt) {
    const AppConfigEntity stored = test::await(AppConfigsRepository::upsertAppConfig(storedRow(kAlice)));
    setOnline(false);
    // Drops the requests recorded so far, so that the counts below belong to the loads in this
    // test alone.
    m_service.resetRequests();
    test::await(m_cubit.load(kAlice, m_client));
    EXPECT_EQ(m_cubit.state().status, StateStatus::success);
    // Comparing an optional with a plain entity is false when the optional is empty, so this also
    // proves that a configuration is held.
    EXPECT_EQ(m_cubit.state().appConfig, stored);
    EXPECT_EQ(configRequests(), 0u);

    // Offline without a stored row the server is asked after all.
    test::await(m_cubit.load(1002, m_client));
    EXPECT_EQ(m_cubit.state().status, StateStatus::success);
    EXPECT_EQ(m_cubit.state().appConfig->userOrvoId, 1002);
    // The offline load for the stored user added nothing, so the single request is the one for
    // 1002.
    EXPECT_EQ(configRequests(), 1u);

    // Online, a failing server leaves the stored row as the answer.
    setOnline(true);
    m_service.configure(Json{{"fail_status", {{"/ami_orvo_user", 503}}}});
    test::await(m_cubit.load(kAlice, m_client));
    EXPECT_EQ(m_cubit.state().status, StateStatus::success);
    EXPECT_EQ(m_cubit.state().appConfig, stored);
}

TEST_F(AppConfigCubitTest, ALoadThatFindsNothingFailsAndKeepsThePreviousConfiguration) {
    // No answer() came before this load: the service's default reply is enough, and the assertion
    // below makes sure it gave a configuration.
    test::await(m_cubit.load(kAlice, m_client));
    // This is a copy, because the state it comes from may be replaced by the next load.
    const std::optional<AppConfigEntity> previous = m_cubit.state().appConfig;
    ASSERT_TRUE(previous);
    m_service.configure(Json{{"fail_status", {{"/ami_orvo_user", 500}}}});
    test::LogCapture logs;
    test::await(m_cubit.load(1002, m_client)); // no stored row for this user
    EXPECT_EQ(m_cubit.state().status, StateStatus::failure);
    // After the failure the state pairs the status of the load for 1002 with the configuration of
    // kAlice, so a reader must not take a held configuration as proof that the last load worked.
    EXPECT_EQ(m_cubit.state().appConfig, previous);
    EXPECT_EQ(logs.count(QStringLiteral("load app configuration error."), AppLogLevel::error), 1);
}

TEST_F(AppConfigCubitTest, AnUpdateMergesTheAnswerAndStoresItAndWithoutAConfigurationOnlyWarns) {
    {
        // The capture ends with this block, so the count covers just the update that has no
        // configuration to merge into.
        test::LogCapture logs;
        test::await(m_cubit.fetchConfigurationUpdate(kAlice));
        EXPECT_FALSE(m_cubit.state().appConfig);
        EXPECT_EQ(logs.count(QStringLiteral("Fetching configuration update error"), AppLogLevel::warn), 1);
    }
    Json features{{"fill_and_sign", true}, {"visit_path", true}};
    answer(kAlice, Json{{"app_role", "clinician"}, {"app_host", "a.example"}, {"features_info", features}});
    test::await(m_cubit.load(kAlice, m_client));
    ASSERT_TRUE(m_cubit.state().appConfig->fillAndSign);

    // No features: every flag stays, the role and the host are replaced (no host clears it).
    answer(kAlice, Json{{"app_role", "admin"}});
    test::await(m_cubit.fetchConfigurationUpdate(kAlice));
    EXPECT_EQ(m_cubit.state().status, StateStatus::success);
    EXPECT_EQ(m_cubit.state().appConfig->appRole, QStringLiteral("admin"));
    EXPECT_FALSE(m_cubit.state().appConfig->appHost);
    EXPECT_TRUE(m_cubit.state().appConfig->fillAndSign);
    EXPECT_TRUE(m_cubit.state().appConfig->visitPath);

    // Features without fill_and_sign turn it off.
    answer(kAlice, Json{{"app_role", "admin"}, {"features_info", {{"visit_path", true}}}});
    // A features_info object replaces the flags as a whole, unlike an answer without one. Over the
    // three answers fill_and_sign reads true, true, false, while visit_path stays true.
    test::await(m_cubit.fetchConfigurationUpdate(kAlice));
    EXPECT_FALSE(m_cubit.state().appConfig->fillAndSign);
    EXPECT_TRUE(m_cubit.state().appConfig->visitPath);
    EXPECT_EQ(test::await(AppConfigsRepository::getAppConfig(kAlice)), m_cubit.state().appConfig);
}

TEST_F(AppConfigCubitTest, AnUpdateForAnotherUserThanTheHeldOneChangesNeitherTheStateNorTheStoredRow) {
    constexpr qint64 kBob = 1002;
    answer(kAlice, Json{{"app_role", "clinician"}, {"features_info", {{"visit_path", true}}}});
    test::await(m_cubit.load(kAlice, m_client));
    const std::optional<AppConfigEntity> alice = m_cubit.state().appConfig;
    ASSERT_TRUE(alice);

    // This answer differs from the held configuration in role, host and the visit_path flag, so a
    // merge across users would show in any of the three.
    answer(kBob, Json{{"app_role", "admin"}, {"app_host", "b.example"}, {"features_info", Json::object()}});
    test::LogCapture logs;
    test::await(m_cubit.fetchConfigurationUpdate(kBob));
    // The same warning is logged as for an update without any configuration: in both cases there
    // is nothing held for the requested user.
    EXPECT_EQ(logs.count(QStringLiteral("Fetching configuration update error"), AppLogLevel::warn), 1);
    EXPECT_EQ(m_cubit.state().appConfig, alice);
    EXPECT_EQ(test::await(AppConfigsRepository::getAppConfig(kAlice)), alice);
    EXPECT_FALSE(test::await(AppConfigsRepository::getAppConfig(kBob)));
}

TEST_F(AppConfigCubitTest, AFeatureVisibilityRebuildsOnlyForItsOwnFlag) {
    // The window is declared before the views on the stack, so it outlives them. A Qt parent
    // deletes the children still attached to it, which must not happen to stack objects.
    QWidget window;
    auto* barcodeChild = new QLabel(QStringLiteral("scan"));
    FeatureVisibility barcode(m_cubit, OptionalFeatureValue::barcodeScanning, barcodeChild, nullptr, {},
                              &window);
    auto* replacement = new QLabel(QStringLiteral("replacement"));
    FeatureVisibility visit(m_cubit, OptionalFeatureValue::visitPath, new QLabel(QStringLiteral("visit")),
                            replacement, {}, &window);
    std::vector<bool> built;
    // This view has neither child nor replacement; the callback makes its widget. Each call is
    // recorded, so the list can be compared with buildCount().
    FeatureVisibility onCall(
        m_cubit, OptionalFeatureValue::onCallScheduling, nullptr, nullptr,
        [&](bool available, QWidget*) {
            built.push_back(available);
            return new QLabel(available ? QStringLiteral("on") : QStringLiteral("off"));
        },
        &window);
    window.show();
    EXPECT_FALSE(barcodeChild->isVisible()) << "shown before any configuration";
    EXPECT_TRUE(replacement->isVisible());
    EXPECT_EQ(built, std::vector<bool>{false});

    answer(kAlice, Json{{"app_role", "clinician"}, {"features_info", {{"visit_path", true}}}});
    test::await(m_cubit.load(kAlice, m_client));
    test::drainEvents();
    // The first build counts as 1. The load turns only visit_path from off to on, so that view
    // reaches 2 and the barcode view stays at 1.
    EXPECT_EQ(barcode.buildCount(), 1);
    EXPECT_EQ(visit.buildCount(), 2);
    EXPECT_FALSE(replacement->isVisible());

    // Only barcode_scanning flips (the role changes too): only its view rebuilds.
    answer(kAlice, Json{{"app_role", "admin"},
                        {"features_info", {{"visit_path", true}, {"barcode_scanning", true}}}});
    test::await(m_cubit.fetchConfigurationUpdate(kAlice));
    test::drainEvents();
    EXPECT_EQ(barcode.buildCount(), 2);
    EXPECT_TRUE(barcodeChild->isVisible());
    EXPECT_EQ(visit.buildCount(), 2);
    EXPECT_EQ(onCall.buildCount(), 1);
    EXPECT_EQ(built, std::vector<bool>{false});

    // Sign-out: everything hides again.
    AuthorizationEventsBlocMixin::emitSignOut();
    ASSERT_TRUE(test::waitUntil([&] { return !barcodeChild->isVisible(); }));
    EXPECT_TRUE(replacement->isVisible());
}

// A holder that records what the configuration mixin hands it.
class ConfigWatcher : public Cubit<int>, public AppConfigCubitMixin {
public:
    // Cubit<int> is the first base and so is constructed before the mixin, which receives a
    // reference to it as its host.
    ConfigWatcher()
        : Cubit<int>(0)
        , AppConfigCubitMixin(static_cast<StateHolderBase&>(*this)) {}
    std::vector<QString> roles;

protected:
    // Keeps only the role. Each answer in the test below has its own role, so the list shows which
    // configurations came through and in what order.
    void onAppConfigChanged(const AppConfigEntity& config) override { roles.push_back(config.appRole); }
};

TEST_F(AppConfigCubitTest, TheMixinPassesNewConfigurationsWhileTheUserDatabaseIsOpenUntilItsHostCloses) {
    answer(kAlice, Json{{"app_role", "first"}});
    test::await(m_cubit.load(kAlice, m_client));
    test::drainEvents();
    ConfigWatcher watcher;
    watcher.subscribeAppConfig(m_cubit);
    test::drainEvents();
    EXPECT_TRUE(watcher.roles.empty()) << "the current state was replayed";

    // The user database is closed: nothing is passed on.
    answer(kAlice, Json{{"app_role", "second"}});
    test::await(m_cubit.fetchConfigurationUpdate(kAlice));
    test::drainEvents();
    EXPECT_TRUE(watcher.roles.empty());

    // From here on the mixin forwards. The role "second" came while the database was closed and is
    // not delivered later: the check below finds "third" alone.
    test::await(DatabaseService::startOpeningUserDatabase(
        kAlice, []() -> QCoro::Task<std::optional<bool>> { co_return false; }));
    answer(kAlice, Json{{"app_role", "third"}});
    test::await(m_cubit.fetchConfigurationUpdate(kAlice));
    test::drainEvents();
    EXPECT_EQ(watcher.roles, std::vector<QString>{QStringLiteral("third")});

    test::LogCapture logs;
    // Closing the host cancels the mixin's subscription as well. The cubit itself stays open, so
    // the fourth update still runs but no longer reaches the watcher.
    test::await(watcher.close());
    EXPECT_TRUE(logs.contains(QStringLiteral("Cancel app config subscription")));
    EXPECT_FALSE(watcher.isSubscribedToAppConfig());
    answer(kAlice, Json{{"app_role", "fourth"}});
    test::await(m_cubit.fetchConfigurationUpdate(kAlice));
    test::drainEvents();
    EXPECT_EQ(watcher.roles.size(), 1u);
    // The user database belongs to the process and the fixture does not close it, so the test that
    // opened it does.
    test::await(DatabaseService::closeUserDatabase());
}

} // namespace
} // namespace orvo
