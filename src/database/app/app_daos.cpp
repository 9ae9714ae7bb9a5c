/*
 * Reads and writes the app database's tables for configurations, used pins, users, sessions and
 * sound settings. Each class pairs a query adapter for fixed SQL with an insertion adapter, and
 * the user and session classes add an update adapter. Entities go to the write adapters through a
 * toRow-style function and come back through its fromRow-style counterpart, so a column name has
 * to agree in both and in the table. The methods are coroutines that use the adapters held in
 * their object, so that object has to outlive any task still running. Entities are taken by value,
 * which keeps them alive in the coroutine across a suspension.
 */
#include "database/app/app_daos.h"

#include "database/converters/enum_converters.h"
#include "database/converters/record_converters.h"

namespace orvo {

// --- app_configs ----------------------------------------------------------------

AppConfigsDao::AppConfigsDao(std::shared_ptr<DatabaseExecutor> database)
    : m_queryAdapter(database)
    , m_insertion(database, QStringLiteral("app_configs"), &AppConfigsDao::toRow, nullptr) {}

// Gives the insertion adapter the full row. A field added to the entity needs an entry here and a
// matching read in fromRow, or its value is lost on the way through the database.
ColumnValues AppConfigsDao::toRow(const AppConfigEntity& entity) {
    return {
        {"id", entity.id},
        {"app_role", entity.appRole},
        {"app_host", entity.appHost},
        {"avatar_logo_url", entity.avatarLogoUrl},
        {"brand_logo_url", entity.brandLogoUrl},
        {"primary_color", entity.primaryColor},
        {"secondary_color", entity.secondaryColor},
        {"user_orvo_id", static_cast<long long>(entity.userOrvoId)},
        {"emr_integration", entity.emrIntegration},
        {"fax_integration", entity.faxIntegration},
        {"on_call_groups", entity.onCallGroups},
        {"kiteworks_integration", entity.kiteworksIntegration},
        {"care_channels", entity.careChannels},
        {"fill_and_sign", entity.fillAndSign},
        {"visit_path", entity.visitPath},
        {"video_calls", entity.videoCalls},
        {"barcode_scanning", entity.barcodeScanning},
        {"ombrix_chat", entity.ombrixChat},
        {"pellary_message_archiving", entity.pellaryMessageArchiving},
    };
}

// Logos, colours and host are read as optional, so a NULL column comes back as absent. That
// difference matters later, because copyWithConfigData keeps or clears fields by whether they are
// present.
AppConfigEntity AppConfigsDao::fromRow(const SqlRow& row) {
    AppConfigEntity entity;
    entity.id = row.optionalInteger("id");
    entity.appRole = row.text("app_role");
    entity.appHost = row.optionalText("app_host");
    entity.avatarLogoUrl = row.optionalText("avatar_logo_url");
    entity.brandLogoUrl = row.optionalText("brand_logo_url");
    entity.primaryColor = row.optionalText("primary_color");
    entity.secondaryColor = row.optionalText("secondary_color");
    entity.userOrvoId = row.integer("user_orvo_id");
    entity.emrIntegration = row.boolean("emr_integration");
    entity.faxIntegration = row.boolean("fax_integration");
    entity.onCallGroups = row.boolean("on_call_groups");
    entity.kiteworksIntegration = row.boolean("kiteworks_integration");
    entity.careChannels = row.boolean("care_channels");
    entity.fillAndSign = row.boolean("fill_and_sign");
    entity.visitPath = row.boolean("visit_path");
    entity.videoCalls = row.boolean("video_calls");
    entity.barcodeScanning = row.boolean("barcode_scanning");
    entity.ombrixChat = row.boolean("ombrix_chat");
    entity.pellaryMessageArchiving = row.boolean("pellary_message_archiving");
    return entity;
}

// A user without a stored configuration gives an absent result rather than a default entity.
Task<std::optional<AppConfigEntity>> AppConfigsDao::findByUserOrvoId(std::int64_t userOrvoId) const {
    co_return co_await m_queryAdapter.query<AppConfigEntity>(
        QStringLiteral("SELECT * FROM app_configs   WHERE user_orvo_id = ?1"), &AppConfigsDao::fromRow,
        {static_cast<long long>(userOrvoId)});
}

// SQLite's replace deletes the conflicting row and inserts the new one, so nothing of the old row
// is merged in. To keep stored logos and colours, read the row first and pass on the result of
// copyWithConfigData, which also carries the old id.
Task<std::int64_t> AppConfigsDao::upsert(AppConfigEntity entity) const {
    co_return co_await m_insertion.insert(std::move(entity), OnConflictStrategy::replace);
}

// Deleting for a user who has no row changes nothing and is no error in SQL.
Task<> AppConfigsDao::deleteByUserOrvoId(std::int64_t userOrvoId) const {
    co_await m_queryAdapter.queryNoReturn(QStringLiteral("DELETE FROM app_configs   WHERE user_orvo_id = ?1"),
                                          {static_cast<long long>(userOrvoId)});
}

// --- used_pins ------------------------------------------------------------------

AppUsedPinsDao::AppUsedPinsDao(std::shared_ptr<DatabaseExecutor> database)
    : m_queryAdapter(database)
    , m_insertion(database, QStringLiteral("used_pins"), &AppUsedPinsDao::toRow, nullptr) {}

ColumnValues AppUsedPinsDao::toRow(const UsedPinEntity& entity) {
    return {{"id", entity.id}, {"pincode", entity.pincode}};
}

// The entity is filled by position, so the order here has to follow the order of its fields: id
// first, then pincode.
UsedPinEntity AppUsedPinsDao::fromRow(const SqlRow& row) {
    return {row.optionalInteger("id"), row.text("pincode")};
}

// Without an ORDER BY the order of the rows is unspecified, so callers must not read age or
// recency from it.
Task<std::vector<UsedPinEntity>> AppUsedPinsDao::findAll() const {
    co_return co_await m_queryAdapter.queryList<UsedPinEntity>(QStringLiteral("SELECT * FROM used_pins"),
                                                               &AppUsedPinsDao::fromRow);
}

Task<> AppUsedPinsDao::upsert(UsedPinEntity entity) const {
    co_await m_insertion.insert(std::move(entity), OnConflictStrategy::replace);
}

// Matches on the pincode and not on the id, so the caller needs no stored entity, and if several
// rows hold the same pincode they all go.
Task<> AppUsedPinsDao::deleteItem(QString pincode) const {
    co_await m_queryAdapter.queryNoReturn(QStringLiteral("DELETE FROM used_pins   WHERE pincode = ?1"),
                                          {pincode});
}

// --- app_users ------------------------------------------------------------------

AppUsersDao::AppUsersDao(std::shared_ptr<DatabaseExecutor> database)
    : m_queryAdapter(database)
    , m_insertion(database, QStringLiteral("app_users"), &AppUsersDao::toRow, nullptr)
    , m_update(database, QStringLiteral("app_users"), {QStringLiteral("orvo_id")}, &AppUsersDao::toRow) {}

// The avatar and the presence status have no direct column form: the converters turn them into
// nullable text and an integer. Both have to be undone by the same converters in fromRow, and a
// changed encoding would make rows already stored read differently.
ColumnValues AppUsersDao::toRow(const AppUserEntity& entity) {
    return {
        {"orvo_id", static_cast<long long>(entity.orvoId)},
        {"chat_user_id", entity.chatUserId},
        {"email", entity.email},
        {"first_name", entity.firstName},
        {"middle_name", entity.middleName},
        {"last_name", entity.lastName},
        {"display_name", entity.displayName},
        {"title", entity.title},
        {"mobile_number", entity.mobileNumber},
        {"status", entity.status},
        {"organization", entity.organization},
        {"is_setup_completed", entity.isSetupCompleted},
        {"avatar", NullableAvatarConverter::encode(entity.avatar)},
        {"public_key", entity.publicKey},
        {"private_key", entity.privateKey},
        {"x_hash", entity.xHash},
        {"password", entity.password},
        {"presence_status", static_cast<long long>(PresenceStatusConverter::encode(entity.presenceStatus))},
        {"presence_message", entity.presenceMessage},
        {"forwarding_orvo_id", entity.forwardingOrvoId},
        {"is_remote_authentication", entity.isRemoteAuthentication},
        {"last_login_time", static_cast<long long>(entity.lastLoginTime)},
    };
}

AppUserEntity AppUsersDao::fromRow(const SqlRow& row) {
    AppUserEntity entity;
    entity.orvoId = row.integer("orvo_id");
    entity.chatUserId = row.optionalInteger("chat_user_id");
    entity.email = row.text("email");
    entity.firstName = row.text("first_name");
    entity.middleName = row.optionalText("middle_name");
    entity.lastName = row.text("last_name");
    entity.displayName = row.text("display_name");
    entity.title = row.optionalText("title");
    entity.mobileNumber = row.optionalText("mobile_number");
    entity.status = row.optionalText("status");
    entity.organization = row.optionalText("organization");
    // Read as optional so that three states survive: absent, false and true. Reading it as a plain
    // boolean would lose the difference between unknown and not completed.
    entity.isSetupCompleted = row.optionalBoolean("is_setup_completed");
    entity.avatar = NullableAvatarConverter::decode(row.optionalText("avatar"));
    entity.publicKey = row.optionalText("public_key");
    entity.privateKey = row.optionalText("private_key");
    entity.xHash = row.optionalText("x_hash");
    entity.password = row.text("password");
    // Decoding mirrors the encode call in toRow; the column holds the encoded number, not a name.
    entity.presenceStatus = PresenceStatusConverter::decode(row.integer("presence_status"));
    entity.presenceMessage = row.optionalText("presence_message");
    entity.forwardingOrvoId = row.optionalInteger("forwarding_orvo_id");
    entity.isRemoteAuthentication = row.boolean("is_remote_authentication");
    entity.lastLoginTime = row.integer("last_login_time");
    return entity;
}

Task<std::optional<AppUserEntity>> AppUsersDao::findByOrvoId(std::int64_t orvoId) const {
    co_return co_await m_queryAdapter.query<AppUserEntity>(
        QStringLiteral("SELECT * FROM app_users   WHERE orvo_id = ?1"), &AppUsersDao::fromRow,
        {static_cast<long long>(orvoId)});
}

// The descending sort puts the most recent sign-in first: login times 100, 300 and 200 come back
// as 300, 200, 100. Users with equal times have no fixed order between them.
Task<std::vector<AppUserEntity>> AppUsersDao::findAll() const {
    co_return co_await m_queryAdapter.queryList<AppUserEntity>(
        QStringLiteral("SELECT * FROM app_users   ORDER BY last_login_time DESC"), &AppUsersDao::fromRow);
}

// Writes the user whether or not a row exists. An existing row is replaced whole, so an entity
// built from partial data would drop stored values such as the keys or the avatar.
Task<std::int64_t> AppUsersDao::upsert(AppUserEntity entity) const {
    co_return co_await m_insertion.insert(std::move(entity), OnConflictStrategy::replace);
}

// Unlike upsert this creates no row: a result of 0 means no user has that orvo_id. With the
// replace strategy, a new value that breaks a uniqueness rule removes the other row that holds it
// instead of failing the statement.
Task<std::int64_t> AppUsersDao::update(AppUserEntity entity) const {
    co_return co_await m_update.update(std::move(entity), OnConflictStrategy::replace);
}

Task<> AppUsersDao::deleteByUserOrvoId(std::int64_t orvoId) const {
    co_await m_queryAdapter.queryNoReturn(QStringLiteral("DELETE FROM app_users   WHERE orvo_id = ?1"),
                                          {static_cast<long long>(orvoId)});
}

// --- app_sessions ---------------------------------------------------------------

AppSessionsDao::AppSessionsDao(std::shared_ptr<DatabaseExecutor> database)
    : m_queryAdapter(database)
    , m_insertion(database, QStringLiteral("app_sessions"), &AppSessionsDao::toRow, nullptr)
    , m_update(database, QStringLiteral("app_sessions"), {QStringLiteral("id")}, &AppSessionsDao::toRow) {}

// An absent id is passed on as absent, which lets an insert make a new session row. The SIP
// information is stored in one column as nullable text through its converter.
ColumnValues AppSessionsDao::toRow(const AppSessionEntity& entity) {
    return {
        {"id", entity.id},
        {"device_id", entity.deviceId},
        {"device_os", entity.deviceOs},
        {"device_os_version", entity.deviceOsVersion},
        {"device_app_version", entity.deviceAppVersion},
        {"bundle_id", entity.bundleId},
        {"access_token", entity.accessToken},
        {"refresh_token", entity.refreshToken},
        {"user_orvo_id", static_cast<long long>(entity.userOrvoId)},
        {"logged_out", entity.loggedOut},
        {"sip_info", NullableSipInfoConverter::encode(entity.sipInfo)},
    };
}

AppSessionEntity AppSessionsDao::fromRow(const SqlRow& row) {
    AppSessionEntity entity;
    entity.id = row.optionalInteger("id");
    entity.deviceId = row.text("device_id");
    entity.deviceOs = row.text("device_os");
    entity.deviceOsVersion = row.text("device_os_version");
    entity.deviceAppVersion = row.text("device_app_version");
    entity.bundleId = row.text("bundle_id");
    entity.accessToken = row.text("access_token");
    entity.refreshToken = row.text("refresh_token");
    entity.userOrvoId = row.integer("user_orvo_id");
    entity.loggedOut = row.boolean("logged_out");
    entity.sipInfo = NullableSipInfoConverter::decode(row.optionalText("sip_info"));
    return entity;
}

// Ids grow with each new session, so the highest id is taken as the latest one. The logged_out
// flag is not part of the filter, so the result may be a session that has ended and the caller has
// to check it.
Task<std::optional<AppSessionEntity>> AppSessionsDao::findLastSessionByOrvoId(std::int64_t userOrvoId) const {
    co_return co_await m_queryAdapter.query<AppSessionEntity>(
        QStringLiteral("SELECT * FROM app_sessions   WHERE user_orvo_id = ?1   ORDER BY id DESC LIMIT 1"),
        &AppSessionsDao::fromRow, {static_cast<long long>(userOrvoId)});
}

// Looks across all users: if one user has sessions 4 and 6 and another has 7, this gives 7, while
// findLastSessionByOrvoId gives 6 for the first user.
Task<std::optional<AppSessionEntity>> AppSessionsDao::findLastAppSession() const {
    co_return co_await m_queryAdapter.query<AppSessionEntity>(
        QStringLiteral("SELECT * FROM app_sessions   ORDER BY id DESC LIMIT 1"), &AppSessionsDao::fromRow);
}

// The returned row id is how a caller learns the id of a session inserted without one; a later
// update needs it in the entity.
Task<std::int64_t> AppSessionsDao::upsert(AppSessionEntity entity) const {
    co_return co_await m_insertion.insert(std::move(entity), OnConflictStrategy::replace);
}

// With abort, a constraint conflict fails the statement and leaves other rows in place, where
// replace would delete them. The number of changed rows is dropped, so a caller is not told when
// no row had the id.
Task<> AppSessionsDao::update(AppSessionEntity entity) const {
    co_await m_update.update(std::move(entity), OnConflictStrategy::abort);
}

// Removes the user's whole session history, including the newest row with its tokens.
Task<> AppSessionsDao::deleteByOrvoId(std::int64_t userOrvoId) const {
    co_await m_queryAdapter.queryNoReturn(
        QStringLiteral("DELETE FROM app_sessions   WHERE user_orvo_id = ?1"),
        {static_cast<long long>(userOrvoId)});
}

// With sessions 3, 5 and 8 for the user, MAX(id) is 8, so 3 and 5 lose their tokens and 8 keeps
// them. The rows themselves stay, and a single session is left alone because its id is not below
// itself. The middle condition skips rows already blanked, so a repeated call rewrites nothing.
// Both uses of ?1 share the one bound argument; dropping the inner one would compare against other
// users' sessions and could blank this user's newest.
Task<> AppSessionsDao::blankTokensOfOlderSessions(std::int64_t userOrvoId) const {
    co_await m_queryAdapter.queryNoReturn(
        QStringLiteral("UPDATE app_sessions SET access_token = '', refresh_token = '' "
                       "WHERE user_orvo_id = ?1 AND (access_token <> '' OR refresh_token <> '') "
                       "AND id < (SELECT MAX(id) FROM app_sessions WHERE user_orvo_id = ?1)"),
        {static_cast<long long>(userOrvoId)});
}

// --- sound_settings -------------------------------------------------------------

AppSoundPreferencesDao::AppSoundPreferencesDao(std::shared_ptr<DatabaseExecutor> database)
    : m_queryAdapter(database)
    , m_insertion(database, QStringLiteral("sound_settings"), &SoundPreferencesEntity::toDbMap, nullptr) {}

// The row mapping lives in the entity itself here, through toDbMap and fromDbMap. The key column
// is orvo_id, not user_orvo_id as in the configuration and session tables.
Task<std::optional<SoundPreferencesEntity>> AppSoundPreferencesDao::findByOrvoId(std::int64_t orvoId) const {
    co_return co_await m_queryAdapter.query<SoundPreferencesEntity>(
        QStringLiteral("SELECT * FROM sound_settings   WHERE orvo_id = ?1"),
        &SoundPreferencesEntity::fromDbMap, {static_cast<long long>(orvoId)});
}

Task<std::int64_t> AppSoundPreferencesDao::upsert(SoundPreferencesEntity entity) const {
    co_return co_await m_insertion.insert(std::move(entity), OnConflictStrategy::replace);
}

// Touches the sound settings alone; the user's row, configuration and sessions each have their own
// delete.
Task<> AppSoundPreferencesDao::deleteByUserOrvoId(std::int64_t orvoId) const {
    co_await m_queryAdapter.queryNoReturn(QStringLiteral("DELETE FROM sound_settings   WHERE orvo_id = ?1"),
                                          {static_cast<long long>(orvoId)});
}

} // namespace orvo
