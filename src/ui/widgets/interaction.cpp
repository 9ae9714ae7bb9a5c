/*
 * Looks up interface texts, formats small values, and filters input events for dialogs and frames.
 * The text helpers return the bare key until a Translations instance exists. The Enter filter sits
 * on the whole application, so it has to check each key event against its own dialog. The focus
 * filter sits on one frame and lets the events it sees pass on.
 */
#include "ui/widgets/interaction.h"

#include "foundation/i18n/translations.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace orvo {

QString uiText(const QString& key, const QMap<QString, QString>& params) {
    if (!Translations::hasInstance()) {
        return key;
    }
    return params.isEmpty() ? Translations::instance()->tr(key) : Translations::instance()->tr(key, params);
}

QString uiSubjectLine(const QString& subject) {
    return uiText(subject.isEmpty() ? QStringLiteral("label.subject-0") : QStringLiteral("label.subject-1"),
                  {{QStringLiteral("value"), subject}});
}

QString uiPlural(const QString& key, int count) {
    if (!Translations::hasInstance()) {
        return key;
    }
    return Translations::instance()->plural(key, count);
}

ActionKeyboardListener::ActionKeyboardListener(QWidget* dialog, std::function<void()> action)
    : QObject(dialog)
    , m_dialog(dialog)
    , m_action(std::move(action)) {
    qApp->installEventFilter(this);
}

ActionKeyboardListener::~ActionKeyboardListener() {
    qApp->removeEventFilter(this);
}

bool ActionKeyboardListener::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!m_dialog || !widget || (widget != m_dialog && !m_dialog->isAncestorOf(widget))) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return || (key->modifiers() & Qt::KeypadModifier)) {
        return false;
    }
    if (event->type() == QEvent::KeyPress && !key->isAutoRepeat() && !m_fired) {
        // Set before the call, so an Enter that arrives while the action runs, say in a nested
        // event loop, can't run it again.
        m_fired = true;
        m_action();
    }
    // Swallowed even when nothing ran, so the focused control doesn't answer the same Enter too.
    return true;
}

KeyboardDismisser::KeyboardDismisser(QWidget* frame)
    : QObject(frame) {
    frame->installEventFilter(this);
}

bool KeyboardDismisser::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched == parent()) {
        if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();
        }
    }
    return false;
}

QString timelineText(int hour, int minute) {
    // Hours 0 and 12 both leave 0 and become 12: 00:05 gives 12:05, 13:05 gives 01:05.
    int h = hour % 12;
    if (h == 0) {
        h = 12;
    }
    return QStringLiteral("%1:%2").arg(h, 2, 10, QChar(u'0')).arg(minute, 2, 10, QChar(u'0'));
}

double scrollToTopOpacity(double offset) {
    // Clear up to 56 and solid from 88; an offset of 72 gives 0.5.
    return std::clamp((offset - 56) / 32, 0.0, 1.0);
}

} // namespace orvo
