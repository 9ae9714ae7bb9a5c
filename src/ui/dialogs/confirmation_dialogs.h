#pragma once

#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QMap>
#include <QRegularExpression>
#include <QString>

#include <optional>

class QWidget;

namespace orvo {

struct ConfirmationOptions {
    std::optional<QString> message;
    std::optional<QString> negativeActionText;
    std::optional<QString> positiveActionText;
    bool positiveIsDefault = false;
    bool positiveIsDestructive = false;
    bool showNegativeAction = true;
    // The message is markup the caller composed (user texts in it escaped).
    bool richMessage = false;
};

// Yes or no; closed without an answer is false.
Task<bool> showConfirmationDialog(Navigator& navigator, QString title, ConfirmationOptions options = {});

struct ConfirmationI18nDialog {
    struct Options {
        bool isDestructive = false;
        std::optional<QString> negativeActionKey;
        std::optional<QString> positiveActionKey;
        QMap<QString, QString> translationParams;
    };
    static Task<bool> show(Navigator& navigator, QString messageKey, QString titleKey, Options options);
    static Task<bool> show(Navigator& navigator, QString messageKey, QString titleKey) {
        return show(navigator, std::move(messageKey), std::move(titleKey), Options{});
    }
};

struct DeleteConfirmationDialog {
    struct Options {
        std::optional<QString> title;
        std::optional<QString> message;
        std::optional<QString> cancelText;
        std::optional<QString> confirmText;
        QMap<QString, QString> tParams;
        bool useTranslate = false;
        std::optional<RouteSettings> routeSettings;
        // The message (or its translation) is markup; translation parameters are
        // escaped before they go into it, so a name never becomes markup.
        bool richMessage = false;
    };
    // Enter presses confirm wherever the focus is in the dialog.
    static Task<bool> show(Navigator& navigator, Options options);
};

struct ConfirmationInputDialog {
    // Save is enabled while the trimmed text is not empty and `pattern` matches it.
    static bool isValidName(const QString& text, const QRegularExpression& pattern);
    static Task<bool> show(Navigator& navigator, QWidget* switchView, QString* text, QString title,
                           QRegularExpression pattern);
};

struct LogoutDialog {
    static Task<bool> show(Navigator& navigator);
};

enum class QuitAppDialogResult { keep, quit, cancel };
QString toName(QuitAppDialogResult result);

struct QuitAppDialog {
    // Cancel when closed without an answer (a tap outside closes it).
    static Task<QuitAppDialogResult> show(Navigator& navigator);
};

} // namespace orvo
