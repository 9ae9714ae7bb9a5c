#pragma once

#include "api/responses/identifier_info_response.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QString>

#include <memory>
#include <optional>

namespace orvo {

class AuthBloc;
class AuthLockoutState;
class LocalSecurityBloc;
class Networking;

struct SignInPasswordState {
    // The user's local record has been read (remember-password and a kept lockout).
    bool ready = false;
    // Remember-password as the local record keeps it.
    bool rememberPassword = false;
    // A remembered password may be offered: remembered, and not reset since.
    bool mayPrefill = false;
    // The sign-in request is under way; stays on after a success until the screen goes.
    bool processing = false;
    bool lockedOut = false;
    // A device status request (the administrator's unlock) is under way.
    bool refreshing = false;
    std::optional<QString> error;
    // Raised by one whenever a refused password is to leave the field.
    int fieldCleared = 0;
    bool operator==(const SignInPasswordState&) const = default;
};

// The password step's work: the local record's remember-password and stored lockout,
// the sign-in through AuthBloc with remember-password sent to LocalSecurityBloc, the
// server's refusals (a lockout for the minutes the server states, else the stored
// policy's) and the administrator's unlock through the device status.
class SignInPasswordCubit : public Cubit<SignInPasswordState> {
public:
    static constexpr int kMinimalLength = 6;

    // `localSecurity` may be absent (then remember-password is not kept, loudly).
    SignInPasswordCubit(AuthBloc& auth, LocalSecurityBloc& localSecurity,
                        std::shared_ptr<Networking> networking, IdentifierInfoResponse info);
    ~SignInPasswordCubit() override;

    const IdentifierInfoResponse& info() const { return m_info; }
    const std::shared_ptr<Networking>& networking() const { return m_networking; }
    AuthLockoutState* lockout() const { return m_lockout.get(); }

    // Reads the local record once; a stored lockout still running holds again.
    Task<> start();
    // Checks the length, then signs in.
    void submit(QString password, bool rememberPassword);
    // The sign-in ended without leaving the screen (the policy failed, an update is needed).
    void stopProcessing();
    void refreshStatus();

private:
    void update(const std::function<void(SignInPasswordState&)>& change);
    Task<> signIn(QString password, bool rememberPassword);
    Task<> serverLockout(QString message);
    void lockUntil(const QDateTime& until);

    AuthBloc& m_auth;
    LocalSecurityBloc& m_localSecurity;
    std::shared_ptr<Networking> m_networking;
    IdentifierInfoResponse m_info;
    std::unique_ptr<AuthLockoutState> m_lockout;
};

} // namespace orvo
