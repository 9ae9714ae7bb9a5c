/*
 * Runs the code step of a password reset, from sending the code to handing over to the
 * new-password screen. Building the screen starts resend(); typing feeds the textChanged handler,
 * which redraws the boxes and starts verify() once the code is complete. Both coroutines set
 * m_processing while their request runs, which keeps a second one from starting, and both clear
 * the field afterwards. The screen can be destroyed during either wait, so each checks a QPointer
 * before touching members again. Failures to send appear under the boxes, failures to verify as a
 * toast.
 */
#include "features/security/sign_up_email_phone_verify_screen.h"

#include "features/security/set_new_password_screen.h"
#include "features/security/sign_in_reset_password_screen.h"
#include "features/security/welcome_container.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

// The caller's client is only kept for the next screen; the requests made here use the client
// obtained for the account's email.
SignUpEmailPhoneVerify::SignUpEmailPhoneVerify(SignInContext context, IdentifierInfoResponse identifierInfo,
                                               QString identifier, std::shared_ptr<Networking> networking,
                                               std::optional<QString> initialRouteName, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_info(std::move(identifierInfo))
    , m_identifier(std::move(identifier))
    , m_callerNetworking(std::move(networking))
    , m_networking(m_context.clientFor(m_info.email))
    , m_initialRouteName(std::move(initialRouteName)) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(signInText(QStringLiteral("label.signUp_emailPhoneVerify"),
                                       {{QStringLiteral("source"), maskedDestination(m_identifier)}}));
    // Plain text, so that nothing in the identifier is read as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    m_boxes = new QLabel;
    m_boxes->setObjectName(QStringLiteral("boxes"));
    QFont big = m_boxes->font();
    big.setPixelSize(28);
    m_boxes->setFont(big);
    m_boxes->setAlignment(Qt::AlignCenter);
    m_errorLabel = new QLabel;
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setAlignment(Qt::AlignRight);
    m_errorLabel->setStyleSheet(QStringLiteral("color: #F44336;"));
    m_errorLabel->hide();
    auto* resendRow = new QHBoxLayout;
    m_resend = new QToolButton;
    m_resend->setObjectName(QStringLiteral("resend"));
    m_resend->setAutoRaise(true);
    m_resend->setText(signInText(QStringLiteral("cta.signUp_resendCode")));
    connect(m_resend, &QToolButton::clicked, this,
            [this] { runDetached(resend(), QStringLiteral("Sending the verification code failed")); });
    resendRow->addWidget(new QLabel(signInText(QStringLiteral("label.signUp_resendCode"))));
    resendRow->addWidget(m_resend);
    resendRow->addStretch(1);
    // The entry lies over the boxes with its own text transparent: a press on the
    // boxes focuses it and each digit shows once, in its box.
    m_code = oneLineEntry(nullptr, m_boxes->sizeHint().height());
    m_code->setObjectName(QStringLiteral("code"));
    // Hidden as a password is: nothing of it can be copied, cut or dragged out.
    m_code->setObscured(true);
    m_code->setInputMethodHints(Qt::ImhDigitsOnly);
    // Filters typed and pasted text alike: only ASCII digits stay, and those past the fifth are
    // dropped, so "12a34-567" becomes "12345".
    m_code->setInputFormatter([](const QString& text) {
        QString digits;
        for (const QChar c : text) {
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9') && digits.size() < kCodeLength) {
                digits += c;
            }
        }
        return digits;
    });
    m_code->setFrameShape(QFrame::NoFrame);
    m_code->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: transparent; "
                                         "selection-background-color: transparent; }"));
    auto* codeArea = new QWidget;
    auto* stacked = new QGridLayout(codeArea);
    stacked->setContentsMargins(0, 0, 0, 0);
    // Both widgets share one cell. The entry is added last, so it lies on top and receives the
    // presses.
    stacked->addWidget(m_boxes, 0, 0);
    stacked->addWidget(m_code, 0, 0);
    column->addWidget(text);
    column->addWidget(codeArea);
    column->addWidget(m_errorLabel);
    column->addLayout(resendRow);
    column->addStretch(1);
    // At once, not a turn later: a clear after a failure must not hide the failure shown next.
    connect(m_code, &QPlainTextEdit::textChanged, this, [this] {
        const QString code = m_code->toPlainText();
        if (code == m_shownCode) {
            return; // a formatted edit reports twice
        }
        // Stored before anything else happens, so a repeated report of the same text stops at the
        // check above. A new text also ends the display of the last error.
        m_shownCode = code;
        m_error.reset();
        m_errorLabel->hide();
        refreshBoxes();
        // An incomplete code, including the empty text left by clear(), starts nothing, and
        // neither does a full one while a request is running.
        if (code.size() == kCodeLength && !m_processing) {
            runDetached(verify(code), QStringLiteral("Verifying the code failed"));
        }
    });

    WelcomeContainer::Options options;
    options.title = signInText(QStringLiteral("label.head.signUp_emailPhoneVerify"));
    options.onVersionGesture = m_context.onVersionGesture;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WelcomeContainer(body, options));
    refreshBoxes();
    // Comes last, since resend() works on the field, label and button created above.
    runDetached(resend(), QStringLiteral("Sending the verification code failed"));
}

// A request may still be waiting on the cubit when the screen goes, so it is handed to retire()
// instead of being destroyed with the other members.
SignUpEmailPhoneVerify::~SignUpEmailPhoneVerify() {
    retire(std::move(m_reset));
}

void SignUpEmailPhoneVerify::push(Navigator& navigator, SignInContext context,
                                  const IdentifierInfoResponse& identifierInfo, const QString& identifier,
                                  std::shared_ptr<Networking> networking,
                                  std::optional<QString> initialRouteName) {
    // Built before the push, because the builder below moves initialRouteName away. The builder
    // captures this function's parameters by reference and moves from them, so it relies on being
    // run once, during the push call.
    Json arguments{
        {"identifierInfo", identifierInfo.toMap()},
        {"identifier", identifier.toStdString()},
        {"initialRouteName", initialRouteName ? Json(initialRouteName->toStdString()) : Json(nullptr)}};
    navigator.push(RouteSettings{routeName(), arguments}, [&] {
        return new SignUpEmailPhoneVerify(std::move(context), identifierInfo, identifier,
                                          std::move(networking), std::move(initialRouteName));
    });
}

// Draws from the number of characters alone, never the digits: two typed digits give "● ● _ _ _".
// The colour follows m_error, so this must run again whenever the error changes.
void SignUpEmailPhoneVerify::refreshBoxes() {
    QString shown;
    const int filled = static_cast<int>(m_code->toPlainText().size());
    for (int i = 0; i < kCodeLength; ++i) {
        shown += i < filled ? QStringLiteral("●") : QStringLiteral("_");
        if (i + 1 < kCodeLength) {
            shown += QLatin1Char(' ');
        }
    }
    m_boxes->setText(shown);
    m_boxes->setStyleSheet(m_error ? QStringLiteral("color: #F44336;") : QString());
}

// Only the resend button is disabled; the field stays editable, and the textChanged handler checks
// the flag itself.
void SignUpEmailPhoneVerify::setProcessing(bool processing) {
    m_processing = processing;
    m_resend->setEnabled(!processing);
}

Task<> SignUpEmailPhoneVerify::resend() {
    if (m_processing) {
        co_return;
    }
    QPointer<SignUpEmailPhoneVerify> self(this);
    setProcessing(true);
    std::optional<QString> failure;
    try {
        co_await m_reset->sendVerification(m_identifier, m_networking);
    } catch (const HttpError& error) {
        AppLog::warn(QStringLiteral("Network error"), error);
        // Only an answer from the server gives a message to show. A failure without a response is
        // logged and leaves the label alone.
        if (error.response()) {
            failure = serverErrorMessage(error);
        }
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Network error"), error);
    }
    if (!self) {
        co_return;
    }
    setProcessing(false);
    // Clearing runs the textChanged handler at once, which resets m_error and hides the label. The
    // failure must therefore be set after this line, or it would vanish.
    m_code->clear();
    if (failure && !failure->isEmpty()) {
        m_error = failure;
        m_errorLabel->setText(*failure);
        m_errorLabel->show();
        // The clear above drew the boxes without an error; this turns them red.
        refreshBoxes();
    }
    m_code->setFocus();
}

Task<> SignUpEmailPhoneVerify::verify(QString code) {
    QPointer<SignUpEmailPhoneVerify> self(this);
    Navigator* navigator = Navigator::of(this);
    setProcessing(true);
    std::optional<SignInResponse> answer;
    std::optional<QString> failure;
    try {
        answer = co_await m_reset->verifyIdentifier(m_identifier, code, m_networking);
    } catch (const HttpError& error) {
        AppLog::warn(QStringLiteral("Network error"), error);
        // Unlike resend(), a failed check always yields a text, with a general message where the
        // server gave none.
        failure = serverErrorMessage(error).value_or(signInText(QStringLiteral("message.issue.server")));
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Network error"), error);
        failure = signInText(QStringLiteral("message.issue.unexpected"));
    }
    // The screen was closed during the wait, so no member may be touched.
    if (!self) {
        co_return;
    }
    setProcessing(false);
    // Emptied after success and failure alike, so another try starts from an empty field.
    m_code->clear();
    m_code->setFocus();
    if (failure && navigator) {
        FlushbarOptions toast;
        // The text is already in its final wording, so the toast must not look it up as a
        // translation key.
        toast.useTranslate = false;
        runDetached(showFlushbarToast(*navigator, FlushbarType::error, *failure, toast),
                    QStringLiteral("Showing the verification error failed"));
    }
    if (answer && navigator) {
        // The new-password screen takes this one's place in the stack.
        SetNewPassword::push(*navigator, m_context, m_identifier, *answer, m_callerNetworking,
                             m_initialRouteName);
        // The new screen is pushed first and this one removed from beneath it. The route is found
        // by its content, as the screen keeps no handle to it.
        for (const RoutePtr& candidate : navigator->routes()) {
            if (candidate->content() == this) {
                navigator->removeRoute(candidate); // deletes this screen
                // Leaves at once: this object is gone, and the list being walked has changed.
                co_return;
            }
        }
    }
}

} // namespace orvo
