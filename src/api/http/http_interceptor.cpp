/*
 * Default hooks that change nothing: requests and replies pass as they are, and an error comes
 * back as itself.
 */
#include "api/http/http_interceptor.h"

namespace orvo {

Task<> HttpInterceptor::onRequest(RequestOptions&) {
    co_return;
}

Task<> HttpInterceptor::onResponse(HttpResponse&) {
    co_return;
}

Task<ErrorOutcome> HttpInterceptor::onError(HttpError error) {
    co_return ErrorOutcome(std::move(error));
}

} // namespace orvo
