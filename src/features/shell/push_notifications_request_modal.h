#pragma once

#include "foundation/async/task.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

namespace orvo {

class Navigator;
class PrimaryButton;

// The full-window prompt shown before the desktop is asked to allow notifications:
// enable (true) or "no thanks" (no answer). Announcements are blocked while it shows.
class PushNotificationsRequestModal : public QWidget {
    Q_OBJECT
public:
    explicit PushNotificationsRequestModal(QWidget* parent = nullptr);

    // True only when the user chose to enable; closing without a button is false.
    static Task<bool> show(Navigator& navigator);
    static constexpr const char* kRouteName = "PushNotificationsRequestModal";

    QAbstractButton* enableButton() const;
    QAbstractButton* declineButton() const;

Q_SIGNALS:
    void answered(bool enable);

private:
    void applyTheme();

    QLabel* m_picture;
    QLabel* m_title;
    QLabel* m_message;
    QAbstractButton* m_enable;
    QAbstractButton* m_decline;
};

// When to show the prompt and what to do with the answer. The main window does not
// force it (a declined prompt stays away for the run); the settings force it.
class PushNotificationsPermission {
public:
    struct Hooks {
        // The prompt's answer; absent: the prompt over the window's navigator.
        std::function<Task<bool>()> showPrompt;
        // The desktop's notification settings page; absent: logged that there is none.
        std::function<void()> openSettings;
    };

    // `screen` is the asking screen: nothing more happens once it has gone.
    static Task<> checkPermissions(bool forceRequest, QPointer<QWidget> screen, Hooks hooks);
    static bool postponeRequest();
    static void resetForTesting();
};

} // namespace orvo
