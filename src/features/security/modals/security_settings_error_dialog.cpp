/*
 * Shows either a busy bar or an error with a retry, depending on the state of the security
 * settings holder. The constructor builds both widgets and subscribes, and follow switches between
 * them on each reported state. show wraps the dialog in a route that a tap outside does not
 * dismiss and hands that route to the caller, who uses it to find the dialog later.
 */
#include "features/security/modals/security_settings_error_dialog.h"

#include "auth/security_settings_cubit.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/placeholders.h"

#include <QProgressBar>
#include <QVBoxLayout>

namespace orvo {

SecuritySettingsErrorDialog::SecuritySettingsErrorDialog(SecuritySettingsCubit& securitySettings,
                                                         std::function<void()> onRetry, QWidget* parent)
    : AlertDialog(std::nullopt, std::nullopt, {}, parent)
    , m_securitySettings(securitySettings) {
    setObjectName(routeName());
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    // A range from 0 to 0 makes Qt draw a busy indicator without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    m_error = new ErrorPlaceholder(std::nullopt, std::nullopt, std::move(onRetry), this);
    m_error->setObjectName(QStringLiteral("error"));
    contentLayout()->addWidget(m_progress);
    contentLayout()->addWidget(m_error);
    // Applied once by hand so that the right widget is chosen before the first state change
    // arrives.
    follow();
    m_subscription = m_securitySettings.listen([this](const SecuritySettingsState&) { follow(); });
}

RoutePtr SecuritySettingsErrorDialog::show(Navigator& navigator, SecuritySettingsCubit& securitySettings,
                                           std::function<void()> onRetry) {
    auto* dialog = new SecuritySettingsErrorDialog(securitySettings, std::move(onRetry));
    RoutePtr route = navigator.push(
        RouteSettings{routeName(), std::nullopt}, dialog, RouteKind::dialog, [dialog](Route& r) {
            r.barrierDismissible = false;
            r.barrierColor = currentTheme().isDark() ? QColor(0, 0, 0, 122) : QColor(0, 0, 0, 51);
            r.contentGeometry = centredBox(dialog, 400);
        });
    // The route exists only after the push, so the dialog cannot be given it in its constructor.
    dialog->bindRoute(route);
    return route;
}

bool SecuritySettingsErrorDialog::isShowingError() const {
    // Tests isHidden because isVisible would also be false while the dialog itself is not on
    // screen yet.
    return !m_error->isHidden();
}

void SecuritySettingsErrorDialog::follow() {
    const bool failed = m_securitySettings.state().status == StateStatus::failure;
    m_progress->setVisible(!failed);
    m_error->setVisible(failed);
    updateGeometry();
}

} // namespace orvo
