/*
 * Copies a user field by field between the stored row and the server's user record. The two
 * directions are not exact inverses: toEntity takes the password and the remote-authentication
 * flag from its arguments and the sign-in time from the clock. A field added to both types must be
 * assigned in both functions, because a forgotten one still compiles and keeps its default.
 */
#include "database/app/orvo_user_conversions.h"

#include "foundation/time/clock.h"

namespace orvo {

OrvoUser fromAppUser(const AppUserEntity& entity) {
    OrvoUser user;
    user.orvoId = entity.orvoId;
    user.chatUserId = entity.chatUserId;
    user.email = entity.email;
    user.firstName = entity.firstName;
    user.middleName = entity.middleName;
    user.lastName = entity.lastName;
    user.displayName = entity.displayName;
    // After a round trip through both functions an absent title is therefore present but empty.
    user.title = entity.title.value_or(QString());
    user.mobileNumber = entity.mobileNumber;
    user.status = entity.status;
    user.organization = entity.organization;
    user.isSetupCompleted = entity.isSetupCompleted;
    user.avatar = entity.avatar;
    user.password = entity.password;
    user.publicKey = entity.publicKey;
    user.privateKey = entity.privateKey;
    user.presenceStatus = entity.presenceStatus;
    user.presenceMessage = entity.presenceMessage;
    user.forwardingOrvoId = entity.forwardingOrvoId;
    user.xhash = entity.xHash;
    return user;
}

AppUserEntity toEntity(const OrvoUser& user, bool isRemoteAuthentication, const QString& password) {
    AppUserEntity entity;
    entity.orvoId = user.orvoId;
    entity.chatUserId = user.chatUserId;
    entity.email = user.email;
    entity.firstName = user.firstName;
    entity.middleName = user.middleName;
    entity.lastName = user.lastName;
    // Only an absent display name is replaced, for example by "Ann Lee"; one that is present but
    // empty is kept.
    entity.displayName = user.displayName.value_or(user.firstName + QLatin1Char(' ') + user.lastName);
    entity.title = user.title;
    entity.mobileNumber = user.mobileNumber;
    entity.status = user.status;
    entity.organization = user.organization;
    entity.isSetupCompleted = user.isSetupCompleted;
    entity.avatar = user.avatar;
    entity.publicKey = user.publicKey;
    entity.privateKey = user.privateKey;
    entity.xHash = user.xhash;
    // Whatever password the user record itself carries is not read.
    entity.password = password;
    entity.presenceStatus = user.presenceStatus;
    entity.presenceMessage = user.presenceMessage;
    entity.forwardingOrvoId = user.forwardingOrvoId;
    entity.isRemoteAuthentication = isRemoteAuthentication;
    // Taken at each call, so converting the same user twice can give entities that compare
    // unequal.
    entity.lastLoginTime = Clock::nowMs();
    return entity;
}

} // namespace orvo
