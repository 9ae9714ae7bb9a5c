/*
 * Guards location-dependent steps with a presence check that, on failure, also logs and raises an
 * alert, so a caller only has to return on false.
 */
#include "features/app_services/visit_path_utils.h"

#include "features/app_services/in_app_modal_provider.h"
#include "foundation/async/detached.h"
#include "ui/dialogs/dialog_kit.h"

namespace orvo {

bool VisitPathUtils::isValidLocation(const std::optional<GeoPosition>& position, AppLog::Location caller) {
    // Only presence is tested: a position at coordinates 0, 0 passes.
    if (position) {
        return true;
    }
    // The record's frame names the caller, which is where the position was missing.
    AppLog::warn(QStringLiteral("Unable to get location"), {}, {}, caller);
    // The lambda captures nothing, so the detached coroutine holds no reference to `position`,
    // which may be gone before it ends.
    runDetached(InAppModalProvider::show<void>([](Navigator& navigator) -> Task<> {
                    AlertModal::Options options;
                    options.message = QStringLiteral("message.visit_path.location_error.message");
                    options.useTranslate = true;
                    co_await AlertModal::show(navigator,
                                              QStringLiteral("message.visit_path.location_error.title"),
                                              std::move(options));
                }),
                QStringLiteral("The location alert could not be shown"));
    return false;
}

} // namespace orvo
