/*
 * Lets the user enter a new password, sends it to the server with the access token of the earlier
 * verification, and leads back to the sign-in. Enter and the round button both reach
 * passwordEntered, which starts proceed as a detached coroutine. On success proceed informs the
 * AuthBloc, waits for the confirmation alert, signs out a session that is still open and only then
 * pops the routes. Because the screen can go away at any suspension, proceed checks a guarded
 * pointer before it touches members again.
 */
#include "features/security/set_new_password_screen.h"

#include "auth/auth_bloc.h"
#include "features/security/welcome_container.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/kit_buttons.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace orvo {

SetNewPassword::SetNewPassword(SignInContext context, QString identifier, SignInResponse signIn,
                               std::shared_ptr<Networking> networking,
                               std::optional<QString> initialRouteName, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_identifier(std::move(identifier))
    , m_signIn(std::move(signIn))
    , m_networking(std::move(networking))
    , m_initialRouteName(std::move(initialRouteName)) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    m_input = new RegularPasswordInput;
    m_input->setLabel(
        signInText(QStringLiteral("label.signUp_password"), {{QStringLiteral("source"), m_identifier}}));
    m_input->setObscured(true);
    m_input->setMultiLine(false);
    // The key and the button may fire in quick succession; the m_processing test in
    // passwordEntered lets only the first one through.
    m_input->onSubmitted = [this] { passwordEntered(); };
    m_next = new CircleButton;
    m_next->setObjectName(QStringLiteral("next"));
    m_next->setOnPressed([this] { passwordEntered(); });
    column->addWidget(m_input);
    column->addSpacing(16);
    column->addWidget(m_next, 0, Qt::AlignHCenter);
    column->addStretch(1);
    WelcomeContainer::Options options;
    options.title = signInText(QStringLiteral("label.head.signUp_password"));
    // This step of the reset shows the product's own logo, not the organisation's.
    options.onVersionGesture = m_context.onVersionGesture;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WelcomeContainer(body, options));
    // Focus is requested on the next turn of the event loop, once the constructor has finished and
    // the caller can have placed the screen. The guarded pointer covers a field deleted before
    // then.
    QTimer::singleShot(0, m_input->field(), [field = QPointer<QWidget>(m_input->field())] {
        if (field) {
            field->setFocus();
        }
    });
}

SetNewPassword::~SetNewPassword() {
    // proceed may still be suspended inside a call of this cubit, which lowers its flag when it
    // resumes, so the cubit is handed to retire instead of being destroyed with the screen.
    retire(std::move(m_reset));
}

void SetNewPassword::push(Navigator& navigator, SignInContext context, const QString& identifier,
                          const SignInResponse& signIn, std::shared_ptr<Networking> networking,
                          std::optional<QString> initialRouteName) {
    Json arguments{
        {"identifier", identifier.toStdString()},
        {"initialRouteName", initialRouteName ? Json(initialRouteName->toStdString()) : Json(nullptr)}};
    // The builder captures by reference and moves from the parameters, so it relies on being run
    // once, before push returns.
    navigator.push(RouteSettings{routeName(), arguments}, [&] {
        return new SetNewPassword(std::move(context), identifier, signIn, std::move(networking),
                                  std::move(initialRouteName));
    });
}

void SetNewPassword::setError(std::optional<QString> text) {
    m_error = std::move(text);
    m_input->setErrorText(m_error);
}

void SetNewPassword::passwordEntered() {
    if (m_processing) {
        return;
    }
    // The old error is cleared before the new attempt, so a message on screen belongs to the
    // latest try.
    setError(std::nullopt);
    runDetached(proceed(m_input->text()), QStringLiteral("Setting the new password failed"));
}

Task<> SetNewPassword::proceed(QString password) {
    QPointer<SetNewPassword> self(this);
    // Looked up before the first suspension and used after the later ones. Without a navigator the
    // alert and the pop are skipped, but the bloc events are still sent.
    Navigator* navigator = Navigator::of(this);
    m_processing = true;
    m_input->setFieldEnabled(false);
    m_next->setLoading(true);
    std::optional<QString> failure;
    bool done = false;
    try {
        co_await m_reset->setPassword(password, m_signIn.accessToken, m_networking);
        done = true;
    } catch (const HttpError& error) {
        AppLog::warn(QStringLiteral("Network error"), error);
        failure =
            serverErrorMessage(error).value_or(signInText(QStringLiteral("label.placeholder.server_error")));
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Network error"), error);
    }
    password.fill(QChar(0));
    if (!self) {
        co_return;
    }
    // The controls are released on success as well as on failure, before the alert opens.
    m_processing = false;
    m_input->setFieldEnabled(true);
    m_next->setLoading(false);
    if (!done) {
        setError(failure);
        co_return;
    }
    setError(std::nullopt);
    if (m_context.authBloc) {
        // Sent before the alert, so it does not wait for the user to close it.
        m_context.authBloc->add(AuthEventResetUserPassword{m_signIn.user.orvoId, false});
    }
    if (navigator) {
        AlertModal::Options alert;
        alert.message = QStringLiteral("message.password_changed.message");
        alert.useTranslate = true;
        co_await AlertModal::show(*navigator, QStringLiteral("message.password_changed.title"), alert);
    }
    // The alert can stay open for as long as the user likes, so the screen is checked a second
    // time.
    if (!self) {
        co_return;
    }
    // The status is read after the alert, so the sign-out depends on the session as it is now, not
    // as it was when the password was sent.
    if (m_context.authBloc && isAuthorizedOrPrepared(m_context.authBloc->state().status)) {
        AuthEventSignOut signOut;
        signOut.reason = LogoutReason::userAction;
        m_context.authBloc->add(signOut);
    }
    if (navigator) {
        // The pop comes last because it removes this screen. A named route is the target when one
        // was given, otherwise the first route.
        if (m_initialRouteName) {
            navigator->popUntilRouteName(*m_initialRouteName);
        } else {
            navigator->popUntilIsFirst();
        }
    }
}

} // namespace orvo
