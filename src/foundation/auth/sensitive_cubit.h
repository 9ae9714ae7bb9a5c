#pragma once

#include "foundation/auth/authorization_events.h"
#include "foundation/log/app_log.h"
#include "foundation/state/cubit.h"

namespace orvo {

// Base of the session state holders: subscribes to the authorization bus when
// created and returns to its initial state on sign-out.
template <typename State> class SensitiveCubit : public Cubit<State>, public AuthorizationEventsBlocMixin {
public:
    explicit SensitiveCubit(State initial)
        : Cubit<State>(initial)
        , AuthorizationEventsBlocMixin(static_cast<StateHolderBase&>(*this))
        , m_initialState(std::move(initial)) {
        // The held event arrives in a later turn, once the subclass is built.
        subscribeAuthorization();
    }

    const State& initialState() const { return m_initialState; }

protected:
    void onSignOut() override {
        AppLog::info(QStringLiteral("Sign-out -> Set initial state \"") + this->typeName() +
                     QLatin1Char('"'));
        this->emit(m_initialState);
    }

private:
    State m_initialState;
};

} // namespace orvo
