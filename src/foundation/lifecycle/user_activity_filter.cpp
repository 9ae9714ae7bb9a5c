#include "foundation/lifecycle/user_activity_filter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QInputMethodEvent>

namespace orvo {

UserActivityFilter::UserActivityFilter(std::function<void()> onActivity, QObject* parent)
    : QObject(parent)
    , m_onActivity(std::move(onActivity)) {
    QCoreApplication::instance()->installEventFilter(this);
}

UserActivityFilter::~UserActivityFilter() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

bool UserActivityFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
        // Input reaches a window first and then its widgets; either counts, other
        // receivers (a synthesised event to a plain object) do not.
        if ((watched->isWindowType() || watched->isWidgetType()) && m_onActivity) {
            m_onActivity();
        }
        break;
    case QEvent::InputMethod: {
        // Text composed in an input method reaches the field without a key press of its own;
        // only what a person composed or committed counts (the toolkit also sends empty ones).
        const auto* input = static_cast<const QInputMethodEvent*>(event);
        if (watched->isWidgetType() && m_onActivity &&
            (!input->commitString().isEmpty() || !input->preeditString().isEmpty())) {
            m_onActivity();
        }
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace orvo
