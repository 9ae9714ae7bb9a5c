// The key-pair cache against the stand-in, with every PEM made and checked by
// the openssl tool.
#include "api/networking/networking.h"
#include "database/repositories/keys_repository.h"
#include "domain/device/device_info_service.h"
#include "foundation/log/app_log.h"
#include "support/database_test_support.h"
#include "support/local_service.h"
#include "support/test_keys.h"
#include "support/test_support.h"

#include <QProcess>

#include <set>

#include <gtest/gtest.h>

namespace orvo {
namespace {

constexpr std::int64_t kAlice = 1001; // the stand-in's alice

QByteArray keysRepositoryOpenssl(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 0) << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

struct ToolPair {
    QString plain;     // unencrypted PKCS#8 PEM
    QString publicPem; // SubjectPublicKeyInfo PEM
    QString protectedBy(const QString& passPhrase) const {
        return QString::fromLatin1(
            keysRepositoryOpenssl({"pkey", "-aes256", "-passout", "pass:" + passPhrase}, plain.toLatin1()));
    }
};

// Pairs of distinct names differ.
ToolPair toolPair(const QString& name) {
    ToolPair pair;
    pair.plain = QString::fromLatin1(
        test::keptOpensslOutput(name, {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}));
    pair.publicPem = QString::fromLatin1(keysRepositoryOpenssl({"pkey", "-pubout"}, pair.plain.toLatin1()));
    return pair;
}

// The key as openssl reads it (with the pass phrase when given), in one plain form.
QString readBack(const QString& pem, const QString& passPhrase = {}) {
    QStringList arguments{"pkey"};
    if (!passPhrase.isEmpty()) {
        arguments << "-passin"
                  << "pass:" + passPhrase;
    }
    return QString::fromLatin1(keysRepositoryOpenssl(arguments, pem.toLatin1()));
}

class KeysRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppLog::initialize();
        test::await(DeviceInfoService::initialize());
        service = std::make_unique<test::LocalService>();
        Networking::acceptCertificate(service->fingerprint(), QStringLiteral("127.0.0.1"), service->port());
        auto anonymous = Networking::fromBaseUrl(service->baseUrl());
        const Json body{
            {"provider", "credentials"}, {"identifier", "alice@orvo.test"}, {"secret", "alice-Password-1"}};
        const AuthToken token = test::await(anonymous->post<AuthToken>(
            QStringLiteral("/sign_in"),
            [](const Json& reply) { return AuthToken::fromResponseMap(json::requireObject(reply, "data")); },
            body));
        Networking::setInstance(
            Networking::fromBaseUrl(service->baseUrl(), token.accessToken, std::nullopt, token.refreshToken));
    }
    void TearDown() override {
        Networking::destroy();
        Networking::forgetAcceptedCertificatesForTesting();
        service.reset();
        DeviceInfoService::resetForTesting();
        AppLog::resetForTesting();
    }
    QString logText() {
        AppLog::flushLogsFile();
        return test::readText(AppLog::logsDir() + QStringLiteral("/app_log_00.txt"));
    }

    test::ScratchDatabases m_databases{kAlice};
    std::unique_ptr<test::LocalService> service;
};

TEST_F(KeysRepositoryTest, ADownloadedKeyIsStoredDecryptedAndAskedForOnlyWhenForced) {
    const ToolPair pair = toolPair(QStringLiteral("keys-group"));
    constexpr std::int64_t kGroup = 555;
    // A group's private key comes protected by the group's id.
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/canned"),
                     Json{{"method", "POST"},
                          {"path", "/get_key"},
                          {"body",
                           {{"pubkey", pair.publicPem.toStdString()},
                            {"privkey", pair.protectedBy(QString::number(kGroup)).toStdString()},
                            {"xhash", "server-hash"}}}});

    const ContactKeyPairEntity fetched =
        test::await(KeysRepository::getContactKeyPair(kGroup, OrvoContactType::organizationGroup, false));
    ASSERT_TRUE(fetched.privateKey);
    EXPECT_FALSE(fetched.privateKey->contains(QStringLiteral("ENCRYPTED")));
    EXPECT_EQ(readBack(*fetched.privateKey), readBack(pair.plain));
    EXPECT_EQ(fetched.xHash, QStringLiteral("server-hash"));
    const auto stored = test::await(KeysRepository::findContactKeyPair(kGroup));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->privateKey, fetched.privateKey);
    EXPECT_EQ(stored->id, fetched.id);
    ASSERT_EQ(service->requestsTo(QStringLiteral("/get_key")).size(), 1u);

    test::await(KeysRepository::getContactKeyPair(kGroup, OrvoContactType::organizationGroup, false));
    EXPECT_EQ(service->requestsTo(QStringLiteral("/get_key")).size(), 1u) << "answered from the table";
    test::await(KeysRepository::getContactKeyPair(kGroup, OrvoContactType::organizationGroup, true));
    EXPECT_EQ(service->requestsTo(QStringLiteral("/get_key")).size(), 2u) << "forced: exactly one request";
}

TEST_F(KeysRepositoryTest, AStoredRowWithoutHashGetsTheToolsMd5AndKeepsItsId) {
    const ToolPair pair = toolPair(QStringLiteral("keys-group"));
    const ContactKeyPairEntity inserted = test::await(KeysRepository::insertContactKeyPair(
        {std::nullopt, 600, std::nullopt, pair.publicPem, std::nullopt}));
    const QString md5 =
        QString::fromLatin1(keysRepositoryOpenssl({"dgst", "-md5", "-r"}, pair.publicPem.toLatin1()))
            .section(QLatin1Char(' '), 0, 0);

    const ContactKeyPairEntity hashed =
        test::await(KeysRepository::getContactKeyPair(600, OrvoContactType::user, false));
    EXPECT_EQ(hashed.xHash, md5);
    EXPECT_EQ(hashed.id, inserted.id);
    const auto stored = test::await(KeysRepository::findContactKeyPair(600));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, inserted.id);
    EXPECT_EQ(stored->xHash, md5);
    EXPECT_TRUE(service->requestsTo(QStringLiteral("/get_key")).empty());
}

TEST_F(KeysRepositoryTest, OldPairsAreStoredButTheCorruptOneAndGoBackUnderTheNewPassword) {
    const QString oldPassword = QStringLiteral("old-Keys-Pass-9");
    const ToolPair first = toolPair(QStringLiteral("keys-first"));
    const ToolPair second = toolPair(QStringLiteral("keys-second"));
    const Json pairs = Json::array({
        {{"pubkey", first.publicPem.toStdString()},
         {"privkey", first.protectedBy(oldPassword).toStdString()},
         {"xhash", "h1"}},
        {{"pubkey", second.publicPem.toStdString()},
         {"privkey", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nbroken\n-----END ENCRYPTED PRIVATE KEY-----\n"},
         {"xhash", "h2"}},
        {{"pubkey", second.publicPem.toStdString()},
         {"privkey", second.protectedBy(oldPassword).toStdString()},
         {"xhash", "h3"}},
    });
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/old_keys"),
                     Json{{"orvo_id", kAlice}, {"data", pairs}});

    test::await(KeysRepository::syncOldKeyPairs(kAlice, oldPassword));
    const auto h1 = test::await(KeysRepository::getStoredKeyPair(kAlice, QStringLiteral("h1")));
    const auto h3 = test::await(KeysRepository::getStoredKeyPair(kAlice, QStringLiteral("h3")));
    ASSERT_TRUE(h1 && h1->privateKey && h3 && h3->privateKey);
    EXPECT_EQ(readBack(*h1->privateKey), readBack(first.plain));
    EXPECT_EQ(readBack(*h3->privateKey), readBack(second.plain));
    EXPECT_FALSE(test::await(KeysRepository::getStoredKeyPair(kAlice, QStringLiteral("h2"))));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("2 of 3 key pairs successfully decrypted"))) << log.toStdString();
    EXPECT_FALSE(log.contains(oldPassword));

    // Uploaded under another password, each PEM opens with it in the tool.
    const QString newPassword = QStringLiteral("new-Keys-Pass-4");
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/old_keys"),
                     Json{{"orvo_id", kAlice}, {"data", Json::array()}});
    service->resetRequests();
    test::await(KeysRepository::uploadStoredKeyPairs(newPassword, kAlice));
    ASSERT_EQ(service->requestsTo(QStringLiteral("/old_keys")).size(), 1u);
    // What the service holds now is what was sent.
    const Json held = test::await(Networking::requireInstance()->get<Json>(
        QStringLiteral("/old_keys"), [](const Json& reply) { return reply; }));
    Json uploads = Json::array();
    for (const Json& item : held["data"]) {
        uploads.push_back(item["attributes"]);
    }
    ASSERT_EQ(uploads.size(), 2u);
    std::set<std::string> hashes;
    for (const Json& upload : uploads) {
        const QString pem = QString::fromStdString(upload["privkey"].get<std::string>());
        EXPECT_TRUE(pem.startsWith(QStringLiteral("-----BEGIN ENCRYPTED PRIVATE KEY-----")));
        const std::string hash = upload["xhash"].get<std::string>();
        hashes.insert(hash);
        EXPECT_EQ(readBack(pem, newPassword), readBack(hash == "h1" ? first.plain : second.plain)) << hash;
    }
    EXPECT_EQ(hashes, (std::set<std::string>{"h1", "h3"}));
    EXPECT_FALSE(logText().contains(newPassword));
}

} // namespace
} // namespace orvo
