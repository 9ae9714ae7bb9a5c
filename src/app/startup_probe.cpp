#include "app/startup_probe.h"

#include "features/security/sign_in_username_screen.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <cstdio>

namespace orvo {
namespace {

class FirstPaintProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && qobject_cast<SignInUsernameScreen*>(watched) != nullptr) {
            std::fputs("first-paint\n", stdout);
            std::fflush(stdout);
            QCoreApplication::instance()->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

} // namespace

void installStartupProbe() {
    if (!qEnvironmentVariableIsSet("ORVO_STARTUP_PROBE") || QCoreApplication::instance() == nullptr) {
        return;
    }
    QCoreApplication::instance()->installEventFilter(new FirstPaintProbe(QCoreApplication::instance()));
}

} // namespace orvo
