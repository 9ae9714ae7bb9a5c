#include "app/orvo_application.h"

#include "foundation/log/app_log.h"

#include <QTimer>

#ifndef ORVO_APP_VERSION
#define ORVO_APP_VERSION "0.0.0"
#endif

namespace orvo {

namespace {

OrvoApplication::FailureHandler& failureHandler() {
    static OrvoApplication::FailureHandler handler;
    return handler;
}

} // namespace

OrvoApplication::OrvoApplication(int& argc, char** argv)
    : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("orvo"));
    setOrganizationName(QStringLiteral("orvo"));
    setApplicationVersion(QStringLiteral(ORVO_APP_VERSION));
}

OrvoApplication::~OrvoApplication() {
    failureHandler() = {};
}

void OrvoApplication::setFailureHandler(FailureHandler handler) {
    failureHandler() = std::move(handler);
}

bool OrvoApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // The event loop is the guarded context of the whole program: what escapes a handler
        // is its uncaught error.
        AppLog::error(QStringLiteral("ZONED ERROR"), LogError(failure));
        if (failureHandler()) {
            // After the handler that threw has been left: what it was in the middle of is
            // not touched again from inside its own dispatch.
            QTimer::singleShot(0, this, [failure] {
                if (!failureHandler()) {
                    return;
                }
                try {
                    failureHandler()(failure);
                } catch (...) {
                    AppLog::error(QStringLiteral("Showing a failed event handler's failure failed"),
                                  LogError(std::current_exception()));
                }
            });
        }
        return true;
    }
}

} // namespace orvo
