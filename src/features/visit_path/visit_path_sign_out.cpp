/*
 * Takes a clocked-in user through clocking out before a sign-out goes on. The steps run in order:
 * confirmation, position lookup, a test for a running scheduled visit, then the end of an ad-hoc
 * visit and the clock-out under a blocking dialog. A refusal or a missing position returns false,
 * while a failure of the last step is thrown on to the caller. The navigator can go away during a
 * wait, so it is held by a QPointer and tested again before it is used.
 */
#include "features/visit_path/visit_path_sign_out.h"

#include "features/app_services/visit_path_utils.h"
#include "features/visit_path/visit_path_complete_visit.h"
#include "foundation/async/detached.h"
#include "platform/geo_location_util.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/device_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/widgets/interaction.h"

#include <QDateTime>

namespace orvo {

Task<bool> clockOutBeforeSignOut(VisitPathScreenContext context, std::function<bool()> stillShown) {
    // A copy: the later tests of `visitingActive` go by the state at the start, even if it changes
    // while the dialogs are open.
    const VisitPathClockInState clockIn = context.clockIn().state();
    if (!clockIn.clockedIn && !clockIn.visitingActive) {
        co_return true;
    }
    QPointer<Navigator> navigator = context.navigator;
    if (!navigator) {
        co_return false;
    }
    ConfirmationOptions options;
    options.message = uiText(QStringLiteral("message.visit_path.logout_warning.message"));
    options.negativeActionText = uiText(QStringLiteral("cta.cancel"));
    options.positiveActionText = uiText(QStringLiteral("cta.visit_path.clock_out"));
    options.positiveIsDestructive = context.sos().state().distress;
    const bool clockOut = co_await showConfirmationDialog(
        *navigator, uiText(QStringLiteral("message.visit_path.logout_warning.title")), options);
    if (!clockOut || !navigator) {
        co_return false;
    }
    const std::optional<GeoPosition> position =
        co_await GeoLocationUtil::getCurrentPosition(false, [navigator] {
            // The dialog runs detached because this plain callback cannot await it.
            if (navigator) {
                runDetached(showRequiredLocationPermissionsDialog(*navigator),
                            QStringLiteral("Showing the location dialog failed"));
            }
        });
    // The dereferences of `position` below rely on this test to turn away an absent one.
    if (!navigator || !VisitPathUtils::isValidLocation(position)) {
        co_return false;
    }
    const std::optional<VisitEntity> visiting = context.visitPath().state().visiting;
    // An ad-hoc visit has visitId -1. An active visit with id 42, or one with no record in the
    // state, takes this branch.
    if (clockIn.visitingActive && (!visiting || visiting->visitId != -1)) {
        AlertModal::Options alert;
        alert.message = QStringLiteral("message.visit_path.visit_active.message");
        alert.useTranslate = true;
        co_await AlertModal::show(*navigator, QStringLiteral("message.visit_path.visit_active.title"), alert);
        if (navigator) {
            VisitPathCompleteVisit::show(context, QDateTime::currentDateTime());
        }
        co_return false;
    }
    // The person closed the drawer meanwhile: they gave up the sign-out, and the clock-out
    // with it.
    if (stillShown && !stillShown()) {
        co_return false;
    }
    // Blocks the drawer while the visit completes and the clock-out goes; a failure removes it
    // and ends the sign-out.
    const RoutePtr processing =
        ProcessingDialog::show(*navigator, uiText(QStringLiteral("message.visit_path.clocking_out")));
    // Removes this very route and not just the top one, as another may lie above it by then.
    const auto removeProcessing = [navigator, processing] {
        if (navigator) {
            navigator->removeRoute(processing);
        }
    };
    try {
        // The visit ends first; if that throws, the clock-out is not tried.
        if (clockIn.visitingActive) {
            co_await context.visitPath().completeVisit(QDateTime::currentDateTime(), position->latitude,
                                                       position->longitude, std::nullopt, std::nullopt);
        }
        co_await context.visitPath().clockOut(position->latitude, position->longitude);
    } catch (...) {
        removeProcessing();
        throw;
    }
    removeProcessing();
    co_return true;
}

} // namespace orvo
