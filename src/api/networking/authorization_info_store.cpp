#include "api/networking/authorization_info_store.h"

namespace orvo {

QCoro::Task<std::optional<QString>> InertAuthorizationInfoStore::read() {
    co_return std::nullopt;
}

QCoro::Task<> InertAuthorizationInfoStore::write(const QString&) {
    co_return;
}

} // namespace orvo
