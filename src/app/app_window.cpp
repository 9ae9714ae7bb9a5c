#include "app/app_window.h"
#include "app/after_first_paint.h"

#include "app/app_failure_page.h"
#include "app/app_init_error_placeholder.h"
#include "app/orvo_application.h"
#include "app/save_dialog.h"
#include "app/title_divider.h"
#include "features/settings/settings_support_report_error.h"
#include "features/shell/adaptive_layout.h"
#include "features/shell/home.h"
#include "features/shell/in_app_notification_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/desktop_notifier.h"
#include "foundation/platform/desktop_utils.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/navigation/app_menu_provider.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace orvo {

AppWindow::AppWindow(Options options)
    : m_options(std::move(options)) {
    setWindowTitle(QStringLiteral("VivaDODU"));
    // Narrower, the conversation beside the chat list has no room for its composer; a stored
    // rectangle smaller than this is widened by the window system. A wider list pane raises the
    // minimum width (event()).
    applyMinimumSize();
    trackNormalGeometry(this);
    m_pages = new QStackedWidget(this);
    setCentralWidget(m_pages);
    m_divider = new TitleDivider(m_pages);
    m_divider->hide();
    m_navigator = std::make_unique<Navigator>(this, m_pages);
    m_menu = std::make_unique<AppMenuProvider>();
    // A route whose view fails to build shows the failure screen over this window's holders.
    installAppFailurePage(*m_navigator, [this] { return m_root.get(); });
    // So does a press whose handler threw before anything was pushed.
    OrvoApplication::setFailureHandler(
        [navigator = QPointer<Navigator>(m_navigator.get())](std::exception_ptr failure) {
            if (navigator) {
                navigator->pushFailure(ViewFailure{std::move(failure), QString()});
            }
        });
    // Toasts go to the desktop's notification service, else to the tray's message.
    m_notifier = std::make_unique<DesktopNotifier>();
    m_notifier->setFallback([this](const QString& title, const QString& body) {
        if (QSystemTrayIcon* tray = m_menu->tray()) {
            tray->showMessage(title, body, QSystemTrayIcon::NoIcon);
        } else {
            AppLog::warn(QStringLiteral("A desktop notification could not be shown: no tray"));
        }
    });
    // Light or dark follows the desktop's setting while the client runs.
    AppTheme::instance().followDesktopScheme(QDBusConnection::sessionBus());
    AppInitializationCubit::Options cubitOptions;
    cubitOptions.launchArguments = m_options.launchArguments;
    cubitOptions.bundledTranslations = m_options.bundledTranslations;
    cubitOptions.steps = [this](AppInitializationCubit& cubit) {
        return m_options.steps ? m_options.steps(cubit, *this) : std::vector<AppInitStep>{};
    };
    cubitOptions.buildRoot = [this] {
        m_root.reset();
        if (!m_options.root) {
            throw StateError(QStringLiteral("The window was given no composition root to build"));
        }
        m_root = m_options.root(*m_navigator);
        m_root->setUnreadCount(m_unread);
        m_root->setUnreadSink([this](int count) { setUnreadCount(count); });
    };
    m_cubit = std::make_unique<AppInitializationCubit>(std::move(cubitOptions));
    m_cubit->attachWindow({m_notifier.get(), [this] { return m_root && m_root->windowFocused(); },
                           [this](const std::optional<QString>& iconFile) { showBadge(iconFile); }});
    m_subscription = m_cubit->listen([this](const AppInitializationState& state) { render(state); });
    // The window is never shown empty: the initial state's view is the progress page.
    render(m_cubit->state());
}

AppWindow::~AppWindow() {
    OrvoApplication::setFailureHandler({});
    m_cubit->detachWindow();
}

void AppWindow::start() {
    QWidget* page = m_pages->currentWidget();
    if (!isVisible() || page == nullptr) {
        runStart();
        return;
    }
    // What a person sees at once is the window with its progress page; the steps'
    // work on this thread comes after its first paint, not before it.
    runAfterFirstPaint(page, [self = QPointer<AppWindow>(this)] {
        if (self) {
            self->runStart();
        }
    });
    QTimer::singleShot(kFirstPaintWait, this, [this] { runStart(); });
}

void AppWindow::firstPageShown() {
    if (m_firstPageShown) {
        return;
    }
    m_firstPageShown = true;
    if (m_trayAfterFirstPage) {
        setUpTray();
    }
}

void AppWindow::runStart() {
    if (m_started) {
        return;
    }
    m_started = true;
    // The steps run up to their first wait (the secret service's answer, on its own
    // thread) before the work they do not need: that work fills the wait.
    runDetached(m_cubit->init(), QStringLiteral("Start-up failed"));
    if (m_options.beforeSteps) {
        m_options.beforeSteps();
    }
}

void AppWindow::showPage(QWidget* page) {
    // The first route is the view of the current start-up state; it is replaced.
    const RoutePtr previous = m_navigator->depth() > 0 ? m_navigator->routes().front() : nullptr;
    m_navigator->popUntilIsFirst();
    m_navigator->push(RouteSettings{page->objectName(), std::nullopt}, page);
    if (previous) {
        m_navigator->removeRoute(previous);
    }
}

void AppWindow::render(const AppInitializationState& state) {
    using Kind = AppInitializationState::Kind;
    // The divider belongs to the application view, not to the start-up's own pages.
    m_divider->setVisible(state.kind == AppInitializationState::Kind::success && m_root);
    switch (state.kind) {
    case Kind::initial:
    case Kind::loading: {
        if (m_navigator->depth() > 0 &&
            m_navigator->routes().front()->nameOrEmpty() == kLoadingRoute.name()) {
            return;
        }
        auto* page = new QWidget;
        page->setObjectName(kLoadingRoute.name());
        auto* column = new QVBoxLayout(page);
        auto* bar = new QProgressBar(page);
        bar->setRange(0, 0);
        bar->setMaximumWidth(120);
        column->addStretch();
        column->addWidget(bar, 0, Qt::AlignHCenter);
        column->addStretch();
        showPage(page);
        return;
    }
    case Kind::error: {
        AppInitErrorPlaceholder::Actions actions;
        const I18nDelegate delegate = state.i18nDelegate;
        const AsyncAction reset = state.resetAction;
        actions.restart = [this, delegate] {
            runDetached(m_cubit->init({}, delegate), QStringLiteral("Start-up failed"));
        };
        actions.resetAndRestart = [this, delegate, reset] {
            runDetached(m_cubit->init(reset, delegate), QStringLiteral("Start-up failed"));
        };
        // No account is open here: the report signs in with the e-mail and password typed
        // into it, and a sent report turns this screen into its report-sent view.
        actions.sendReport = [this, reset] {
            auto run = [](QPointer<AppWindow> self, AsyncAction reset) -> Task<> {
                (void)co_await SettingsSupportReportError::route(
                    *self->m_navigator, self->m_cubit->startUpReport(self->m_options.reportAppHost),
                    systemSavePathChooser(), [self, reset] {
                        if (self) {
                            self->m_cubit->handleReportSent(reset);
                        }
                    });
            };
            runDetached(run(QPointer<AppWindow>(this), reset), QStringLiteral("The error report failed"));
        };
        auto* page = new AppInitErrorPlaceholder(state, m_navigator.get(), std::move(actions));
        page->setObjectName(QStringLiteral("app_initialization_error"));
        if (m_root) {
            DisableSipNotifications::attach(page, m_root->notificationsBlocker());
        }
        showPage(page);
        if (!m_firstPageShown) {
            runAfterFirstPaint(page, [self = QPointer<AppWindow>(this)] {
                if (self) {
                    self->firstPageShown();
                }
            });
        }
        QTimer::singleShot(kFirstPaintWait, this, [this] { firstPageShown(); });
        return;
    }
    case Kind::success:
        if (m_root) {
            QWidget* root = m_root->takeRootView();
            if (root != nullptr) {
                root->setObjectName(QStringLiteral("AppHome"));
                showPage(root);
                m_root->afterFirstScreen([self = QPointer<AppWindow>(this)] {
                    if (self) {
                        self->firstPageShown();
                    }
                });
                QTimer::singleShot(kFirstPaintWait, this, [this] { firstPageShown(); });
            }
            // The saved rectangle is global, not the user's: the sign-in window opens where
            // the last run left the window instead of at the built-in size.
            if (!m_rectRestored) {
                m_rectRestored = true;
                runDetached(restoreWindowPosition(this, m_root->windowState()),
                            QStringLiteral("Restoring the window rect failed"));
            }
        }
        return;
    }
}

Task<std::optional<bool>> AppWindow::confirmDatabaseReset() {
    ConfirmationOptions options;
    options.message =
        QStringLiteral("Would you like to send a report or reset the database? If you reset the database, "
                       "all your data will be "
                       "lost. However, it likely will be synced from the server once you log in.");
    options.negativeActionText = QStringLiteral("Send a report");
    options.positiveActionText = QStringLiteral("Reset and continue");
    options.positiveIsDestructive = true;
    const bool yes = co_await showConfirmationDialog(
        *m_navigator, QStringLiteral("App database was failed to open"), options);
    co_return yes;
}

QSize AppWindow::screenRoom() const {
    const QScreen* shown = screen();
    if (shown == nullptr) {
        return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    }
    // The frame is known once the window is shown (at once on some platforms, later under a
    // window manager).
    const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize();
    return shown->availableGeometry().size() - frame;
}

void AppWindow::showAtFirstSize() {
    resize(QSize(1200, 800).boundedTo(screenRoom()));
    show();
    resize(size().boundedTo(screenRoom()));
}

void AppWindow::applyMinimumSize() {
    constexpr int kShortest = 560;
    // The window's own minimum is set, so its layout no longer raises it: the pages' minimum
    // width (a list pane that keeps its width beside the detail pane's minimum) raises it here.
    // A small screen, or a large desktop scale, leaves less room than that.
    const QSize wanted(
        std::max(kNarrowestTwoPaneWindow, layout() != nullptr ? layout()->minimumSize().width() : 0),
        kShortest);
    setMinimumSize(wanted.boundedTo(screenRoom()));
}

bool AppWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::ScreenChangeInternal:
    case QEvent::Show:
        applyMinimumSize();
        break;
    default:
        break;
    }
    if (event->type() == QEvent::Show && windowHandle() != nullptr && !m_followsScreenRoom) {
        // The room a screen leaves changes with its panels and its resolution.
        m_followsScreenRoom = true;
        const auto follow = [this](QScreen* shown) {
            if (shown != nullptr) {
                connect(shown, &QScreen::availableGeometryChanged, this, &AppWindow::applyMinimumSize,
                        Qt::UniqueConnection);
            }
        };
        follow(windowHandle()->screen());
        connect(windowHandle(), &QWindow::screenChanged, this, follow);
    }
    return handled;
}

void AppWindow::closeEvent(QCloseEvent* event) {
    if (m_quitting) {
        event->accept();
        return;
    }
    event->ignore();
    // The tray's Quit, or closing before a user reaches the main window, quits
    // without a question; the rectangle and the session are still put away first.
    if (m_quitRequested || m_root == nullptr || m_root->home() == nullptr) {
        runDetached(quitApplication(), QStringLiteral("Quitting failed"));
        return;
    }
    runDetached(handleClose(), QStringLiteral("Closing the window failed"));
}

void AppWindow::closeWithoutQuestion() {
    m_quitRequested = true;
    close();
}

Task<> AppWindow::handleClose() {
    if (m_closingQuestion) {
        AppLog::warn(QStringLiteral("Ignore since the close dialog already opened."));
        co_return;
    }
    QPointer<AppWindow> guard(this);
    m_closingQuestion = true;
    try {
        const QuitAppDialogResult answer = co_await QuitAppDialog::show(*m_navigator);
        if (guard && answer == QuitAppDialogResult::keep && m_root) {
            // The rectangle is written before the process may end.
            co_await saveWindowPosition(this, m_root->windowState());
            if (guard) {
                showMinimized();
            }
        } else if (guard && answer == QuitAppDialogResult::quit) {
            m_closingQuestion = false;
            co_await quitApplication();
            co_return;
        }
    } catch (...) {
        AppLog::error(QStringLiteral("Closing the window failed"), LogError(std::current_exception()));
    }
    if (guard) {
        m_closingQuestion = false;
    }
}

Task<> AppWindow::quitApplication() {
    if (m_quitting) {
        co_return;
    }
    m_quitting = true;
    // The badge stays as it is while the session is put away.
    m_cubit->beginQuitting();
    QPointer<AppWindow> guard(this);
    try {
        if (m_root && m_root->home() != nullptr) {
            co_await saveWindowPosition(this, m_root->windowState());
        }
        if (guard && m_root) {
            co_await m_root->close();
        }
        // The app database is closed on its worker before the process's own teardown
        // starts: closing it from there would run after the crypto library is gone.
        co_await AppInitializationCubit::closeAppDatabase();
    } catch (...) {
        AppLog::error(QStringLiteral("Putting the session away before quitting failed"),
                      LogError(std::current_exception()));
    }
    AppLog::flushLogsFile();
    if (!guard) {
        co_return;
    }
    close();
    if (m_options.exit) {
        m_options.exit(0);
    } else {
        QCoreApplication::exit(0);
    }
}

void AppWindow::raiseWindow() {
    if (m_menu->tray() != nullptr) {
        // The tray remembers whether the window was maximised when it was minimised.
        m_menu->showWindow();
        return;
    }
    if (isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
}

bool AppWindow::setUpTray() {
    if (!m_menu->setUpTray(this, [this] { m_quitRequested = true; })) {
        return false;
    }
    m_trayIcon = m_menu->tray()->icon();
    return true;
}

void AppWindow::setUpTrayAfterFirstPage() {
    m_trayAfterFirstPage = true;
    if (m_firstPageShown) {
        setUpTray();
    }
}

void AppWindow::setUnreadCount(int count) {
    m_unread = std::max(0, count);
    if (m_root) {
        m_root->setUnreadCount(m_unread);
    }
    m_cubit->showUnreadBadge(m_unread);
}

void AppWindow::showBadge(const std::optional<QString>& iconFile) {
    DesktopUtils::sendLauncherCount(iconFile ? m_unread : 0);
    QSystemTrayIcon* tray = m_menu->tray();
    if (tray == nullptr) {
        return;
    }
    // The icon is read into memory here: its file goes once this returns.
    tray->setIcon(iconFile ? QIcon(QPixmap(*iconFile)) : m_trayIcon);
}

} // namespace orvo
