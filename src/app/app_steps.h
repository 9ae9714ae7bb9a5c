#pragma once

#include "app/app_initialization_cubit.h"
#include "foundation/errors/exception.h"

namespace orvo {

class AppWindow;

// The secret service's absence (or its keyring left locked), with the fix, as the failure
// screen shows it.
class SecureStoreUnavailableError : public Exception {
public:
    explicit SecureStoreUnavailableError(QString reason, bool locked = false)
        : m_reason(std::move(reason))
        , m_locked(locked) {}
    QString toString() const override;

private:
    QString m_reason;
    bool m_locked;
};

// The real start-up steps after the logs and translations, in order.
std::vector<AppInitStep> defaultStartupSteps(AppInitializationCubit& cubit, AppWindow& window);

} // namespace orvo
