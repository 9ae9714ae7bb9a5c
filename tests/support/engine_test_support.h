#pragma once

// A signed-in chat engine against the local stand-in: the keys come from the
// stand-in's keys API (group pairs given by the test), contacts are known by
// id. Used by the engine tests and by the peer process.

#include "api/apis/auth_api.h"
#include "api/apis/keys_api.h"
#include "api/networking/networking.h"
#include "domain/device/device_info.h"
#include "domain/json/json.h"
#include "engine/chat_manager.h"
#include "foundation/connectivity/connectivity_service.h"
#include "foundation/crypto/crypto_util.h"

#include <QSslConfiguration>

#include <map>
#include <memory>
#include <set>

namespace orvo::test {

// The key cache over the keys API: a pair is fetched once and kept; with
// forceUpdate it is fetched again. `stale` pairs are handed out until the first
// forced update (a peer whose key changed); `fixed` pairs (groups) are never fetched.
class EngineKeys : public OrvoSipKeys {
public:
    std::map<qint64, ContactKeyPairEntity> cache;
    std::map<qint64, ContactKeyPairEntity> stale;
    std::map<qint64, ContactKeyPairEntity> fixed;
    int fetches = 0;

    Task<ContactKeyPairEntity> getContactKeyPair(qint64 orvoId, OrvoContactType type, bool forceUpdate,
                                                 QString) override {
        if (const auto it = fixed.find(orvoId); it != fixed.end()) {
            co_return ContactKeyPairEntity(it->second);
        }
        if (forceUpdate) {
            stale.erase(orvoId);
        } else if (const auto it = stale.find(orvoId); it != stale.end()) {
            co_return ContactKeyPairEntity(it->second);
        }
        if (const auto it = cache.find(orvoId); it != cache.end() && !forceUpdate) {
            co_return ContactKeyPairEntity(it->second);
        }
        ++fetches;
        const GetKeyPairResponse response = co_await KeysAPI::getContactKeyPair(GetContactKeyPairRequest{
            orvoId, type == OrvoContactType::unknown ? OrvoContactType::user : type, {}});
        ContactKeyPairEntity pair{std::nullopt, orvoId, std::nullopt, response.pubkey, response.xhash};
        cache[orvoId] = pair;
        co_return pair;
    }
    Task<std::optional<ContactKeyPairEntity>> getStoredKeyPair(qint64, QString) override {
        co_return std::nullopt;
    }
    Task<AppUserEntity> fetchKeyPair(AppUserEntity user, QString) override { co_return user; }
};

// Contacts by id: users unless named a group; `inactive` users get messages by
// the web service.
class EngineContacts : public ChatEngineContacts {
public:
    std::map<qint64, OrvoContactType> types;
    std::set<qint64> inactive;

    OrvoContactType typeOf(qint64 id, OrvoContactType fallback) const {
        const auto it = types.find(id);
        if (it != types.end()) {
            return it->second;
        }
        return fallback == OrvoContactType::unknown ? OrvoContactType::user : fallback;
    }
    Task<std::optional<BaseOrvoContact>> getBaseContact(qint64 orvoId, OrvoContactType fallbackType,
                                                        std::optional<QString>, bool, bool, bool) override {
        co_return BaseOrvoContact{QString::number(orvoId), typeOf(orvoId, fallbackType)};
    }
    Task<std::optional<ChatEngineContact>> getContact(qint64 orvoId, OrvoContactType type, bool) override {
        ChatEngineContact contact;
        contact.base = {QString::number(orvoId), typeOf(orvoId, type)};
        co_return contact;
    }
    Task<std::optional<ChatEngineContact>> getIndividual(qint64 orvoId) override {
        ChatEngineContact contact;
        contact.base = {QString::number(orvoId), OrvoContactType::user};
        contact.isInactiveUser = inactive.count(orvoId) > 0;
        contact.email = QStringLiteral("user%1@orvo.test").arg(orvoId);
        co_return contact;
    }
    Task<BaseOrvoContact> getBaseContactEnsuringKey(qint64 orvoId) override {
        co_return BaseOrvoContact{QString::number(orvoId), OrvoContactType::user};
    }
};

struct EngineAccount {
    qint64 id = 0;
    QString identifier;
    QString password;
    QString displayName;
};

inline EngineAccount alice() {
    return {1001, QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1"),
            QStringLiteral("Alice")};
}
inline EngineAccount bob() {
    return {1002, QStringLiteral("bob@orvo.test"), QStringLiteral("bob-Password-2"), QStringLiteral("Bob")};
}
inline EngineAccount rita() {
    return {1003, QStringLiteral("remote@orvo.test"), QStringLiteral("remote-Password-3"),
            QStringLiteral("Rita")};
}

// Trusts the stand-in (its CA for the SIP sockets, its fingerprint for HTTPS).
inline void trustService(const QString& caPath, const QString& fingerprint, int port) {
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    trusted.addCaCertificates(caPath);
    QSslConfiguration::setDefaultConfiguration(trusted);
    Networking::acceptCertificate(fingerprint, QStringLiteral("127.0.0.1"), port);
}

// Signs the account in (the process-wide client) and installs its key pair in
// CryptoUtil; yields its key hash.
inline QCoro::Task<QString> signInAccount(QString baseUrl, EngineAccount account) {
    auto anonymous = Networking::fromBaseUrl(baseUrl, std::nullopt, DeviceInfo{});
    const SignInResponse signedIn =
        co_await AuthAPI::signIn(std::nullopt, std::nullopt, QString(), account.identifier, std::nullopt,
                                 account.password, QString(), anonymous);
    Networking::setInstance(
        Networking::fromBaseUrl(baseUrl, signedIn.accessToken, DeviceInfo{}, signedIn.refreshToken));
    const GetKeyPairResponse own = co_await KeysAPI::getSessionUserKeyPair();
    const std::optional<QString> privateKey =
        CryptoUtil::privateKeyRePassword(*own.privkey, account.password);
    if (!privateKey) {
        throw StateError(QStringLiteral("Cannot open the own private key"));
    }
    CryptoUtil::initialize(own.pubkey, *privateKey);
    co_return own.xhash;
}

inline ChatManagerSettings engineSettings(const EngineAccount& account, const QString& xHash, int sipsPort) {
    ChatManagerSettings settings;
    settings.user.orvoId = account.id;
    settings.user.displayName = account.displayName;
    settings.user.firstName = account.displayName;
    settings.user.email = account.identifier;
    settings.user.password = account.password;
    settings.server = SipServer{QStringLiteral("127.0.0.1"), sipsPort, SipTransport::tls};
    settings.profile = SipProfile{account.id, account.password, xHash,
                                  QStringLiteral("3f2b8c1e-2f4d-4f8e-9a1b-0c2d3e4f%1").arg(account.id),
                                  QStringLiteral("linux|org|1.0|K")};
    settings.onSipError = [](const SipError&) {};
    return settings;
}

inline SipClientEnvironment engineEnvironment() {
    SipClientEnvironment environment;
    environment.device = {QStringLiteral("1.0"), QStringLiteral("linux"), QStringLiteral("12"),
                          QStringLiteral("ward-pc")};
    environment.connectivityChanges = &ConnectivityService::connectionStatusChangesStream();
    return environment;
}

// A MESSAGE from Bob (1002) to Alice (1001) as the stand-in keeps it for her
// catch-up: `body` is the envelope already encrypted for her, `hash` her key hash.
inline Json keptPacketFromBob(const QString& uuid, qint64 inctimeMs, const QString& hash,
                              const QString& body) {
    return Json{{"Call-ID", uuid.toStdString()},
                {"callid", uuid.toStdString()},
                {"X-inctime", std::to_string(inctimeMs)},
                {"cseq", 1},
                {"Content-Type", "application/octet-stream"},
                {"X-hash", hash.toStdString()},
                {"X-sendername", "Bob"},
                {"body", body.toStdString()},
                {"from", "1002"},
                {"to", "1001"}};
}

} // namespace orvo::test
