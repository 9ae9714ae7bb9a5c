// The user's interface settings over the secure key-value store: the first load, the
// legacy entry, JSON defaults, and writes that never lose the stored record.
#include "features/startup/user_settings_cubit.h"

#include "database/store/user_store_manager.h"
#include "foundation/async/completion.h"
#include "foundation/platform/in_memory_secure_storage.h"

#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

constexpr qint64 kUser = 1001;
const QString kEntry = QStringLiteral("1001_userSettings");
const QString kLegacy = QStringLiteral("1001_guidance");

// The platform store with writes that fail on demand (a locked keyring).
class FlakyStorage : public InMemorySecureStorage {
public:
    Task<> write(QString key, QString value) override {
        if (failWrites) {
            throw std::runtime_error("the keyring refused the write");
        }
        // While set, a write waits until it is completed; held writes go on in their order.
        if (heldWrites) {
            const Completion<> gate = *heldWrites;
            co_await gate;
        }
        co_await InMemorySecureStorage::write(std::move(key), std::move(value));
    }
    // While set, a look-up waits until it is completed (a slow keyring).
    Task<bool> containsKey(QString key) override {
        if (heldLookUps) {
            const Completion<> gate = *heldLookUps;
            co_await gate;
        }
        co_return co_await InMemorySecureStorage::containsKey(std::move(key));
    }
    bool failWrites = false;
    std::optional<Completion<>> heldLookUps;
    std::optional<Completion<>> heldWrites;
};

class UserSettingsCubitTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserStoreManager::resetForTesting();
        UserStoreManager::setStorage(m_storage);
        UserStoreManager::setSignedInUserId(kUser);
    }
    void TearDown() override {
        test::drainEvents();
        UserStoreManager::setSignedInUserId(std::nullopt);
        test::forgetInMemorySecrets();
    }
    std::optional<UserSettingsBean> stored(const QString& name = kEntry) {
        return UserSettingsBean::fromJson(test::readSecret(*m_storage, name));
    }

    std::shared_ptr<FlakyStorage> m_storage = std::make_shared<FlakyStorage>();
    UserSettingsCubit m_cubit;
};

TEST_F(UserSettingsCubitTest, AUserWithoutAnEntryGetsTheDefaultsStoredAndShown) {
    ASSERT_EQ(m_cubit.status(), UserSettingsStatus::initial);
    test::await(m_cubit.load());
    EXPECT_EQ(m_cubit.status(), UserSettingsStatus::refreshed);
    const UserSettingsBean& shown = m_cubit.state();
    EXPECT_TRUE(shown.isDesktopNotificationsShown);
    EXPECT_TRUE(shown.isDesktopNotificationsMessageTextShown);
    EXPECT_EQ(shown.contactsDisplayOrder, ContactsNameOrder::lastNameFirstName);
    EXPECT_EQ(shown.desktopConversationSubmitAction, ConversationSubmitAction::shiftEnter);
    EXPECT_EQ(shown.conversationTextScale, ConversationTextScale::regular);
    EXPECT_DOUBLE_EQ(shown.splitViewWidth, 360.0);
    ASSERT_TRUE(stored());
    EXPECT_EQ(*stored(), UserSettingsBean{});
}

TEST_F(UserSettingsCubitTest, ALegacyGuidanceEntryMovesToTheSettingsEntry) {
    UserSettingsBean legacy;
    legacy.isMainShown = true;
    legacy.contactsDisplayOrder = ContactsNameOrder::firstNameLastName;
    test::writeSecret(*m_storage, kLegacy, legacy.toJson());
    test::await(m_cubit.load());
    EXPECT_FALSE(test::hasSecret(*m_storage, kLegacy));
    ASSERT_TRUE(stored());
    EXPECT_TRUE(stored()->isMainShown);
    EXPECT_EQ(stored()->contactsDisplayOrder, ContactsNameOrder::firstNameLastName);
    EXPECT_EQ(m_cubit.state(), *stored());
}

TEST_F(UserSettingsCubitTest, AStoredEntryWithoutTheNotificationKeysLoadsThemOff) {
    test::writeSecret(*m_storage, kEntry, QStringLiteral(R"({"isMainShown":true,"splitViewWidth":420.0})"));
    test::await(m_cubit.load());
    EXPECT_FALSE(m_cubit.state().isDesktopNotificationsShown);
    EXPECT_FALSE(m_cubit.state().isDesktopNotificationsMessageTextShown);
    EXPECT_DOUBLE_EQ(m_cubit.state().splitViewWidth, 420.0);
    EXPECT_EQ(test::readSecret(*m_storage, kEntry),
              QStringLiteral(R"({"isMainShown":true,"splitViewWidth":420.0})"))
        << "loading a stored entry writes nothing";
}

TEST_F(UserSettingsCubitTest, ResetGuidanceClearsExactlyTheThreeGuidanceFlags) {
    UserSettingsBean settings;
    settings.isMainShown = settings.isMenuShown = settings.isChatShown = true;
    settings.isVibrationAlertShown = true;
    settings.muteBatteryNotification = true;
    settings.conversationTextScale = ConversationTextScale::large;
    test::writeSecret(*m_storage, kEntry, settings.toJson());
    test::await(m_cubit.load());
    test::await(m_cubit.resetGuidance());
    UserSettingsBean expected = settings;
    expected.isMainShown = expected.isMenuShown = expected.isChatShown = false;
    EXPECT_EQ(m_cubit.state(), expected);
    EXPECT_EQ(*stored(), expected);
}

TEST_F(UserSettingsCubitTest, AnEqualValueIsStillAnnouncedAndWritten) {
    test::await(m_cubit.load());
    test::drainEvents();
    int announced = 0;
    Subscription subscription = m_cubit.listen([&](const UserSettingsBean&) { ++announced; });
    test::writeSecret(*m_storage, kEntry, QStringLiteral("{}"));
    test::await(m_cubit.setConversationTextScale(ConversationTextScale::regular));
    test::drainEvents();
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(*stored(), UserSettingsBean{}) << "the entry was written again";
}

TEST_F(UserSettingsCubitTest, AFailedWriteKeepsTheEntryStoredBefore) {
    test::await(m_cubit.load());
    test::await(m_cubit.setContactsSortOrder(ContactsNameOrder::firstNameLastName));
    const std::optional<QString> before = test::readSecret(*m_storage, kEntry);
    m_storage->failWrites = true;
    EXPECT_THROW(test::await(m_cubit.setConversationTextScale(ConversationTextScale::small)), std::exception);
    EXPECT_EQ(m_cubit.state().conversationTextScale, ConversationTextScale::small)
        << "the change shows at once";
    EXPECT_EQ(test::readSecret(*m_storage, kEntry), before);
}

TEST_F(UserSettingsCubitTest, QuickChangesInARowKeepEveryChange) {
    test::await(m_cubit.load());
    QCoro::Task<> first = m_cubit.setContactsSortOrder(ContactsNameOrder::firstNameLastName);
    QCoro::Task<> second = m_cubit.setConversationTextScale(ConversationTextScale::large);
    test::await(std::move(first));
    test::await(std::move(second));
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->contactsSortOrder, ContactsNameOrder::firstNameLastName);
    EXPECT_EQ(stored()->conversationTextScale, ConversationTextScale::large);
}

// A change made while the user's record is still being read (the window is usable at
// once) is neither undone by the record or the defaults, nor written over the record.
TEST_F(UserSettingsCubitTest, AChangeMadeWhileLoadingIsKeptOnTopOfTheLoadedRecord) {
    for (const bool hasEntry : {false, true}) {
        SCOPED_TRACE(hasEntry ? "a stored entry" : "no entry yet");
        UserSettingsBean record;
        record.contactsDisplayOrder = ContactsNameOrder::firstNameLastName;
        record.isMainShown = true;
        if (hasEntry) {
            test::writeSecret(*m_storage, kEntry, record.toJson());
        } else {
            test::await(m_storage->remove(kEntry));
        }
        UserSettingsCubit cubit;
        m_storage->heldLookUps = Completion<>();
        QCoro::Task<> loading = cubit.load();
        test::drainEvents();
        QCoro::Task<> change = cubit.setConversationTextScale(ConversationTextScale::large);
        EXPECT_EQ(cubit.state().conversationTextScale, ConversationTextScale::large) << "shown at once";
        m_storage->heldLookUps->complete();
        m_storage->heldLookUps.reset();
        test::await(std::move(loading));
        test::await(std::move(change));
        UserSettingsBean expected = hasEntry ? record : UserSettingsBean{};
        expected.conversationTextScale = ConversationTextScale::large;
        EXPECT_EQ(cubit.state(), expected);
        ASSERT_TRUE(stored());
        EXPECT_EQ(*stored(), expected);
    }
}

// The record is shown before the load has written it (a new user's defaults, a moved legacy
// record, a record with changes made while it was read): a change made then, as the person
// drags the list pane at once, is stored on its own after the load's write, not lost with it.
TEST_F(UserSettingsCubitTest, AChangeMadeWhileTheLoadStillWritesItsRecordIsStoredAfterIt) {
    enum class Found { nothing, legacy };
    for (const Found found : {Found::nothing, Found::legacy}) {
        SCOPED_TRACE(found == Found::nothing ? "no entry yet" : "a legacy entry");
        test::await(m_storage->remove(kEntry));
        UserSettingsBean legacy;
        legacy.isMainShown = true;
        if (found == Found::legacy) {
            test::writeSecret(*m_storage, kLegacy, legacy.toJson());
        }
        UserSettingsCubit cubit;
        m_storage->heldWrites = Completion<>();
        QCoro::Task<> loading = cubit.load();
        ASSERT_TRUE(test::waitUntil([&] { return cubit.status() == UserSettingsStatus::refreshed; }));
        QCoro::Task<> change = cubit.setSplitViewWidth(510);
        EXPECT_DOUBLE_EQ(cubit.state().splitViewWidth, 510) << "shown at once";
        m_storage->heldWrites->complete();
        m_storage->heldWrites.reset();
        test::await(std::move(loading));
        test::await(std::move(change));
        UserSettingsBean expected = found == Found::legacy ? legacy : UserSettingsBean{};
        expected.splitViewWidth = 510;
        EXPECT_EQ(cubit.state(), expected);
        ASSERT_TRUE(stored());
        EXPECT_EQ(*stored(), expected);
    }
}

} // namespace
} // namespace orvo
