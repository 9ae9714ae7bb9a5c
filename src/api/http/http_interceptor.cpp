#include "api/http/http_interceptor.h"

namespace orvo {

QCoro::Task<> HttpInterceptor::onRequest(RequestOptions&) {
    co_return;
}

QCoro::Task<> HttpInterceptor::onResponse(HttpResponse&) {
    co_return;
}

QCoro::Task<ErrorOutcome> HttpInterceptor::onError(HttpError error) {
    co_return ErrorOutcome(std::move(error));
}

} // namespace orvo
