/*
 * Drives the start-up and publishes its progress as states. A run emits loading, then loading
 * again once translations are there, runs the configured steps one after another, builds the root
 * and ends in success; a fatal step or a failing root build ends it in error instead. The
 * translations travel inside the state, so the error and report-sent states can take them over
 * from the one before. Other methods pass window, badge and quit calls on to the notifications
 * manager.
 */
#include "app/app_initialization_cubit.h"

#include "database/service/database_service.h"
#include "domain/exceptions/typed_exceptions.h"
#include "features/settings/report_error_cubit.h"
#include "features/shell/app_notifications_manager.h"
#include "foundation/errors/error_text.h"
#include "foundation/log/app_log.h"
#include "messaging/log/sip_log.h"

#include <QElapsedTimer>

namespace orvo {

AppInitializationCubit::AppInitializationCubit(Options options)
    : Cubit<AppInitializationState>(AppInitializationState{})
    , m_options(std::move(options)) {}

// Numbers the state before emitting it: a plain run gives 1 for loading, 2 with translations and 3
// for success, so the two loading states differ even when a passed-in delegate makes them
// otherwise equal.
void AppInitializationCubit::emitState(AppInitializationState state) {
    state.serial = ++m_serial;
    emit(std::move(state));
}

// Null in the initial and success states; a caller that wants to keep the translations must ask
// before the state moves on.
I18nDelegate AppInitializationCubit::currentDelegate() const {
    const auto& s = state();
    return s.kind == AppInitializationState::Kind::loading || s.kind == AppInitializationState::Kind::error
               ? s.i18nDelegate
               : nullptr;
}

Task<> AppInitializationCubit::runStep(const AppInitStep& step) {
    std::exception_ptr failure;
    try {
        co_await step.action();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    if (step.isFatal) {
        // onReset gets the original exception, before it is wrapped; without onReset the new
        // exception carries an empty action and no reset is offered.
        AsyncAction reset = step.onReset ? step.onReset(failure) : AsyncAction{};
        throw AppInitException(failure, std::move(reset));
    }
    AppLog::error(QStringLiteral("Non-fatal happened during app initialization. Continuing..."),
                  LogError(failure));
}

Task<> AppInitializationCubit::init(AsyncAction actionBeforeInit, I18nDelegate loadedI18nDelegate) {
    AppInitializationState loading;
    loading.kind = AppInitializationState::Kind::loading;
    loading.i18nDelegate = loadedI18nDelegate;
    emitState(loading);
    std::exception_ptr failure;
    try {
        if (actionBeforeInit) {
            // Runs ahead of the logging step and outside the stopwatch. It is fatal, with no reset
            // on offer.
            co_await runStep(AppInitStep{QStringLiteral("actionBeforeInit"), true, actionBeforeInit, {}});
        }
        QElapsedTimer stopwatch;
        stopwatch.start();
        I18nDelegate delegate = loadedI18nDelegate;
        // The lambda captures this frame's delegate by reference, which holds because init awaits
        // the step before going on.
        co_await runStep(AppInitStep{QStringLiteral("logs and translations"),
                                     true,
                                     [&]() -> Task<> {
                                         AppLog::initialize();
                                         // The chat engine's raw SIP log; a signed-in
                                         // user's engine cannot start without it.
                                         SipLog::initialize();
                                         // Reads what a native host kept back; the desktop
                                         // keeps nothing (Qt's own lines reach the log at
                                         // once), so it returns at once.
                                         AppLog::storeNativeLogs();
                                         AppLog::info(QStringLiteral("Application initialization..."));
                                         if (!delegate) {
                                             delegate = std::make_shared<const Translations>(
                                                 m_options.bundledTranslations
                                                     ? m_options.bundledTranslations()
                                                     : Translations::bundled(QStringLiteral("en")));
                                             Translations::setInstance(delegate);
                                             AppLog::info(QStringLiteral("I18n initialized!"));
                                         } else {
                                             AppLog::warn(QStringLiteral("I18n not initialized!"));
                                         }
                                         co_return;
                                     },
                                     {}});
        // From here a failing step finds the translations through currentDelegate; a failure
        // before this point has just those passed to init.
        loading.i18nDelegate = delegate;
        emitState(loading);
        if (m_options.steps) {
            // The returned vector lives until the loop ends, so a step's action stays alive while
            // its task is suspended.
            for (const AppInitStep& step : m_options.steps(*this)) {
                co_await runStep(step);
            }
        }
        AppLog::info(QStringLiteral("Application initialized in ") + QString::number(stopwatch.elapsed()) +
                     QStringLiteral("ms"));
        // Called outside runStep, so its exception arrives below unwrapped; success is emitted
        // after it returns.
        if (m_options.buildRoot) {
            m_options.buildRoot();
        }
        AppInitializationState success;
        success.kind = AppInitializationState::Kind::success;
        emitState(success);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    AppInitializationState error;
    error.kind = AppInitializationState::Kind::error;
    error.i18nDelegate = currentDelegate();
    error.error = failure;
    error.errorText = errorText(failure);
    // Rethrown to sort by type: an AppInitException brings the reset action and its stack trace,
    // anything else is logged as unknown.
    try {
        std::rethrow_exception(failure);
    } catch (const AppInitException& e) {
        AppLog::fatal(QStringLiteral("Fatal app init error happened during app initialization"), LogError(e),
                      e.stackTrace());
        error.resetAction = e.resetAction();
    } catch (...) {
        AppLog::fatal(QStringLiteral("Fatal unknown error happened during app initialization"),
                      LogError(failure));
    }
    emitState(error);
}

// Replaces the error state with a fresh one, so the caller has to hand the reset action back in to
// keep the reset button; the delegate is read before emitting.
void AppInitializationCubit::handleReportSent(AsyncAction resetAction) {
    AppInitializationState sent;
    sent.kind = AppInitializationState::Kind::error;
    sent.i18nDelegate = currentDelegate();
    sent.resetAction = std::move(resetAction);
    sent.isReportSent = true;
    emitState(sent);
}

void AppInitializationCubit::attachWindow(WindowHooks hooks) {
    AppNotificationsManager::setUp(hooks.notifier, std::move(hooks.windowFocused));
    AppNotificationsManager::setQuitting(false);
    AppNotificationsManager::setBadgeSink(std::move(hooks.badgeSink));
}

// Replaces what attachWindow installed with an empty sink, a null notifier and an empty focus
// query; the quitting flag is left as it is.
void AppInitializationCubit::detachWindow() {
    AppNotificationsManager::setBadgeSink({});
    AppNotificationsManager::setUp(nullptr, {});
}

void AppInitializationCubit::showUnreadBadge(int count) {
    AppNotificationsManager::setAppBadge(count);
}

void AppInitializationCubit::beginQuitting() {
    AppNotificationsManager::setQuitting(true);
}

Task<> AppInitializationCubit::closeAppDatabase() {
    co_await DatabaseService::closeAppDatabase();
}

std::unique_ptr<ReportErrorCubit>
AppInitializationCubit::startUpReport(std::optional<QString> appHost) const {
    return std::make_unique<ReportErrorCubit>(std::nullopt, false,
                                              ReportErrorServices::standalone(std::move(appHost)));
}

} // namespace orvo
