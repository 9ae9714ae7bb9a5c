/*
 * Declares the database object of a signed-in user and the builder that produces it. Callers
 * configure the builder, await build() and receive a shared UserDatabase whose accessors lead to
 * the objects for the single tables. Those objects are created on demand and owned here, while the
 * connection and the change listener they share come from the base class. Sharing one listener is
 * what lets a write through one object be noticed by live queries of another.
 */
#pragma once

#include "database/migrations/migration.h"
#include "database/opening/database_callback.h"
#include "database/opening/generated_database.h"
#include "database/schema/user_database_schema.h"
#include "database/user/call_dao.h"
#include "database/user/catch_up_packet_dao.h"
#include "database/user/change_notification_dao.h"
#include "database/user/chat_message_dao.h"
#include "database/user/chat_message_status_log_dao.h"
#include "database/user/conversation_dao.h"
#include "database/user/individuals_dao.h"
#include "database/user/invitation_dao.h"
#include "database/user/key_pair_dao.h"
#include "database/user/media_file_dao.h"
#include "database/user/media_file_upload_dao.h"
#include "database/user/messaging_group_dao.h"
#include "database/user/on_call_group_dao.h"
#include "database/user/organization_groups_dao.h"
#include "database/user/quick_messages_dao.h"
#include "database/user/visit_path_daos.h"
#include "foundation/async/task.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The database of one signed-in user (schema version 38). Its data-access objects
// announce every write on its change listener.
class UserDatabase : public GeneratedDatabase {
public:
    // Taken from the schema class, so the version passed on opening and the create statements come
    // from one place. Raising it there also calls for a migration for files already stored at the
    // older version.
    static constexpr int kSchemaVersion = UserDatabaseSchema::kVersion;

    // Opens `path` at version 38 (see GeneratedDatabase::openSchema).
    static Task<std::shared_ptr<SqliteDatabase>> open(QString path, QString key,
                                                      std::vector<Migration> migrations,
                                                      std::optional<DatabaseCallback> callback);

    // Each made over the connection and the change listener on first use and kept
    // for the object's life.
    ChatMessageDao& chatMessageDao();
    ChatMessageStatusLogDao& chatMessageStatusLogDao();
    QuickMessagesDao& quickMessagesDao();
    ConversationDao& conversationDao();
    IndividualsDao& individualsDao();
    OrganizationGroupsDao& organizationGroupsDao();
    // Roles and organization groups lie in one table, told apart by role_type: 1 for the rows
    // here, 0 for those of organizationGroupsDao().
    ContactRoleDao& contactsRolesDao();
    MessagingGroupDao& messagingGroupsDao();
    OnCallGroupEntityDao& onCallGroupsDao();
    InvitationDao& invitationsDao();
    KeyPairDao& keyPairDao();
    MediaFileDao& mediaFileDao();
    MediaFileUploadDao& mediaFileUploadDao();
    MediaFileUploadStatusLogDao& mediaFileUploadStatusLogDao();
    CallDao& callDao();
    ClockInDao& clockInDao();
    VisitsDao& visitsDao();
    VisitsScheduleDao& visitScheduleDao();
    ChangeNotificationDao& changeNotificationDao();
    CatchUpPacketDao& catchUpPacketDao();

private:
    // Each pointer below stays null until its accessor is first called and is not reset
    // afterwards, which keeps the returned references valid. As members of the derived class they
    // are destroyed before the members of the base class. A new data-access object needs a field
    // here, a declaration above and an accessor that follows the same check.
    std::unique_ptr<ChatMessageDao> m_chatMessageDao;
    std::unique_ptr<ChatMessageStatusLogDao> m_chatMessageStatusLogDao;
    std::unique_ptr<QuickMessagesDao> m_quickMessagesDao;
    std::unique_ptr<ConversationDao> m_conversationDao;
    std::unique_ptr<IndividualsDao> m_individualsDao;
    std::unique_ptr<OrganizationGroupsDao> m_organizationGroupsDao;
    std::unique_ptr<ContactRoleDao> m_contactsRolesDao;
    std::unique_ptr<MessagingGroupDao> m_messagingGroupsDao;
    std::unique_ptr<OnCallGroupEntityDao> m_onCallGroupsDao;
    std::unique_ptr<InvitationDao> m_invitationsDao;
    std::unique_ptr<KeyPairDao> m_keyPairDao;
    std::unique_ptr<MediaFileDao> m_mediaFileDao;
    std::unique_ptr<MediaFileUploadDao> m_mediaFileUploadDao;
    std::unique_ptr<MediaFileUploadStatusLogDao> m_mediaFileUploadStatusLogDao;
    std::unique_ptr<CallDao> m_callDao;
    std::unique_ptr<ClockInDao> m_clockInDao;
    std::unique_ptr<VisitsDao> m_visitsDao;
    std::unique_ptr<VisitsScheduleDao> m_visitScheduleDao;
    std::unique_ptr<ChangeNotificationDao> m_changeNotificationDao;
    std::unique_ptr<CatchUpPacketDao> m_catchUpPacketDao;
};

// Gathers what is needed to open a user database; nothing is opened until build() runs. The adding
// methods return the builder itself, so calls can be chained.
class UserDatabaseBuilder {
public:
    // The file name in the databases folder, and its key (kept apart from the name).
    UserDatabaseBuilder(QString fileName, QString key)
        : m_fileName(std::move(fileName))
        , m_key(std::move(key)) {}

    UserDatabaseBuilder& addMigrations(std::vector<Migration> migrations);
    UserDatabaseBuilder& addCallback(DatabaseCallback callback);
    // The result is shared: the database object lives until its last holder lets go.
    Task<std::shared_ptr<UserDatabase>> build();

private:
    // Only a name, which build() turns into a full path; a path given here would be treated as a
    // name.
    QString m_fileName;
    QString m_key;
    std::vector<Migration> m_migrations;
    // Stays empty unless addCallback() is called, and is then passed on to the opening as no
    // callback.
    std::optional<DatabaseCallback> m_callback;
};

} // namespace orvo
