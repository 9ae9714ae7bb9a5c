#pragma once

#include <QObject>

#include <functional>

namespace orvo {

// Application-wide event filter that reports a person's input: every pointer press,
// key press and wheel turn in any of the client's windows, text fields included, and text
// composed or committed through an input method.
// Installs itself on the application; interface thread only.
class UserActivityFilter : public QObject {
public:
    explicit UserActivityFilter(std::function<void()> onActivity, QObject* parent = nullptr);
    ~UserActivityFilter() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_onActivity;
};

} // namespace orvo
