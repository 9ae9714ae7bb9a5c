// The store over the real desktop Secret Service. The integration cases run
// only under tests/database/store/with_secret_service.sh (its own ctest entry), which
// sets ORVO_SECRET_SERVICE_TEST; without a service the store must fail.
#include "database/repositories/app_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/settings/local_security_bean.h"
#include "foundation/env/app_env.h"
#include "foundation/platform/secret_service_storage.h"

#include "support/database_test_support.h"

#include "support/test_support.h"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <set>

namespace orvo {
namespace {

using Key = UserStoreManagerKey;

// Runs the store manager on top of the real keyring. Outside the prepared session SetUp skips,
// which also skips the test body, while TearDown still runs and resets the manager.
class SecretServiceIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet("ORVO_SECRET_SERVICE_TEST")) {
            GTEST_SKIP() << "needs the secret service session of with_secret_service.sh";
        }
        // Drops the user and storage an earlier test may have left in the static manager before
        // this fixture's storage goes in.
        UserStoreManager::resetForTesting();
        UserStoreManager::setStorage(m_storage);
        // Start from an empty store: the keyring outlives single test cases.
        const auto all = test::await(m_storage->readAll());
        // Walks a copy of the entries, so removing them while looping is fine.
        for (const auto& [key, value] : all) {
            test::await(m_storage->remove(key));
        }
    }
    void TearDown() override { UserStoreManager::resetForTesting(); }

    std::shared_ptr<SecretServiceStorage> m_storage = std::make_shared<SecretServiceStorage>();
};

TEST_F(SecretServiceIntegration, StoresReadsReplacesAndDeletesEntries) {
    // The signed-in user becomes the key's prefix, which is why the entry is looked up below as
    // 7_authorizationInfo.
    UserStoreManager::setSignedInUserId(7);
    // Quotes, an accented letter and Chinese characters check that the text survives the trip
    // through the keyring's byte strings unchanged.
    const QString token = QStringLiteral("{\"accessToken\":\"a.b.c\",\"name\":\"Zoë 世界\"}");
    test::await(UserStoreManager::setValue(Key::authorizationInfo, token));
    EXPECT_EQ(test::await(UserStoreManager::getValue(Key::authorizationInfo)), token);
    EXPECT_TRUE(test::await(m_storage->containsKey(QStringLiteral("7_authorizationInfo"))));

    test::await(UserStoreManager::setValue(Key::authorizationInfo, QStringLiteral("replaced")));
    EXPECT_EQ(test::await(UserStoreManager::getValue(Key::authorizationInfo)), QStringLiteral("replaced"));
    // Writing a key again must replace its item. A second item under the same key would show up as
    // a size of 2 or as a stale value.
    EXPECT_EQ(test::await(m_storage->readAll()).size(), 1u);

    // An empty string is a stored value and has to come back as one, distinct from the nullopt of
    // an absent entry.
    test::await(UserStoreManager::setValue(Key::windowMaximized, QString(), {.isGlobal = true}));
    EXPECT_EQ(test::await(UserStoreManager::getValue(Key::windowMaximized, {.isGlobal = true})), QString());

    test::await(UserStoreManager::deleteValue(Key::authorizationInfo));
    EXPECT_EQ(test::await(UserStoreManager::getValue(Key::authorizationInfo)), std::nullopt);
    test::await(UserStoreManager::deleteValue(Key::authorizationInfo)); // missing: no error
}

TEST_F(SecretServiceIntegration, ClearSeesOnlyThisApplicationsEntries) {
    // Another application's item with a look-alike key in the same keyring.
    const SecretSchema foreign = {"org.example.Other",
                                  SECRET_SCHEMA_NONE,
                                  {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                  0,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr};
    // GLib requires the error pointer to be null before a call that may set it.
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&foreign, SECRET_COLLECTION_DEFAULT, "other", "theirs", nullptr,
                                           &error, "key", "12_local_security", nullptr))
        << (error ? error->message : "");

    // Two keys belong to user 12. The key starting with 112_ contains the text 12_ but does not
    // start with it, and windowRect has no user at all, so a loose match would delete too much.
    for (const char* key : {"12_local_security", "12_db_secret", "112_local_security", "windowRect"}) {
        test::await(m_storage->write(QLatin1String(key), QStringLiteral("v")));
    }
    // The flag asks for the marker: both entries of user 12 go and 12_previouslyDeleted is
    // written, which leaves three entries from the four.
    test::await(UserStoreManager::clear(12, true));
    const auto all = test::await(m_storage->readAll());
    std::map<QString, QString> expected{{QStringLiteral("112_local_security"), QStringLiteral("v")},
                                        {QStringLiteral("12_previouslyDeleted"), QStringLiteral("true")},
                                        {QStringLiteral("windowRect"), QStringLiteral("v")}};
    // Comparing the whole map also proves that readAll does not list the other application's item.
    EXPECT_EQ(all, expected);

    // Looked up through libsecret directly, since the storage does not show items of another
    // schema.
    gchar* theirs =
        secret_password_lookup_sync(&foreign, nullptr, &error, "key", "12_local_security", nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_STREQ(theirs, "theirs");
    // Memory returned by a libsecret password lookup has to be released with this function, not
    // with g_free.
    secret_password_free(theirs);
    // Removed by hand because SetUp empties the keyring through the storage, which does not see
    // this item, so it would stay for later tests.
    secret_password_clear_sync(&foreign, nullptr, nullptr, "key", "12_local_security", nullptr);
}

// Removing a user from the device, listed through libsecret afterwards: no item of the
// user is left (but a local wipe's marker), nor the local security record an earlier
// version kept without a user id; other users' items stay.
TEST_F(SecretServiceIntegration, RemovingAUserLeavesNoItemOfTheUser) {
    // The two cases differ in the marker flag alone; left holds the keys expected in the keyring
    // after the removal.
    struct Case {
        const char* name;
        bool setDeletedIndicator;
        std::set<QString> left;
    };
    for (const Case& c :
         {Case{"remote wipe or removal", false, {QStringLiteral("13_local_security")}},
          Case{"local wipe",
               true,
               {QStringLiteral("12_previouslyDeleted"), QStringLiteral("13_local_security")}}}) {
        SCOPED_TRACE(c.name);
        test::ScratchDatabases databases;
        // Set again after the scratch databases are made, so the removal works on the keyring
        // whatever storage is in place by then.
        UserStoreManager::setStorage(m_storage);
        LocalSecurityBean record;
        record.pinSettings.pinEnabled = true;
        record.pinSettings.pin = QStringLiteral("a-pin-hash");
        // Three entries of user 12, the record without a user id, and one entry of user 13 that
        // must survive.
        for (const char* key : {"12_local_security", "12_db_secret", "12_authorizationInfo", "local_security",
                                "13_local_security"}) {
            test::await(m_storage->write(QLatin1String(key), record.toJson()));
        }
        test::await(AppRepository::completelyDeleteAppUserByOrvoId(12, c.setDeletedIndicator));
        // Keys are enough here; a set makes the comparison independent of the order in which they
        // are listed.
        std::set<QString> left;
        for (const auto& [key, value] : test::await(m_storage->readAll())) {
            left.insert(key);
        }
        EXPECT_EQ(left, c.left);
        // SetUp runs once for the test, not once for each case, so the leftovers are removed here.
        // Otherwise the first case's items would still be there in the second.
        for (const QString& key : left) {
            test::await(m_storage->remove(key));
        }
    }
}

// A screen that saves the user's draft after the user was removed (its composer closing
// during a wipe), a write queued before the removal ran included, leaves no item of the
// user in the keyring; once the user signs in again, writes land again.
TEST_F(SecretServiceIntegration, WritesForARemovedUserAreDroppedUntilItSignsInAgain) {
    UserStoreManager::setSignedInUserId(12);
    test::await(UserStoreManager::setValue(Key::unsent_message, QStringLiteral("kept before"),
                                           {.keySuffix = QStringLiteral("c-1")}));
    // Queued while the removal starts, written (or not) after it.
    auto during = UserStoreManager::setValue(Key::unsent_message, QStringLiteral("queued draft"),
                                             {.keySuffix = QStringLiteral("c-2"), .orvoId = 12});
    // Cleared without the marker, so the check below can demand that not a single key starts with
    // 12_.
    test::await(UserStoreManager::clear(12, false));
    // The dropped write still completes without an error: a screen that is closing gets no failure
    // to handle. The await also makes sure the write has had its turn before the keyring is
    // listed.
    test::await(std::move(during));
    // Names user 12 explicitly, so being dropped does not depend on who is signed in at this
    // moment.
    test::await(UserStoreManager::setValue(Key::unsent_message, QStringLiteral("late draft"),
                                           {.keySuffix = QStringLiteral("c-1"), .orvoId = 12}));
    for (const auto& [key, value] : test::await(m_storage->readAll())) {
        EXPECT_FALSE(key.startsWith(QStringLiteral("12_"))) << key.toStdString();
    }

    // Signing in again is what lifts the block for the user; the write after it needs no other
    // preparation.
    UserStoreManager::setSignedInUserId(12);
    test::await(UserStoreManager::setValue(Key::unsent_message, QStringLiteral("after"),
                                           {.keySuffix = QStringLiteral("c-1")}));
    EXPECT_TRUE(test::await(m_storage->containsKey(QStringLiteral("12_unsent_message_c-1"))));
}

// Unlocks the keyring as the desktop's login would, without a prompt: gnome-keyring's own
// interface for that, over a plain session on one connection.
bool unlockLoginKeyring(const char* password) {
    // Shared by both calls below. The second one is made only when the first succeeded, so the
    // pointer is still null then.
    GError* error = nullptr;
    // The service ties a session to the connection that opened it, so both calls have to use this
    // bus object.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        ADD_FAILURE() << error->message;
        g_clear_error(&error);
        return false;
    }
    // The plain algorithm takes an empty string as its input and answers with an output value and
    // the path of the new session.
    GVariant* opened = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                   "org.freedesktop.Secret.Service", "OpenSession",
                                                   g_variant_new("(sv)", "plain", g_variant_new_string("")),
                                                   nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    bool ok = opened != nullptr;
    if (opened) {
        const gchar* session = nullptr;
        GVariant* output = nullptr;
        // The format gives output a reference of its own, but session points into opened. That is
        // why opened is released only after the second call.
        g_variant_get(opened, "(v&o)", &output, &session);
        // The parts are the session path, the parameters (empty for a plain session), the password
        // bytes without the closing zero, and the content type.
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, strlen(password), 1), "text/plain");
        // The call takes over the floating reference of its arguments, secret included, so neither
        // is released here.
        GVariant* done = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
            g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        ok = done != nullptr;
        if (done) {
            g_variant_unref(done);
        }
        g_variant_unref(output);
        g_variant_unref(opened);
    }
    // Reached after a failure of either call, so both are reported in one place.
    if (error) {
        ADD_FAILURE() << error->message;
        g_clear_error(&error);
    }
    g_object_unref(bus);
    return ok;
}

// A keyring still locked since the desktop session started: the service hides its items, so
// the secrets look gone. Run by tests/database/store/locked_keyring.sh in two sessions over one
// home: "store" makes both databases in an unlocked keyring; "locked" starts that keyring
// locked, with no display, so its unlock prompt cannot be answered until the test unlocks it.
TEST(SecretServiceLockedKeyring, NoDatabaseIsResetForAKeyNotReadYet) {
    // The phase comes from the script. Without it there is no prepared keyring to test against.
    const QByteArray phase = qgetenv("ORVO_LOCKED_KEYRING_PHASE");
    if (phase.isEmpty()) {
        GTEST_SKIP() << "needs the two sessions of locked_keyring.sh";
    }
    UserStoreManager::resetForTesting();
    DatabaseService::setAppBuildProvider([] { return QStringLiteral("567"); });
    auto storage = std::make_shared<SecretServiceStorage>();
    UserStoreManager::setStorage(storage);
    // Lies below the home folder instead of a scratch folder, because the second session has to
    // find the files the first one made.
    const QString support = QDir::home().filePath(QStringLiteral("support"));
    QDir().mkpath(support);
    AppEnv::setSupportDirForTesting(support);
    const QString appFile = QDir(support).filePath(QStringLiteral("app_data.db"));
    const QString userFile = QDir(support).filePath(QStringLiteral("12.db"));
    // Counts how often a reset is offered. The answer is yes, so an offer made by mistake would
    // really reset the database and also show up in the count.
    int asked = 0;
    DatabaseService::ConfirmAction confirm = [&asked]() -> QCoro::Task<std::optional<bool>> {
        ++asked;
        co_return true;
    };
    // Closes the user database before the app database and resets the service last, when nothing
    // is open any more.
    auto closeAll = [] {
        test::await(DatabaseService::closeUserDatabase());
        test::await(DatabaseService::closeAppDatabase());
        DatabaseService::resetForTesting();
        DatabaseService::setAppBuildProvider({});
    };

    if (phase == "store") {
        test::await(DatabaseService::ensureInitialized(true, confirm));
        test::await(DatabaseService::startOpeningUserDatabase(12, confirm));
        // A witness row: the locked phase can find it only if the same file opens with the same
        // key.
        test::await(DatabaseService::appDatabase()->database()->execute(
            QStringLiteral("INSERT INTO used_pins (pincode) VALUES ('kept')")));
        closeAll();
        EXPECT_EQ(asked, 0);
        UserStoreManager::resetForTesting();
        return;
    }

    // Taken before the first attempt to open, so a later comparison shows whether the app file was
    // written to.
    const QDateTime appWritten = QFileInfo(appFile).lastModified();
    // Fails early when the store phase has left no file, since the comparisons below would then
    // prove nothing.
    ASSERT_TRUE(appWritten.isValid());
    // A locked keyring has to raise an error of its own. Answering with an absent key would look
    // the same as a lost key, and a lost key is a reason to reset a database.
    for (const char* key : {"app_db_secret", "12_db_secret"}) {
        SCOPED_TRACE(key);
        EXPECT_THROW(test::await(storage->read(QLatin1String(key))), SecureStorageLockedError);
        EXPECT_THROW(test::await(storage->containsKey(QLatin1String(key))), SecureStorageLockedError);
    }
    EXPECT_THROW(test::await(storage->readAll()), SecureStorageLockedError);
    // Neither database is offered for a reset, and both files stay as they were.
    EXPECT_THROW(test::await(DatabaseService::ensureInitialized(false, confirm)), SecureStorageError);
    EXPECT_THROW(test::await(DatabaseService::ensureInitialized(false, confirm, true)), SecureStorageError);
    EXPECT_THROW(test::await(DatabaseService::startOpeningUserDatabase(12, confirm)), SecureStorageError);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(QFileInfo(appFile).lastModified(), appWritten);
    EXPECT_TRUE(QFileInfo::exists(userFile));
    // No file with a name starting with 12- may appear beside the user database, as a sign that it
    // was set aside or copied.
    EXPECT_EQ(QDir(support).entryList({QStringLiteral("12-*")}, QDir::Files), QStringList());

    // Once unlocked, the same keys open the same databases.
    ASSERT_TRUE(unlockLoginKeyring("pw\n")); // as with_secret_service.sh echoes it
    // The same storage object and service carry on after the unlock; the failed attempts must not
    // have left a state that blocks this one.
    test::await(DatabaseService::ensureInitialized(false, confirm));
    test::await(DatabaseService::startOpeningUserDatabase(12, confirm));
    EXPECT_EQ(asked, 0);
    // One row means the database from the store phase was opened, not a new one.
    EXPECT_EQ(test::await(DatabaseService::appDatabase()->database()->rawQuery(
                              QStringLiteral("SELECT * FROM used_pins")))
                  .size(),
              1u);
    closeAll();
    UserStoreManager::resetForTesting();
}

// The counterpart of the integration tests: it runs where they are skipped.
TEST(SecretServiceMissing, EveryCallFailsWithAClearErrorAndNoFileIsWritten) {
    if (qEnvironmentVariableIsSet("ORVO_SECRET_SERVICE_TEST")) {
        GTEST_SKIP() << "a secret service runs here";
    }
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Points at a socket that does not exist, so connecting fails even on a machine with a session
    // bus of its own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvo-test-bus");
    test::ScratchSupportDir support;
    SecretServiceStorage storage;
    // Takes each kind of task, whatever its result type. An exception other than
    // SecureStorageError is not caught and fails the test as well.
    auto expectFailure = [](auto task) {
        try {
            test::await(std::move(task));
            ADD_FAILURE() << "no error";
        } catch (const SecureStorageError& e) {
            EXPECT_TRUE(e.message().startsWith(QLatin1String("Secret service ")))
                << e.message().toStdString();
        }
    };
    expectFailure(storage.write(QStringLiteral("windowRect"), QStringLiteral("secret value")));
    expectFailure(storage.read(QStringLiteral("windowRect")));
    expectFailure(storage.containsKey(QStringLiteral("windowRect")));
    expectFailure(storage.remove(QStringLiteral("windowRect")));
    expectFailure(storage.readAll());
    // Hidden files count too, so a fallback file starting with a dot would be noticed.
    EXPECT_TRUE(QDir(support.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // A null value means the variable was not set at all. Restoring it as an empty string would
    // leave a different environment for later tests.
    if (saved.isNull()) {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    }
}

} // namespace
} // namespace orvo
