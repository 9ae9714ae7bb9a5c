/*
 * Builds the state a contacts test starts from and takes it down in dependency order. A test
 * usually calls seed, then signInAndSync, which creates the contacts holder, signs in over the
 * shared event bus and blocks until the recorded events show the sync's end. The steps vector
 * carries those events from the listener to the waits and to the tests' checks. The search holder
 * stays null here: a derived fixture creates it after makeContacts, since it is built on
 * *contacts.
 */
#pragma once

// The fixture of the contacts tests: a real encrypted user database, the stand-in's
// directory over HTTPS with alice signed in, the configuration and settings holders
// the searches follow, and the contacts holder with its progress events recorded.
#include "features/contacts/contacts_cubit.h"
#include "features/contacts/contacts_search_cubit.h"
#include "features/contacts/contacts_selection_cubit.h"
#include "features/contacts/database_contact_mixin.h"

#include "api/apis/auth_api.h"
#include "api/networking/networking.h"
#include "api/resolver/data_resolver.h"
#include "database/repositories/contacts_repository.h"
#include "database/service/database_service.h"
#include "database/user/user_database.h"
#include "domain/device/device_info.h"
#include "features/startup/app_config_cubit.h"
#include "support/database_test_support.h"
#include "support/local_service.h"
#include "support/signed_in_networking.h"
#include "support/stand_in_users.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvo::test {

// Individuals count up from here, so seeding 5000 reaches 24999, well below the group ids. Only
// this id is sent by seed; the two below must match what the service assigns by itself.
inline constexpr std::int64_t kFirstSeeded = 20000;
inline constexpr std::int64_t kFirstGroup = 900000;
inline constexpr std::int64_t kFirstOnCall = 920000;

// The holders the searches follow, with their states set by the test.
class TestAppConfig : public AppConfigCubit {
public:
    using AppConfigCubit::emit;
};
class TestUserSettings : public Cubit<UserSettingsBean> {
public:
    TestUserSettings()
        : Cubit<UserSettingsBean>(UserSettingsBean{}) {}
    using Cubit<UserSettingsBean>::emit;
};

class ContactsCubitTest : public ::testing::Test {
protected:
    void SetUp() override { test::installSignedInNetworking(service); }
    // The search goes first because it was built on *contacts. Queued events are drained before
    // the bus and the networking they may use are reset. A derived fixture drops its own users of
    // these holders before calling this.
    void TearDown() override {
        if (search) {
            test::await(search->close());
            search.reset();
        }
        if (contacts) {
            test::await(contacts->close());
            contacts.reset();
        }
        test::drainEvents();
        AuthorizationEventsBlocMixin::resetBusForTesting();
        test::forgetSignedInNetworking();
    }

    void seed(int individuals, Json extra = Json::object()) {
        Json body{{"individuals", individuals},
                  {"groups", 2},
                  {"roles", 1},
                  {"oncall", 2},
                  {"first_id", kFirstSeeded}};
        // Keys in extra replace the defaults: passing roles as 0 seeds no role and keeps the two
        // groups.
        body.update(extra);
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"), body);
        service.resetRequests();
    }

    void makeContacts() {
        contacts = std::make_unique<ContactsCubit>(appConfig);
        // Listening starts before any sign-in, so the first progress event is recorded too.
        progress = contacts->syncProgressStream().listen(
            [this](const ContactsSyncProgress& step) { steps.push_back(step); });
    }

    // Signs in and waits for the sync's final event.
    void signInAndSync(bool firstRun) {
        makeContacts();
        AuthorizationEventsBlocMixin::emitSignIn(kAliceId, firstRun);
        waitForSyncEnd();
    }

    // Waits for the final event of the running sync.
    void waitForSyncEnd() {
        // Looks only at the last recorded step, so clear steps before waiting for a second sync;
        // otherwise the previous run's final event ends the wait at once.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return !steps.empty() && steps.back().complete &&
                       steps.back().contactType == ContactsSyncProgressContactsType::contacts;
            },
            std::chrono::seconds(60)));
    }

    static std::vector<double> rounded(const std::vector<ContactsSyncProgress>& list) {
        std::vector<double> values;
        for (const ContactsSyncProgress& step : list) {
            // Two decimals make exact comparison possible: 73.3333 becomes 7333 and then 73.33,
            // equal to the literal in a test.
            values.push_back(std::round(step.progress * 100) / 100);
        }
        return values;
    }

    void sql(const char* statement, SqlArgs args = {}) {
        test::await(DatabaseService::userDatabase()->database()->execute(QString::fromUtf8(statement),
                                                                         std::move(args)));
    }

    // Declared first and so destroyed last, after the holders below.
    test::ScratchDatabases databases{kAliceId};
    test::LocalService service;
    TestAppConfig appConfig;
    TestUserSettings settings;
    std::unique_ptr<ContactsCubit> contacts;
    std::unique_ptr<ContactsSearchCubit> search;
    Subscription progress;
    std::vector<ContactsSyncProgress> steps;
};

} // namespace orvo::test
