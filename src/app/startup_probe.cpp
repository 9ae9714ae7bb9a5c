/*
 * Measures start-up by watching paint events through an application-wide event filter. The first
 * painted widget yields one line with its page, the first painted sign-in screen a second line,
 * after which the filter removes itself. Events are passed on unchanged.
 */
#include "app/startup_probe.h"

#include "features/security/sign_in_username_screen.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QObject>
#include <QStackedWidget>
#include <QWidget>

#include <cstdio>

namespace orvo {
namespace {

// The page a painted widget belongs to: the outermost named ancestor below the window;
// for the window itself, the page its central stack shows.
QByteArray pageName(const QWidget* widget) {
    if (const auto* window = qobject_cast<const QMainWindow*>(widget)) {
        if (const auto* pages = qobject_cast<const QStackedWidget*>(window->centralWidget())) {
            widget = pages->currentWidget();
        }
    }
    QByteArray name;
    // The walk goes upward and overwrites `name`, so the outermost name wins: a label "a" inside a
    // page "b" gives "b". An empty stack leaves `widget` null and ends as "window".
    for (const QWidget* w = widget; w != nullptr && !w->isWindow(); w = w->parentWidget()) {
        if (!w->objectName().isEmpty()) {
            name = w->objectName().toUtf8();
        }
    }
    return name.isEmpty() ? QByteArrayLiteral("window") : name;
}

class FirstPaintProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) {
            return false;
        }
        if (!m_windowPainted) {
            m_windowPainted = true;
            const QByteArray line = "window-paint " + pageName(static_cast<QWidget*>(watched)) + '\n';
            std::fputs(line.constData(), stdout);
            // Standard output to a pipe is normally buffered in blocks; the flush gets the line
            // out at the moment it marks.
            std::fflush(stdout);
        }
        if (qobject_cast<SignInUsernameScreen*>(watched) != nullptr) {
            std::fputs("first-paint\n", stdout);
            std::fflush(stdout);
            QCoreApplication::instance()->removeEventFilter(this);
            // Deletion waits for the event loop, because this object is still running its own
            // handler.
            deleteLater();
        }
        return false;
    }

private:
    bool m_windowPainted = false;
};

} // namespace

void installStartupProbe() {
    if (!qEnvironmentVariableIsSet("ORVO_STARTUP_PROBE") || QCoreApplication::instance() == nullptr) {
        return;
    }
    QCoreApplication::instance()->installEventFilter(new FirstPaintProbe(QCoreApplication::instance()));
}

} // namespace orvo
