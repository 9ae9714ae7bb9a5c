#pragma once

#include "auth/auth_bloc.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/local_security_bloc.h"
#include "auth/lock_bloc.h"
#include "auth/lockout_countdown.h"
#include "auth/security_settings_cubit.h"
#include "features/security/welcome_container.h"
#include "foundation/async/task.h"
#include "foundation/time/clock.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace orvo {

class AppUserAvatar;
class Navigator;
struct AppUserEntity;

// The state holders every lock screen works with; owned by the composition root.
struct LockScreenHolders {
    AuthBloc& auth;
    SecuritySettingsCubit& securitySettings;
    LocalSecurityBloc& localSecurity;
    LockBloc& lock;
    InAppLockoutCubit& inAppLockout;
    // Runs the hidden version gesture of the frame's version line, given that frame; absent:
    // nothing.
    std::function<void(QWidget& frame)> onVersionGesture = nullptr;
    // Runs first when the user leaves a lock screen by its extra action (sign out, switch
    // user, skip) instead of unlocking: nothing left open for the unlock is restored then.
    // Absent: nothing.
    std::function<void()> onLeftWithoutUnlock = nullptr;
    // Called with each lock screen as it is built: while that screen exists no message is
    // announced (no sound, no desktop notice). Absent: nothing.
    std::function<void(QWidget*)> blockAnnouncements = nullptr;
    // Whether the user the lock is for is clocked in to the visit path (the mark of
    // visit_clock_in_mark.h): the PIN lock then only asks to clock out before switching user.
    // Required by the PIN lock.
    std::function<Task<bool>(qint64 orvoId)> clockedInToVisit = nullptr;
    // The loaded app configuration's brand logo address for the frame; absent: the product logo.
    std::function<std::optional<QString>()> brandLogoUrl = nullptr;
};

// The translated text of `key` (the key itself without translations).
QString lockText(const QString& key, const QMap<QString, QString>& params = {});

// Frames a lock screen in the sign-in frame (logo, start-at-login switch, rights and
// the version line with its gesture) on the theme's background, with no back control
// of the frame's own; returns the column the screen fills, 400 pixels wide. The
// screen blocks announcements from here on (`blockAnnouncements`).
// A `heading` (the name headline) becomes the frame's heading.
QVBoxLayout* makeLockFrame(QWidget* screen, const LockScreenHolders& holders, QWidget* heading = nullptr);

// The name shown for a user: the display name, else the first and last name.
QString lockUserName(const AppUserEntity& user);

// The name headline of the lock screens, the heading of their frame as on the password
// screen: the greeting, the signed-in user's avatar (its address is the thumbnail, else the
// picture) and name.
class LockUserHeadline : public WelcomeHeadline {
    Q_OBJECT
public:
    explicit LockUserHeadline(const AppUserEntity& user, QWidget* parent = nullptr);
};

// The alert of "switch user" while the user is clocked in to a visit: the user stays
// signed in and locked. Nothing without a navigator.
void showSwitchUserWhileClockedIn(Navigator* nav);

// Compares two secrets in time independent of where they differ.
bool secretsEqual(const QString& a, const QString& b);

} // namespace orvo
