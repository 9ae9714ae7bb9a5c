/*
 * Shows an alert dialog for a due clock-out reminder and, once it closes, passes the chosen action
 * to the reminder holder.
 */
#include "features/visit_path/modals/visit_path_clock_out_reminder_modal.h"

#include "ui/dialogs/alert_dialog.h"
#include "ui/widgets/interaction.h"

namespace orvo {

Task<> VisitPathClockOutReminderModal::show(Navigator& navigator, VisitPathReminderCubit& reminder,
                                            QPointer<const QObject> owner) {
    const QList<DialogAction> actions{
        DialogAction{uiText(QStringLiteral("cta.snooze")), QStringLiteral("snooze"), false, false},
        DialogAction{uiText(QStringLiteral("cta.dismiss")), QStringLiteral("dismiss"), true, false}};
    const auto dialog = [&] {
        return new AlertDialog(uiText(QStringLiteral("message.visit_path.clock_out_reminder.title")),
                               uiText(QStringLiteral("message.visit_path.clock_out_reminder.message")),
                               actions);
    };
    RouteSettings settings;
    settings.name = QStringLiteral("VisitPathClockOutReminderModal");
    const QVariant answer = co_await showAlertDialog(navigator, settings, dialog, false);
    // `reminder` is a plain reference that may have gone during the wait, so the owner is checked
    // before it is touched.
    if (!owner) {
        co_return;
    }
    // The strings match the action values above. Any other answer, such as an empty one, leaves
    // the reminder as it is.
    if (answer.toString() == QLatin1String("snooze")) {
        reminder.snoozeReminder();
    } else if (answer.toString() == QLatin1String("dismiss")) {
        reminder.dismissReminder();
    }
}

} // namespace orvo
