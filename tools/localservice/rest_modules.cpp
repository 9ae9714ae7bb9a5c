#include "contacts_module.h"
#include "files_module.h"
#include "local_service.h"

namespace orvo::localservice {

void installModules(LocalService& service) {
    service.addModule(std::make_unique<FilesModule>());
    service.addModule(std::make_unique<ContactsModule>());
}

} // namespace orvo::localservice
