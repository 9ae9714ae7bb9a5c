#pragma once

#include "api/networking/networking.h"
#include "api/requests/verify_identifier_request.h"
#include "api/responses/identifier_info_response.h"
#include "api/responses/sign_in_response.h"
#include "domain/config/config_data.h"
#include "domain/contacts/orvo_user.h"
#include "domain/contacts/presence_status.h"
#include "foundation/async/task.h"

#include <QString>

#include <memory>
#include <optional>

namespace orvo {

// Sign-in, identifier lookup and verification, password, profile, avatar,
// presence, app configuration and sign-out. Operations given no client use the
// process-wide one (NetworkingException without it).
class AuthAPI {
public:
    using Client = std::shared_ptr<Networking>;

    // POST "/sign_in". Follows one "app_host" redirect on the same client; a
    // second one fails with AppHostRedirectError. The password goes only to
    // an https:// origin (ArgumentError otherwise, before anything is sent).
    static Task<SignInResponse> signIn(std::optional<bool> lowBatteryMode, std::optional<bool> lowDataMode,
                                       QString pnToken, QString identifier, std::optional<qint64> orvoId,
                                       QString password, QString voipPnToken, Client networking = nullptr);
    static Task<IdentifierInfoResponse> identifierInfo(Client networking, QString identifier,
                                                       std::optional<qint64> orvoId = std::nullopt);
    static Task<> sendVerification(QString identifier, Client networking);
    static Task<SignInResponse> verifyIdentifier(VerifyIdentifierRequest request, Client networking);
    // PUT "/update_password" with the verification reply's token.
    static Task<> setPassword(QString password, QString accessToken, Client networking);
    static Task<OrvoUser> getProfile();
    static Task<OrvoUser> updateProfile(std::optional<QString> displayName, std::optional<QString> firstName,
                                        std::optional<QString> lastName, std::optional<QString> mobileNumber,
                                        std::optional<QString> organization, qint64 orvoId,
                                        std::optional<QString> title);
    static Task<> updateAvatar(QString filePath);
    static Task<> deleteAvatar();
    static Task<> setPresenceStatus(PresenceStatus status, std::optional<QString> message = std::nullopt,
                                    std::optional<qint64> forwardingOrvoId = std::nullopt);
    static Task<ConfigData> getConfigSettings(qint64 orvoId, Client networking = nullptr);
    static Task<> signOut(Client networking = nullptr);

    // The local zone's offset from UTC now: "+0545", "-0330", "+0000".
    static QString timezoneUtcOffset(int offsetSeconds);
};

} // namespace orvo
