#include "api/apis/auth_api.h"
#include "api/networking/networking.h"
#include "api/resolver/data_resolver.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/keys_repository.h"
#include "domain/device/device_info.h"
#include "engine/contacts/contact_resolver.h"
#include "support/database_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

constexpr std::int64_t kAlice = 1001;
constexpr std::int64_t kBob = 1002;
constexpr std::int64_t kFirstSeeded = 20000;

// The resolver over a real encrypted user database, the stand-in's directory behind it.
class ContactResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        DataResolver::setConnectivityForTesting([]() -> QCoro::Task<bool> { co_return true; });
        Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
        auto anonymous = Networking::fromBaseUrl(service.baseUrl(), std::nullopt, DeviceInfo{});
        const SignInResponse signedIn = test::await(
            AuthAPI::signIn(std::nullopt, std::nullopt, QString(), QStringLiteral("alice@orvo.test"),
                            std::nullopt, QStringLiteral("alice-Password-1"), QString(), anonymous));
        Networking::setInstance(Networking::fromBaseUrl(service.baseUrl(), signedIn.accessToken, DeviceInfo{},
                                                        signedIn.refreshToken));
        service.control(
            QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
            Json{
                {"individuals", 10}, {"groups", 1}, {"roles", 1}, {"oncall", 1}, {"first_id", kFirstSeeded}});
        service.resetRequests();
    }
    void TearDown() override {
        Networking::destroy();
        Networking::forgetAcceptedCertificatesForTesting();
        DataResolver::setConnectivityForTesting({});
    }
    std::size_t entityRequests(std::int64_t id) {
        return service.requestsTo(QStringLiteral("/contacts/get_entity_info/") + QString::number(id)).size();
    }

    test::ScratchDatabases databases{kAlice};
    test::LocalService service;
    ContactResolver resolver;
};

TEST_F(ContactResolverTest, AStoredContactIsAnsweredWithoutARequest) {
    IndividualEntity individual;
    individual.orvoId = kFirstSeeded + 3;
    individual.contactType = OrvoContactType::user;
    individual.firstName = QStringLiteral("Stored");
    individual.origin = QStringLiteral("organization");
    individual.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    test::await(ContactsRepository::upsertIndividual(individual));

    const auto base = test::await(resolver.getBaseContact(individual.orvoId, OrvoContactType::unknown,
                                                          std::nullopt, false, true, true));
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(base->id, QString::number(individual.orvoId));
    EXPECT_EQ(base->type, OrvoContactType::user);
    EXPECT_EQ(entityRequests(individual.orvoId), 0u);

    // forceLoad asks the server even though the row is stored.
    test::await(resolver.getContact(individual.orvoId, OrvoContactType::user, true));
    EXPECT_EQ(entityRequests(individual.orvoId), 1u);
}

TEST_F(ContactResolverTest, AnUnknownContactIsFetchedOnceThenCached) {
    const std::int64_t id = kFirstSeeded + 1;
    for (int round = 0; round < 3; ++round) {
        const auto contact = test::await(resolver.getContact(id, OrvoContactType::unknown, false));
        ASSERT_TRUE(contact.has_value()) << round;
        EXPECT_EQ(contact->base.type, OrvoContactType::user);
    }
    EXPECT_EQ(entityRequests(id), 1u);
    EXPECT_TRUE(test::await(ContactsRepository::getIndividual(id)).has_value()) << "stored as the cache";
    EXPECT_TRUE(test::await(resolver.getIndividual(id)).has_value());
}

TEST_F(ContactResolverTest, AnIndividualTheServerCannotDeliverIsStoredAsAFailedPlaceholder) {
    EXPECT_THROW(test::await(resolver.getBaseContact(777777, OrvoContactType::unknown,
                                                     QStringLiteral("Rita R"), false, true, false)),
                 ContactException);
    const std::optional<IndividualEntity> row = test::await(ContactsRepository::getIndividual(777777));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->activityStatus, ContactActivityStatus::failed);
    EXPECT_EQ(row->firstName, QStringLiteral("Rita R")) << "named after the sender name given";
    const auto base = test::await(
        resolver.getBaseContact(777777, OrvoContactType::unknown, std::nullopt, false, true, true));
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(base->id, QStringLiteral("777777"));
    // A group kind that cannot be delivered and is not stored stays an error.
    EXPECT_THROW(test::await(resolver.getContact(888888, OrvoContactType::messagingGroup, false)),
                 ContactException);
}

TEST_F(ContactResolverTest, KeysOfAPeerComeFromTheKeyRepository) {
    KeyPairStore keys;
    const ContactKeyPairEntity first =
        test::await(keys.getContactKeyPair(kBob, OrvoContactType::user, false, QString()));
    ASSERT_TRUE(first.publicKey.has_value());
    const std::optional<ContactKeyPairEntity> stored = test::await(KeysRepository::findContactKeyPair(kBob));
    ASSERT_TRUE(stored.has_value()) << "the fetched pair is kept in the key table";
    EXPECT_EQ(stored->publicKey, first.publicKey);

    const std::size_t fetches = service.requestsTo(QStringLiteral("/get_key")).size();
    const ContactKeyPairEntity again =
        test::await(keys.getContactKeyPair(kBob, OrvoContactType::user, false, QString()));
    EXPECT_EQ(again.publicKey, first.publicKey);
    EXPECT_EQ(service.requestsTo(QStringLiteral("/get_key")).size(), fetches) << "answered from the table";
    ASSERT_TRUE(first.xHash.has_value());
    EXPECT_TRUE(test::await(keys.getStoredKeyPair(kBob, *first.xHash)).has_value());
}

} // namespace
} // namespace orvo
