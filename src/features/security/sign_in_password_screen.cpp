/*
 * Shows the password step and steers the user from a submitted password to the first route. The
 * cubit holds the sign-in state and render copies it into the widgets. After a sign-in the screen
 * listens to up to three sources: the AuthBloc for the session, the settings holder for the
 * policy, and the lock bloc for the moment home may be shown. With a policy to follow, leaving
 * waits for that policy and then for the lock state; without one, an authorized session is enough.
 * Text the screen changes itself is bracketed by m_clearing so that it is not taken for typing.
 */
#include "features/security/sign_in_password_screen.h"

#include "auth/auth_bloc.h"
#include "auth/lock_bloc.h"
#include "auth/security_settings_cubit.h"
#include "features/security/modals/security_settings_error_dialog.h"
#include "features/security/sign_in_reset_password_screen.h"
#include "features/security/welcome_container.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/kit_buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

std::optional<QString> avatarUrlOf(const IdentifierInfoResponse& info) {
    if (!info.avatar) {
        return std::nullopt;
    }
    // The thumbnail is preferred, with the full picture's address as the fallback.
    return info.avatar->thumbnailUrl.value_or(info.avatar->url);
}

} // namespace

SignInPasswordScreen::SignInPasswordScreen(SignInContext context, std::unique_ptr<SignInPasswordCubit> holder,
                                           std::optional<AppUserEntity> selectedUser, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_holder(std::move(holder))
    , m_selected(std::move(selectedUser)) {
    const IdentifierInfoResponse& info = m_holder->info();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(signInText(QStringLiteral("label.signIn_password")));
    m_input = new RegularPasswordInput;
    m_input->setObscured(true);
    m_input->setMultiLine(false);
    // Also fires for changes made by the code, which is why passwordChanged tests m_clearing
    // first.
    m_input->onChanged = [this](const QString&) { passwordChanged(); };
    m_input->onSubmitted = [this] { passwordEntered(); };
    m_refresh = new QToolButton;
    m_refresh->setObjectName(QStringLiteral("refresh"));
    m_refresh->setText(signInText(QStringLiteral("cta.refresh")));
    m_refresh->hide();
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_holder->refreshStatus(); });
    m_input->setActionButton(m_refresh);

    auto* row = new QHBoxLayout;
    m_forgot = new QToolButton;
    m_forgot->setObjectName(QStringLiteral("forgot"));
    m_forgot->setAutoRaise(true);
    m_forgot->setText(signInText(QStringLiteral("cta.signIn_forgotPassword")));
    connect(m_forgot, &QToolButton::clicked, this, [this] { forgotPressed(); });
    // The round check box and its text in one tappable area: a tap on either flips the flag.
    // Where the row is too narrow for the whole text (a large desktop text size), the text
    // breaks between its words and the row grows.
    m_remember = new RoundCheckBox;
    m_remember->setObjectName(QStringLiteral("remember"));
    // The area flips the box itself, so the text needs no handler of its own.
    auto* rememberArea = new WelcomeTapArea([this] { m_remember->toggle(); }, 8);
    rememberArea->setObjectName(QStringLiteral("rememberArea"));
    auto* rememberLayout = new QHBoxLayout(rememberArea);
    rememberLayout->setContentsMargins(4, 4, 4, 4);
    rememberLayout->setSpacing(8);
    m_rememberText = new ClampedLabel(signInText(QStringLiteral("label.remember_password")), nullptr, 4);
    m_rememberText->setObjectName(QStringLiteral("rememberText"));
    m_rememberText->setToolTipWhenCut(false);
    m_rememberText->setLineHeight(std::nullopt);
    rememberLayout->addWidget(m_remember);
    rememberLayout->addWidget(m_rememberText, 1);
    row->addWidget(m_forgot);
    row->addStretch(1);
    row->addWidget(rememberArea);
    m_next = new CircleButton;
    m_next->setObjectName(QStringLiteral("next"));
    m_next->setOnPressed([this] { passwordEntered(); });
    column->addWidget(label);
    column->addWidget(m_input);
    column->addLayout(row);
    column->addSpacing(16);
    column->addWidget(m_next, 0, Qt::AlignHCenter);
    column->addStretch(1);

    WelcomeContainer::Options options;
    options.titleView = new WelcomeHeadline(info.formattedName(), avatarUrlOf(info));
    options.backAction = [this] {
        // The identifier step starts from no configuration: another account's
        // colours and features must not stay behind.
        if (m_context.resetAppConfig) {
            m_context.resetAppConfig();
        }
        if (Navigator* navigator = Navigator::of(this)) {
            navigator->maybePop();
        }
    };
    options.onVersionGesture = m_context.onVersionGesture;
    // Asked once, while the screen is built; a context without the function simply gives no logo
    // address.
    options.brandLogoUrl = m_context.brandLogoUrl ? m_context.brandLogoUrl() : std::nullopt;
    m_container = new WelcomeContainer(body, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_container);

    // Both holders are needed: the policy decides whether the sign-in may finish, and
    // awaitHomeNavigation reads the lock state without testing the pointer.
    const bool followsPolicy = m_context.securitySettings != nullptr && m_context.lock != nullptr;
    if (followsPolicy) {
        // The sign-in has loaded the user's policy once it reports success; a policy
        // that cannot be loaded leaves the user in front of the failure dialog.
        m_policy = m_context.securitySettings->listen(
            [this](const SecuritySettingsState& state) { securitySettingsChanged(state.status); });
    }
    if (m_context.authBloc) {
        // Without the policy holder the sign-in is done once the state machine
        // reports the session; the shell then shows the lock decision or home over
        // the first route.
        m_auth = m_context.authBloc->listen([this, followsPolicy](const AuthState& state) {
            // Each branch requires a sign-in under way, so session changes that this screen did
            // not start do not move the user.
            if (m_holder->state().processing && !followsPolicy &&
                state.status == AuthStateStatus::authorized) {
                if (Navigator* navigator = Navigator::of(this)) {
                    navigator->popUntilIsFirst();
                }
            } else if (m_holder->state().processing && followsPolicy &&
                       state.status == AuthStateStatus::authorized &&
                       m_context.securitySettings->state().status == StateStatus::success) {
                // A kept account's policy was loaded before this screen opened: the
                // sign-in's load of the same policy changes nothing to react to.
                awaitHomeNavigation();
            } else if (m_holder->state().processing && !state.isLoading &&
                       state.status == AuthStateStatus::unauthorized &&
                       state.logoutReason == LogoutReason::appNeedsUpdate) {
                // The sign-in ended without a session, so the busy state, which otherwise stays on
                // after a submitted password, has to be lifted here.
                m_holder->stopProcessing();
                render();
            }
        });
    }
    // States arrive a turn after they are emitted: the screen renders the latest.
    m_state = m_holder->listen([this](const SignInPasswordState&) { render(); });
    // Drawn once before the local record is read: the round button starts disabled because the
    // field is empty, and the prefill waits for the ready state.
    render();
    runDetached(m_holder->start(), QStringLiteral("Starting the password sign-in failed"));
}

SignInPasswordScreen::~SignInPasswordScreen() {
    // The subscriptions end first because their callbacks use m_holder, which is empty after the
    // move below. retire takes the cubit because a detached start or sign-in may still be
    // suspended in it.
    m_state.cancel();
    m_auth.cancel();
    m_policy.cancel();
    m_homeWait.cancel();
    retire(std::move(m_holder));
}

void SignInPasswordScreen::push(Navigator& navigator, SignInContext context,
                                std::shared_ptr<Networking> networking, const QString& identifier,
                                const IdentifierInfoResponse& identifierInfo,
                                const std::optional<AppUserEntity>& selectedUser) {
    // Checked before the route is pushed, since the cubit takes this holder by reference and a
    // null pointer would be dereferenced in the builder.
    if (context.localSecurity == nullptr) {
        throw StateError(QStringLiteral("The password step needs the local security holder"));
    }
    // The selected user is given by id only, as the entity also holds the remembered password,
    // which must stay out of the route's arguments.
    Json arguments{{"identifier", identifier.toStdString()},
                   {"identifierInfo", identifierInfo.toMap()},
                   {"selectedUser", selectedUser ? Json(selectedUser->orvoId) : Json(nullptr)}};
    navigator.push(RouteSettings{routeName(), arguments}, [&] {
        return new SignInPasswordScreen(
            context,
            std::make_unique<SignInPasswordCubit>(*context.authBloc, *context.localSecurity,
                                                  std::move(networking), identifierInfo),
            selectedUser);
    });
}

// May run any number of times for one state. The setup and the clearing are each tied to a
// remembered value, m_ready and m_seenCleared, so a repeated call only refreshes the error and the
// controls.
void SignInPasswordScreen::render() {
    const SignInPasswordState& state = m_holder->state();
    // Done once: a later state must not reset a check box the user has changed or fill in the
    // password again.
    if (state.ready && !m_ready) {
        m_ready = true;
        m_remember->setChecked(state.rememberPassword);
        const QString kept = m_selected ? m_selected->password : QString();
        if (state.mayPrefill && !kept.isEmpty()) {
            m_prefilled = true;
            // Without this flag, setting the text would run passwordChanged in the middle of the
            // setup.
            m_clearing = true;
            m_input->field()->setPlainText(kept);
            m_clearing = false;
        }
        // During a lockout the field is disabled below, so it is not given the focus.
        if (!state.lockedOut) {
            m_input->field()->setFocus();
        }
    }
    // A refusal raises the counter, say from 0 to 1. Storing the new value makes the next render
    // of the same state leave alone what the user has typed since.
    if (state.fieldCleared != m_seenCleared) {
        m_seenCleared = state.fieldCleared;
        // The field no longer holds the remembered password, so the visibility button may return.
        m_prefilled = false;
        m_clearing = true;
        m_input->field()->clear();
        m_clearing = false;
        m_input->field()->setFocus();
    }
    m_input->setErrorText(state.error);
    refreshControls();
}

QToolButton* SignInPasswordScreen::backButton() const {
    return m_container->backButton();
}

SecuritySettingsErrorDialog* SignInPasswordScreen::errorDialog() const {
    // The stored route can outlast its dialog, so a route that is no longer active counts as no
    // dialog.
    if (!m_errorDialog || !m_errorDialog->isActive()) {
        return nullptr;
    }
    return qobject_cast<SecuritySettingsErrorDialog*>(m_errorDialog->content());
}

void SignInPasswordScreen::securitySettingsChanged(StateStatus status) {
    if (status == StateStatus::success) {
        awaitHomeNavigation();
    } else if (status == StateStatus::failure) {
        // The user stays on this step, so the busy state is lifted and drawn at once instead of
        // waiting for the state to arrive a turn later.
        m_holder->stopProcessing();
        render();
        showErrorDialog();
    }
}

void SignInPasswordScreen::showErrorDialog() {
    Navigator* navigator = Navigator::of(this);
    // One dialog at a time: the open one follows the settings state itself, so a repeated failure
    // after a retry needs no second one.
    if (navigator == nullptr || errorDialog() != nullptr) {
        return;
    }
    // The retry callback is kept by the dialog, which sits on its own route, so it must not assume
    // that this screen still exists.
    QPointer<SignInPasswordScreen> self(this);
    m_errorDialog = SecuritySettingsErrorDialog::show(*navigator, *m_context.securitySettings, [self] {
        if (!self) {
            return;
        }
        AppLog::info(QStringLiteral("Retrying the security settings load"));
        runDetached(self->m_context.securitySettings->load(self->m_holder->info().orvoId),
                    QStringLiteral("Reloading the security settings failed"));
        // The pop back to the first screen also closes the dialog.
        QTimer::singleShot(1000, self, [self] {
            if (self) {
                self->awaitHomeNavigation();
            }
        });
    });
}

void SignInPasswordScreen::awaitHomeNavigation() {
    // Popping again is harmless: the wait stays until the screen goes.
    const auto popToFirst = [this] {
        if (Navigator* navigator = Navigator::of(this)) {
            navigator->popUntilIsFirst();
        }
    };
    // Tested before listening, because a lock state that already allows home might not change
    // again and the wait would not end.
    if (lock::isPushHomeAllowed(m_context.lock->state().status)) {
        popToFirst();
        return;
    }
    // States that do not allow home are passed over, so the screen remains until one does or until
    // its destructor cancels the wait.
    m_homeWait = m_context.lock->listen([popToFirst](const lock::LockState& state) {
        if (lock::isPushHomeAllowed(state.status)) {
            popToFirst();
        }
    });
}

// Derives each control from the cubit's state and the prefill flag alone, so it can be called
// after any change and in any order.
void SignInPasswordScreen::refreshControls() {
    const SignInPasswordState& state = m_holder->state();
    const bool locked = state.lockedOut;
    m_input->setFieldEnabled(!locked && !state.processing);
    // A remembered password can never be revealed.
    m_input->setShowVisibilityButton(!m_prefilled);
    // The call flips the current setting, so it is made only when the text is showing; otherwise
    // it would reveal the password it should hide.
    if (m_prefilled && !m_input->isTextHidden()) {
        m_input->toggleVisibility();
    }
    m_input->visibilityButton()->setVisible(!m_prefilled);
    // Refreshing makes sense only during a lockout, and the button is disabled while a request
    // runs so that a second one cannot start.
    m_refresh->setVisible(locked);
    m_refresh->setEnabled(!state.refreshing);
    m_next->setLoading(state.processing);
    // An empty field disables only the button; Enter still reaches submit, which answers with the
    // minimum length message.
    m_next->setEnabled(!locked && !state.processing && !m_input->text().isEmpty());
}

void SignInPasswordScreen::passwordChanged() {
    if (m_clearing) {
        return;
    }
    // Any difference from the kept password counts as an edit. With "abcdef" remembered, typing g
    // makes "abcdefg" and the whole field is emptied, the new letter included.
    if (m_prefilled && m_selected && m_input->text() != m_selected->password) {
        // Editing a remembered password clears it: the user types the whole password.
        m_prefilled = false;
        m_clearing = true;
        m_input->field()->clear();
        m_clearing = false;
    }
    // Runs after the prefill flag may have dropped, so the visibility button and the round button
    // match the text now in the field.
    refreshControls();
}

void SignInPasswordScreen::passwordEntered() {
    m_holder->submit(m_input->text(), m_remember->isChecked());
    // The length check inside submit sets its error before returning, so it can be read here. A
    // server refusal comes later and is handled by render.
    if (m_holder->state().error) {
        m_input->field()->setFocus();
    }
    render();
}

void SignInPasswordScreen::forgotPressed() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    const IdentifierInfoResponse& info = m_holder->info();
    // An account with remote authentication gets an explanation instead of the reset, which is not
    // opened for it.
    if (info.isRemoteAuthentication) {
        AlertModal::Options alert;
        alert.message = QStringLiteral("message.sign_in.remote_authentication_error.message");
        alert.useTranslate = true;
        runDetached(AlertModal::show(*navigator,
                                     QStringLiteral("message.sign_in.remote_authentication_error.title"),
                                     alert),
                    QStringLiteral("Showing the remote-authentication alert failed"));
        return;
    }
    // The reset uses the same connection and receives this route's name along with the account's
    // details.
    SignInResetPassword::push(*navigator, m_context, info, m_holder->networking(), routeName());
}

} // namespace orvo
