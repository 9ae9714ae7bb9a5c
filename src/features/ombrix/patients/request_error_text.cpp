/*
 * Copies the text and translate flag that NetworkStateMixin picks for a failed request into
 * RequestErrorText.
 */
#include "features/ombrix/patients/request_error_text.h"

#include "api/screen/network_state_mixin.h"

namespace orvo {

RequestErrorText requestErrorText(const std::exception_ptr& error) {
    const ErrorToastText text = NetworkStateMixin::errorToastText(error);
    return RequestErrorText{text.text, text.translate};
}

} // namespace orvo
