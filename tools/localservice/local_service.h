#pragma once

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMap>
#include <QString>
#include <QUrlQuery>

#include "rest_module.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo::localservice {

using Json = nlohmann::ordered_json;

// The REST side of the messaging service under /api/apps/v2, as the client
// expects it, with a few seeded users. Every request outside /__test is
// recorded (the last 1,000; bodies over 4 KiB cut, with "body_size"; bytes that are
// not UTF-8 as \xNN); /__test holds the controls that tests use:
//   GET  /__test/requests            the recorded requests, oldest first
//   POST /__test/reset               forget the recorded requests
//   POST /__test/configure           {"app_host", "renew_status", "delay_ms": {path: ms},
//                                     "delay_authorized_only", "renew_issues_expired",
//                                     "expire_tokens", "device": {"device_uuid", "lock_state", "wipe_state"}}
//     renew_status: answer /renew with this status (0: normally); delay_authorized_only:
//     delay only requests with a valid token; renew_issues_expired: /renew hands
//     out tokens that are already expired; renew_access_token: /renew hands out this access
//     token (null: random ones); redirects {path: {"status", "location"}}: answer these full
//     paths with a redirect; renew_raw {"content_type", "body"}: answer /renew with
//     this text and status 200 (null: normally); features_info {name: bool}: switches
//     of the /ami_orvo_user answer set or added (kept until configured again).
//   GET  /__test/verification_code   ?identifier= the last code sent to that user
//   PUT  /__test/avatars/<name>      the raw body is served at GET /avatars/<name> from now
//                                    on (Bob's 1002.png is seeded); answers {"address"}
// and, from the SIP side (sip_registrar.h):
//   GET  /__test/sip/registrations   the registered connections
//   GET  /__test/sip/messages        {"messages", "notifies", "stored"}: every MESSAGE
//                                    taken, every NOTIFY, what waits per user
//   POST /__test/sip/configure       {"silent": bool, "drop_connections": true}
//   POST /__test/sip/cn              change notifications from "notifier" to a user
//                                    (sip_registrar_notifications.cpp)
//   POST /__test/sip/chat            an encrypted chat MESSAGE from one seeded user to
//                                    another (sip_registrar_chat.cpp)
//   GET  /__test/sip/cloud_store     what reached the cloud-store accounts, decrypted
//                                    (sip_registrar_cloud_store.cpp)
class LocalService : public QAbstractHttpServer {
public:
    // Extra /__test controls: a status and JSON body, or nothing for paths it does not know.
    using Controls = std::function<std::optional<std::pair<int, Json>>(
        const QString& method, const QString& path, const QByteArray& body)>;

    explicit LocalService(qint64 tokenLifetimeMs);
    ~LocalService() override;
    // A conversation a relayed message named: its flags can be changed from now on, as on
    // the server, which learns of a conversation from its messages.
    void rememberConversation(const QString& uuid);

    // A seeded account.
    struct User {
        qint64 orvoId;
        QString email;
        QString password;
        QString firstName;
        QString lastName;
        QString title;
        QString mobileNumber;
        QString organization;
        bool remoteAuthentication = false;
        std::optional<QString> avatarUrl; // a path under /avatars/ of this service, or an address
        QString presenceStatus = QStringLiteral("offline");
        std::optional<QString> presenceMessage;
        QString privateKey;
        QString publicKey;
        Json escalation;
        std::optional<qint64> forwardingOrvoId;
        // Set by PUT /profile; until then the first and last name.
        std::optional<QString> displayName;
    };
    const QList<User>& users() const { return m_users; }
    User* userById(qint64 orvoId);
    // A cloud-store account: a messaging identity that only receives (the archive
    // copies of sent messages), with a key pair made on first use. Seeded: 1090
    // archive@orvo.test.
    struct CloudStore {
        qint64 orvoId;
        QString email;
        QString privateKey;
        QString publicKey;
    };
    CloudStore* cloudStoreById(qint64 orvoId);
    User* findUser(const QString& identifier);
    // Adds a group of endpoints; modules are asked in the order they were added.
    void addModule(std::unique_ptr<RestModule> module);

    // The account password, which is also the user's SIP digest password.
    std::optional<QString> accountPassword(qint64 orvoId) const;
    // The answer of GET /sip_credentials.
    void setSipCredentials(Json credentials) { m_sipCredentials = std::move(credentials); }
    void setExtraControls(Controls controls) { m_extraControls = std::move(controls); }
    // Told after a user set their presence, so the others learn of it.
    void setPresenceChanged(std::function<void(const User&)> changed) {
        m_presenceChanged = std::move(changed);
    }
    // The service's own origin ("https://127.0.0.1:port"), which its avatar addresses name.
    void setOrigin(QString origin) { m_origin = std::move(origin); }
    const QString& origin() const { return m_origin; }
    // A /__test control applied in process, as if it came over HTTPS (the seeded world).
    RestReply applyControl(const QString& method, const QString& path, const QByteArray& body);
    // Adds the user, or replaces the one with its id; before installModules, so every module
    // knows it.
    void putUser(User user);
    // A picture served at /avatars/<name>.
    void putAvatar(const QString& name, QByteArray bytes) { m_avatarFiles.insert(name, std::move(bytes)); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct AccessToken {
        qint64 orvoId;
        qint64 expiresAtMs;
    };
    struct DeviceRecord {
        QString id;
        QString deviceUuid;
        qint64 orvoId = 0;
        QString displayName;
        QString appVersion;
        QString osVersion;
        qint64 lastLoginTs = 0;
        QString lockState = QStringLiteral("unlocked");
        QString wipeState = QStringLiteral("none");
    };
    using Reply = RestReply;
    using Call = RestCall;

    // The reply to one request (and the target of a configured redirect); returns its delay in ms.
    int answer(const QHttpServerRequest& request, Reply& reply, QString& location);
    void respond(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply,
                 const QString& location, int delay);
    Reply dispatch(const Call& call);
    // A request outside /api/apps/v2: the modules that serve another service at this origin.
    Reply otherService(const QHttpServerRequest& request, const QString& fullPath);
    // A /__test control: the SIP side's, a module's, then the service's own.
    Reply routeControl(const QString& method, const QString& path, const QUrlQuery& query,
                       const QByteArray& body);
    Reply control(const QString& method, const QString& path, const QUrlQuery& query, const QByteArray& body);
    void record(const QHttpServerRequest& request);

    Reply signIn(const Call& call);
    Reply renew(const Call& call);
    Reply identifierInfo(const Call& call);
    Reply verifyIdentifier(const Call& call);
    Reply deviceStatus(const QString& deviceUuid);
    Reply reportError(const Call& call);
    // The error reports received (GET /__test/reports), at most 20.
    std::vector<Json> m_reports;
    Reply conversations(const Call& call);

    Json userMap(const User& user) const;
    Json signInData(const User& user, const Call& call);
    DeviceRecord& deviceFor(const QString& deviceUuid);

    static Reply error(int status, const QString& message);
    // The error a "fail_status" or "fail_sequence" forces on `path`, with its configured
    // message and details.
    Reply forcedError(const QString& path, int status) const;

    qint64 m_tokenLifetimeMs;
    QList<User> m_users;
    QList<CloudStore> m_cloudStores;
    QMap<QString, AccessToken> m_accessTokens;
    QMap<QString, qint64> m_refreshTokens;
    QMap<QString, DeviceRecord> m_devices;
    QMap<QString, QString> m_verificationCodes; // e-mail to code
    std::deque<Json> m_requests;                // the last 1,000
    std::optional<QString> m_appHost;
    // The configuration's "features_info"; /__test/configure "features_info" switches entries.
    Json m_features{{"emr_integration", true}, {"video_calls", false}, {"visit_path", true}};
    QString m_origin = QStringLiteral("https://127.0.0.1");
    // Avatar pictures by file name, served at /avatars/<name> (a query is ignored).
    QMap<QString, QByteArray> m_avatarFiles;
    QString avatarAddress(const QString& avatar) const;
    int m_renewStatus = 0;
    QMap<QString, int> m_delays;
    QMap<QString, int> m_failStatus;          // path below /api/apps/v2 -> forced error status
    QMap<QString, QString> m_failMessage;     // path -> the forced error's message
    QMap<QString, Json> m_failDetails;        // path -> the forced error's "details"
    QMap<QString, QList<int>> m_failSequence; // path -> the next calls' statuses (0: answered as usual)
    Json m_policyOverrides = Json::object();  // keys replacing those of GET /security_settings
    Json m_upgradePolicy;                     // the sign-in's "app_upgrade_policy"; null: status OK
    bool m_delayAuthorizedOnly = false;
    bool m_renewIssuesExpired = false;
    // /__test/configure "sign_in_as": a lying server, whose sign-ins answer as this user.
    std::optional<qint64> m_signInAs;
    std::optional<qint64> m_renewAs;
    std::optional<QString> m_renewAccessToken;
    std::optional<std::pair<QByteArray, QByteArray>>
        m_renewRaw;                                     // content type and body of a forced /renew reply
    QMap<QString, std::pair<int, QString>> m_redirects; // full path to status and Location
    int m_nextDeviceId = 1;
    int m_nextReportId = 1;
    // The server-side flags of the conversations it knows ("attributes" of GET
    // "/conversations"), by uuid; seeded through /__test/configure or noted by the relay.
    QMap<QString, Json> m_conversations;
    Json m_sipCredentials;
    Controls m_extraControls;
    std::function<void(const User&)> m_presenceChanged;
    std::vector<std::unique_ptr<RestModule>> m_modules;
};

class ContactsModule;
// Adds every endpoint module of the stand-in (rest_modules.cpp): one line per module. Returns
// the directory, which the SIP side asks for the members of a group.
ContactsModule& installModules(LocalService& service);

} // namespace orvo::localservice
