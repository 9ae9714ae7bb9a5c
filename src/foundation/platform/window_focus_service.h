#pragma once

#include <QObject>

namespace orvo {

// Whether one of the application's windows has the keyboard focus. A blur is
// confirmed a turn later, so moving the focus between the application's own windows
// (a dialog over the main window) never reports the application as inactive.
class WindowFocusService : public QObject {
    Q_OBJECT
public:
    // Follows QGuiApplication's application state.
    explicit WindowFocusService(QObject* parent = nullptr);

    bool isActive() const { return m_active; }

Q_SIGNALS:
    void activeChanged(bool active);

protected:
    // A service driven by its owner only (the platform edge in tests).
    struct Manual {};
    WindowFocusService(Manual, bool active, QObject* parent = nullptr);
    void setActive(bool active);

private:
    void onApplicationStateChanged();

    bool m_active = false;
    int m_generation = 0;
};

} // namespace orvo
