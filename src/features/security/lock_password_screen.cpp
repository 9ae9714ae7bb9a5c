#include "features/security/lock_password_screen.h"

#include "api/http/http_error.h"
#include "api/networking/networking.h"
#include "api/responses/get_device_status_response.h"
#include "auth/logout_view.h"
#include "features/security/lockout_state.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/duration_utils.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/kit_buttons.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {
constexpr int kMinimalLength = 6;

QString timeLeftText(std::chrono::milliseconds left) {
    // Over an hour the hours show too.
    if (left >= std::chrono::hours(1)) {
        const qint64 hours = left.count() / 3'600'000;
        return QString::number(hours) + QLatin1Char(':') + DurationUtils::toMmSsString(left);
    }
    return DurationUtils::toMmSsString(left);
}
} // namespace

LockPassword::LockPassword(LockScreenHolders holders, LockPasswordIntent intent,
                           std::function<void()> onBackPressed, QWidget* parent)
    : QWidget(parent)
    , m_holders(holders)
    , m_intent(intent)
    , m_onBackPressed(std::move(onBackPressed)) {
    setObjectName(QStringLiteral("LockPassword"));
    const auto& auth = m_holders.auth.state();
    if (isAuthorizedOrPrepared(auth.status) && auth.sessionUser) {
        m_orvoId = auth.sessionUser->orvoId;
    }
    const bool showSwitchUser =
        intent != LockPasswordIntent::confirmPinReset && intent != LockPasswordIntent::confirmPinDelete;
    QVBoxLayout* layout = makeLockFrame(this, m_holders);
    if (showSwitchUser && auth.sessionUser) {
        m_headline = new LockUserHeadline(*auth.sessionUser, this);
        layout->addWidget(m_headline);
    }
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
            setError(std::nullopt);
            m_holders.auth.add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
        });
        m_logout = m_holders.auth.listen([this](const AuthState& state) {
            if (const std::optional<LogoutCard> card = logoutCardFor(state.logoutProcessState);
                card && card->isError) {
                setError(lockText(card->text));
            } else if (state.status == AuthStateStatus::unauthorized &&
                       m_intent != LockPasswordIntent::unlockApp) {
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
        if (!isLockedOut() && !text.isEmpty()) {
            setError(std::nullopt);
        }
        refreshEnabled();
    };
    m_input->onSubmitted = [this] { handleSubmitted(); };
    m_refresh = new QToolButton(this);
    m_refresh->setObjectName(QStringLiteral("refresh"));
    m_refresh->setText(lockText(QStringLiteral("cta.refresh")));
    connect(m_refresh, &QToolButton::clicked, this, [this] { refreshStatus(); });
    m_input->setActionButton(m_refresh);
    layout->addWidget(m_input);
    m_submit = new CircleButton(this);
    m_submit->setObjectName(QStringLiteral("submit"));
    m_submit->setOnPressed([this] { handleSubmitted(); });
    auto* submitRow = new QHBoxLayout();
    submitRow->addStretch();
    submitRow->addWidget(m_submit);
    layout->addLayout(submitRow);
    if (m_onBackPressed) {
        auto* back = new QPushButton(lockText(QStringLiteral("cta.back")), this);
        back->setObjectName(QStringLiteral("back"));
        back->setFlat(true);
        connect(back, &QPushButton::clicked, this, [this] { m_onBackPressed(); });
        layout->addWidget(back, 0, Qt::AlignLeft);
    }
    layout->addStretch();

    m_lockout.onTick = [this](std::chrono::milliseconds left) {
        setError(
            lockText(QStringLiteral("cta.password_locked"), {{QStringLiteral("time"), timeLeftText(left)}}));
        refreshEnabled();
    };
    m_lockout.onTimeout = [this] { onLockoutTimeout(); };
    refreshEnabled();
}

LockPassword::~LockPassword() {
    *m_alive = false;
}

bool LockPassword::isLockedOut() const {
    return m_lockout.left() >= std::chrono::seconds(1);
}

void LockPassword::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_restored) {
        return;
    }
    m_restored = true;
    // A lock-out started before (on this screen or before a restart) holds again.
    const auto& until = m_holders.localSecurity.state().passwordLoginLockedUntil;
    if (until && until->toMSecsSinceEpoch() > Clock::nowMs()) {
        m_lockout.start(until->toLocalTime());
    } else {
        m_input->field()->setFocus();
    }
    refreshEnabled();
}

void LockPassword::setError(std::optional<QString> text) {
    m_errorText = std::move(text);
    m_input->setErrorText(m_errorText);
}

void LockPassword::refreshEnabled() {
    const bool locked = isLockedOut();
    const bool editable = !m_processing && !(m_intent == LockPasswordIntent::unlockApp && locked);
    m_input->setReadOnly(!editable);
    m_refresh->setVisible(!editable);
    m_refresh->setEnabled(!m_refreshing);
    m_submit->setLoading(m_processing);
    m_submit->setEnabled(!m_input->text().isEmpty() && !locked && !m_processing);
}

void LockPassword::handleSubmitted() {
    if (isLockedOut() || m_processing) {
        return;
    }
    const QString password = m_input->text();
    if (password.size() < kMinimalLength) {
        setError(lockText(QStringLiteral("cta.minimal_length"),
                          {{QStringLiteral("value"), QString::number(kMinimalLength)}}));
        return;
    }
    const bool compare = m_intent != LockPasswordIntent::unlockApp;
    const bool count =
        m_intent == LockPasswordIntent::unlockTimeout || m_intent == LockPasswordIntent::unlockApp;
    if (!compare) {
        handleLoginProceed(password);
        return;
    }
    const auto& user = m_holders.auth.state().sessionUser;
    if (!user || user->password.isEmpty()) {
        m_holders.auth.add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
        return;
    }
    if (secretsEqual(password, user->password)) {
        handleLoginProceed(password);
        return;
    }
    m_input->field()->clear();
    if (!count) {
        setError(lockText(QStringLiteral("message.invalid_password")));
        return;
    }
    const SecuritySettingsBean& policy = m_holders.securitySettings.state().securitySettings;
    ++m_failedAttempts;
    if (m_failedAttempts >= policy.desktopMaxLoginFailures) {
        proceedLockout(Clock::now().addSecs(
            std::chrono::duration_cast<std::chrono::seconds>(policyLockoutTime(policy.desktopLockOutTime))
                .count()));
        return;
    }
    setError(lockText(QStringLiteral("message.credentials_invalid_attempt"),
                      {{QStringLiteral("attempt"), QString::number(m_failedAttempts)},
                       {QStringLiteral("maxAttempts"), QString::number(policy.desktopMaxLoginFailures)}}));
}

void LockPassword::proceedLockout(const QDateTime& until) {
    if (m_lockout.start(until)) {
        m_holders.localSecurity.add(PasswordLoginLockedEvent{until.toMSecsSinceEpoch(), m_orvoId});
    }
    refreshEnabled();
}

void LockPassword::onLockoutTimeout() {
    m_holders.localSecurity.add(PasswordLoginLockedEvent{std::nullopt, m_orvoId});
    m_failedAttempts = 0;
    setError(std::nullopt);
    refreshEnabled();
}

QCoro::Task<> LockPassword::refreshStatus() {
    const auto alive = m_alive;
    const auto& user = m_holders.auth.state().sessionUser;
    if (!user || m_refreshing) {
        co_return;
    }
    const QString identifier = user->email;
    m_refreshing = true;
    refreshEnabled();
    try {
        // The server the session talks to, asked without the session's tokens.
        const std::shared_ptr<Networking> session = Networking::instance();
        const std::shared_ptr<Networking> client =
            session ? Networking::fromBaseUrl(session->baseUrl()) : Networking::fromIdentifier(identifier);
        const GetDeviceStatusResponse status = co_await deviceStatusWithoutAuth(client, identifier);
        if (*alive && isLockedOut() && deviceStatusEndsLockout(status.lockState)) {
            m_lockout.cancel();
            onLockoutTimeout();
        }
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Error while checking device lock"), error);
    }
    if (*alive) {
        m_refreshing = false;
        refreshEnabled();
    }
}

void LockPassword::handleLoginProceed(const QString& password) {
    switch (m_intent) {
    case LockPasswordIntent::confirmPinReset:
    case LockPasswordIntent::confirmPinDelete:
        if (m_intent == LockPasswordIntent::confirmPinDelete) {
            m_holders.localSecurity.add(DeletePin{m_orvoId});
        }
        if (auto* nav = Navigator::of(this)) {
            nav->maybePop();
        }
        break;
    case LockPasswordIntent::unlockTimeout:
        m_input->field()->clear();
        m_holders.lock.add(lock::UnlockEvent{});
        if (auto* nav = Navigator::of(this)) {
            nav->popUntilIsFirst();
        }
        m_holders.inAppLockout.activate();
        break;
    case LockPasswordIntent::unlockApp:
        handleUnlockApp(password);
        return;
    }
    if (onProceeded) {
        onProceeded();
    }
}

QCoro::Task<> LockPassword::handleUnlockApp(QString password) {
    const auto alive = m_alive;
    const auto& user = m_holders.auth.state().sessionUser;
    if (!user) {
        co_return;
    }
    const AppUserEntity who = *user;
    m_processing = true;
    refreshEnabled();
    std::optional<QString> failure;
    try {
        co_await m_holders.auth.authorizeUser(who.email, who.isRemoteAuthentication, password, who.orvoId);
    } catch (const HttpError& e) {
        if (e.response()) {
            try {
                const Json* body = e.response()->json();
                if (!body) {
                    throw std::runtime_error("reply without JSON");
                }
                failure = QString::fromStdString(body->at("error").at("message").get<std::string>());
            } catch (const std::exception& unreadable) {
                AppLog::warn(QStringLiteral("Server respond with unrecognized body"), unreadable);
                failure = lockText(QStringLiteral("message.issue.unknown"));
            }
        } else {
            failure = lockText(QStringLiteral("cta.network_error_please_try_again_later"));
        }
    } catch (const std::exception&) {
        failure = lockText(QStringLiteral("message.issue.unknown"));
    }
    if (!*alive) {
        co_return;
    }
    m_processing = false;
    m_input->field()->clear();
    const std::optional<std::chrono::minutes> serverLockout =
        failure
            ? serverRefusalLockout(
                  *failure,
                  policyLockoutTime(m_holders.securitySettings.state().securitySettings.desktopLockOutTime))
            : std::nullopt;
    if (serverLockout) {
        proceedLockout(
            Clock::now().addSecs(std::chrono::duration_cast<std::chrono::seconds>(*serverLockout).count()));
    } else if (failure) {
        setError(failure);
    } else if (onProceeded) {
        onProceeded();
    }
    refreshEnabled();
}

} // namespace orvo
