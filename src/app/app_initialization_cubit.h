#pragma once

#include "foundation/async/task.h"
#include "foundation/i18n/translations.h"
#include "foundation/state/cubit.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

class DesktopNotifier;
class ReportErrorCubit;

using AsyncAction = std::function<Task<>()>;
using I18nDelegate = std::shared_ptr<const Translations>;

struct AppInitializationState {
    enum class Kind { initial, loading, success, error };
    Kind kind = Kind::initial;
    I18nDelegate i18nDelegate;
    // Error kind only; absent after a report was sent.
    std::exception_ptr error;
    QString errorText;
    AsyncAction resetAction;
    bool isReportSent = false;
    // Counts emissions so that two error states that differ only by their
    // failure are not dropped as equal.
    int serial = 0;

    bool operator==(const AppInitializationState& other) const {
        return kind == other.kind && i18nDelegate == other.i18nDelegate && errorText == other.errorText &&
               isReportSent == other.isReportSent && serial == other.serial;
    }
};

// One start-up step: fatal steps stop the start-up, non-fatal ones are logged and
// skipped. `onReset` turns a fatal failure into the reset action the failure
// screen offers (or none).
struct AppInitStep {
    QString name;
    bool isFatal = true;
    AsyncAction action;
    std::function<AsyncAction(std::exception_ptr)> onReset;
};

inline AppInitStep makeStep(QString name, bool isFatal, AsyncAction action,
                            std::function<AsyncAction(std::exception_ptr)> onReset = {}) {
    return AppInitStep{std::move(name), isFatal, std::move(action), std::move(onReset)};
}

// Runs the start-up steps in order, then builds the root view through `buildRoot`.
class AppInitializationCubit : public Cubit<AppInitializationState> {
public:
    struct Options {
        QStringList launchArguments;
        // The steps after the translations (secure store, stores, device, database, ...).
        std::function<std::vector<AppInitStep>(AppInitializationCubit&)> steps;
        // The composition root; a failure here is an unknown failure.
        std::function<void()> buildRoot;
        // The bundled translations, when the process read them ahead; unset, the first
        // step reads them itself.
        std::function<Translations()> bundledTranslations;
    };
    explicit AppInitializationCubit(Options options);

    Task<> init(AsyncAction actionBeforeInit = {}, I18nDelegate loadedI18nDelegate = {});
    void handleReportSent(AsyncAction resetAction);
    I18nDelegate currentDelegate() const;
    const QStringList& launchArguments() const { return m_options.launchArguments; }

    // The window's desktop hooks while it lives: where toasts go, whether one of the
    // application's windows has the focus, and where the unread badge's icon is drawn
    // (its file is gone once the sink returns; none removes the badge).
    struct WindowHooks {
        DesktopNotifier* notifier = nullptr;
        std::function<bool()> windowFocused;
        std::function<void(const std::optional<QString>& iconFile)> badgeSink;
    };
    void attachWindow(WindowHooks hooks);
    void detachWindow();
    // The unread total on the badge.
    void showUnreadBadge(int count);
    // The user chose to quit: the badge is left as it is from here on.
    void beginQuitting();
    // Closes the app database, which stays open without a composition root (before one
    // is built and after a failed start-up); awaited before the process's own teardown.
    // Static: the quit awaits it even when the window went away meanwhile.
    static Task<> closeAppDatabase();
    // The holder of the start-up failure's error report: no account is open, so the
    // report signs in with what is typed into it, at `appHost` (the typed account's own
    // host when unset).
    std::unique_ptr<ReportErrorCubit> startUpReport(std::optional<QString> appHost) const;

    // Runs one step as the wrapper does (public for the steps' own tests).
    static Task<> runStep(const AppInitStep& step);

private:
    void emitState(AppInitializationState state);
    Options m_options;
    int m_serial = 0;
};

} // namespace orvo
