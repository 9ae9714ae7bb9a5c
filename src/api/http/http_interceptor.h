#pragma once

#include "api/http/http_error.h"
#include "api/http/http_response.h"
#include "api/http/request_options.h"
#include "foundation/async/task.h"

#include <variant>

namespace orvo {

// What the error hook makes of a failure: a reply (the request then succeeds
// with it) or the error to pass on.
using ErrorOutcome = std::variant<HttpResponse, HttpError>;

// The hooks of one client. The client runs the request and reply hooks one call
// at a time, in arrival order; the error hook runs at once for each failure, so a
// hook that waits (a token renewal) holds up only its own request.
class HttpInterceptor {
public:
    virtual ~HttpInterceptor() = default;

    // May change the request; throwing an HttpError fails it.
    virtual Task<> onRequest(RequestOptions& options);
    // May change the reply; throwing an HttpError fails the request.
    virtual Task<> onResponse(HttpResponse& response);
    virtual Task<ErrorOutcome> onError(HttpError error);
};

} // namespace orvo
