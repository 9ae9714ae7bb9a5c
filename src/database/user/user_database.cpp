/*
 * Opens the database file of a user, prepares its indexes and hands out the objects that work on
 * its tables. The builder collects the migrations and the callback, turns the file name into a
 * path, awaits the opening and only then puts the connection into the new UserDatabase. From there
 * each accessor creates its object on the first call, giving it the connection and the shared
 * change listener, and returns the same object on later calls. The connection therefore has to be
 * set before the first accessor is used.
 */
#include "database/user/user_database.h"

#include "database/opening/encrypted_database_factory.h"
#include "database/schema/user_database_schema.h"

#include "foundation/log/app_log.h"

#include <exception>

namespace orvo {

// Returns the bare connection and touches no UserDatabase object, which is why it can be static. A
// failure of openSchema leaves through the task, whereas a failing index statement does not.
Task<std::shared_ptr<SqliteDatabase>> UserDatabase::open(QString path, QString key,
                                                         std::vector<Migration> migrations,
                                                         std::optional<DatabaseCallback> callback) {
    // The tables have to exist before the index statements below can refer to them, so the schema
    // step is awaited first. The create statements are passed by address: createStatements() has
    // to keep returning a reference to a list that outlives the opening.
    std::shared_ptr<SqliteDatabase> connection =
        co_await openSchema(std::move(path), std::move(key),
                            DatabaseSchemaInfo{QStringLiteral("UserDatabase"), kSchemaVersion,
                                               &UserDatabaseSchema::createStatements()},
                            std::move(migrations), std::move(callback));
    // An index that cannot be made (a file whose tables differ) costs speed only.
    for (const QString& statement : UserDatabaseSchema::queryIndexStatements()) {
        // The try block sits inside the loop so that one failing statement does not stop the
        // following ones: if the second of three fails, the third is still run.
        try {
            co_await connection->execute(statement);
        } catch (...) {
            // The exception is captured here because std::current_exception() gives it only while
            // the handler is running.
            AppLog::warn(QStringLiteral("Could not create a query index of the user database"),
                         std::current_exception());
        }
    }
    co_return connection;
}

// The pattern shared by the accessors below: a null pointer means not made yet. The object is
// built with the m_database held at that moment, so a connection set later would not reach it. The
// check takes no lock, so first calls must not overlap on different threads. The returned
// reference is valid as long as this UserDatabase lives; callers must not keep it longer.
ChatMessageDao& UserDatabase::chatMessageDao() {
    if (!m_chatMessageDao) {
        m_chatMessageDao = std::make_unique<ChatMessageDao>(m_database, m_changeListener);
    }
    return *m_chatMessageDao;
}

ChatMessageStatusLogDao& UserDatabase::chatMessageStatusLogDao() {
    if (!m_chatMessageStatusLogDao) {
        m_chatMessageStatusLogDao = std::make_unique<ChatMessageStatusLogDao>(m_database, m_changeListener);
    }
    return *m_chatMessageStatusLogDao;
}

QuickMessagesDao& UserDatabase::quickMessagesDao() {
    if (!m_quickMessagesDao) {
        m_quickMessagesDao = std::make_unique<QuickMessagesDao>(m_database, m_changeListener);
    }
    return *m_quickMessagesDao;
}

ConversationDao& UserDatabase::conversationDao() {
    if (!m_conversationDao) {
        m_conversationDao = std::make_unique<ConversationDao>(m_database, m_changeListener);
    }
    return *m_conversationDao;
}

IndividualsDao& UserDatabase::individualsDao() {
    if (!m_individualsDao) {
        m_individualsDao = std::make_unique<IndividualsDao>(m_database, m_changeListener);
    }
    return *m_individualsDao;
}

OrganizationGroupsDao& UserDatabase::organizationGroupsDao() {
    if (!m_organizationGroupsDao) {
        m_organizationGroupsDao = std::make_unique<OrganizationGroupsDao>(m_database, m_changeListener);
    }
    return *m_organizationGroupsDao;
}

// Works on the same table as organizationGroupsDao() but on the rows with role_type 1. Both get
// the same change listener, so an announcement made through one can reach live queries made
// through the other.
ContactRoleDao& UserDatabase::contactsRolesDao() {
    if (!m_contactsRolesDao) {
        m_contactsRolesDao = std::make_unique<ContactRoleDao>(m_database, m_changeListener);
    }
    return *m_contactsRolesDao;
}

MessagingGroupDao& UserDatabase::messagingGroupsDao() {
    if (!m_messagingGroupsDao) {
        m_messagingGroupsDao = std::make_unique<MessagingGroupDao>(m_database, m_changeListener);
    }
    return *m_messagingGroupsDao;
}

OnCallGroupEntityDao& UserDatabase::onCallGroupsDao() {
    if (!m_onCallGroupsDao) {
        m_onCallGroupsDao = std::make_unique<OnCallGroupEntityDao>(m_database, m_changeListener);
    }
    return *m_onCallGroupsDao;
}

InvitationDao& UserDatabase::invitationsDao() {
    if (!m_invitationsDao) {
        m_invitationsDao = std::make_unique<InvitationDao>(m_database, m_changeListener);
    }
    return *m_invitationsDao;
}

KeyPairDao& UserDatabase::keyPairDao() {
    if (!m_keyPairDao) {
        m_keyPairDao = std::make_unique<KeyPairDao>(m_database, m_changeListener);
    }
    return *m_keyPairDao;
}

MediaFileDao& UserDatabase::mediaFileDao() {
    if (!m_mediaFileDao) {
        m_mediaFileDao = std::make_unique<MediaFileDao>(m_database, m_changeListener);
    }
    return *m_mediaFileDao;
}

MediaFileUploadDao& UserDatabase::mediaFileUploadDao() {
    if (!m_mediaFileUploadDao) {
        m_mediaFileUploadDao = std::make_unique<MediaFileUploadDao>(m_database, m_changeListener);
    }
    return *m_mediaFileUploadDao;
}

MediaFileUploadStatusLogDao& UserDatabase::mediaFileUploadStatusLogDao() {
    if (!m_mediaFileUploadStatusLogDao) {
        m_mediaFileUploadStatusLogDao =
            std::make_unique<MediaFileUploadStatusLogDao>(m_database, m_changeListener);
    }
    return *m_mediaFileUploadStatusLogDao;
}

CallDao& UserDatabase::callDao() {
    if (!m_callDao) {
        m_callDao = std::make_unique<CallDao>(m_database, m_changeListener);
    }
    return *m_callDao;
}

ClockInDao& UserDatabase::clockInDao() {
    if (!m_clockInDao) {
        m_clockInDao = std::make_unique<ClockInDao>(m_database, m_changeListener);
    }
    return *m_clockInDao;
}

VisitsDao& UserDatabase::visitsDao() {
    if (!m_visitsDao) {
        m_visitsDao = std::make_unique<VisitsDao>(m_database, m_changeListener);
    }
    return *m_visitsDao;
}

VisitsScheduleDao& UserDatabase::visitScheduleDao() {
    if (!m_visitScheduleDao) {
        m_visitScheduleDao = std::make_unique<VisitsScheduleDao>(m_database, m_changeListener);
    }
    return *m_visitScheduleDao;
}

ChangeNotificationDao& UserDatabase::changeNotificationDao() {
    if (!m_changeNotificationDao) {
        m_changeNotificationDao = std::make_unique<ChangeNotificationDao>(m_database, m_changeListener);
    }
    return *m_changeNotificationDao;
}

CatchUpPacketDao& UserDatabase::catchUpPacketDao() {
    if (!m_catchUpPacketDao) {
        m_catchUpPacketDao = std::make_unique<CatchUpPacketDao>(m_database, m_changeListener);
    }
    return *m_catchUpPacketDao;
}

// Adds to the migrations already given and keeps their order: a call with A and B followed by one
// with C leaves A, B, C. An empty list changes nothing.
UserDatabaseBuilder& UserDatabaseBuilder::addMigrations(std::vector<Migration> migrations) {
    for (Migration& migration : migrations) {
        m_migrations.push_back(std::move(migration));
    }
    return *this;
}

// Holds one callback, so a second call replaces the first, unlike addMigrations().
UserDatabaseBuilder& UserDatabaseBuilder::addCallback(DatabaseCallback callback) {
    m_callback = std::move(callback);
    return *this;
}

// Reads the builder's fields through `this` when the coroutine runs, so the builder has to stay
// alive until the task has finished.
Task<std::shared_ptr<UserDatabase>> UserDatabaseBuilder::build() {
    const QString path = EncryptedDatabaseFactory::getDatabasePath(m_fileName);
    auto database = std::make_shared<UserDatabase>();
    // Key, migrations and callback are passed as copies, not moved out, so the builder keeps its
    // settings after a build. If the opening throws, the lines below are skipped and the caller
    // gets no half-made database.
    auto connection = co_await UserDatabase::open(path, m_key, m_migrations, m_callback);
    // Has to come before the object is returned, since the accessors pass this connection on to
    // what they create.
    database->setDatabase(std::move(connection));
    co_return database;
}

} // namespace orvo
