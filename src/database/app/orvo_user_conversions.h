#pragma once

#include "database/app/app_user_entity.h"
#include "domain/contacts/orvo_user.h"

#include <QString>

namespace orvo {

// The server's user record from a stored app user: every field of the same name,
// the key pair and the password included; an absent title becomes "".
OrvoUser fromAppUser(const AppUserEntity& entity);

// The app user row written at sign-in: every profile field of the same name, the
// display name "<first> <last>" when the profile has none, the given
// remote-authentication flag and password, and the last sign-in time now.
AppUserEntity toEntity(const OrvoUser& user, bool isRemoteAuthentication, const QString& password);

} // namespace orvo
