#pragma once

#include "api/http/http_error.h"
#include "api/http/http_response.h"

#include <optional>

namespace orvo {

// The outcome of resolving one HTTP 401: the reply of a re-sent request, or an
// error of a re-sent request that replaces the initial 401. The reply wins when
// both are set; neither means the caller gets the initial 401.
struct AuthChallangeResolver {
    std::optional<HttpResponse> response;
    std::optional<HttpError> error;

    bool isEmpty() const { return !response && !error; }
};

} // namespace orvo
