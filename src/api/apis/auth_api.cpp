/*
 * Builds the account requests (sign-in, verification, password, profile, avatar, presence,
 * configuration, sign-out) and turns their replies into typed results. Each operation takes a
 * client, either the caller's or the process-wide one, fills a JSON body where it needs one and
 * awaits one call on that client. Sign-in is the exception: it may move the client to another host
 * and post the same body again. The two operations that send a password check the client's origin
 * first, and sign-in repeats the check after a move.
 */
#include "api/apis/auth_api.h"

#include "api/apis/app_host_redirect_error.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QDateTime>

namespace orvo {
namespace {

// A null client falls back to the process-wide one. Callers keep the result in a local of the
// coroutine, so the client stays alive across the co_await even if its other owners let go of it
// meanwhile.
AuthAPI::Client clientOr(AuthAPI::Client networking) {
    return networking ? std::move(networking) : Networking::requireInstance();
}

void requireSecureOrigin(const Networking& networking) {
    if (!networking.baseUrl().startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        throw ArgumentError(QStringLiteral("A password is sent only to an https:// origin"));
    }
}

// Whether the reply names a host other than the one the client talks to. The
// whole origin is compared, so "a.org" does not pass for "a.org.example".
bool redirects(const SignInResponse& response, const Networking& networking) {
    return response.appHost && !response.appHost->isEmpty() &&
           !networking.baseUrl().startsWith(QStringLiteral("https://") + *response.appHost +
                                            QLatin1Char('/'));
}

// Sign-in and identifier verification share this reader because both replies carry the session
// under "data".
SignInResponse signInFromReply(const Json& reply) {
    return SignInResponse::fromMap(json::requireObject(reply, "data"));
}

} // namespace

// The sign is written separately and the digits come from the absolute value, so a negative offset
// can't put a minus into the hour or minute fields. 20700 s is 345 minutes, giving "+0545"; -12600
// s is 210 minutes, giving "-0330". Seconds short of a whole minute are dropped.
QString AuthAPI::timezoneUtcOffset(int offsetSeconds) {
    const int minutes = std::abs(offsetSeconds) / 60;
    return QStringLiteral("%1%2%3")
        .arg(offsetSeconds >= 0 ? QLatin1Char('+') : QLatin1Char('-'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

Task<SignInResponse> AuthAPI::signIn(std::optional<bool> lowBatteryMode, std::optional<bool> lowDataMode,
                                     QString pnToken, QString identifier, std::optional<qint64> orvoId,
                                     QString password, QString voipPnToken, Client networking) {
    const Client client = clientOr(std::move(networking));
    // Built once and passed to both posts without being moved from, so the repeated request
    // carries exactly the same values, the time zone offset included.
    Json body{{"provider", "credentials"},
              {"identifier", identifier.toStdString()},
              {"secret", password.toStdString()},
              {"pn_token", pnToken.toStdString()},
              {"voip_pn_token", voipPnToken.toStdString()},
              {"timezone_utc_offset",
               timezoneUtcOffset(QDateTime::currentDateTime().offsetFromUtc()).toStdString()}};
    // The optional values are left out of the body when unset, which keeps "not given" distinct
    // from an explicit false.
    if (lowBatteryMode) {
        body["low_battery_mode"] = *lowBatteryMode;
    }
    if (lowDataMode) {
        body["low_data_mode"] = *lowDataMode;
    }
    if (orvoId) {
        body["orvo_id"] = *orvoId;
    }

    // Must come before the first post, since the body already holds the password.
    requireSecureOrigin(*client);
    SignInResponse response =
        co_await client->post<SignInResponse>(QStringLiteral("/sign_in"), &signInFromReply, body);
    if (!redirects(response, *client)) {
        co_return response;
    }
    AppLog::warn(QStringLiteral("The sign_in returned a new app_host value: ") + *response.appHost +
                 QStringLiteral(", resending sign_in request to that host"));
    // This changes the client itself, not a copy. When the process-wide client is in use, its
    // other users are affected too, and the new host stays set here even if the second attempt
    // throws.
    client->setAppHost(response.appHost, identifier);
    // The base URL may differ after the host change, so the first check no longer covers the
    // password about to be resent.
    requireSecureOrigin(*client);
    SignInResponse redirected =
        co_await client->post<SignInResponse>(QStringLiteral("/sign_in"), &signInFromReply, body);
    // Compared with the host just set, so a reply that repeats it counts as success. Starting on
    // a.org and sent to b.org, a second reply naming b.org or no host returns normally, while one
    // naming c.org throws.
    if (redirects(redirected, *client)) {
        // Followed once; a chain of hosts has no natural end.
        throw AppHostRedirectError(*redirected.appHost);
    }
    co_return redirected;
}

Task<IdentifierInfoResponse> AuthAPI::identifierInfo(Client networking, QString identifier,
                                                     std::optional<qint64> orvoId) {
    const Client client = clientOr(std::move(networking));
    Json body{{"identifier", identifier.toStdString()}};
    if (orvoId) {
        body["orvo_id"] = *orvoId;
    }
    // The parser gets the whole reply here, without the "data" unwrapping that the sign-in replies
    // need.
    co_return co_await client->post<IdentifierInfoResponse>(QStringLiteral("/identifier_info"),
                                                            &IdentifierInfoResponse::fromMap, body);
}

Task<> AuthAPI::sendVerification(QString identifier, Client networking) {
    const Client client = clientOr(std::move(networking));
    co_await client->postRaw(QStringLiteral("/send_verification"),
                             Json{{"identifier", identifier.toStdString()}});
}

Task<SignInResponse> AuthAPI::verifyIdentifier(VerifyIdentifierRequest request, Client networking) {
    const Client client = clientOr(std::move(networking));
    co_return co_await client->post<SignInResponse>(QStringLiteral("/verify_identifier"), &signInFromReply,
                                                    request.toMap());
}

Task<> AuthAPI::setPassword(QString password, QString accessToken, Client networking) {
    const Client client = clientOr(std::move(networking));
    // The new password is in the body, so the origin is checked before the request, as in sign-in.
    requireSecureOrigin(*client);
    co_await client->putRawWithAccessToken(QStringLiteral("/update_password"), accessToken,
                                           Json{{"password", password.toStdString()}});
}

Task<OrvoUser> AuthAPI::getProfile() {
    const Client client = Networking::requireInstance();
    // The user's fields sit two levels down, under "data" and then "attributes"; updateProfile
    // reads its reply the same way.
    co_return co_await client->get<OrvoUser>(QStringLiteral("/profile"), [](const Json& reply) {
        return OrvoUser::fromMap(json::requireObject(json::requireObject(reply, "data"), "attributes"));
    });
}

Task<OrvoUser> AuthAPI::updateProfile(std::optional<QString> displayName, std::optional<QString> firstName,
                                      std::optional<QString> lastName, std::optional<QString> mobileNumber,
                                      std::optional<QString> organization, qint64 orvoId,
                                      std::optional<QString> title) {
    const Client client = Networking::requireInstance();
    // Every key is put in the body whether or not the caller gave a value, unlike the optional
    // sign-in fields. A caller changing one field should therefore decide what to pass for the
    // others too.
    const Json body{{"orvo_id", orvoId},
                    {"mobile_number", json::str(mobileNumber)},
                    {"display_name", json::str(displayName)},
                    {"first_name", json::str(firstName)},
                    {"last_name", json::str(lastName)},
                    {"title", json::str(title)},
                    {"organization", json::str(organization)}};
    co_return co_await client->put<OrvoUser>(QStringLiteral("/profile"), body, [](const Json& reply) {
        return OrvoUser::fromMap(json::requireObject(json::requireObject(reply, "data"), "attributes"));
    });
}

Task<> AuthAPI::updateAvatar(QString filePath) {
    const Client client = Networking::requireInstance();
    co_await client->putRawFile(QStringLiteral("/avatar"), filePath);
}

Task<> AuthAPI::deleteAvatar() {
    const Client client = Networking::requireInstance();
    co_await client->deleteRaw(QStringLiteral("/avatar"));
}

Task<> AuthAPI::setPresenceStatus(PresenceStatus status, std::optional<QString> message,
                                  std::optional<qint64> forwardingOrvoId) {
    const Client client = Networking::requireInstance();
    // Both optional keys are sent each time, as null when there is no value. An empty message is
    // treated like a missing one, so the server never gets "" from here.
    const Json body{
        {"presence_status", toWire(status).toStdString()},
        {"message", message && !message->isEmpty() ? Json(message->toStdString()) : Json(nullptr)},
        {"forwarding_orvo_id", forwardingOrvoId ? Json(*forwardingOrvoId) : Json(nullptr)}};
    co_await client->postRaw(QStringLiteral("/set_presence_status"), body);
}

Task<ConfigData> AuthAPI::getConfigSettings(qint64 orvoId, Client networking) {
    const Client client = clientOr(std::move(networking));
    co_return co_await client->post<ConfigData>(QStringLiteral("/ami_orvo_user"), &ConfigData::fromMap,
                                                Json{{"orvo_id", orvoId}});
}

// Only sends the request; no token or other local state is cleared here, so that is left to the
// caller.
Task<> AuthAPI::signOut(Client networking) {
    const Client client = clientOr(std::move(networking));
    co_await client->postRaw(QStringLiteral("/logout"));
}

} // namespace orvo
