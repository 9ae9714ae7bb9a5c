#include "local_service.h"

namespace orvo::localservice {

void installModules(LocalService& service) {
    (void)service;
}

} // namespace orvo::localservice
