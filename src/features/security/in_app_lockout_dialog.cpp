#include "features/security/in_app_lockout_dialog.h"

#include "features/security/lock_password_screen.h"
#include "features/security/lock_pin_code_screen.h"
#include "foundation/log/app_log.h"
#include "ui/input/clipboard_service.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace orvo {

InAppLockoutDialog::InAppLockoutDialog(LockScreenHolders holders, std::function<void()> onUnlock,
                                       QWidget* parent)
    : QWidget(parent)
    , m_holders(holders) {
    setObjectName(QStringLiteral("InAppLockoutDialog"));
    setFixedWidth(kWidth);
    const AppThemeData& theme = AppTheme::instance().current();
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, theme.scaffoldBackground);
    palette.setColor(QPalette::WindowText, theme.scheme.onSurface);
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 32, 40, 32);
    column->setSpacing(16);
    // Symbol, chevron, symbol: the application's lock artwork.
    auto* symbols = new QHBoxLayout();
    symbols->addStretch();
    for (const char16_t icon : {MaterialIcon::smartphone, MaterialIcon::chevronRight, MaterialIcon::lock}) {
        auto* label = new QLabel(this);
        AppIcons::apply(label, icon, 32);
        label->setObjectName(QStringLiteral("symbol"));
        symbols->addWidget(label);
    }
    symbols->addStretch();
    column->addLayout(symbols);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    column->addWidget(m_title);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    m_unlock = new PrimaryButton(lockText(QStringLiteral("cta.unlock")), PrimaryButton::Style::filled, this);
    m_unlock->setOnPressed(std::move(onUnlock));
    column->addWidget(m_unlock, 0, Qt::AlignHCenter);

    refreshTexts();
    m_lockout = m_holders.inAppLockout.listen([this](const InAppLockoutState&) { refreshTexts(); });
    m_lock = m_holders.lock.listen([this](const lock::LockState&) { refreshTexts(); });
}

QString InAppLockoutDialog::title() const {
    return m_title->text();
}

QString InAppLockoutDialog::message() const {
    return m_message->text();
}

void InAppLockoutDialog::refreshTexts() {
    const bool createPin = m_holders.lock.state().status == lock::LockStatus::createPin;
    // Text keys: message.lockout.{enforced_pin,idle_lock}.{title,message}
    const QString prefix = createPin ? QStringLiteral("message.lockout.enforced_pin.")
                                     : QStringLiteral("message.lockout.idle_lock.");
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(m_holders.inAppLockout.state().maxInactivityTime);
    m_title->setText(lockText(prefix + QStringLiteral("title")));
    // "1 minute", "5 minutes": the count picks the sentence's plural form.
    m_message->setText(uiPlural(prefix + QStringLiteral("message"), static_cast<int>(minutes.count())));
}

InAppHomeLockoutHandler::InAppHomeLockoutHandler(QWidget* home, Navigator& navigator,
                                                 LockScreenHolders holders)
    : QObject(home)
    , m_home(home)
    , m_navigator(navigator)
    , m_navigatorAlive(&navigator)
    , m_holders(holders) {
    m_subscription =
        m_holders.inAppLockout.listen([this](const InAppLockoutState& state) { onLockout(state.status); });
    // The lock re-arms whenever the home shows again while it is locked.
    home->installEventFilter(this);
}

bool InAppHomeLockoutHandler::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_home && event->type() == QEvent::Show &&
        m_holders.inAppLockout.state().status == InAppLockoutStatus::locked) {
        onLockout(InAppLockoutStatus::locked);
    }
    return QObject::eventFilter(watched, event);
}

InAppHomeLockoutHandler::~InAppHomeLockoutHandler() {
    // The lock covers this home: when the home goes (a wipe, a sign-out), its lock goes too,
    // and nothing is left whose Unlock would reach this handler.
    if (m_navigatorAlive && m_dialog) {
        m_navigatorAlive->removeRouteOf(m_dialog);
    }
}

void InAppHomeLockoutHandler::onLockout(InAppLockoutStatus status) {
    QWidget* window = m_navigator.window();
    if (status == InAppLockoutStatus::locked) {
        // Nothing selected or copied in this client stays for others to paste.
        ClipboardService::giveUpOwnedContent();
        // A moment later, so a lock during a route change finds the settled stack.
        QTimer::singleShot(0, this, [this] {
            // Unlocked meanwhile (an unlock shows the home before it restarts the countdown).
            if (m_holders.inAppLockout.state().status == InAppLockoutStatus::locked) {
                showLock();
            }
        });
    } else if (status == InAppLockoutStatus::running && m_savedTitle && window != nullptr) {
        window->setWindowTitle(*m_savedTitle);
        m_savedTitle.reset();
    }
}

void InAppHomeLockoutHandler::showLock() {
    QWidget* window = m_navigator.window();
    if (!m_home || window == nullptr || !window->isVisible()) {
        return;
    }
    // The title says "Locked" as long as the lock stays, also when the home was built
    // again under it (a failed sign-out from the lock screen).
    const QString lockedTitle = lockText(QStringLiteral("label.title.window.idle_lock"));
    if (!m_savedTitle && window->windowTitle() != lockedTitle) {
        m_savedTitle = window->windowTitle();
    }
    window->setWindowTitle(lockedTitle);
    for (const RoutePtr& route : m_navigator.routes()) {
        // The lock or its password screen already covers the home.
        if (route->nameOrEmpty() == routeName() || route->nameOrEmpty() == LockPassword::kRoute.name() ||
            route->nameOrEmpty() == LockPinCode::kRoute.name()) {
            return;
        }
    }
    AppLog::info(QStringLiteral("Showing the inactivity lock"));
    auto* dialog = new InAppLockoutDialog(m_holders, [self = QPointer<InAppHomeLockoutHandler>(this)] {
        if (self) {
            self->unlock();
        }
    });
    m_dialog = dialog;
    m_navigator.push(
        RouteSettings{routeName(), std::nullopt}, dialog, RouteKind::dialog, [dialog](Route& route) {
            route.barrierColor = QColor::fromRgba(kBarrierRgba);
            route.barrierDismissible = false;
            // Neither the back action nor Escape takes the lock away.
            route.onPopAttempt = [] {};
            route.contentGeometry = [dialog](QSize window) {
                const QSize size(InAppLockoutDialog::kWidth, dialog->sizeHint().height());
                return QRect(
                    QPoint((window.width() - size.width()) / 2, (window.height() - size.height()) / 2), size);
            };
        });
}

void InAppHomeLockoutHandler::unlock() {
    m_navigator.popUntilIsFirst();
    const auto& pins = m_holders.localSecurity.state().pinSettings;
    if (pins && pins->pinEnabled) {
        // A user with a PIN unlocks with it.
        auto* screen = new LockPinCode(m_holders, LockPinIntent::unlockTimeout);
        m_navigator.push(LockPinCode::kRoute.settings(Json{{"intent", "unlockTimeout"}}), screen,
                         RouteKind::page, [](Route& route) { route.onPopAttempt = [] {}; });
        return;
    }
    auto* screen =
        new LockPassword(std::make_unique<LockPasswordCubit>(m_holders, LockPasswordIntent::unlockTimeout));
    m_navigator.push(LockPassword::kRoute.settings(Json{{"intent", "unlockTimeout"}}), screen,
                     RouteKind::page, [](Route& route) { route.onPopAttempt = [] {}; });
}

} // namespace orvo
