#pragma once

#include "features/shell/auth_state_source.h"
#include "foundation/async/task.h"

#include <memory>

namespace orvo {

class AuthBloc;
struct AuthState;

// The shell's view of an AuthState: statuses and ids only.
ShellAuthState toShellAuthState(const AuthState& state);

// Presents the real AuthBloc to the shell. Owns the bloc for the life of the
// session's composition root.
class AuthBlocStateSource : public AuthStateSource {
public:
    explicit AuthBlocStateSource(std::unique_ptr<AuthBloc> bloc);
    ~AuthBlocStateSource() override;

    ShellAuthState current() const override;
    Subscription listen(std::function<void(const ShellAuthState&)> listener) override;
    void appStarted() override;
    void signOut() override;
    void clearLogoutError() override;

    AuthBloc& bloc() const { return *m_bloc; }
    // Tears the session down and closes the bloc; the destructor does it in the
    // background when this was not awaited.
    Task<> close();

private:
    std::unique_ptr<AuthBloc> m_bloc;
    bool m_closed = false;
};

} // namespace orvo
