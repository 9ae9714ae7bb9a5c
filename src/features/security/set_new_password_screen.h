/*
 * Declares the reset's last screen, which holds everything it needs for one task: the verified
 * sign-in answer, the connection and the name of the route to return to. passwordEntered is the
 * public entry for submitting, and errorText returns the message set by the latest attempt. The
 * input and button accessors return widgets that belong to the screen.
 */
#pragma once

#include "api/responses/sign_in_response.h"
#include "features/security/password_reset_cubit.h"
#include "features/security/sign_in_support.h"
#include "foundation/async/task.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace orvo {

class CircleButton;
class RegularPasswordInput;

// "SetNewPassword": sets the new password with the verification's access token;
// the server judges the password, nothing is checked here.
class SetNewPassword : public QWidget {
    Q_OBJECT
public:
    SetNewPassword(SignInContext context, QString identifier, SignInResponse signIn,
                   std::shared_ptr<Networking> networking, std::optional<QString> initialRouteName,
                   QWidget* parent = nullptr);
    ~SetNewPassword() override;
    static QString routeName() { return QStringLiteral("SetNewPassword"); }
    // The route's arguments name the destination only: the tokens stay out of them.
    static void push(Navigator& navigator, SignInContext context, const QString& identifier,
                     const SignInResponse& signIn, std::shared_ptr<Networking> networking,
                     std::optional<QString> initialRouteName);

    RegularPasswordInput* passwordInput() const { return m_input; }
    CircleButton* nextButton() const { return m_next; }
    std::optional<QString> errorText() const { return m_error; }
    void passwordEntered();

private:
    Task<> proceed(QString password);
    void setError(std::optional<QString> text);

    SignInContext m_context;
    QString m_identifier;
    // Supplies the access token for the request and the user id for the event sent after success.
    SignInResponse m_signIn;
    std::shared_ptr<Networking> m_networking;
    // Empty means that the flow ends at the first route.
    std::optional<QString> m_initialRouteName;
    // Created with the screen and handed to retire in its destructor, so it can outlast the screen
    // while a request finishes.
    std::unique_ptr<PasswordResetCubit> m_reset = std::make_unique<PasswordResetCubit>();
    std::optional<QString> m_error;
    // Set by proceed for the length of the request; passwordEntered ignores input while it is on.
    bool m_processing = false;
    RegularPasswordInput* m_input = nullptr;
    CircleButton* m_next = nullptr;
};

} // namespace orvo
