#pragma once

#include "api/networking/networking.h"
#include "api/responses/sign_in_response.h"
#include "auth/auth_state.h"
#include "domain/device/device_info.h"
#include "foundation/state/bloc.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// What the composition root gives AuthBloc besides the process-wide stores.
struct AuthBlocOptions {
    // The device identity written into every session row.
    DeviceInfo device;
    // The app host ("host[:port]") used when the user's kept configuration names
    // none; absent: the server chosen by the identifier's domain.
    std::optional<QString> defaultAppHost;
    // Starts the chat engine of the signed-in user in the background (not
    // awaited by the sign-in); absent: no engine is started.
    std::function<QCoro::Task<>(AppUserEntity user, bool isFirstRun)> startChatEngine;
};

// The one authentication state holder: signs users in (online, or offline against
// the credentials kept from the last online sign-in) and out, tears the session
// down, wipes and removes accounts, and announces sign-in and sign-out on the
// authorization bus. Interface thread only.
class AuthBloc : public Bloc<AuthEvent, AuthState> {
public:
    explicit AuthBloc(AuthBlocOptions options = {});
    ~AuthBloc() override;

    // The session user's id; absent without a session user.
    std::optional<qint64> sessionUserOrvoId() const;
    // Biometrics are offered only while fewer than two accounts are kept.
    bool isBiometricLoginSafeToUse() const { return state().signedInUsers.size() < 2; }

    // The first half of a sign-in: asks the server for tokens, or, when the server
    // cannot be reached (a socket error), checks `password` against the kept
    // record and reuses the user's last session. Completes once AuthEventAuthorize
    // (or a sign-out) has been added. Throws the request failure of an online
    // sign-in; a wrong offline password throws an HttpError whose answer carries
    // {"error": {"message": "Incorrect user credentials"}}.
    QCoro::Task<> authorizeUser(QString identifier, bool isRemoteAuthentication, QString password,
                                qint64 orvoId);

    // A signed-in client that is not made process-wide and stores no session.
    QCoro::Task<std::shared_ptr<Networking>> authorizeNetworking(QString identifier, qint64 orvoId,
                                                                 QString password);

    // Sends the presence, then records it through AuthEventChangePresence. A
    // failed request reaches the caller before anything changes.
    QCoro::Task<> setPresenceStatus(PresenceStatus status, std::optional<QString> message = std::nullopt,
                                    std::optional<qint64> forwardingOrvoId = std::nullopt);

    // Tears the session down, then closes the holder.
    QCoro::Task<> close() override;

    // Message shown for a wrong offline password.
    static inline const QString kIncorrectCredentials = QStringLiteral("Incorrect user credentials");

private:
    QCoro::Task<> onAppStarted();
    QCoro::Task<> onAuthorize(AuthEventAuthorize event);
    QCoro::Task<> onSignOut(AuthEventSignOut event);
    QCoro::Task<> onWipedMobileData(AuthEventWipedMobileData event);
    QCoro::Task<> onRemoveSignedUser(AuthEventRemoveSignedUser event);
    QCoro::Task<> onUnauthorizedUser();
    QCoro::Task<> onResetUserPassword(AuthEventResetUserPassword event);
    QCoro::Task<> onChangePresence(AuthEventChangePresence event);
    void onRestartApp();

    // The online sign-in request: stores a session row and makes the client process-wide.
    QCoro::Task<SignInResponse> authorize(QString identifier, QString password, qint64 orvoId,
                                          std::optional<QString> appHost);
    QCoro::Task<AppUserEntity> prepareAndUpdateAppUser(std::optional<AppUserEntity> kept,
                                                       bool isRemoteAuthentication, QString password,
                                                       OrvoUser user);
    // Destroys the chat engine and closes the user database (the first half of the
    // teardown; a remote wipe runs it before deleting the user's files).
    QCoro::Task<> stopSessionStores();
    // The whole teardown; safe to run twice.
    QCoro::Task<> dispose();
    std::optional<QString> appHostFor(const std::optional<QString>& configured) const;

    AuthBlocOptions m_options;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvo
