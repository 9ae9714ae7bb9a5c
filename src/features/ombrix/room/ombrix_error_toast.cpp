/*
 * Turns a caught exception into toast text, keeping the translate flag that `NetworkStateMixin`
 * chose.
 */
#include "features/ombrix/room/ombrix_error_toast.h"

#include "api/screen/network_state_mixin.h"

namespace orvo {

OmbrixErrorToast ombrixErrorToast(const std::exception_ptr& error) {
    const ErrorToastText text = NetworkStateMixin::errorToastText(error);
    return OmbrixErrorToast{text.text, text.translate};
}

} // namespace orvo
