#pragma once

#include "auth/lock_view.h"
#include "features/shell/auth_state_source.h"

namespace orvo {

// Shows the auth layer's LockBloc (through its LockView, `lockViewOf(bloc)`) to the
// shell as its LockStateSource.
class LockStateAdapter : public LockStateSource {
public:
    explicit LockStateAdapter(LockView view)
        : m_view(std::move(view)) {}
    LockStatus current() const override;
    Subscription listen(std::function<void(LockStatus)> listener) override;
    void considerLockState() override;

    static LockStatus toShell(lock::LockStatus status);

private:
    LockView m_view;
};

} // namespace orvo
