/*
 * Declares the code-entry screen and the state its two requests share. m_processing lets one
 * request run at a time, and m_code is the single source of the digits that the boxes mirror.
 */
#pragma once

#include "features/security/password_reset_cubit.h"
#include "features/security/sign_in_support.h"
#include "foundation/async/task.h"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QToolButton;

namespace orvo {

class OrvoTextField;

// "SignUpEmailPhoneVerify": sends the code at once, takes its five digits and
// verifies on the fifth; leads to the new password.
class SignUpEmailPhoneVerify : public QWidget {
    Q_OBJECT
public:
    SignUpEmailPhoneVerify(SignInContext context, IdentifierInfoResponse identifierInfo, QString identifier,
                           std::shared_ptr<Networking> networking, std::optional<QString> initialRouteName,
                           QWidget* parent = nullptr);
    ~SignUpEmailPhoneVerify() override;
    static QString routeName() { return QStringLiteral("SignUpEmailPhoneVerify"); }
    static void push(Navigator& navigator, SignInContext context,
                     const IdentifierInfoResponse& identifierInfo, const QString& identifier,
                     std::shared_ptr<Networking> networking, std::optional<QString> initialRouteName);

    // Sets the input limit, the number of boxes and the length that triggers verify().
    static constexpr int kCodeLength = 5;
    OrvoTextField* codeEntry() const { return m_code; }
    QToolButton* resendButton() const { return m_resend; }
    // Holds failures to send only; a failed check is shown as a toast and not kept here.
    std::optional<QString> errorText() const { return m_error; }
    bool isProcessing() const { return m_processing; }

    // Does nothing while another request runs.
    Task<> resend();

private:
    Task<> verify(QString code);
    void setProcessing(bool processing);
    void refreshBoxes();

    SignInContext m_context;
    IdentifierInfoResponse m_info;
    QString m_identifier;
    // Not used for requests here, only passed on to the new-password screen.
    std::shared_ptr<Networking> m_callerNetworking;
    // Initialised from m_context and m_info, so it must stay declared after both.
    std::shared_ptr<Networking> m_networking;
    std::optional<QString> m_initialRouteName;
    std::unique_ptr<PasswordResetCubit> m_reset = std::make_unique<PasswordResetCubit>();
    std::optional<QString> m_error;
    bool m_processing = false;
    OrvoTextField* m_code = nullptr;
    // The text last handled, used to ignore repeated change reports.
    QString m_shownCode;
    QLabel* m_boxes = nullptr;
    QLabel* m_errorLabel = nullptr;
    QToolButton* m_resend = nullptr;
};

} // namespace orvo
