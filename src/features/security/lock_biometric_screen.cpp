/*
 * Shows the screen that changes the biometric unlock setting once a biometric check has passed.
 * The first show posts checkBiometrics(), which for the update intent either starts the check at
 * once or closes the screen; with the other intents the user taps the tile. A pass in
 * authenticate() sets m_authenticated and goes straight on to handlePressed(), which sends the new
 * setting for m_orvoId to the local security holder. The update intent then closes the screen,
 * while the others also unlock and return to the first route.
 */
#include "features/security/lock_biometric_screen.h"

#include "auth/biometrics_service.h"
#include "foundation/async/detached.h"
#include "foundation/async/event_loop.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/platform_settings.h"
#include "ui/dialogs/device_dialogs.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

namespace {
// The tile reports taps.
class TapFilter : public QObject {
public:
    TapFilter(QObject* parent, std::function<void()> onTap)
        : QObject(parent)
        , m_onTap(std::move(onTap)) {}
    // Only the release is consumed; other events go on to the tile. The filter is created with the
    // tile as its parent, so it is deleted along with it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            m_onTap();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onTap;
};
} // namespace

LockBiometric::LockBiometric(LockScreenHolders holders, BiometricIntent intent, bool isBiometricsEnabled,
                             std::optional<QString> subtitle, QWidget* parent)
    : QWidget(parent)
    , m_holders(holders)
    , m_intent(intent)
    , m_isBiometricsEnabled(isBiometricsEnabled) {
    setObjectName(QStringLiteral("BiometricScreen"));
    const auto& auth = m_holders.auth.state();
    // Without an authorized or prepared session that has a user, m_orvoId keeps its default of -1.
    // The headline below needs just the session user, whatever the status.
    if (isAuthorizedOrPrepared(auth.status) && auth.sessionUser) {
        m_orvoId = auth.sessionUser->orvoId;
    }
    QVBoxLayout* layout =
        makeLockFrame(this, m_holders, auth.sessionUser ? new LockUserHeadline(*auth.sessionUser) : nullptr);
    auto* titleRow = new QHBoxLayout();
    auto* title = new QLabel(subtitle.value_or(lockText(QStringLiteral("label.head.use"))), this);
    title->setTextFormat(Qt::PlainText);
    titleRow->addWidget(title);
    titleRow->addStretch();
    // With the update intent no button is made and skipButton() returns null.
    if (isSkipAllowed(intent)) {
        m_skip = new QPushButton(lockText(QStringLiteral("cta.skip")), this);
        m_skip->setObjectName(QStringLiteral("skip"));
        m_skip->setFlat(true);
        connect(m_skip, &QPushButton::clicked, this, [this] {
            if (auto* nav = Navigator::of(this)) {
                nav->popUntilIsFirst();
            }
            // Skipping sends no SetBiometrics, so the biometric setting stays as it was while the
            // lock still opens.
            m_holders.localSecurity.add(SaveFirstRun{m_orvoId});
            m_holders.lock.add(lock::UnlockEvent{});
        });
        titleRow->addWidget(m_skip);
    }
    layout->addLayout(titleRow);
    m_tile = new QLabel(lockText(QStringLiteral("label.biometrics")), this);
    m_tile->setObjectName(QStringLiteral("tile"));
    m_tile->setFixedHeight(173);
    // m_tile is declared as a plain QWidget, and the alignment belongs to QLabel.
    static_cast<QLabel*>(m_tile)->setAlignment(Qt::AlignCenter);
    m_tile->installEventFilter(new TapFilter(m_tile, [this] {
        runDetached(authenticate(), QStringLiteral("Authenticating with biometrics failed"));
    }));
    layout->addWidget(m_tile);
    m_submit = new CircleButton(this);
    // A press does nothing until a check has passed, because handlePressed() tests m_authenticated
    // first.
    m_submit->setOnPressed([this] { handlePressed(); });
    auto* row = new QHBoxLayout();
    row->addStretch();
    row->addWidget(m_submit);
    layout->addLayout(row);
    layout->addStretch();
    // The tile is drawn in the primary colour, which can change while the lock shows.
    followTheme(this, [this](const AppThemeData&) { refreshTile(); });
}

LockBiometric::~LockBiometric() {}

void LockBiometric::refreshTile() {
    const AppThemeData& theme = AppTheme::instance().current();
    const QColor colour = m_authenticated ? theme.primaryColor : theme.disabled;
    // The selector matches the object name given in the constructor, so the two must change
    // together. The second value fills both %2 places: a passed check gives a 2 px border with
    // border and text in the primary colour, otherwise 1 px in the disabled colour.
    m_tile->setStyleSheet(
        QStringLiteral("QLabel#tile { border: %1px solid %2; border-radius: 12px; color: %2; }")
            .arg(m_authenticated ? 2 : 1)
            .arg(colour.name()));
}

void LockBiometric::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again; the flag keeps the check, and with
    // it the prompt, to the first one.
    if (!m_checked) {
        m_checked = true;
        // After the first frame.
        postToMainLoop([this, alive = QPointer(this)] {
            // The screen may be gone by the time the posted call runs.
            if (alive) {
                runDetached(checkBiometrics(), QStringLiteral("The biometric check failed"));
            }
        });
    }
}

Task<> LockBiometric::checkBiometrics() {
    if (BiometricsService::hasAvailableBiometrics()) {
        if (BiometricsService::isBiometricUsableToUnlock()) {
            // Only the update intent prompts unasked. Where skipping is allowed, the user first
            // chooses between the tile and Skip.
            if (!isSkipAllowed(m_intent)) {
                co_await authenticate();
            }
        } else if (m_intent == BiometricIntent::update) {
            // Biometrics exist here but cannot be used to unlock, so there is nothing to switch;
            // the other intents leave the screen open with its Skip button.
            close();
        }
        co_return;
    }
    if (m_intent == BiometricIntent::update) {
        // The switch is offered only with a biometric kind, so the device lost it since:
        // point the user at the system's settings, where it is turned back on.
        const QPointer alive(this);
        if (Navigator* nav = Navigator::of(this)) {
            const bool open = co_await showDeviceSettingsDialog(
                *nav, uiText(QStringLiteral("message.biometric.disabled.message")),
                uiText(QStringLiteral("message.biometric.disabled.title")));
            if (open) {
                // This uses no member, so it may run before the check that the screen still
                // exists.
                PlatformSettings::instance().openAppSettings();
            }
        }
        // The screen can be deleted or hidden while the dialog is open. close() pops without
        // naming a route, so calling it then could act on a different one.
        if (alive && alive->isVisible()) {
            close();
        }
    }
}

Task<> LockBiometric::authenticate() {
    // A tap after a passed check does not prompt again.
    if (m_authenticated) {
        co_return;
    }
    const QPointer alive(this);
    const bool passed = co_await BiometricsService::authenticate(false);
    // The prompt suspends this coroutine, and the members below may be touched only if the screen
    // outlived it.
    if (!alive) {
        co_return;
    }
    // A failed check leaves the tile in its disabled look, and another tap tries again.
    m_authenticated = passed;
    refreshTile();
    if (passed) {
        handlePressed();
    }
}

void LockBiometric::handlePressed() {
    if (!m_authenticated) {
        return;
    }
    m_submit->setLoading(true);
    if (m_intent == BiometricIntent::update) {
        // The update intent flips the value the screen was opened with: if biometrics were on,
        // false is sent, and if off, true.
        m_holders.localSecurity.add(SetBiometrics{m_orvoId, !m_isBiometricsEnabled});
        close();
        return;
    }
    // The set-up intents turn biometrics on whatever m_isBiometricsEnabled says, and they also
    // open the lock.
    m_holders.localSecurity.add(SetBiometrics{m_orvoId, true});
    m_holders.lock.add(lock::UnlockEvent{});
    if (auto* nav = Navigator::of(this)) {
        nav->popUntilIsFirst();
    }
    if (onClosed) {
        onClosed();
    }
}

void LockBiometric::close() {
    if (auto* nav = Navigator::of(this)) {
        nav->maybePop();
    }
    // The callback runs even when no navigator was found to pop.
    if (onClosed) {
        onClosed();
    }
}

} // namespace orvo
