// A user database of the previous schema, whose url index refused a second row with a
// stored url, is migrated: its file rows (and the message and upload that refer to them)
// are kept whole, the url index is the one a new file has, and rows may then share a url.
#include "database/migrations/database_migrations.h"
#include "database/repositories/media_files_repository.h"
#include "database/service/database_service.h"
#include "database/user/user_database.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kKey = QStringLiteral("5b0e6c1a-3f2d-4e8a-9c7b-2d1e0f3a4b5c");

QStringList dump(DatabaseExecutor& db, const QString& sql) {
    QStringList lines;
    for (const SqlRow& row : test::await(db.rawQuery(sql))) {
        QStringList values;
        for (const SqlValue& value : row.values()) {
            values << value.debugText();
        }
        lines << values.join(QLatin1Char('|'));
    }
    return lines;
}

QString urlIndex(DatabaseExecutor& db) {
    const SqlRows rows = test::await(
        db.rawQuery(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'index_media_files_url'")));
    return rows.empty() ? QString() : rows.front().text(QStringLiteral("sql"));
}

const QString kFiles = QStringLiteral("SELECT * FROM media_files ORDER BY id");
const QString kMessages = QStringLiteral("SELECT uuid, media_file_id FROM chat_messages ORDER BY id");
const QString kUploads =
    QStringLiteral("SELECT upload_uuid, media_file_id FROM media_file_uploads ORDER BY id");

TEST(MediaFilesMigrationTest, AFileOfThePreviousSchemaKeepsItsFilesAndTheirUrlsMayThenRepeat) {
    test::ScratchSupportDir support;
    const QString file = support.file(QStringLiteral("37.db"));
    QStringList files;
    QStringList messages;
    QStringList uploads;
    {
        auto db = test::await(UserDatabase::open(file, kKey, DatabaseMigrations::userDatabaseMigrations(),
                                                 DatabaseService::databaseCallback()));
        const QStringList previous{
            QStringLiteral("DROP INDEX `index_media_files_url`"),
            QStringLiteral("CREATE UNIQUE INDEX `index_media_files_url` ON `media_files` (`url`)"),
            QStringLiteral(
                "INSERT INTO media_files (mime, key, file_name, file_ext, size, checksum, thumbnail, url, "
                "encrypted_file_path, status, timestamp, is_starred, is_signed, media_type, is_attachment, "
                "is_hidden_by_retention) VALUES "
                "('application/pdf', 'k1', 'scan.pdf', 'pdf', 2048, 'sum1', NULL, 'https://f/1', '/m/a', 0, "
                "10, "
                "1, 0, 1, 1, 0), "
                "('image/jpeg', 'k2', 'ward.jpg', 'jpg', 99, 'sum2', 'dGh1bWI=', 'https://f/2', NULL, 2, 20, "
                "0, "
                "0, 3, 1, 1), "
                "('text/plain', NULL, 'notes.txt', 'txt', 5, NULL, NULL, NULL, '/m/c', 0, 30, 0, 1, 1, 0, "
                "0)"),
            QStringLiteral(
                "INSERT INTO conversations (uuid, subject, contact_orvo_id, contact_type, status, type, "
                "last_updated_at, is_muted, is_starred, is_hidden_by_retention) VALUES "
                "('c0000000-0000-4000-8000-000000000001', 'Ward', 7, 0, 0, 0, 1, 0, 0, 0)"),
            QStringLiteral(
                "INSERT INTO chat_messages (uuid, conversation_uuid, created_at, server_received_at, "
                "device_received_at, sender_orvo_id, text, media_file_id, media_file_type, is_ack_required, "
                "priority, type, is_starred, status) VALUES ('m1', 'c0000000-0000-4000-8000-000000000001', "
                "1, "
                "1, 1, 7, 'the scan', 1, 1, 0, 1, 1, 0, 7)"),
            QStringLiteral(
                "INSERT INTO media_file_uploads (upload_uuid, pellary_orvo_id, share_type, media_file_id, "
                "raw_upload_target_json, status, checksum) VALUES ('u1', 9, 0, 2, '{}', 0, 'sum2')"),
            QStringLiteral("PRAGMA user_version = 37"),
        };
        for (const QString& statement : previous) {
            test::await(db->execute(statement));
        }
        EXPECT_ANY_THROW(test::await(db->execute(QStringLiteral(
            "INSERT INTO media_files (mime, file_name, file_ext, size, url, status, timestamp, is_starred, "
            "is_signed, media_type, is_attachment, is_hidden_by_retention) VALUES ('a/b', 'x', '', 1, "
            "'https://f/1', 0, 1, 0, 0, 1, 1, 0)"))))
            << "the previous schema refused a second row with a stored url";
        files = dump(*db, kFiles);
        messages = dump(*db, kMessages);
        uploads = dump(*db, kUploads);
        test::await(db->close());
    }
    ASSERT_EQ(files.size(), 3);

    auto db = test::await(UserDatabase::open(file, kKey, DatabaseMigrations::userDatabaseMigrations(),
                                             DatabaseService::databaseCallback()));
    EXPECT_EQ(test::await(db->userVersion()), UserDatabase::kSchemaVersion);
    EXPECT_EQ(dump(*db, kFiles), files);
    EXPECT_EQ(dump(*db, kMessages), messages);
    EXPECT_EQ(dump(*db, kUploads), uploads);

    const QString fresh = support.file(QStringLiteral("new.db"));
    auto made = test::await(UserDatabase::open(fresh, kKey, DatabaseMigrations::userDatabaseMigrations(),
                                               DatabaseService::databaseCallback()));
    EXPECT_EQ(urlIndex(*db), urlIndex(*made));
    EXPECT_FALSE(urlIndex(*db).contains(QStringLiteral("UNIQUE")));
    test::await(made->close());

    test::await(db->execute(QStringLiteral(
        "INSERT INTO media_files (mime, file_name, file_ext, size, url, status, timestamp, is_starred, "
        "is_signed, media_type, is_attachment, is_hidden_by_retention) VALUES ('a/b', 'x', '', 1, "
        "'https://f/1', 0, 1, 0, 0, 1, 1, 0)")));
    EXPECT_EQ(dump(*db, QStringLiteral("SELECT id FROM media_files WHERE url = 'https://f/1' ORDER BY id")),
              (QStringList{"1", "4"}));
    test::await(db->close());
}

} // namespace
} // namespace orvo
