/*
 * Holds a piece of work back until a widget gets its first paint event, then queues it on the
 * event loop so that the paint is handled first.
 */
#include "app/after_first_paint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace orvo {
namespace {

class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget* widget, std::function<void()> run)
        : QObject(widget)
        , m_run(std::move(run)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_run) {
            watched->removeEventFilter(this);
            // The application is the timer's context, so work queued here still runs if the widget
            // is deleted meanwhile.
            QTimer::singleShot(0, QCoreApplication::instance(), std::exchange(m_run, {}));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> m_run;
};

} // namespace

void runAfterFirstPaint(QWidget* widget, std::function<void()> run) {
    new AfterFirstPaint(widget, std::move(run));
}

} // namespace orvo
