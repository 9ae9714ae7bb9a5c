/*
 * Builds the password lock's widgets and keeps them in step with the cubit's state. Typing,
 * submitting and the buttons call the cubit and then render() at once, while later changes, such
 * as a server's answer, come in through the state subscription. render() is the one place that
 * turns state into widgets; it also compares the state's counters with the last ones seen, so that
 * each event is acted on once. An accepted password leads to proceed(), a ready reset to
 * openReset(). The first show resumes a lockout that was kept.
 */
#include "features/security/lock_password_screen.h"

#include "features/security/sign_in_reset_password_screen.h"
#include "foundation/async/detached.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/kit_buttons.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace orvo {

LockPassword::LockPassword(std::unique_ptr<LockPasswordCubit> holder, std::function<void()> onBackPressed,
                           QWidget* parent)
    : QWidget(parent)
    , m_holder(std::move(holder))
    , m_onBackPressed(std::move(onBackPressed)) {
    setObjectName(QStringLiteral("LockPassword"));
    const LockScreenHolders& holders = m_holder->holders();
    const LockPasswordIntent intent = m_holder->intent();
    const auto& auth = holders.auth.state();
    // The two PIN confirmations run for a user who is already inside, so they get no headline, no
    // user switch and no "forgot password"; the members for these stay null and are tested before
    // use.
    const bool showSwitchUser =
        intent != LockPasswordIntent::confirmPinReset && intent != LockPasswordIntent::confirmPinDelete;
    if (showSwitchUser && auth.sessionUser) {
        m_headline = new LockUserHeadline(*auth.sessionUser);
    }
    QVBoxLayout* layout = makeLockFrame(this, holders, m_headline);
    auto* titleRow = new QHBoxLayout();
    titleRow->addWidget(new QLabel(lockText(showSwitchUser ? QStringLiteral("label.signIn_password")
                                                           : QStringLiteral("message.verify_password")),
                                   this));
    titleRow->addStretch();
    if (showSwitchUser) {
        m_switchUser = new QPushButton(lockText(QStringLiteral("cta.switch_user")), this);
        m_switchUser->setObjectName(QStringLiteral("switchUser"));
        m_switchUser->setFlat(true);
        // The lock stays until the sign-out is done: an ended one leads to the sign-in
        // screen, a failed one leaves the user signed in and locked, its error shown here.
        connect(m_switchUser, &QPushButton::clicked, this, [this] {
            m_holder->switchUser();
            render();
        });
        m_logout = holders.auth.listen([this](const AuthState& state) {
            if (state.status == AuthStateStatus::unauthorized &&
                m_holder->intent() != LockPasswordIntent::unlockApp) {
                // Signed out: the lock over the home goes with the home.
                if (auto* nav = Navigator::of(this)) {
                    nav->popUntilIsFirst();
                }
            }
        });
        titleRow->addWidget(m_switchUser);
    }
    layout->addLayout(titleRow);
    m_input = new RegularPasswordInput(this);
    m_input->setErrorSource(true);
    // Only the user's edits clear the error: the field also reports restyling and
    // the clearing after a failed attempt.
    m_input->onChanged = [this](const QString& text) {
        if (text == m_lastText) {
            return;
        }
        m_lastText = text;
        m_holder->edited(text);
        render();
    };
    // Return in the field does not pass through the submit button, so the button's disabled state
    // does not stop it; the checks at the start of the cubit's submit() do.
    m_input->onSubmitted = [this] {
        m_holder->submit(m_input->text());
        render();
    };
    m_refresh = new QToolButton(this);
    m_refresh->setObjectName(QStringLiteral("refresh"));
    m_refresh->setText(lockText(QStringLiteral("cta.refresh")));
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        runDetached(m_holder->refreshStatus(), QStringLiteral("Refreshing the lock-out status failed"));
        render();
    });
    m_input->setActionButton(m_refresh);
    layout->addWidget(m_input);
    if (showSwitchUser) {
        m_forgot = new QToolButton(this);
        m_forgot->setObjectName(QStringLiteral("forgot"));
        m_forgot->setAutoRaise(true);
        m_forgot->setText(lockText(QStringLiteral("cta.signIn_forgotPassword")));
        connect(m_forgot, &QToolButton::clicked, this, [this] {
            runDetached(m_holder->forgotPassword(), QStringLiteral("Opening the password reset failed"));
            render();
        });
        layout->addWidget(m_forgot, 0, Qt::AlignLeft);
    }
    m_submit = new CircleButton(this);
    m_submit->setObjectName(QStringLiteral("submit"));
    m_submit->setOnPressed([this] {
        m_holder->submit(m_input->text());
        render();
    });
    auto* submitRow = new QHBoxLayout();
    submitRow->addStretch();
    submitRow->addWidget(m_submit);
    layout->addLayout(submitRow);
    // The back control exists only where the caller says what going back means, as the PIN screen
    // does when it opens this page.
    if (m_onBackPressed) {
        auto* back = new QPushButton(lockText(QStringLiteral("cta.back")), this);
        back->setObjectName(QStringLiteral("back"));
        back->setFlat(true);
        connect(back, &QPushButton::clicked, this, [this] { m_onBackPressed(); });
        layout->addWidget(back, 0, Qt::AlignLeft);
    }
    layout->addStretch();

    // States arrive a turn after they are emitted: the screen renders the latest.
    m_state = m_holder->listen([this](const LockPasswordState&) { render(); });
    render();
}

// Both subscriptions end before the holder is given away: their callbacks read m_holder, which is
// empty after the move.
LockPassword::~LockPassword() {
    m_state.cancel();
    m_logout.cancel();
    retire(std::move(m_holder));
}

// Qt sends this event again whenever the widget is shown anew, so the flag limits restore() to the
// first time. The focus is set only when no lockout was resumed, as the field takes no typing
// during one.
void LockPassword::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_restored) {
        return;
    }
    m_restored = true;
    m_holder->restore();
    if (!m_holder->isLockedOut()) {
        m_input->field()->setFocus();
    }
    render();
}

// Can be entered again from within itself, because clearing the field may report a change that
// calls render(). Each seen counter is therefore updated before its action, or the inner call
// would take the same change for a new one. The field is cleared first so that the submit button
// below is judged by the emptied text.
void LockPassword::render() {
    const LockPasswordState& state = m_holder->state();
    if (state.fieldCleared != m_seenCleared) {
        m_seenCleared = state.fieldCleared;
        m_input->field()->clear();
    }
    m_input->setErrorText(state.error);
    const bool locked = state.lockedOut;
    // False while a password is checked, and during a lockout only for unlockApp. That also
    // decides the refresh button: for unlockTimeout a lockout disables the field but leaves the
    // button hidden.
    const bool editable =
        !state.processing && !(m_holder->intent() == LockPasswordIntent::unlockApp && locked);
    m_input->setReadOnly(!editable);
    // A lockout takes no typing at all: the field is off until it ends.
    const bool wasEnabled = m_input->field()->isEnabled();
    m_input->field()->setEnabled(!locked);
    if (!locked && !wasEnabled && isVisible()) {
        m_input->field()->setFocus();
    }
    m_refresh->setVisible(!editable);
    m_refresh->setEnabled(!state.refreshing);
    m_submit->setLoading(state.processing);
    m_submit->setEnabled(!m_input->text().isEmpty() && !locked && !state.processing);
    if (m_forgot) {
        m_forgot->setEnabled(!state.resetLoading);
    }
    if (state.remoteAuthenticationAlert != m_seenRemoteAlert) {
        m_seenRemoteAlert = state.remoteAuthenticationAlert;
        if (auto* nav = Navigator::of(this)) {
            AlertModal::Options alert;
            alert.message = QStringLiteral("message.sign_in.remote_authentication_error.message");
            alert.useTranslate = true;
            runDetached(AlertModal::show(
                            *nav, QStringLiteral("message.sign_in.remote_authentication_error.title"), alert),
                        QStringLiteral("Showing the remote sign-in alert failed"));
        }
    }
    if (state.clockedInAlert != m_seenClockedInAlert) {
        m_seenClockedInAlert = state.clockedInAlert;
        showSwitchUserWhileClockedIn(Navigator::of(this));
    }
    if (state.resetReady != m_seenResetReady) {
        m_seenResetReady = state.resetReady;
        openReset();
    }
    // Stands last because proceed() can take this screen off the navigator, and nothing after it
    // needs the widgets.
    if (state.accepted != m_seenAccepted) {
        m_seenAccepted = state.accepted;
        proceed();
    }
}

// Does nothing without a navigator or a stored start. The context carries pointers to the auth,
// settings and lock objects, not copies, so these must outlive the reset pages that use them.
void LockPassword::openReset() {
    Navigator* nav = Navigator::of(this);
    const std::optional<PasswordResetStart>& start = m_holder->resetStart();
    if (!nav || !start) {
        return;
    }
    const LockScreenHolders& holders = m_holder->holders();
    SignInContext context;
    context.authBloc = &holders.auth;
    // The reset's later steps reach the server the session's client asked.
    context.appHost = QUrl(start->networking->baseUrl()).authority();
    context.onVersionGesture = holders.onVersionGesture;
    context.brandLogoUrl = holders.brandLogoUrl;
    context.securitySettings = &holders.securitySettings;
    context.lock = &holders.lock;
    context.localSecurity = &holders.localSecurity;
    SignInResetPassword::push(*nav, std::move(context), start->info, start->networking, kRoute.name());
}

// Runs after the cubit has sent the intent's events, so only navigation is left. A confirmation
// steps back one page, the inactivity unlock removes all pages above the first, and the unlock at
// start does not navigate here. onProceeded is called last, for every intent.
void LockPassword::proceed() {
    switch (m_holder->intent()) {
    case LockPasswordIntent::confirmPinReset:
    case LockPasswordIntent::confirmPinDelete:
        if (auto* nav = Navigator::of(this)) {
            nav->maybePop();
        }
        break;
    case LockPasswordIntent::unlockTimeout:
        if (auto* nav = Navigator::of(this)) {
            nav->popUntilIsFirst();
        }
        break;
    case LockPasswordIntent::unlockApp:
        break;
    }
    if (onProceeded) {
        onProceeded();
    }
}

} // namespace orvo
