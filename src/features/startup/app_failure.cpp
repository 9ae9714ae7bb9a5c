#include "features/startup/app_failure.h"

#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/color_extension.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/placeholders.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace orvo {

namespace {

const QColor kFailureRed = QColor::fromRgba(0xFFED4B44);

} // namespace

// Both pages are built up front, since render() needs them in the stack. A hook may be left empty,
// so its presence is checked before it is called.
AppFailure::AppFailure(const ViewFailure& failure, AppFailureHooks hooks, Navigator& navigator,
                       QWidget* parent)
    : QWidget(parent)
    , m_hooks(std::move(hooks))
    , m_navigator(&navigator) {
    setObjectName(kName);
    AppLog::error(QStringLiteral("A view failed to build and the failure screen replaces it (route \"") +
                      failure.routeName + QStringLiteral("\")"),
                  LogError(failure.exception));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    column->addWidget(m_pages);

    m_progress = new QWidget(m_pages);
    m_progress->setObjectName(QStringLiteral("progress"));
    auto* progressColumn = new QVBoxLayout(m_progress);
    auto* bar = new QProgressBar(m_progress);
    // An equal minimum and maximum of 0 turn the bar into a busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setMaximumWidth(120);
    progressColumn->addStretch();
    progressColumn->addWidget(bar, 0, Qt::AlignHCenter);
    progressColumn->addStretch();
    m_pages->addWidget(m_progress);

    m_failure = new QWidget(m_pages);
    m_failure->setObjectName(QStringLiteral("failure"));
    auto* failureColumn = new QVBoxLayout(m_failure);
    auto* icon = new QLabel(m_failure);
    icon->setObjectName(QStringLiteral("errorIcon"));
    AppIcons::apply(icon, *AppIcons::materialFor(OrvoGlyph::error), 80);
    QPalette red = icon->palette();
    red.setColor(QPalette::WindowText, kFailureRed);
    icon->setPalette(red);
    EmptyPlaceholder::Options options;
    options.picture = icon;
    options.title = uiText(QStringLiteral("message.issue.unexpected"));
    options.actionLabel = uiText(QStringLiteral("cta.support_settings_report_error"));
    options.actionColor = kFailureRed;
    // The coroutine gets a guarded pointer and copies of the hooks, not `this`, because the screen
    // may close while the report is open.
    options.onAction = [this] {
        runDetached(report(QPointer<AppFailure>(this), m_navigator, m_hooks),
                    QStringLiteral("The error report from the failure screen failed"));
    };
    auto* placeholder = new EmptyPlaceholder(std::move(options), m_failure);
    // The cast gives null when the placeholder's action is not a button; reportButton() then
    // returns null.
    m_report = qobject_cast<QAbstractButton*>(placeholder->action());
    if (m_report != nullptr) {
        m_report->setObjectName(QStringLiteral("report"));
    }
    failureColumn->addWidget(placeholder, 1);
    auto* restartButton = new QPushButton(uiText(QStringLiteral("cta.restart_app")), m_failure);
    restartButton->setObjectName(QStringLiteral("restart"));
    restartButton->setFlat(true);
    restartButton->setCursor(Qt::PointingHandCursor);
    QPalette brand = restartButton->palette();
    brand.setColor(QPalette::ButtonText, ColorExtension::fromHex(std::nullopt));
    restartButton->setPalette(brand);
    connect(restartButton, &QPushButton::clicked, this, [this] { restart(); });
    m_restart = restartButton;
    failureColumn->addWidget(restartButton, 0, Qt::AlignHCenter | Qt::AlignBottom);
    m_pages->addWidget(m_failure);

    if (m_hooks.blockNotifications) {
        m_hooks.blockNotifications(this);
    }
    if (m_hooks.listenAuth) {
        m_auth = m_hooks.listenAuth([this] { render(); });
    }
    m_timer.startSingleShot(kShowFailureAfter, [this] {
        m_timerFired = true;
        render();
    });
    // Picks the first page at once: the timer flag is still false here, so it is the progress
    // page.
    render();
}

AppFailure::~AppFailure() {
    // Both callbacks capture `this` and call render(), so they are cancelled before the rest of
    // the teardown.
    m_timer.cancel();
    m_auth.cancel();
    // Leaving the window gives the inactivity lock back, to a signed-in user only.
    if (m_lockoutSuspended && m_hooks.activateLockout && m_hooks.authState &&
        m_hooks.authState() == AppFailureAuth::authorized) {
        m_hooks.activateLockout();
    }
}

bool AppFailure::showsFailure() const {
    return m_pages->currentWidget() == m_failure;
}

void AppFailure::render() {
    // Without an authState hook the state counts as known. If the state is still initial when the
    // timer fires at 2000 ms, the progress page stays, and the listener's next render() can show
    // the failure. A return to initial brings the progress page back.
    const bool known = !m_hooks.authState || m_hooks.authState() != AppFailureAuth::initial;
    m_pages->setCurrentWidget(m_timerFired && known ? m_failure : m_progress);
}

void AppFailure::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again; the flag limits the lock handling to
    // the first.
    if (m_lockoutHandled) {
        return;
    }
    m_lockoutHandled = true;
    // After the first frame, as the lock's other switches are made.
    QTimer::singleShot(0, this, [this] {
        if (!m_hooks.deactivateLockout) {
            return;
        }
        try {
            m_hooks.deactivateLockout();
            // Set only once the hook has returned: after a throw, or without the hook, the
            // destructor does not switch on a lock this screen never switched off.
            m_lockoutSuspended = true;
        } catch (...) {
            AppLog::warn(QStringLiteral("Error during disabling inactivity lock for widget"),
                         LogError(std::current_exception()));
        }
    });
}

// The authentication restart comes before the navigation. The navigator is a guarded pointer,
// checked after the hook has run.
void AppFailure::restart() {
    if (m_hooks.restartApp) {
        m_hooks.restartApp();
    }
    if (m_navigator) {
        // Closes this screen too (later, after this handler has returned).
        m_navigator->popUntilIsFirst();
    }
}

// Static, with its arguments held by value, so nothing here depends on the screen surviving a
// co_await. The guarded pointers are tested again after each wait whose result is used.
Task<> AppFailure::report(QPointer<AppFailure> self, QPointer<Navigator> navigator, AppFailureHooks hooks) {
    if (!navigator || !hooks.openReport) {
        co_return;
    }
    const QList<SheetUser> users = hooks.knownUsers ? hooks.knownUsers() : QList<SheetUser>();
    const std::optional<SheetUser> chosen = co_await UserSelectionSheet::show(*navigator, users, {});
    if (!chosen || !navigator) {
        co_return;
    }
    const std::optional<bool> sent = co_await hooks.openReport(*navigator, chosen->id);
    // The toast needs a confirmed send and a screen that still exists; a cancelled report (no
    // value) or false ends silently.
    if (sent && *sent && self && navigator) {
        co_await showFlushbarToast(*navigator, FlushbarType::success,
                                   QStringLiteral("message.report_sent_success"), {});
    }
}

} // namespace orvo
