#pragma once

#include "auth/signed_in_accounts_cubit.h"
#include "database/app/app_user_entity.h"
#include "features/security/sign_in_support.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace orvo {

class AccountsRoller;
class PrimaryButton;
class RegularTextInput;
class WelcomeContainer;

// The first sign-in screen ("SignInUsername"): the kept accounts, the identifier
// field, its checks and the identifier lookup; leads to the password screen.
class SignInUsernameScreen : public QWidget {
    Q_OBJECT
public:
    SignInUsernameScreen(SignInContext context, bool hideBack, bool wasWiped, QWidget* parent = nullptr);
    ~SignInUsernameScreen() override;

    static QString routeName() { return QStringLiteral("SignInUsername"); }
    // Pushes the screen as a route (a pushed route always shows its back button).
    static void push(Navigator& navigator, SignInContext context, bool wasWiped = false);

    RegularTextInput* identifierInput() const { return m_input; }
    AccountsRoller* accounts() const { return m_roller; }
    PrimaryButton* nextButton() const { return m_next; }
    WelcomeContainer* container() const { return m_container; }
    std::optional<qint64> selectedOrvoId() const;
    bool isEditMode() const { return m_accounts->state().isEditMode; }
    bool isProcessing() const { return m_processing || m_accounts->state().status == StateStatus::request; }
    SignedInAccountsCubit& accountsHolder() const { return *m_accounts; }
    std::optional<QString> errorText() const { return m_error; }

    void signInPressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void onAccounts(const SignedInAccountsState& delivered);
    void renderAccounts();
    void identifierChanged();
    void accountPressed(const AppUserEntity& account);
    void secondaryAction();
    void rebuildAccounts();
    void refreshControls();
    void setError(std::optional<QString> text);
    Task<> identifierStep(QString identifier);
    Task<> removeAccount(AppUserEntity account);
    void openPassword(std::shared_ptr<Networking> client, const QString& identifier,
                      const IdentifierInfoResponse& info, const std::optional<AppUserEntity>& selected);

    SignInContext m_context;
    bool m_wasWiped;
    std::unique_ptr<SignedInAccountsCubit> m_accounts;
    SignedInAccountsState m_shownAccounts;
    StateStatus m_deliveredStatus = StateStatus::initial;
    std::optional<QString> m_error;
    bool m_processing = false;
    bool m_suppressChange = false;
    // The text the screen last wrote into the field itself: the field reports a change a
    // turn later, and that report is no edit of the user's.
    std::optional<QString> m_written;
    WelcomeContainer* m_container = nullptr;
    AccountsRoller* m_roller = nullptr;
    RegularTextInput* m_input = nullptr;
    PrimaryButton* m_next = nullptr;
    QLabel* m_label = nullptr;
    Subscription m_auth;
    Subscription m_accountsChanges;
};

} // namespace orvo
