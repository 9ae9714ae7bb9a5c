/*
 * Wraps the three server calls of a password reset so that the processing flag is on for exactly
 * as long as a call runs. Each method raises the flag, awaits AuthAPI and lowers it on both ways
 * out, passing exceptions on unchanged. The methods share only that flag and do not enforce an
 * order among themselves.
 */
#include "features/security/password_reset_cubit.h"

#include "api/apis/auth_api.h"

namespace orvo {

Task<> PasswordResetCubit::sendVerification(QString identifier, std::shared_ptr<Networking> networking) {
    setProcessing(true);
    try {
        co_await AuthAPI::sendVerification(identifier, networking);
    } catch (...) {
        // Lowered before the rethrow, otherwise a screen following the state would stay busy after
        // a failure.
        setProcessing(false);
        throw;
    }
    setProcessing(false);
}

Task<SignInResponse> PasswordResetCubit::verifyIdentifier(QString identifier, QString code,
                                                          std::shared_ptr<Networking> networking) {
    setProcessing(true);
    try {
        SignInResponse answer =
            co_await AuthAPI::verifyIdentifier(VerifyIdentifierRequest{identifier, code}, networking);
        // Lowered here because nothing after the co_return in this body would run.
        setProcessing(false);
        co_return answer;
    } catch (...) {
        setProcessing(false);
        throw;
    }
}

Task<> PasswordResetCubit::setPassword(QString password, QString accessToken,
                                       std::shared_ptr<Networking> networking) {
    setProcessing(true);
    try {
        co_await AuthAPI::setPassword(password, accessToken, networking);
    } catch (...) {
        password.fill(QChar(0));
        setProcessing(false);
        throw;
    }
    password.fill(QChar(0));
    setProcessing(false);
}

} // namespace orvo
