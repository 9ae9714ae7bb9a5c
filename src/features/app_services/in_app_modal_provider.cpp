/*
 * Keeps one process-wide guarded pointer to the navigator that dialogs open over, which reads null
 * once that navigator is destroyed; asking for a required context then logs and throws.
 */
#include "features/app_services/in_app_modal_provider.h"

#include "foundation/log/app_log.h"

namespace orvo {
namespace {

QPointer<Navigator>& current() {
    static QPointer<Navigator> navigator;
    return navigator;
}

} // namespace

void InAppModalProvider::remember(Navigator& navigator) {
    current() = &navigator;
}

void InAppModalProvider::forget(const Navigator& navigator) {
    // After A and then B are remembered, forgetting A leaves B in place.
    if (current() == &navigator) {
        current() = nullptr;
    }
}

Navigator* InAppModalProvider::context() {
    return current().data();
}

Navigator& InAppModalProvider::requireContext() {
    Navigator* navigator = current().data();
    if (navigator == nullptr) {
        NoModalContextError error;
        AppLog::error(QStringLiteral("A dialog was requested without a modal context"), error);
        throw error;
    }
    return *navigator;
}

} // namespace orvo
