#include "api/apis/keys_api.h"
#include "api/support/api_environment.h"
#include "domain/exceptions/typed_exceptions.h"
#include "foundation/crypto/crypto_util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The message bodies of the captured records (their headers carry time stamps).
QStringList bodies(const test::LogCapture& log) {
    QStringList result;
    for (const QString& record : log.records()) {
        result << record.mid(record.indexOf(QStringLiteral("\n-> ")));
    }
    return result;
}

class KeysApiTest : public test::NetworkingTest {
protected:
    void signIn(const QString& identifier = test::kAlice, const QString& password = test::kAlicePassword) {
        Networking::setInstance(networkingFor(*service, test::signInTokens(*service, identifier, password)));
        service->resetRequests();
    }
};

TEST_F(KeysApiTest, TheSessionUsersPairComesWithThePrivateKeyUnderTheirPassword) {
    signIn();
    test::LogCapture log;
    const GetKeyPairResponse keys = test::await(KeysAPI::getSessionUserKeyPair());

    ASSERT_TRUE(keys.privkey.has_value());
    EXPECT_TRUE(keys.privkey->startsWith(QLatin1String("-----BEGIN ENCRYPTED PRIVATE KEY-----")));
    EXPECT_FALSE(CryptoUtil::privateKeyRePassword(*keys.privkey, test::kBobPassword).has_value())
        << "another pass phrase does not open it";
    const std::optional<QString> opened =
        CryptoUtil::privateKeyRePassword(*keys.privkey, test::kAlicePassword);
    ASSERT_TRUE(opened.has_value());
    const CryptoUtil pair(keys.pubkey, *opened);
    EXPECT_EQ(pair.decryptFromBase64(pair.encryptToBase64(QStringLiteral("ping"))), QStringLiteral("ping"));
    EXPECT_EQ(keys.xhash, CryptoUtil::generateMd5(keys.pubkey));

    const Json request = service->requestsTo(QStringLiteral("/get_key_pair")).at(0);
    EXPECT_EQ(request["method"], "POST");
    EXPECT_TRUE(request["body"].is_null() || request["body"] == "") << "no body is posted";

    // The pair stays the user's until it changes on the server.
    const GetKeyPairResponse again = test::await(KeysAPI::getSessionUserKeyPair());
    EXPECT_EQ(again.pubkey, keys.pubkey);
    EXPECT_EQ(again.xhash, keys.xhash);

    // Neither form of the private key reaches the request log.
    QStringList secretLines;
    for (const QString& pem : {*keys.privkey, *opened}) {
        for (const QString& line : pem.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (!line.startsWith(QLatin1String("-----"))) {
                secretLines << line;
            }
        }
    }
    ASSERT_FALSE(bodies(log).filter(QStringLiteral("/get_key_pair")).isEmpty()) << "the request is logged";
    for (const QString& body : bodies(log)) {
        for (const QString& line : secretLines) {
            EXPECT_FALSE(body.contains(line)) << body.toStdString();
        }
    }
}

TEST_F(KeysApiTest, AContactsPairCarriesOnlyThePublicKey) {
    signIn();
    const GetKeyPairResponse bob =
        test::await(KeysAPI::getContactKeyPair(GetContactKeyPairRequest{1002, OrvoContactType::user, {}}));
    EXPECT_FALSE(bob.privkey.has_value());
    EXPECT_TRUE(bob.pubkey.startsWith(QLatin1String("-----BEGIN PUBLIC KEY-----")));
    EXPECT_EQ(bob.xhash, CryptoUtil::generateMd5(bob.pubkey));
    EXPECT_EQ(service->requestsTo(QStringLiteral("/get_key")).at(0)["body"],
              (Json{{"orvo_id", 1002}, {"contact_type", "contact"}}));

    // Bob's own fetch hands out the same public key.
    signIn(test::kBob, test::kBobPassword);
    EXPECT_EQ(test::await(KeysAPI::getSessionUserKeyPair()).pubkey, bob.pubkey);
}

TEST(GetContactKeyPairRequestTest, ContactTypesAndTheOptionalPassword) {
    const std::vector<std::pair<OrvoContactType, const char*>> cases = {
        {OrvoContactType::user, "contact"},
        {OrvoContactType::messagingGroup, "multiparty"},
        {OrvoContactType::organizationGroup, "group"},
        {OrvoContactType::onCallGroup, "group"},
        {OrvoContactType::roleGroup, "group"},
        {OrvoContactType::unknown, ""},
    };
    for (const auto& [type, text] : cases) {
        const Json map = GetContactKeyPairRequest{7, type, std::nullopt}.toMap();
        EXPECT_EQ(map, (Json{{"orvo_id", 7}, {"contact_type", text}})) << text;
    }
    const Json withPassword =
        GetContactKeyPairRequest{7, OrvoContactType::messagingGroup, QStringLiteral("pw")}.toMap();
    EXPECT_EQ(withPassword, (Json{{"orvo_id", 7}, {"contact_type", "multiparty"}, {"password", "pw"}}));
}

TEST(GetKeyPairResponseTest, PubkeyAndXhashAreRequiredThePrivateKeyIsNot) {
    const GetKeyPairResponse bare = GetKeyPairResponse::fromMap(Json{{"pubkey", "P"}, {"xhash", "h"}});
    EXPECT_EQ(bare, (GetKeyPairResponse{std::nullopt, QStringLiteral("P"), QStringLiteral("h")}));
    EXPECT_FALSE(
        GetKeyPairResponse::fromMap(Json{{"pubkey", "P"}, {"xhash", "h"}, {"privkey", nullptr}}).privkey);
    for (const Json& broken :
         {Json{{"xhash", "h"}}, Json{{"pubkey", "P"}}, Json{{"pubkey", 1}, {"xhash", "h"}},
          Json{{"pubkey", "P"}, {"xhash", "h"}, {"privkey", 5}}}) {
        EXPECT_THROW(GetKeyPairResponse::fromMap(broken), JsonReadError) << broken.dump();
    }
}

TEST_F(KeysApiTest, WithoutAClientNothingIsSent) {
    EXPECT_THROW(test::await(KeysAPI::getSessionUserKeyPair()), NetworkingException);
    EXPECT_THROW(test::await(KeysAPI::getContactKeyPair({1002, OrvoContactType::user, {}})),
                 NetworkingException);
    EXPECT_TRUE(service->requests().empty());
}

} // namespace
} // namespace orvo
