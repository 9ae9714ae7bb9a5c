#pragma once

#include "foundation/async/subscription.h"
#include "ui/dialogs/alert_dialog.h"

#include <functional>

class QProgressBar;

namespace orvo {

class ErrorPlaceholder;
class SecuritySettingsCubit;

// Shown by the password step when the signed-in user's policy cannot be loaded:
// a progress bar while the policy holder is not in failure, the kit's error
// placeholder with its retry when it is. A tap beside it does not close it; the
// step's pop back to the first screen does.
class SecuritySettingsErrorDialog : public AlertDialog {
    Q_OBJECT
public:
    SecuritySettingsErrorDialog(SecuritySettingsCubit& securitySettings, std::function<void()> onRetry,
                                QWidget* parent = nullptr);

    static QString routeName() { return QStringLiteral("SecuritySettingsErrorDialog"); }
    // Pushes the dialog over the window's routes and returns its route at once.
    static RoutePtr show(Navigator& navigator, SecuritySettingsCubit& securitySettings,
                         std::function<void()> onRetry);

    bool isShowingError() const;
    ErrorPlaceholder* errorPlaceholder() const { return m_error; }
    QProgressBar* progress() const { return m_progress; }

private:
    void follow();

    SecuritySettingsCubit& m_securitySettings;
    QProgressBar* m_progress = nullptr;
    ErrorPlaceholder* m_error = nullptr;
    Subscription m_subscription;
};

} // namespace orvo
