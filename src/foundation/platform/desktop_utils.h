#pragma once

#include "foundation/platform/temp_file_result.h"

#include <QString>

namespace orvo {

enum class AutoStartType { none, user, machine };

// Start at login and the unread badge on the Linux desktop. Start at login is an
// XDG autostart entry: the user's "<config>/autostart/<application>.desktop"
// (written and removed here) and the machine's "/etc/xdg/autostart/<application>.desktop"
// (only read). Both folders can be moved for tests.
class DesktopUtils {
public:
    // `machine` when the machine entry exists, else `user` when the user's entry
    // exists, else `none`.
    static AutoStartType getAutoStartType();
    // Writes the user's entry starting `executable` (default: this program). True on success.
    static bool addUserAutoStart(const QString& executable = {});
    // Deletes the user's entry when present; false (logged "Failed to remove user auto
    // start shortcut") when it cannot be deleted; true otherwise.
    static bool removeUserAutoStart();
    static QString userAutoStartShortcutPath();
    static QString machineAutoStartShortcutPath();

    // The 32x32 ICO badge for `count` written to a new private temporary file; the
    // caller disposes it. Throws std::runtime_error when it cannot be written.
    static TempFileResult generateBadgeIcon(int count);
    // The badge text and its font size: "1".."10" at 24, "11".."99" at 22, "99+" at 14.
    static QString badgeText(int count);
    static int badgeFontSize(int count);

    // Sends the unread count to a listening dock (com.canonical.Unity.LauncherEntry);
    // zero hides the count. Without a session bus it does nothing.
    static void sendLauncherCount(int count);

    // Test hooks: the folders holding the user's and the machine's entries.
    static void setAutoStartFoldersForTesting(const QString& userFolder, const QString& machineFolder);

private:
    static QString applicationName();
};

} // namespace orvo
