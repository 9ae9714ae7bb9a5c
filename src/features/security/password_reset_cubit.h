#pragma once

#include "api/networking/networking.h"
#include "api/responses/sign_in_response.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QString>

#include <memory>

namespace orvo {

struct PasswordResetState {
    // A request of the reset is under way.
    bool processing = false;

    bool operator==(const PasswordResetState&) const = default;
};

// The password reset's server steps for the verification and new-password screens:
// sending the code, verifying it, setting the new password. A failure reaches the
// caller as the API raised it, so each screen words it as before. Lives as long as
// its screen.
class PasswordResetCubit : public Cubit<PasswordResetState> {
public:
    PasswordResetCubit()
        : Cubit(PasswordResetState{}) {}

    Task<> sendVerification(QString identifier, std::shared_ptr<Networking> networking);
    Task<SignInResponse> verifyIdentifier(QString identifier, QString code,
                                          std::shared_ptr<Networking> networking);
    Task<> setPassword(QString password, QString accessToken, std::shared_ptr<Networking> networking);

private:
    void setProcessing(bool processing) { emit(PasswordResetState{processing}); }
};

} // namespace orvo
