#pragma once

#include "database/app/app_user_entity.h"
#include "domain/values/state_status.h"
#include "features/security/sign_in_password_cubit.h"
#include "features/security/sign_in_support.h"
#include "foundation/async/subscription.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/form_controls.h"

#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

namespace orvo {

class CircleButton;
class RegularPasswordInput;
class SecuritySettingsErrorDialog;
class WelcomeContainer;

// The password step of sign-in ("SignInPassword"): renders its holder (the length
// check, remember-password, the server's lockouts as a stored countdown and the
// hand-over to AuthBloc), offers a remembered password without revealing it, leads
// to the password reset and leaves once the policy and the lock decision allow.
class SignInPasswordScreen : public QWidget {
    Q_OBJECT
public:
    SignInPasswordScreen(SignInContext context, std::unique_ptr<SignInPasswordCubit> holder,
                         std::optional<AppUserEntity> selectedUser, QWidget* parent = nullptr);
    ~SignInPasswordScreen() override;

    static QString routeName() { return QStringLiteral("SignInPassword"); }
    // The route's arguments carry the identifier and the person, never the password.
    static void push(Navigator& navigator, SignInContext context, std::shared_ptr<Networking> networking,
                     const QString& identifier, const IdentifierInfoResponse& identifierInfo,
                     const std::optional<AppUserEntity>& selectedUser);

    RegularPasswordInput* passwordInput() const { return m_input; }
    CircleButton* nextButton() const { return m_next; }
    QToolButton* forgotButton() const { return m_forgot; }
    QToolButton* refreshButton() const { return m_refresh; }
    RoundCheckBox* rememberBox() const { return m_remember; }
    ClampedLabel* rememberText() const { return m_rememberText; }
    QToolButton* backButton() const;
    SignInPasswordCubit* holder() const { return m_holder.get(); }
    std::optional<QString> errorText() const { return m_holder->state().error; }
    bool isProcessing() const { return m_holder->state().processing; }
    bool isPrefilled() const { return m_prefilled; }
    bool isReady() const { return m_ready; }
    // The policy-failure dialog while it is open.
    SecuritySettingsErrorDialog* errorDialog() const;

    void passwordEntered();

private:
    void render();
    void passwordChanged();
    void forgotPressed();
    void refreshControls();
    void securitySettingsChanged(StateStatus status);
    void showErrorDialog();
    void awaitHomeNavigation();

    SignInContext m_context;
    std::unique_ptr<SignInPasswordCubit> m_holder;
    std::optional<AppUserEntity> m_selected;
    int m_seenCleared = 0;
    bool m_prefilled = false;
    bool m_ready = false;
    bool m_clearing = false;
    WelcomeContainer* m_container = nullptr;
    RegularPasswordInput* m_input = nullptr;
    CircleButton* m_next = nullptr;
    QToolButton* m_forgot = nullptr;
    QToolButton* m_refresh = nullptr;
    RoundCheckBox* m_remember = nullptr;
    ClampedLabel* m_rememberText = nullptr;
    Subscription m_state;
    Subscription m_auth;
    Subscription m_policy;
    Subscription m_homeWait;
    RoutePtr m_errorDialog;
};

} // namespace orvo
