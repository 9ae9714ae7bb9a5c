/*
 * A store that holds nothing: a read finds no entry and a write is dropped.
 */
#include "api/networking/authorization_info_store.h"

namespace orvo {

Task<std::optional<QString>> InertAuthorizationInfoStore::read() {
    co_return std::nullopt;
}

Task<> InertAuthorizationInfoStore::write(const QString&) {
    co_return;
}

} // namespace orvo
