#include "files_module.h"
#include "local_service.h"

namespace orvo::localservice {

void installModules(LocalService& service) {
    service.addModule(std::make_unique<FilesModule>());
}

} // namespace orvo::localservice
