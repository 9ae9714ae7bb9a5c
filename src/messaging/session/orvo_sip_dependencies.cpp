/*
 * Gives the key interface's one non-pure method its body, so an implementer may leave it out.
 */
#include "messaging/session/orvo_sip_dependencies.h"

#include "database/repositories/app_repository.h"

namespace orvo {

Task<AppUserEntity> OrvoSipKeys::fetchKeyPair(AppUserEntity user, QString password) {
    co_return co_await AppRepository::fetchKeyPair(std::move(user), std::move(password));
}

} // namespace orvo
