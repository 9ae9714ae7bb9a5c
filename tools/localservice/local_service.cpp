#include "local_service.h"

#include "multipart.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>
#include <QUrlQuery>
#include <QUuid>
#include <algorithm>

#include <stdexcept>
#include <tuple>
#include <utility>

namespace orvo::localservice {
namespace {

const QString kApiPrefix = QStringLiteral("/api/apps/v2");
const QString kAvatarsPrefix = QStringLiteral("/avatars/");

// Bob's avatar: a 96 x 96 PNG, an orange figure on teal.
const unsigned char kSeededAvatar[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0x60, 0x08, 0x02, 0x00, 0x00, 0x00, 0x6d, 0xfa, 0xe0, 0x6f, 0x00,
    0x00, 0x01, 0x31, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed, 0xda, 0x5b, 0x71, 0x03, 0x31, 0x10, 0x04,
    0xc0, 0x61, 0x62, 0x1a, 0xc1, 0x16, 0x0c, 0xc1, 0x60, 0x90, 0x41, 0x60, 0x00, 0x4e, 0xee, 0x2d, 0xf9,
    0xa4, 0xed, 0xaa, 0x41, 0xd0, 0x5f, 0xd2, 0xce, 0xe4, 0xf1, 0xfd, 0x23, 0x0b, 0x09, 0x02, 0x40, 0x80,
    0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x01, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0x01, 0x12,
    0x40, 0x80, 0x00, 0x01, 0x02, 0x04, 0x68, 0x53, 0x7e, 0x9f, 0x5f, 0xcb, 0x29, 0x0a, 0xb4, 0xea, 0x72,
    0x13, 0xa9, 0x8c, 0xa2, 0xf3, 0x29, 0xa3, 0x8c, 0x42, 0xf3, 0x29, 0xa6, 0x0c, 0xa7, 0xd3, 0xd9, 0x28,
    0x23, 0xea, 0xf4, 0x34, 0xca, 0xa0, 0x3a, 0xdd, 0x8c, 0x00, 0xdd, 0x00, 0xa8, 0x91, 0x4e, 0x1f, 0xa3,
    0x0c, 0xad, 0xd3, 0xc1, 0x08, 0x10, 0xa0, 0x3b, 0x03, 0x75, 0xd0, 0x69, 0x6d, 0x04, 0x08, 0x10, 0x20,
    0x40, 0x80, 0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x7f, 0x31, 0x40, 0x80, 0xea, 0x01, 0xb9, 0x28,
    0xba, 0x49, 0x03, 0xd2, 0x8b, 0x69, 0x56, 0x75, 0xf3, 0xd6, 0x1d, 0x55, 0xd6, 0x1d, 0xf6, 0x41, 0x16,
    0x66, 0x36, 0x8a, 0x02, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0x79, 0x49, 0xfb, 0xcd, 0x3b, 0xb9, 0x36,
    0x05, 0xea, 0xd6, 0xf9, 0x34, 0x65, 0xca, 0x04, 0x34, 0x4d, 0x99, 0x32, 0x0d, 0x4d, 0x23, 0xa6, 0x4c,
    0x46, 0x73, 0x39, 0x53, 0x66, 0xd5, 0xb9, 0xca, 0x28, 0xb3, 0xd2, 0x5c, 0xc5, 0x94, 0xe9, 0x75, 0x4e,
    0x1a, 0xa5, 0x82, 0xce, 0x19, 0xa3, 0x14, 0xd1, 0x39, 0x6c, 0x94, 0x22, 0x34, 0x87, 0x99, 0x52, 0x4d,
    0x67, 0xaf, 0x11, 0xa0, 0xeb, 0x80, 0xa6, 0xd1, 0xd9, 0x65, 0x94, 0x9a, 0x3a, 0xdb, 0x8d, 0x52, 0x56,
    0x67, 0xa3, 0x51, 0x2a, 0xeb, 0x6c, 0x31, 0x02, 0x74, 0x0e, 0x68, 0x7a, 0x9d, 0x55, 0xa3, 0xd0, 0x59,
    0x36, 0x02, 0x74, 0x14, 0xa8, 0x94, 0xce, 0x82, 0x11, 0xa0, 0x43, 0x40, 0x05, 0x75, 0xfe, 0x33, 0x02,
    0xb4, 0x1f, 0xa8, 0xac, 0xce, 0x9f, 0x46, 0x80, 0x76, 0x02, 0x15, 0xd7, 0x79, 0x37, 0x02, 0xb4, 0x02,
    0xf4, 0x02, 0xea, 0x48, 0xb2, 0x11, 0x02, 0xaf, 0x84, 0xb8, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e,
    0x44, 0xae, 0x42, 0x60, 0x82};

std::string s(const QString& text) {
    return text.toStdString();
}

Json textOrNull(const std::optional<QString>& text) {
    return text ? Json(s(*text)) : Json(nullptr);
}

QString randomToken(const char* prefix) {
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(prefix) + QString::fromLatin1(bytes.toHex());
}

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

QString methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Put:
        return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete:
        return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Head:
        return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options:
        return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch:
        return QStringLiteral("PATCH");
    default:
        return QStringLiteral("OTHER");
    }
}

QByteArray headerOf(const QHttpServerRequest& request, const char* name) {
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

Json parseJson(const QByteArray& body) {
    return Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
}

// Recorded requests and bodies are bounded, so a long or hostile run cannot grow the service.
constexpr std::size_t kRecordedRequests = 1000;
constexpr qsizetype kRecordedBodyBytes = 4096;

// The length of the well-formed UTF-8 sequence at `at`, or 0.
int utf8SequenceLength(const QByteArray& bytes, qsizetype at) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > bytes.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (int i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Bytes as JSON text: well-formed UTF-8 as it is, any other byte as \xNN (JSON strings must be UTF-8).
std::string escapedText(const QByteArray& bytes) {
    std::string result;
    result.reserve(static_cast<std::size_t>(bytes.size()));
    for (qsizetype at = 0; at < bytes.size();) {
        const int length = utf8SequenceLength(bytes, at);
        if (length == 0) {
            result += "\\x" + QByteArray(1, bytes[at]).toHex().toStdString();
            ++at;
        } else {
            result.append(bytes.constData() + at, static_cast<std::size_t>(length));
            at += length;
        }
    }
    return result;
}

// A recorded body: JSON when it is small and valid JSON, else its first bytes as text.
void recordBody(Json& entry, const char* key, const QByteArray& body, bool parse) {
    if (body.size() <= kRecordedBodyBytes) {
        const Json json = parse ? parseJson(body) : Json(Json::value_t::discarded);
        entry[key] = json.is_discarded() ? Json(escapedText(body)) : json;
        return;
    }
    entry[key] = escapedText(body.left(kRecordedBodyBytes));
    entry[std::string(key) + "_size"] = body.size();
}

bool isString(const Json& body, const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_string();
}

QString text(const Json& body, const char* key) {
    return isString(body, key) ? QString::fromStdString(body[key].get<std::string>()) : QString();
}

// ---- Key pairs: the openssl tool makes them, so the service needs no libcrypto.

// The tool's standard output; the pass phrase travels in the environment, never
// on a command line.
QString opensslOutput(const QStringList& arguments, const QString& input,
                      const QString& passPhrase = QString()) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVO_KEY_PASS"), passPhrase);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("openssl"), arguments);
    process.write(input.toUtf8());
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw std::runtime_error("openssl " + arguments.join(QLatin1Char(' ')).toStdString() + " failed");
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A real pair's private half, as the tool writes it (the seeded texts are placeholders).
bool isPlainPrivateKey(const QString& text) {
    return text.startsWith(QLatin1String("-----BEGIN PRIVATE KEY-----"));
}

QString& keyCacheDir() {
    static QString dir;
    return dir;
}

// A fresh 2048-bit pair from the tool: private then public PEM text.
std::pair<QString, QString> generatedKeyPair() {
    const QString privateKey =
        opensslOutput({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:2048")},
                      QString());
    return {privateKey, opensslOutput({QStringLiteral("pkey"), QStringLiteral("-pubout")}, privateKey)};
}

// The n-th pair this service hands out, from the cache folder when one is set: the
// n-th pair of every service run with the same folder is the same one, and pairs
// within one service still differ. A pair is written whole under a temporary name
// and renamed, so services started at once never read half a file.
std::pair<QString, QString> nextKeyPair() {
    static int next = 0;
    const QString& dir = keyCacheDir();
    if (dir.isEmpty()) {
        return generatedKeyPair();
    }
    const QString path = QDir(dir).filePath(QStringLiteral("rsa2048-%1.pem").arg(next++));
    const QString marker = QStringLiteral("-----BEGIN PUBLIC KEY-----");
    QFile cached(path);
    if (cached.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromLatin1(cached.readAll());
        const qsizetype split = text.indexOf(marker);
        if (isPlainPrivateKey(text) && split > 0) {
            return {text.left(split), text.mid(split)};
        }
    }
    std::pair<QString, QString> pair = generatedKeyPair();
    QSaveFile file(path);
    if (QDir().mkpath(dir) && file.open(QIODevice::WriteOnly)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // private keys
        file.write((pair.first + pair.second).toLatin1());
        file.commit(); // a pair another service wrote first is as good as this one
    }
    return pair;
}

} // namespace

void setKeyCacheDir(const QString& dir) {
    keyCacheDir() = dir;
}

// The seeded key texts are placeholders: a user's first key request makes a real
// RSA pair (plain PKCS#8 private key, X.509 public key).
void ensureKeyPair(QString& privateKey, QString& publicKey) {
    if (isPlainPrivateKey(privateKey)) {
        return;
    }
    std::tie(privateKey, publicKey) = nextKeyPair();
}

// The private key as the service hands it out: PKCS#8 under the user's password.
QString protectedPrivateKey(const QString& privateKey, const QString& passPhrase) {
    return opensslOutput({QStringLiteral("pkcs8"), QStringLiteral("-topk8"), QStringLiteral("-v2"),
                          QStringLiteral("aes-256-cbc"), QStringLiteral("-passout"),
                          QStringLiteral("env:ORVO_KEY_PASS")},
                         privateKey, passPhrase);
}

QString keyHash(const QString& publicKey) {
    return QString::fromLatin1(QCryptographicHash::hash(publicKey.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString RestCall::header(const char* name) const {
    return QString::fromUtf8(headerOf(request, name));
}

QString RestCall::query(const char* name) const {
    return request.query().queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

std::string toStd(const QString& text) {
    return text.toStdString();
}

RestReply errorReply(int status, const QString& message) {
    return RestReply{status, Json{{"error", {{"message", s(message)}}}}};
}

bool isStringField(const Json& body, const char* key) {
    return isString(body, key);
}

QString textField(const Json& body, const char* key) {
    return text(body, key);
}

LocalService::~LocalService() = default;

void LocalService::addModule(std::unique_ptr<RestModule> module) {
    m_modules.push_back(std::move(module));
}

LocalService::LocalService(qint64 tokenLifetimeMs)
    : m_tokenLifetimeMs(tokenLifetimeMs) {
    const auto escalation = [](const char* number) {
        return Json{{"escalation_number", number},
                    {"escalate_weekends", false},
                    {"escalate_weeknights", true},
                    {"escalate_weekdays", false}};
    };
    m_users = {
        User{1001, QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1"),
             QStringLiteral("Alice"), QStringLiteral("Archer"), QStringLiteral("Nurse"),
             QStringLiteral("+15550001001"), QStringLiteral("Orvo General"), false, std::nullopt,
             QStringLiteral("online"), std::nullopt,
             QStringLiteral("-----BEGIN ENCRYPTED PRIVATE KEY-----\nalice-private-key-material\n-----END "
                            "ENCRYPTED PRIVATE KEY-----\n"),
             QStringLiteral("-----BEGIN PUBLIC KEY-----\nalice-public-key\n-----END PUBLIC KEY-----\n"),
             escalation("+15550009001"), std::nullopt, std::nullopt},
        User{1002, QStringLiteral("bob@orvo.test"), QStringLiteral("bob-Password-2"),
             QStringLiteral("  Bob "), QStringLiteral("Baker"), QStringLiteral("Physician"), QString(),
             QStringLiteral("Orvo General"), false, kAvatarsPrefix + QStringLiteral("1002.png"),
             QStringLiteral("away"), QStringLiteral("In surgery"),
             QStringLiteral("-----BEGIN ENCRYPTED PRIVATE KEY-----\nbob-private-key-material\n-----END "
                            "ENCRYPTED PRIVATE KEY-----\n"),
             QStringLiteral("-----BEGIN PUBLIC KEY-----\nbob-public-key\n-----END PUBLIC KEY-----\n"),
             escalation("+15550009002"), std::nullopt, std::nullopt},
        User{1003, QStringLiteral("remote@orvo.test"), QStringLiteral("remote-Password-3"),
             QStringLiteral("Rita"), QString(), QStringLiteral("Clerk"), QString(),
             QStringLiteral("Orvo General"), true, std::nullopt, QStringLiteral("offline"), std::nullopt,
             QString(), QString(), escalation(""), std::nullopt, std::nullopt},
    };
    m_avatarFiles.insert(QStringLiteral("1002.png"),
                         QByteArray(reinterpret_cast<const char*>(kSeededAvatar), sizeof(kSeededAvatar)));
    m_cloudStores = {CloudStore{1090, QStringLiteral("archive@orvo.test"), QString(), QString()}};
}

LocalService::CloudStore* LocalService::cloudStoreById(qint64 orvoId) {
    for (auto& store : m_cloudStores) {
        if (store.orvoId == orvoId) {
            return &store;
        }
    }
    return nullptr;
}

LocalService::Reply LocalService::error(int status, const QString& message) {
    return errorReply(status, message);
}

LocalService::Reply LocalService::forcedError(const QString& path, int status) const {
    Reply reply = error(status, m_failMessage.value(path, QStringLiteral("Forced failure")));
    if (const auto details = m_failDetails.constFind(path);
        details != m_failDetails.constEnd() && reply.body && (*reply.body)["error"].is_object()) {
        (*reply.body)["error"]["details"] = *details;
    }
    return reply;
}

LocalService::User* LocalService::findUser(const QString& identifier) {
    for (auto& user : m_users) {
        if (user.email.compare(identifier.trimmed(), Qt::CaseInsensitive) == 0) {
            return &user;
        }
    }
    return nullptr;
}

std::optional<QString> LocalService::accountPassword(qint64 orvoId) const {
    for (const auto& user : m_users) {
        if (user.orvoId == orvoId) {
            return user.password;
        }
    }
    return std::nullopt;
}

void LocalService::putUser(User user) {
    if (User* stored = userById(user.orvoId)) {
        *stored = std::move(user);
    } else {
        m_users.append(std::move(user));
    }
}

LocalService::User* LocalService::userById(qint64 orvoId) {
    for (auto& user : m_users) {
        if (user.orvoId == orvoId) {
            return &user;
        }
    }
    return nullptr;
}

QString LocalService::avatarAddress(const QString& avatar) const {
    return avatar.startsWith(QLatin1Char('/')) ? m_origin + avatar : avatar;
}

Json LocalService::userMap(const User& user) const {
    Json avatar = nullptr;
    if (user.avatarUrl) {
        avatar = Json{{"url", s(avatarAddress(*user.avatarUrl))},
                      {"thumbnail_url", s(avatarAddress(*user.avatarUrl) + QStringLiteral("?thumb"))}};
    }
    const QString displayName =
        user.displayName.value_or((user.firstName.trimmed() + QLatin1Char(' ') + user.lastName).trimmed());
    const Json forwarding =
        user.forwardingOrvoId ? Json(std::to_string(*user.forwardingOrvoId)) : Json(nullptr);
    return Json{{"orvo_id", user.orvoId},
                {"chat_user_id", user.orvoId + 50000},
                {"email", s(user.email)},
                {"first_name", s(user.firstName)},
                {"middle_name", nullptr},
                {"last_name", s(user.lastName)},
                {"display_name", s(displayName)},
                {"title", s(user.title)},
                {"mobile_number", user.mobileNumber.isEmpty() ? Json(nullptr) : Json(s(user.mobileNumber))},
                {"status", "active"},
                {"organization_name", s(user.organization)},
                {"is_setup_completed", true},
                {"avatar", avatar},
                {"presence_status", s(user.presenceStatus)},
                {"presence_message", textOrNull(user.presenceMessage)},
                {"forwarding_orvo_id", forwarding},
                {"xhash", s(keyHash(user.publicKey))}};
}

LocalService::DeviceRecord& LocalService::deviceFor(const QString& deviceUuid) {
    auto it = m_devices.find(deviceUuid);
    if (it == m_devices.end()) {
        DeviceRecord record;
        record.id = QStringLiteral("d-%1").arg(m_nextDeviceId++);
        record.deviceUuid = deviceUuid;
        it = m_devices.insert(deviceUuid, record);
    }
    return *it;
}

Json LocalService::signInData(const User& user, const Call& call) {
    const QString access = randomToken("at-");
    const QString refresh = randomToken("rt-");
    m_accessTokens.insert(access, AccessToken{user.orvoId, nowMs() + m_tokenLifetimeMs});
    m_refreshTokens.insert(refresh, user.orvoId);

    const QString deviceUuid = call.header("DeviceId");
    if (!deviceUuid.isEmpty()) {
        DeviceRecord& device = deviceFor(deviceUuid);
        device.orvoId = user.orvoId;
        device.displayName = QUrl::fromPercentEncoding(call.header("DeviceName").toUtf8());
        device.appVersion = call.header("DeviceAppVersion");
        device.osVersion = call.header("DeviceOsVersion");
        device.lastLoginTs = nowMs() / 1000;
    }

    Json data = Json::object();
    if (m_appHost) {
        data["app_host"] = s(*m_appHost);
    }
    data["access_token"] = s(access);
    data["refresh_token"] = s(refresh);
    data["user"] = userMap(user);
    data["app_upgrade_policy"] = m_upgradePolicy.is_object() ? m_upgradePolicy
                                                             : Json{{"status", "OK"},
                                                                    {"new_version", nullptr},
                                                                    {"notice", nullptr},
                                                                    {"link_to_new_version", nullptr}};
    return data;
}

LocalService::Reply LocalService::signIn(const Call& call) {
    const Json& body = call.body;
    if (text(body, "provider") != QLatin1String("credentials") || !isString(body, "identifier") ||
        !isString(body, "secret")) {
        return error(400, QStringLiteral("Malformed sign-in request"));
    }
    User* user = findUser(text(body, "identifier"));
    if (!user || user->password != text(body, "secret")) {
        return error(422, QStringLiteral("Invalid identifier or password"));
    }
    if (m_signInAs && userById(*m_signInAs)) {
        user = userById(*m_signInAs);
    }
    return Reply{200, Json{{"data", signInData(*user, call)}}};
}

LocalService::Reply LocalService::renew(const Call& call) {
    if (m_renewStatus != 0) {
        return error(m_renewStatus, QStringLiteral("Token renewal refused"));
    }
    if (m_renewRaw) {
        Reply reply{200, std::nullopt};
        reply.rawContentType = m_renewRaw->first;
        reply.raw = m_renewRaw->second;
        return reply;
    }
    const QString refresh = text(call.body, "refresh_token");
    const auto it = m_refreshTokens.find(refresh);
    if (refresh.isEmpty() || it == m_refreshTokens.end() || !isString(call.body, "access_token")) {
        return error(422, QStringLiteral("Invalid refresh token"));
    }
    // A lying server hands out another user's pair.
    const qint64 orvoId = m_renewAs && userById(*m_renewAs) ? *m_renewAs : *it;
    m_refreshTokens.erase(it);
    m_accessTokens.remove(text(call.body, "access_token"));
    const QString access = m_renewAccessToken.value_or(randomToken("at-"));
    const QString newRefresh = randomToken("rt-");
    m_accessTokens.insert(access,
                          AccessToken{orvoId, m_renewIssuesExpired ? 0 : nowMs() + m_tokenLifetimeMs});
    m_refreshTokens.insert(newRefresh, orvoId);
    return Reply{200, Json{{"data", {{"access_token", s(access)}, {"refresh_token", s(newRefresh)}}}}};
}

LocalService::Reply LocalService::identifierInfo(const Call& call) {
    const User* user = findUser(text(call.body, "identifier"));
    if (!user) {
        return error(422, QStringLiteral("User not found"));
    }
    Json info{{"orvo_id", user->orvoId},
              {"email", s(user->email)},
              {"first_name", s(user->firstName)},
              {"last_name", s(user->lastName)},
              {"mobile_number", user->mobileNumber.isEmpty() ? Json(nullptr) : Json(s(user->mobileNumber))}};
    if (user->avatarUrl) {
        info["avatar"] = Json{{"url", s(avatarAddress(*user->avatarUrl))},
                              {"thumb_url", s(avatarAddress(*user->avatarUrl))}};
    }
    if (user->remoteAuthentication) {
        info["is_remote_authentication"] = true;
    }
    return Reply{200, info};
}

LocalService::Reply LocalService::verifyIdentifier(const Call& call) {
    User* user = findUser(text(call.body, "identifier"));
    const QString code = text(call.body, "verification_key");
    if (!user || code.isEmpty() || m_verificationCodes.value(user->email) != code) {
        return error(422, QStringLiteral("Invalid verification code"));
    }
    m_verificationCodes.remove(user->email);
    if (m_signInAs && userById(*m_signInAs)) {
        user = userById(*m_signInAs);
    }
    return Reply{200, Json{{"data", signInData(*user, call)}}};
}

LocalService::Reply LocalService::deviceStatus(const QString& deviceUuid) {
    const DeviceRecord& device = deviceFor(deviceUuid);
    return Reply{200, Json{{"data",
                            {{"id", s(device.id)},
                             {"type", "device_status"},
                             {"attributes",
                              {{"device_uuid", s(device.deviceUuid)},
                               {"lock_state", s(device.lockState)},
                               {"wipe_state", s(device.wipeState)},
                               {"battery_save", false},
                               {"log_level", 2},
                               {"logdb_enabled", false},
                               {"installer_url", nullptr}}}}}}};
}

LocalService::Reply LocalService::reportError(const Call& call) {
    const auto parts = parseMultipart(headerOf(call.request, "Content-Type"), call.request.body());
    if (!parts) {
        return error(400, QStringLiteral("Expected a multipart form"));
    }
    QStringList names;
    for (const auto& part : *parts) {
        names << part.name;
    }
    if (names !=
            QStringList{QStringLiteral("subject"), QStringLiteral("body"), QStringLiteral("attachment")} ||
        !parts->at(2).fileName) {
        return error(422, QStringLiteral("A report needs subject, body and attachment"));
    }
    // Kept for the tests, the newest last; the archive as base64.
    m_reports.push_back(Json{{"subject", parts->at(0).body.toStdString()},
                             {"body", parts->at(1).body.toStdString()},
                             {"file_name", parts->at(2).fileName->toStdString()},
                             {"content_type", parts->at(2).contentType.toStdString()},
                             {"attachment", parts->at(2).body.toBase64().toStdString()}});
    if (m_reports.size() > 20) {
        m_reports.erase(m_reports.begin());
    }
    return Reply{200, Json{{"data", {{"id", m_nextReportId++}, {"type", "error_report"}}}}};
}

LocalService::Reply LocalService::dispatch(const Call& call) {
    const QString& path = call.path;
    const QString& method = call.method;
    const auto is = [&](const char* m, const char* p) {
        return method == QLatin1String(m) && path == QLatin1String(p);
    };

    // The next status of a /__test/configure "fail_sequence" for this path, one per call.
    // A key may name the method too ("PUT /conversations"), so reads of the path leave it alone.
    auto sequence = m_failSequence.find(method + QLatin1Char(' ') + path);
    if (sequence == m_failSequence.end() || sequence->isEmpty()) {
        sequence = m_failSequence.find(path);
    }
    if (sequence != m_failSequence.end() && !sequence->isEmpty()) {
        const int status = sequence->takeFirst();
        if (status != 0) {
            return forcedError(path, status);
        }
    }
    // A status forced by /__test/configure "fail_status" for this path.
    if (const auto forced = m_failStatus.constFind(path); forced != m_failStatus.constEnd()) {
        return forcedError(path, *forced);
    }

    // Open endpoints: no session needed.
    for (const auto& module : m_modules) {
        if (auto reply = module->handleOpen(call)) {
            return *reply;
        }
    }
    // The client's reachability probe.
    if (is("GET", "/")) {
        return Reply{200, Json{{"status", "ok"}}};
    }
    if (is("POST", "/sign_in")) {
        return signIn(call);
    }
    if (is("POST", "/renew")) {
        return renew(call);
    }
    if (is("POST", "/identifier_info")) {
        return identifierInfo(call);
    }
    if (is("POST", "/send_verification")) {
        User* user = findUser(text(call.body, "identifier"));
        if (!user) {
            return error(422, QStringLiteral("User not found"));
        }
        m_verificationCodes.insert(user->email,
                                   QString::number(QRandomGenerator::system()->bounded(10000, 100000)));
        return Reply{200, Json{{"message", "Verification code sent"}}};
    }
    if (is("POST", "/verify_identifier")) {
        return verifyIdentifier(call);
    }
    if (is("POST", "/ami_orvo_user")) {
        if (!call.body.is_object() || !call.body.contains("orvo_id") ||
            !call.body["orvo_id"].is_number_integer() || !userById(call.body["orvo_id"].get<qint64>())) {
            return error(422, QStringLiteral("Unknown user"));
        }
        Json config{{"app_role", "clinician"}};
        if (m_appHost) {
            config["app_host"] = s(*m_appHost);
        }
        config["avatar_logo_url"] = nullptr;
        config["brand_logo_url"] = nullptr;
        config["primary_color"] = "#0A5EA8";
        config["secondary_color"] = nullptr;
        config["features_info"] = m_features;
        return Reply{200, config};
    }
    if (is("GET", "/device_status")) {
        const QString identifier =
            call.request.query().queryItemValue(QStringLiteral("identifier"), QUrl::FullyDecoded);
        if (!findUser(identifier)) {
            return error(422, QStringLiteral("User not found"));
        }
        return deviceStatus(call.header("DeviceId"));
    }

    // Everything else needs a valid bearer token.
    if (!call.orvoId) {
        return error(401, QStringLiteral("Unauthorized"));
    }
    User& user = *userById(*call.orvoId);
    if (is("GET", "/sip_credentials") && !m_sipCredentials.is_null()) {
        return Reply{200, m_sipCredentials};
    }
    if (is("PUT", "/update_password")) {
        if (!isString(call.body, "password") || text(call.body, "password").size() < 8) {
            return error(422, QStringLiteral("Password is too short"));
        }
        user.password = text(call.body, "password");
        return Reply{200, Json{{"message", "Password updated"}}};
    }
    if (is("GET", "/profile") || is("PUT", "/profile")) {
        if (method == QLatin1String("PUT")) {
            if (isString(call.body, "display_name")) {
                user.displayName = text(call.body, "display_name");
            }
            for (const char* key : {"first_name", "last_name", "title", "mobile_number", "organization"}) {
                if (isString(call.body, key)) {
                    const QString value = text(call.body, key);
                    if (key == std::string_view("first_name"))
                        user.firstName = value;
                    if (key == std::string_view("last_name"))
                        user.lastName = value;
                    if (key == std::string_view("title"))
                        user.title = value;
                    if (key == std::string_view("mobile_number"))
                        user.mobileNumber = value;
                    if (key == std::string_view("organization"))
                        user.organization = value;
                }
            }
        }
        return Reply{
            200,
            Json{{"data",
                  {{"id", std::to_string(user.orvoId)}, {"type", "user"}, {"attributes", userMap(user)}}}}};
    }
    if (is("PUT", "/avatar")) {
        const auto parts = parseMultipart(headerOf(call.request, "Content-Type"), call.request.body());
        if (!parts || parts->size() != 1 || parts->first().name != QLatin1String("file") ||
            !parts->first().fileName) {
            return error(422, QStringLiteral("Expected one file part"));
        }
        // Served under the upload's file name (the parser refuses unusable ones).
        m_avatarFiles.insert(*parts->first().fileName, parts->first().body);
        user.avatarUrl = kAvatarsPrefix + *parts->first().fileName;
        return Reply{200, Json{{"message", "Avatar updated"}}};
    }
    if (is("DELETE", "/avatar")) {
        user.avatarUrl.reset();
        return Reply{204, std::nullopt};
    }
    if (is("POST", "/set_presence_status")) {
        const QString status = text(call.body, "presence_status");
        if (!QStringList{"online", "away", "dnd", "offline"}.contains(status) ||
            !call.body.contains("message") || !call.body.contains("forwarding_orvo_id")) {
            return error(422, QStringLiteral("Invalid presence status"));
        }
        user.presenceStatus = status;
        user.presenceMessage =
            call.body["message"].is_string() ? std::optional(text(call.body, "message")) : std::nullopt;
        user.forwardingOrvoId = call.body["forwarding_orvo_id"].is_number_integer()
                                    ? std::optional(call.body["forwarding_orvo_id"].get<qint64>())
                                    : std::nullopt;
        if (m_presenceChanged) {
            m_presenceChanged(user);
        }
        return Reply{200, Json{{"message", "Presence updated"}}};
    }
    if (is("POST", "/logout")) {
        m_accessTokens.remove(call.header("Authorization").mid(7));
        return Reply{200, Json{{"message", "Signed out"}}};
    }
    if (is("POST", "/get_key_pair")) {
        try {
            ensureKeyPair(user.privateKey, user.publicKey);
            return Reply{200, Json{{"pubkey", s(user.publicKey)},
                                   {"privkey", s(protectedPrivateKey(user.privateKey, user.password))},
                                   {"xhash", s(keyHash(user.publicKey))}}};
        } catch (const std::exception& failure) {
            return error(500, QString::fromStdString(failure.what()));
        }
    }
    if (is("POST", "/get_key") && text(call.body, "contact_type") == QLatin1String("contact")) {
        // Individual contacts only: their public key, never a private one. Group
        // keys come from the modules.
        User* contact =
            call.body.is_object() && call.body.contains("orvo_id") && call.body["orvo_id"].is_number_integer()
                ? userById(call.body["orvo_id"].get<qint64>())
                : nullptr;
        CloudStore* store =
            !contact && call.body.contains("orvo_id") && call.body["orvo_id"].is_number_integer()
                ? cloudStoreById(call.body["orvo_id"].get<qint64>())
                : nullptr;
        if ((!contact && !store) || text(call.body, "contact_type") != QLatin1String("contact")) {
            return error(422, QStringLiteral("Unknown contact"));
        }
        QString& privateKey = contact ? contact->privateKey : store->privateKey;
        QString& publicKey = contact ? contact->publicKey : store->publicKey;
        try {
            ensureKeyPair(privateKey, publicKey);
            return Reply{200, Json{{"pubkey", s(publicKey)}, {"xhash", s(keyHash(publicKey))}}};
        } catch (const std::exception& failure) {
            return error(500, QString::fromStdString(failure.what()));
        }
    }
    if (is("GET", "/devices/status")) {
        return deviceStatus(call.header("DeviceId"));
    }
    if (is("PUT", "/devices/set_status")) {
        DeviceRecord& device = deviceFor(call.header("DeviceId"));
        if (!isString(call.body, "lock_state") || !isString(call.body, "wipe_state")) {
            return error(422, QStringLiteral("lock_state and wipe_state are required"));
        }
        device.lockState = text(call.body, "lock_state");
        device.wipeState = text(call.body, "wipe_state");
        return Reply{200, Json{{"message", "Status updated"}}};
    }
    if (is("GET", "/profile/devices")) {
        Json list = Json::array();
        for (const auto& device : m_devices) {
            if (device.orvoId != user.orvoId) {
                continue;
            }
            list.push_back(Json{{"id", s(device.id)},
                                {"type", "device"},
                                {"attributes",
                                 {{"device_uuid", s(device.deviceUuid)},
                                  {"display_name", s(device.displayName)},
                                  {"app_version", s(device.appVersion)},
                                  {"os_version", s(device.osVersion)},
                                  {"application_type", "desktop"},
                                  {"last_login_ts", device.lastLoginTs},
                                  {"status", s(device.lockState)},
                                  {"lock_allowed", true}}}});
        }
        return Reply{200, Json{{"data", list}}};
    }
    if (method == QLatin1String("POST") && path.startsWith(QLatin1String("/profile/devices/")) &&
        path.endsWith(QLatin1String("/lock"))) {
        const QString id = path.mid(17, path.size() - 17 - 5);
        for (auto& device : m_devices) {
            if (device.id == id && device.orvoId == user.orvoId) {
                device.lockState = QStringLiteral("locking");
                return Reply{200, Json{{"message", "Device locking"}}};
            }
        }
        return error(404, QStringLiteral("Device not found"));
    }
    if (is("GET", "/security_settings")) {
        Json attributes{{"desktop_max_inactivity_time", 10}, {"desktop_max_login_failures", 4},
                        {"desktop_lock_out_time", 15},       {"desktop_remember_password", true},
                        {"message_retention", 30},           {"min_password_characters", 10}};
        attributes.update(m_policyOverrides);
        // A null override leaves the key out, as a server that does not send it.
        for (auto it = attributes.begin(); it != attributes.end();) {
            it = it->is_null() ? attributes.erase(it) : std::next(it);
        }
        return Reply{
            200, Json{{"data", {{"id", "1"}, {"type", "security_settings"}, {"attributes", attributes}}}}};
    }
    if (is("GET", "/escalation_call_notify")) {
        return Reply{200, user.escalation};
    }
    if (is("PUT", "/escalation_call_notify")) {
        for (const char* key : {"escalate_weekends", "escalate_weeknights", "escalate_weekdays"}) {
            if (!call.body.is_object() || !call.body.contains(key) || !call.body[key].is_boolean()) {
                return error(422, QStringLiteral("Invalid escalation settings"));
            }
        }
        if (!isString(call.body, "escalation_number")) {
            return error(422, QStringLiteral("Invalid escalation settings"));
        }
        user.escalation = call.body;
        return Reply{204, std::nullopt};
    }
    if (is("POST", "/report_error")) {
        return reportError(call);
    }
    if (path == QLatin1String("/conversations")) {
        return conversations(call);
    }
    if (is("PUT", "/messages/mark_all_read")) {
        // The marker is kept only in the request log; the stand-in keeps no read state.
        if (!call.body.is_object() || !call.body.contains("read_time_marker") ||
            !call.body["read_time_marker"].is_number_integer()) {
            return error(422, QStringLiteral("read_time_marker is required"));
        }
        return Reply{200, Json{{"message", "Messages marked as read"}}};
    }
    if (is("POST", "/send_feedback")) {
        if (!isString(call.body, "subject") || !isString(call.body, "message")) {
            return error(422, QStringLiteral("subject and message are required"));
        }
        return Reply{200, Json{{"message", "Thank you"}}};
    }
    for (const auto& module : m_modules) {
        if (auto reply = module->handle(call)) {
            return *reply;
        }
    }
    return error(404, QStringLiteral("Not found"));
}

void LocalService::rememberConversation(const QString& uuid) {
    if (uuid.isEmpty() || m_conversations.contains(uuid)) {
        return;
    }
    m_conversations.insert(uuid, Json{{"conversation_uuid", uuid.toStdString()},
                                      {"muted", false},
                                      {"starred", false},
                                      {"archived", false},
                                      {"deleted", false},
                                      {"last_delete_timestamp", nullptr}});
}

LocalService::Reply LocalService::conversations(const Call& call) {
    if (call.method == QLatin1String("GET")) {
        Json list = Json::array();
        for (const Json& attributes : std::as_const(m_conversations)) {
            list.push_back(Json{{"id", attributes["conversation_uuid"]},
                                {"type", "conversation"},
                                {"attributes", attributes}});
        }
        return Reply{200, Json{{"data", list}}};
    }
    if (!isString(call.body, "uuid")) {
        return error(422, QStringLiteral("uuid is required"));
    }
    const QString uuid = text(call.body, "uuid");
    // A new conversation's star or mute is sent while its first message may still be on its way:
    // the flags create the conversation's record rather than being lost.
    if (call.method == QLatin1String("PUT") && !QUuid::fromString(uuid).isNull()) {
        rememberConversation(uuid);
    }
    const auto found = m_conversations.find(uuid);
    if (found == m_conversations.end()) {
        return error(404, QStringLiteral("Conversation not found"));
    }
    Json& attributes = *found;
    if (call.method == QLatin1String("PUT")) {
        for (const char* key : {"muted", "starred", "archived"}) {
            if (call.body.contains(key) && !call.body[key].is_boolean()) {
                return error(422, QStringLiteral("Invalid conversation flags"));
            }
        }
        for (const char* key : {"muted", "starred", "archived"}) {
            if (call.body.contains(key)) {
                attributes[key] = call.body[key];
            }
        }
        return Reply{200, Json{{"data",
                                {{"id", attributes["conversation_uuid"]},
                                 {"type", "conversation"},
                                 {"attributes", attributes}}}}};
    }
    if (call.method == QLatin1String("DELETE")) {
        attributes["deleted"] = true;
        attributes["last_delete_timestamp"] = nowMs();
        return Reply{204, std::nullopt};
    }
    return error(404, QStringLiteral("Not found"));
}

void LocalService::record(const QHttpServerRequest& request) {
    Json query = Json::object();
    for (const auto& [key, value] : request.query().queryItems(QUrl::FullyDecoded)) {
        // The EMR search carries the account password in its query: the record masks it.
        query[s(key)] = key == QLatin1String("password") ? std::string("<masked>") : s(value);
    }
    Json headers = Json::object();
    for (const auto& [key, value] : request.headers()) {
        headers[escapedText(key)] = escapedText(value);
    }
    Json entry{{"method", s(methodName(request.method()))},
               {"path", s(request.url().path(QUrl::FullyEncoded))},
               {"query", query},
               {"headers", headers}};
    const QByteArray contentType = headerOf(request, "Content-Type");
    if (const auto parts = parseMultipart(contentType, request.body())) {
        Json list = Json::array();
        for (const auto& part : *parts) {
            Json item{{"name", s(part.name)}};
            item["file_name"] = part.fileName ? Json(s(*part.fileName)) : Json(nullptr);
            item["content_type"] = s(part.contentType);
            item["size"] = part.body.size();
            if (!part.fileName && part.name == QLatin1String("password")) {
                item["text"] = "<masked>";
            } else if (!part.fileName) {
                recordBody(item, "text", part.body, false);
            } else {
                item["sha1"] =
                    QCryptographicHash::hash(part.body, QCryptographicHash::Sha1).toHex().toStdString();
            }
            list.push_back(item);
        }
        entry["parts"] = list;
    } else {
        recordBody(entry, "body", request.body(), true);
    }
    m_requests.push_back(std::move(entry));
    while (m_requests.size() > kRecordedRequests) {
        m_requests.pop_front();
    }
}

namespace {

// The first field of a /__test/configure body with a wrong type, or nullptr; checked
// before anything is applied, so a wrong value changes nothing.
const char* wrongConfigureField(const Json& body) {
    const auto has = [&](const char* key) { return body.contains(key); };
    if (has("app_host") && !body["app_host"].is_string() && !body["app_host"].is_null()) {
        return "app_host";
    }
    if (has("renew_status") &&
        (!body["renew_status"].is_number_integer() || body["renew_status"].get<qint64>() < 0 ||
         body["renew_status"].get<qint64>() > 999)) {
        return "renew_status";
    }
    if (has("delay_ms")) {
        if (!body["delay_ms"].is_object()) {
            return "delay_ms";
        }
        for (const auto& [key, value] : body["delay_ms"].items()) {
            if (!value.is_number_integer() || value.get<qint64>() < 0 || value.get<qint64>() > 600000) {
                return "delay_ms";
            }
        }
    }
    for (const char* flag : {"delay_authorized_only", "renew_issues_expired", "expire_tokens"}) {
        if (has(flag) && !body[flag].is_boolean()) {
            return flag;
        }
    }
    for (const char* key : {"sign_in_as", "renew_as"}) {
        if (has(key) && !body[key].is_number_integer() && !body[key].is_null()) {
            return key;
        }
    }
    if (has("renew_access_token") && !body["renew_access_token"].is_string() &&
        !body["renew_access_token"].is_null()) {
        return "renew_access_token";
    }
    if (has("renew_raw") && !body["renew_raw"].is_null() &&
        (!body["renew_raw"].is_object() || !isString(body["renew_raw"], "content_type") ||
         !isString(body["renew_raw"], "body"))) {
        return "renew_raw";
    }
    if (has("redirects")) {
        if (!body["redirects"].is_object()) {
            return "redirects";
        }
        for (const auto& [key, value] : body["redirects"].items()) {
            if (!value.is_object() || !isString(value, "location") || !value.contains("status") ||
                !value["status"].is_number_integer() || value["status"].get<qint64>() < 300 ||
                value["status"].get<qint64>() > 399) {
                return "redirects";
            }
        }
    }
    if (has("features_info")) {
        if (!body["features_info"].is_object()) {
            return "features_info";
        }
        for (const auto& [key, value] : body["features_info"].items()) {
            if (!value.is_boolean()) {
                return "features_info";
            }
        }
    }
    if (has("fail_status")) {
        if (!body["fail_status"].is_object()) {
            return "fail_status";
        }
        for (const auto& [key, value] : body["fail_status"].items()) {
            if (!value.is_number_integer() || value.get<qint64>() < 400 || value.get<qint64>() > 599) {
                return "fail_status";
            }
        }
    }
    if (has("fail_sequence")) {
        if (!body["fail_sequence"].is_object()) {
            return "fail_sequence";
        }
        for (const auto& [key, value] : body["fail_sequence"].items()) {
            if (!value.is_array() || value.size() > 100) {
                return "fail_sequence";
            }
            for (const Json& status : value) {
                if (!status.is_number_integer() ||
                    (status.get<qint64>() != 0 &&
                     (status.get<qint64>() < 400 || status.get<qint64>() > 599))) {
                    return "fail_sequence";
                }
            }
        }
    }
    if (has("security_settings") && !body["security_settings"].is_object()) {
        return "security_settings";
    }
    if (has("app_upgrade_policy") && !body["app_upgrade_policy"].is_null()) {
        const Json& policy = body["app_upgrade_policy"];
        if (!policy.is_object() || !isString(policy, "status")) {
            return "app_upgrade_policy";
        }
        const auto textOrNull = [&](const char* key) {
            return !policy.contains(key) || policy[key].is_null() || policy[key].is_string();
        };
        if (!textOrNull("notice") || !textOrNull("link_to_new_version") ||
            (policy.contains("new_version") && !policy["new_version"].is_null() &&
             !policy["new_version"].is_number_integer())) {
            return "app_upgrade_policy";
        }
    }
    if (has("fail_details")) {
        if (!body["fail_details"].is_object()) {
            return "fail_details";
        }
        for (const auto& [key, value] : body["fail_details"].items()) {
            if (!value.is_object()) {
                return "fail_details";
            }
        }
    }
    if (has("fail_message")) {
        if (!body["fail_message"].is_object()) {
            return "fail_message";
        }
        for (const auto& [key, value] : body["fail_message"].items()) {
            if (!value.is_string()) {
                return "fail_message";
            }
        }
    }
    if (has("conversations")) {
        if (!body["conversations"].is_array()) {
            return "conversations";
        }
        for (const Json& uuid : body["conversations"]) {
            if (!uuid.is_string()) {
                return "conversations";
            }
        }
    }
    if (has("device")) {
        const Json& device = body["device"];
        if (!device.is_object() || !isString(device, "device_uuid")) {
            return "device";
        }
        for (const char* key : {"lock_state", "wipe_state"}) {
            if (device.contains(key) && !device[key].is_string()) {
                return "device";
            }
        }
    }
    return nullptr;
}

} // namespace

RestReply LocalService::applyControl(const QString& method, const QString& path, const QByteArray& body) {
    return routeControl(method, path, QUrlQuery(), body);
}

LocalService::Reply LocalService::routeControl(const QString& method, const QString& path,
                                               const QUrlQuery& query, const QByteArray& body) {
    const auto extra = m_extraControls ? m_extraControls(method, path, body) : std::nullopt;
    if (extra) {
        return Reply{extra->first, extra->second};
    }
    for (const auto& module : m_modules) {
        if (std::optional<Reply> fromModule = module->control(method, path, body)) {
            return *fromModule;
        }
    }
    return control(method, path, query, body);
}

LocalService::Reply LocalService::control(const QString& method, const QString& path, const QUrlQuery& query,
                                          const QByteArray& requestBody) {
    if (path == QLatin1String("/__test/reports")) {
        return Reply{200, Json{{"reports", m_reports}}};
    }
    if (path == QLatin1String("/__test/requests")) {
        Json list = Json::array();
        for (const Json& entry : m_requests) {
            list.push_back(entry);
        }
        return Reply{200, Json{{"requests", std::move(list)}}};
    }
    if (path.startsWith(QLatin1String("/__test/avatars/")) && method == QLatin1String("PUT")) {
        // A picture (or any body) served at /avatars/<name> from now on.
        const QString name = path.mid(static_cast<int>(qstrlen("/__test/avatars/")));
        if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
            return error(400, QStringLiteral("Expected a file name"));
        }
        m_avatarFiles.insert(name, requestBody);
        return Reply{200, Json{{"address", s(avatarAddress(kAvatarsPrefix + name))}}};
    }
    if (path == QLatin1String("/__test/reset")) {
        m_requests.clear();
        return Reply{200, Json::object()};
    }
    if (path == QLatin1String("/__test/verification_code")) {
        const QString identifier = query.queryItemValue(QStringLiteral("identifier"), QUrl::FullyDecoded);
        const User* user = findUser(identifier);
        if (!user || !m_verificationCodes.contains(user->email)) {
            return error(404, QStringLiteral("No code"));
        }
        return Reply{200, Json{{"code", s(m_verificationCodes.value(user->email))}}};
    }
    if (path == QLatin1String("/__test/configure")) {
        const Json body = parseJson(requestBody);
        if (!body.is_object()) {
            return error(400, QStringLiteral("Expected a JSON object"));
        }
        if (const char* wrong = wrongConfigureField(body)) {
            return error(400, QStringLiteral("Invalid value of %1").arg(QLatin1String(wrong)));
        }
        if (body.contains("app_host")) {
            m_appHost = body["app_host"].is_string() ? std::optional(text(body, "app_host")) : std::nullopt;
        }
        if (body.contains("renew_access_token")) {
            m_renewAccessToken = body["renew_access_token"].is_string()
                                     ? std::optional(text(body, "renew_access_token"))
                                     : std::nullopt;
        }
        if (body.contains("redirects")) {
            m_redirects.clear();
            for (const auto& [key, value] : body["redirects"].items()) {
                m_redirects.insert(QString::fromStdString(key),
                                   {int(value["status"].get<qint64>()), text(value, "location")});
            }
        }
        if (body.contains("renew_status")) {
            m_renewStatus = body["renew_status"].get<int>();
        }
        if (body.contains("delay_ms")) {
            m_delays.clear();
            for (const auto& [key, value] : body["delay_ms"].items()) {
                m_delays.insert(QString::fromStdString(key), value.get<int>());
            }
        }
        if (body.contains("fail_message")) {
            m_failMessage.clear();
            for (const auto& [key, value] : body["fail_message"].items()) {
                m_failMessage.insert(QString::fromStdString(key),
                                     QString::fromStdString(value.get<std::string>()));
            }
        }
        if (body.contains("fail_details")) {
            m_failDetails.clear();
            for (const auto& [key, value] : body["fail_details"].items()) {
                m_failDetails.insert(QString::fromStdString(key), value);
            }
        }
        if (body.contains("features_info")) {
            m_features.update(body["features_info"]);
        }
        if (body.contains("security_settings")) {
            m_policyOverrides = body["security_settings"];
        }
        if (body.contains("app_upgrade_policy")) {
            const Json& policy = body["app_upgrade_policy"];
            m_upgradePolicy =
                policy.is_null() ? Json()
                                 : Json{{"status", policy["status"]},
                                        {"new_version", policy.value("new_version", Json())},
                                        {"notice", policy.value("notice", Json())},
                                        {"link_to_new_version", policy.value("link_to_new_version", Json())}};
        }
        if (body.contains("fail_status")) {
            m_failStatus.clear();
            for (const auto& [key, value] : body["fail_status"].items()) {
                m_failStatus.insert(QString::fromStdString(key), value.get<int>());
            }
        }
        if (body.contains("fail_sequence")) {
            m_failSequence.clear();
            for (const auto& [key, value] : body["fail_sequence"].items()) {
                QList<int> statuses;
                for (const Json& status : value) {
                    statuses.push_back(status.get<int>());
                }
                m_failSequence.insert(QString::fromStdString(key), statuses);
            }
        }
        if (body.contains("delay_authorized_only")) {
            m_delayAuthorizedOnly = body["delay_authorized_only"].get<bool>();
        }
        if (body.contains("renew_raw")) {
            m_renewRaw.reset();
            if (body["renew_raw"].is_object()) {
                m_renewRaw.emplace(text(body["renew_raw"], "content_type").toUtf8(),
                                   text(body["renew_raw"], "body").toUtf8());
            }
        }
        if (body.contains("sign_in_as")) {
            m_signInAs = body["sign_in_as"].is_number_integer()
                             ? std::optional(body["sign_in_as"].get<qint64>())
                             : std::nullopt;
        }
        if (body.contains("renew_as")) {
            m_renewAs = body["renew_as"].is_number_integer() ? std::optional(body["renew_as"].get<qint64>())
                                                             : std::nullopt;
        }
        if (body.contains("renew_issues_expired")) {
            m_renewIssuesExpired = body["renew_issues_expired"].get<bool>();
        }
        if (body.value("expire_tokens", false)) {
            for (auto& token : m_accessTokens) {
                token.expiresAtMs = 0;
            }
        }
        if (body.contains("conversations")) {
            for (const Json& uuid : body["conversations"]) {
                const QString key = QString::fromStdString(uuid.get<std::string>());
                m_conversations.remove(key);
                rememberConversation(key);
            }
        }
        if (body.contains("device")) {
            const Json& device = body["device"];
            DeviceRecord& record = deviceFor(text(device, "device_uuid"));
            if (isString(device, "lock_state")) {
                record.lockState = text(device, "lock_state");
            }
            if (isString(device, "wipe_state")) {
                record.wipeState = text(device, "wipe_state");
            }
        }
        return Reply{200, Json::object()};
    }
    return error(404, QStringLiteral("Not found"));
}

bool LocalService::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    if (headerOf(request, "Upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        // Answering true without a reply hands the connection to the WebSocket server;
        // false refuses the upgrade (404, closed).
        return std::any_of(m_modules.begin(), m_modules.end(),
                           [&](const auto& module) { return module->takesUpgrade(request); });
    }
    Reply reply;
    QString location;
    int delay = 0;
    try {
        delay = answer(request, reply, location);
    } catch (const std::exception& failure) {
        // A fault in one endpoint answers that request; the service stays up for the rest.
        reply = error(500, QString::fromStdString(escapedText(QByteArray(failure.what()))));
        delay = 0;
    }
    respond(request, socket, reply, location, delay);
    return true;
}

int LocalService::answer(const QHttpServerRequest& request, Reply& reply, QString& location) {
    const QString fullPath = request.url().path(QUrl::FullyDecoded);
    int delay = 0;
    if (fullPath.startsWith(QLatin1String("/__test/"))) {
        reply = routeControl(methodName(request.method()), fullPath, request.query(), request.body());
    } else {
        record(request);
        if (const auto redirect = m_redirects.constFind(fullPath); redirect != m_redirects.constEnd()) {
            reply = Reply{redirect->first, std::nullopt};
            location = redirect->second;
        } else if (fullPath.startsWith(kAvatarsPrefix) &&
                   request.method() == QHttpServerRequest::Method::Get) {
            const auto file = m_avatarFiles.constFind(fullPath.mid(kAvatarsPrefix.size()));
            if (file == m_avatarFiles.constEnd()) {
                reply = error(404, QStringLiteral("Not found"));
            } else {
                reply = Reply{200, std::nullopt};
                reply.raw = *file;
                reply.rawContentType = "image/png";
            }
        } else if (!fullPath.startsWith(kApiPrefix + QLatin1Char('/'))) {
            reply = otherService(request, fullPath);
            delay = reply.delayMs;
        } else {
            const QString path = fullPath.mid(kApiPrefix.size());
            std::optional<qint64> orvoId;
            const QString authorization = QString::fromUtf8(headerOf(request, "Authorization"));
            if (authorization.startsWith(QLatin1String("Bearer "))) {
                const auto it = m_accessTokens.constFind(authorization.mid(7));
                if (it != m_accessTokens.constEnd() && it->expiresAtMs > nowMs()) {
                    orvoId = it->orvoId;
                }
            }
            const QByteArray contentType = headerOf(request, "Content-Type");
            Json body = nullptr;
            if (contentType.toLower().startsWith("application/json") && !request.body().trimmed().isEmpty()) {
                body = parseJson(request.body());
            }
            if (body.is_discarded()) {
                reply = error(400, QStringLiteral("malformed JSON"));
            } else {
                const Call call{request, methodName(request.method()), path, body, orvoId};
                reply = dispatch(call);
                delay = reply.delayMs;
                if (orvoId || !m_delayAuthorizedOnly) {
                    delay = qMax(delay, m_delays.value(path, 0));
                }
            }
        }
    }
    return delay;
}

LocalService::Reply LocalService::otherService(const QHttpServerRequest& request, const QString& fullPath) {
    Json body = nullptr;
    if (headerOf(request, "Content-Type").toLower().startsWith("application/json") &&
        !request.body().trimmed().isEmpty()) {
        body = parseJson(request.body());
    }
    if (body.is_discarded()) {
        return error(400, QStringLiteral("malformed JSON"));
    }
    const Call call{request, methodName(request.method()), fullPath, body, std::nullopt};
    for (const auto& module : m_modules) {
        if (auto reply = module->handleOther(call)) {
            return *reply;
        }
    }
    return error(404, QStringLiteral("Not found"));
}

void LocalService::respond(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply,
                           const QString& location, int delay) {
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    auto send = [responder, reply, location] {
        const auto status = static_cast<QHttpServerResponder::StatusCode>(reply.status);
        if (!location.isEmpty()) {
            responder->write(QHttpServerResponder::HeaderList{{"Location", location.toUtf8()}}, status);
        } else if (reply.raw) {
            responder->write(*reply.raw, {{"Content-Type", reply.rawContentType}}, status);
        } else if (reply.body) {
            // Replace, not throw, should a text that is not UTF-8 reach a reply.
            responder->write(
                QByteArray::fromStdString(reply.body->dump(-1, ' ', false, Json::error_handler_t::replace)),
                {{"Content-Type", "application/json; charset=utf-8"}}, status);
        } else {
            responder->write(QHttpServerResponder::HeaderList{}, status);
        }
    };
    if (delay > 0) {
        // A client that gave up meanwhile took its socket (and the request the responder
        // refers to) with it: the late reply then goes nowhere.
        QTimer::singleShot(delay, this, [send, connection = QPointer<QTcpSocket>(socket)] {
            if (connection && connection->state() == QAbstractSocket::ConnectedState) {
                send();
            }
        });
    } else {
        send();
    }
}

void LocalService::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

} // namespace orvo::localservice
