#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace orvo {

// The translated text of a key (the key itself when no translations are loaded).
QString uiText(const QString& key, const QMap<QString, QString>& params = {});
// The plural text of a key for a count ({count} filled in; the key itself when no
// translations are loaded).
QString uiPlural(const QString& key, int count);
// The subject line of a conversation's row: "label.subject-1" with the subject, or
// "label.subject-0" for a conversation without one.
QString uiSubjectLine(const QString& subject);

// Runs a dialog's action on Enter (Qt::Key_Return; the numeric pad's Enter does
// nothing) wherever the focus is inside the dialog. It runs once, on the first
// press: auto-repeat, release and any key after that are ignored, so one Enter
// never answers twice.
class ActionKeyboardListener : public QObject {
    Q_OBJECT
public:
    ActionKeyboardListener(QWidget* dialog, std::function<void()> action);
    ~ActionKeyboardListener() override;
    bool hasFired() const { return m_fired; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_dialog;
    std::function<void()> m_action;
    bool m_fired = false;
};

// Drops the keyboard focus on a press that no control inside claims.
class KeyboardDismisser : public QObject {
    Q_OBJECT
public:
    explicit KeyboardDismisser(QWidget* frame);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// "hh:mm" on a 12-hour clock without a marker (14:05 shows 02:05).
QString timelineText(int hour, int minute);
// The scroll-to-top button's opacity at a list offset: (offset − 56) / 32 in 0..1.
double scrollToTopOpacity(double offset);

} // namespace orvo
