// The secure key-value store over in-memory storage.
#include "database/store/storage_queue.h"
#include "database/store/store_test_support.h"
#include "database/store/user_store_manager.h"

#include "domain/exceptions/typed_exceptions.h"
#include "foundation/time/clock.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using Key = UserStoreManagerKey;
using namespace std::chrono_literals;

// Tests start with a manager that has no signed-in user and its own recording storage. The manager
// is static, so state left by one test would reach the next without the reset on both sides.
class UserStoreManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserStoreManager::resetForTesting();
        UserStoreManager::setStorage(m_storage);
    }
    void TearDown() override { UserStoreManager::resetForTesting(); }

    std::map<QString, QString> entries() const { return m_storage->entries(); }

    std::shared_ptr<test::RecordingStorage> m_storage = std::make_shared<test::RecordingStorage>();
};

// One line of the key table: the key expected in storage, followed by the three inputs that decide
// it. The entry's values are, in order, the global flag, the suffix and the user id.
struct KeyCase {
    const char* stored;
    Key key;
    UserStoreEntry entry;
    std::optional<qint64> signedIn;
};

TEST_F(UserStoreManagerTest, KeysResolveByScopeUserAndSuffix) {
    // An explicit user wins over the signed-in one: id 12 with user 7 signed in gives
    // 12_local_security. The global flag drops the user even when an id is passed, which gives
    // windowRect. With neither an id nor a signed-in user the bare name remains. A suffix goes
    // last, as in 7_unsent_message_c-1.
    const KeyCase cases[] = {
        {"12_local_security", Key::local_security, {false, std::nullopt, 12}, std::nullopt},
        {"7_local_security", Key::local_security, {}, 7},
        {"local_security", Key::local_security, {}, std::nullopt},
        {"12_local_security", Key::local_security, {false, std::nullopt, 12}, 7},
        {"7_unsent_message_c-1", Key::unsent_message, {false, QStringLiteral("c-1"), std::nullopt}, 7},
        {"unsent_message_c-1", Key::unsent_message, {true, QStringLiteral("c-1"), std::nullopt}, 7},
        {"12_unsent_message_c-1", Key::unsent_message, {false, QStringLiteral("c-1"), 12}, 7},
        {"windowRect", Key::windowRect, {true, std::nullopt, std::nullopt}, 7},
        {"windowRect", Key::windowRect, {true, std::nullopt, 12}, std::nullopt},
        {"device_lock_state", Key::device_lock_state, {}, std::nullopt},
        {"3_syncing_contacts_state", Key::syncing_contacts_state, {}, 3},
    };
    for (const KeyCase& c : cases) {
        // Set for each case, also to nullopt, so the user of the previous case does not carry
        // over.
        UserStoreManager::setSignedInUserId(c.signedIn);
        const QString value = QStringLiteral("value of ") + QLatin1String(c.stored);
        test::await(UserStoreManager::setValue(c.key, value, c.entry));
        // Checks the raw map, since writing and reading through the manager would agree even if
        // both built the same wrong key.
        EXPECT_EQ(entries().count(QLatin1String(c.stored)), 1u) << c.stored;
        EXPECT_EQ(test::await(UserStoreManager::getValue(c.key, c.entry)), value) << c.stored;
        // Deletion takes the scope and user but no suffix, so it cannot name a suffixed entry. The
        // check below leaves those cases out.
        test::await(UserStoreManager::deleteValue(c.key, c.entry.isGlobal, c.entry.orvoId));
        if (!c.entry.keySuffix) {
            EXPECT_EQ(entries().count(QLatin1String(c.stored)), 0u) << c.stored;
        }
        m_storage->seed(QStringLiteral("x"), {}); // keep the map non-empty between cases
    }
}

TEST_F(UserStoreManagerTest, MissingEntryIsAbsentWithoutARead) {
    UserStoreManager::setSignedInUserId(7);
    EXPECT_EQ(test::await(UserStoreManager::getValue(Key::userSettings)), std::nullopt);
    // One recorded call: the manager asks whether the key exists and skips the read when it does
    // not.
    EXPECT_EQ(m_storage->calls, QStringList{QStringLiteral("contains 7_userSettings")});

    // The same key, now with an empty text, must not be taken for an absent one.
    m_storage->seed(QStringLiteral("7_userSettings"), QString());
    EXPECT_EQ(test::await(UserStoreManager::getValue(Key::userSettings)), QString()) << "empty is a value";
}

TEST_F(UserStoreManagerTest, ErrorReportIsLoggedAndRaisedWithoutTheMarker) {
    UserStoreManager::setSignedInUserId(7);
    // A stored text that starts with the marker stands for an error. What follows the marker
    // becomes the message, both in the exception and in the log.
    m_storage->seed(QStringLiteral("7_userSettings"), QStringLiteral("<FSSWE>Element not found"));
    // A marker with nothing behind it is still an error, with an empty message; its log line
    // therefore ends right after "error: ".
    m_storage->seed(QStringLiteral("windowRect"), QStringLiteral("<FSSWE>"));
    test::LogCapture log;
    try {
        test::await(UserStoreManager::getValue(Key::userSettings));
        FAIL() << "no error";
    } catch (const UserStoreManagerException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Element not found"));
        EXPECT_EQ(e.toString(), QStringLiteral("UserStoreManagerException: Element not found"));
    }
    EXPECT_EQ(
        log.count(QStringLiteral("User Store LOCAL READ value 7_userSettings:  error: Element not found"),
                  AppLogLevel::error),
        1);
    // The global read is logged as GLOBAL and under the bare key, unlike the LOCAL line with its
    // 7_ prefix.
    EXPECT_THROW(test::await(UserStoreManager::getValue(Key::windowRect, {.isGlobal = true})),
                 UserStoreManagerException);
    EXPECT_EQ(
        log.count(QStringLiteral("User Store GLOBAL READ value windowRect:  error: "), AppLogLevel::error),
        1);

    // getValueResolve sees the same failure; a marker later in the text is a value.
    EXPECT_THROW(test::await(UserStoreManager::getValueResolve<int>(
                     Key::userSettings, [](std::optional<QString>) { return 1; }, 7)),
                 UserStoreManagerException);
    m_storage->seed(QStringLiteral("7_guidance"), QStringLiteral("x<FSSWE>"));
    EXPECT_EQ(test::await(UserStoreManager::getValue(Key::guidance)), QStringLiteral("x<FSSWE>"));
}

TEST_F(UserStoreManagerTest, ResolveReadsTheUsersPlainEntryAndSeesAbsent) {
    UserStoreManager::setSignedInUserId(7);
    m_storage->seed(QStringLiteral("12_security_settings"), QStringLiteral("{\"a\":1}"));
    // Maps absent to -1, so it can be told from an empty text with length 0.
    auto length = [](std::optional<QString> v) { return v ? static_cast<int>(v->size()) : -1; };
    // User 12 is named although 7 is signed in. The seeded text {"a":1} has 7 characters.
    EXPECT_EQ(test::await(UserStoreManager::getValueResolve<int>(Key::security_settings, length, 12)), 7);
    // Without an id the signed-in user 7 is used, who has no such entry. The resolver is still
    // called, with nullopt, and so decides what absent means.
    EXPECT_EQ(test::await(UserStoreManager::getValueResolve<int>(Key::security_settings, length)), -1);
}

TEST_F(UserStoreManagerTest, ClearRemovesOnlyThatUsersEntriesThenMarksTheUser) {
    // Three keys start with 12_. The ones for 112 and 120 share digits with the user, and the last
    // two have no user, so a match on anything less than the whole prefix would show.
    for (const char* key : {"12_local_security", "12_unsent_message_c-1", "12_db_secret",
                            "112_local_security", "120_userSettings", "windowRect", "local_security"}) {
        m_storage->seed(QLatin1String(key), QStringLiteral("v"));
    }
    test::await(UserStoreManager::clear(12, false));
    std::map<QString, QString> expected;
    for (const char* key : {"112_local_security", "120_userSettings", "windowRect", "local_security"}) {
        expected[QLatin1String(key)] = QStringLiteral("v");
    }
    EXPECT_EQ(entries(), expected);
    // The storage is listed first and the user's entries are then deleted one by one: 1 listing
    // and 3 deletions make 4 calls.
    EXPECT_EQ(m_storage->calls.first(), QStringLiteral("read all"));
    EXPECT_EQ(m_storage->calls.size(), 4) << "one deletion per entry";

    // Something to delete again, so the second run checks removal and marker together.
    m_storage->seed(QStringLiteral("12_local_security"), QStringLiteral("v"));
    UserStoreManager::setSignedInUserId(7); // the indicator goes to the cleared user, not the signed-in one
    test::await(UserStoreManager::clear(12, true));
    // The marker starts with the cleared user's prefix too, so it has to be written after the
    // deletions to survive them.
    expected[QStringLiteral("12_previouslyDeleted")] = QStringLiteral("true");
    EXPECT_EQ(entries(), expected);
}

TEST_F(UserStoreManagerTest, StorageCallsRunOneAtATimeInArrivalOrder) {
    // With the gates on, a call stays inside the storage until released, so a second one entering
    // at the same time would be seen.
    m_storage->gated = true;
    auto first = UserStoreManager::setValue(Key::windowRect, QStringLiteral("1"), {.isGlobal = true});
    auto second = UserStoreManager::getValue(Key::windowRect, {.isGlobal = true});
    auto third = UserStoreManager::deleteValue(Key::windowMaximized, true);
    // All three requests have started by now, yet one call has reached the storage; the other two
    // wait in the queue in front of it.
    test::drainEvents();
    EXPECT_EQ(m_storage->calls, QStringList{QStringLiteral("write windowRect")});

    // Each opened gate lets exactly the next queued call in. getValue's two
    // calls are queued one after the other, so the deletion comes between.
    for (int i = 0; i < 4; ++i) {
        // Four rounds for four storage calls: the write, the two halves of getValue and the
        // deletion. Draining lets the finished call free its slot and the next one enter before
        // another gate is opened.
        m_storage->openNext();
        test::drainEvents();
    }
    test::await(std::move(first));
    // The read ran after the write that was queued before it, so it sees the new value.
    EXPECT_EQ(test::await(std::move(second)), QStringLiteral("1"));
    test::await(std::move(third));
    EXPECT_EQ(m_storage->calls,
              (QStringList{QStringLiteral("write windowRect"), QStringLiteral("contains windowRect"),
                           QStringLiteral("delete windowMaximized"), QStringLiteral("read windowRect")}));
    // Held calls count as running, so a peak of 1 proves that no two calls overlapped.
    EXPECT_EQ(m_storage->mostRunning, 1);
}

TEST_F(UserStoreManagerTest, AStorageFailureReachesTheCallerAndFreesTheSlot) {
    // Affects writes only; the read at the end of the test still works with the flag on.
    m_storage->failWrites = true;
    try {
        test::await(UserStoreManager::setValue(Key::windowRect, QStringLiteral("1"), {.isGlobal = true}));
        FAIL() << "no error";
    } catch (const SecureStorageError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("write refused"));
    }
    // Would not get its turn if the failed write had kept the slot. The nullopt also shows that
    // nothing was stored.
    EXPECT_EQ(test::await(UserStoreManager::getValue(Key::windowRect, {.isGlobal = true})), std::nullopt);
}

TEST_F(UserStoreManagerTest, ValuesNeverReachTheLog) {
    test::LogCapture log;
    UserStoreManager::setSignedInUserId(7);
    // A text that occurs nowhere else, so finding it in a record means the value was logged.
    const QString secret = QStringLiteral("refresh-token-5f1e0c");
    test::await(UserStoreManager::setValue(Key::authorizationInfo, secret));
    EXPECT_EQ(test::await(UserStoreManager::getValue(Key::authorizationInfo)), secret);
    // Adds the failing path, which does write a log record, to the successful ones before the
    // records are searched.
    m_storage->seed(QStringLiteral("7_userSettings"), QStringLiteral("<FSSWE>failed"));
    EXPECT_THROW(test::await(UserStoreManager::getValue(Key::userSettings)), UserStoreManagerException);
    // Clearing handles the stored secret's entry as well, so its records belong to the search.
    test::await(UserStoreManager::clear(7, true));
    for (const QString& record : log.records()) {
        EXPECT_FALSE(record.contains(secret)) << record.toStdString();
    }
}

// Adds a fake clock, so the queue's waiting time can be stepped through without really waiting.
class StorageQueueTimeout : public UserStoreManagerTest {
protected:
    void TearDown() override {
        // The queue's timer must not outlive the fake clock.
        while (!m_storage->gates.empty()) {
            // Opening a gate can let a queued call in that stops at a new gate. The loop therefore
            // drains events and looks again until none is left.
            m_storage->openNext();
            test::drainEvents();
        }
        // This TearDown replaces the base one, so the reset has to be repeated here.
        UserStoreManager::resetForTesting();
    }
    FakeClock m_clock;
};

TEST_F(StorageQueueTimeout, WaitingRequestsFailAfterTenSecondsWithoutARelease) {
    m_storage->gated = true;
    auto holder = UserStoreManager::setValue(Key::windowRect, QStringLiteral("1"), {.isGlobal = true});
    auto waiting1 = UserStoreManager::deleteValue(Key::windowRect, true);
    auto waiting2 = UserStoreManager::deleteValue(Key::windowMaximized, true);
    // One millisecond before the limit: the holder is still inside the storage and neither
    // deletion has entered.
    m_clock.advance(9'999ms);
    EXPECT_EQ(m_storage->calls.size(), 1);
    m_clock.advance(1ms);
    // Both waiting requests fail at the same 10,000 ms, not one after the other with a new wait in
    // between.
    EXPECT_THROW(test::await(std::move(waiting1)), SecureStorageTimeout);
    EXPECT_THROW(test::await(std::move(waiting2)), SecureStorageTimeout);

    // The running call goes on and finishes; the slot is free again after it.
    m_storage->openNext();
    test::await(std::move(holder));
    // Gates off, so the following deletion runs through without being released by hand.
    m_storage->gated = false;
    test::await(UserStoreManager::deleteValue(Key::windowRect, true));
    // The holder's write and this last deletion. The two requests that timed out were given up
    // without ever reaching the storage.
    EXPECT_EQ(m_storage->calls.size(), 2);
}

TEST_F(StorageQueueTimeout, EachReleaseRestartsTheTimeOut) {
    m_storage->gated = true;
    // Three deletions of different keys: the first is inside the storage, the others wait behind
    // it.
    auto first = UserStoreManager::deleteValue(Key::windowRect, true);
    auto second = UserStoreManager::deleteValue(Key::windowMaximized, true);
    auto third = UserStoreManager::deleteValue(Key::guidance, true);
    m_clock.advance(6s);
    m_storage->openNext(); // first done at 6 s: second runs, third waits
    test::await(std::move(first));
    m_clock.advance(6s); // 12 s since the wait began, 6 s since the release
    // The second call has entered, the third has not; it is still waiting, since a limit counted
    // from the start would have ended at 10 s.
    EXPECT_EQ(m_storage->calls.size(), 2);
    // Now 16 s in all and 10 s after the release, so the third request runs out of time.
    m_clock.advance(4s);
    EXPECT_THROW(test::await(std::move(third)), SecureStorageTimeout);
    // The second call was already running, so the time-out did not touch it; once released it
    // completes normally.
    m_storage->openNext();
    test::await(std::move(second));
}

// Works on the real preferences file and its backup inside a scratch folder. Tests put both files
// into a chosen state, run the first launch check and read the files back.
class FirstLaunchTest : public ::testing::Test {
protected:
    QString prefs() const { return m_support.file(QLatin1String(SharedPreferences::kFileName)); }
    QString backup() const { return m_support.file(QLatin1String(SharedPreferences::kBackupFileName)); }
    // Replaces the file's contents; the file is closed on return, so the code under test sees the
    // full text. A failed ASSERT leaves only this helper, and the test goes on with the failure
    // recorded.
    static void write(const QString& path, const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    test::ScratchSupportDir m_support;
};

TEST_F(FirstLaunchTest, FirstCallAnswersTrueAndLaterCallsFalse) {
    test::LogCapture log;
    // There is no file yet. The call answers true and writes the flag as false, which is what
    // makes the next call answer false.
    EXPECT_TRUE(test::await(UserStoreManager::checkFirstLaunch()));
    EXPECT_EQ(log.count(QStringLiteral("Checking first launch..."), AppLogLevel::info), 1);
    EXPECT_EQ(log.count(QStringLiteral("First launch detected."), AppLogLevel::info), 1);
    EXPECT_FALSE(test::await(UserStoreManager::checkFirstLaunch()));
    // Still 1: the second call did not report a first launch.
    EXPECT_EQ(log.count(QStringLiteral("First launch detected."), AppLogLevel::info), 1);
    // The second open backed up the file the first call wrote.
    test::await(UserStoreManager::preferencesBackedUp());
    EXPECT_EQ(test::readText(backup()), test::readText(prefs()));
    EXPECT_EQ(test::readText(prefs()), QStringLiteral("{\"first_launch\":false}"));

    // The flag is true again and a second key stands beside it, to show that writing the flag
    // keeps the other contents.
    write(prefs(), "{\"first_launch\":true,\"other\":1}");
    EXPECT_TRUE(test::await(UserStoreManager::checkFirstLaunch())) << "true counts as a first launch";
    EXPECT_EQ(test::readText(prefs()), QStringLiteral("{\"first_launch\":false,\"other\":1}"));
    // Backed up before the flag was written, not after (nor beside the write).
    EXPECT_EQ(test::readText(backup()), QStringLiteral("{\"first_launch\":true,\"other\":1}"));

    // The start logs one line before and one after the storage is ready, once each.
    test::await(UserStoreManager::ensureInitialized(true));
    EXPECT_EQ(log.count(QStringLiteral("Ensure Secure Storage is initialized..."), AppLogLevel::info), 1);
    EXPECT_EQ(log.count(QStringLiteral("Ensure Secure Storage is initialized - success"), AppLogLevel::info),
              1);
}

TEST_F(FirstLaunchTest, AnUnreadableFileIsRestoredFromABackupThatLooksLikeJson) {
    struct Case {
        const char* name;
        std::optional<QByteArray> backup;
        // The answer expected from checkFirstLaunch.
        bool firstLaunch;
    };
    // Only the last backup carries the flag, so it alone gives false. The backups without letters
    // are not taken as usable, and the start continues with empty preferences.
    const Case cases[] = {
        {"no backup", std::nullopt, true},
        {"empty object", QByteArray("{}"), true},
        {"no letters", QByteArray("{\"\":1}"), true},
        {"flag false", QByteArray("{\"first_launch\":false}"), false},
    };
    for (const Case& c : cases) {
        write(prefs(), "{\"first_launch\":fal"); // torn write
        // Removes the backup the previous case left, or the case without one would find it.
        QFile::remove(backup());
        if (c.backup) {
            write(backup(), *c.backup);
        }
        test::LogCapture log;
        EXPECT_EQ(test::await(UserStoreManager::checkFirstLaunch()), c.firstLaunch) << c.name;
        // The unreadable file is reported once, whether or not a backup could take its place.
        EXPECT_EQ(log.count(QStringLiteral("Failed to get shared preferences instance."), AppLogLevel::error),
                  1)
            << c.name;
        // The file is readable again in each case. For the backup {"":1} this also shows that it
        // was not restored, since its entry would otherwise appear beside the flag.
        EXPECT_EQ(test::readText(prefs()), QStringLiteral("{\"first_launch\":false}")) << c.name;
    }
}

// A backup that cannot be made is logged, also when it is made beside the start; the old
// backup is kept where it cannot be replaced.
TEST_F(FirstLaunchTest, ABackupThatCannotBeMadeIsLoggedAndTheStartGoesOn) {
    // Covers both times at which the backup is made: with false it may run beside the start, with
    // true it comes before the flag is written.
    for (const bool firstLaunch : {false, true}) {
        write(prefs(), firstLaunch ? "{\"first_launch\":true}" : "{\"first_launch\":false}");
        QFile::remove(backup());
        // The folder has a subfolder in it, so it cannot simply be deleted or overwritten to make
        // room for the backup file.
        ASSERT_TRUE(QDir().mkpath(backup() + QStringLiteral("/kept"))) << "a folder where the backup goes";
        test::LogCapture log;
        EXPECT_EQ(test::await(UserStoreManager::checkFirstLaunch()), firstLaunch);
        // The backup may still be running when the check has answered; without this wait the
        // warning might not be in the log yet.
        test::await(UserStoreManager::preferencesBackedUp());
        EXPECT_EQ(log.count(QStringLiteral("Error while creating backup of shared preferences file."),
                            AppLogLevel::warn),
                  1)
            << firstLaunch;
        EXPECT_TRUE(QFileInfo(backup() + QStringLiteral("/kept")).isDir()) << firstLaunch;
        // The failed backup does not stop the flag from being written, so the next start is not
        // taken for a first one.
        EXPECT_EQ(test::readText(prefs()), QStringLiteral("{\"first_launch\":false}")) << firstLaunch;
        // Removing the path as a file does not work on a folder, so it is cleared here before the
        // next round.
        ASSERT_TRUE(QDir(backup()).removeRecursively());
    }
}

TEST_F(FirstLaunchTest, ARestoredBackupThatStillCannotBeReadReachesTheCaller) {
    write(prefs(), "not json");
    // Holds a quoted word, enough to pass as a usable backup, but it is not JSON. The restore
    // takes place and the second attempt to read fails as well.
    write(backup(), "\"Broken\" backup");
    // Unlike a file without a usable backup, this is not replaced by empty preferences. The check
    // accepts any standard exception, so it does not fix the type.
    EXPECT_THROW(test::await(UserStoreManager::sharedPreferencesInstance()), std::exception);
}

} // namespace
} // namespace orvo
