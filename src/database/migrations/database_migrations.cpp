/*
 * Lists the upgrade steps of the user and the app database, each taking its database up by one
 * version. Most steps only name SQL scripts, which are run for the step's start and end version.
 * Two app steps also work on the sound settings in code: one resets two sounds to their defaults,
 * the other switches vibration on for four. Each of these two does its work in a transaction, so
 * an error part way does not leave the rows half changed. The lists are built on first use and
 * then shared.
 */
#include "database/migrations/database_migrations.h"

#include "database/app/sound_preferences_entity.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

namespace orvo {
namespace {

// Takes only the start version, as the end is always one higher: `userStep(1, ...)` upgrades from
// 1 to 2. One step can run several scripts.
Migration userStep(int start, QStringList scripts) {
    return migrateDatabaseSequence(start, start + 1, QStringLiteral("UserDatabase"), std::move(scripts));
}

// The app database's counterpart, for steps that consist of a single script.
Migration appScriptStep(int start, QString script) {
    return migrateDatabaseSequence(start, start + 1, QStringLiteral("AppDatabase"),
                                   QStringList{std::move(script)});
}

// The name under which both sound migrations below appear in the log.
const QString kSoundPreferencesStep = QStringLiteral("\"Sound Preferences\"");

// 1 -> 2: the normal and FYI incoming sounds of every row go back to their defaults.
Task<> resetSoundSettings(DatabaseExecutor& db) {
    co_await db.transaction([](DatabaseExecutor& txn) -> Task<> {
        AppLog::info(QStringLiteral("Applying migration ") + kSoundPreferencesStep + QStringLiteral(" ..."));
        // There is no WHERE, so all rows are changed. The defaults come from
        // `SoundPreference::initial` when the step runs: changing them there also changes what
        // this old step writes on devices that have yet to upgrade.
        co_await txn.execute(
            QStringLiteral(
                "UPDATE sound_settings SET incoming_message_normal = ?1, incoming_message_fyi = ?2"),
            {SoundPreference::initial(SoundPreferenceKey::incomingMessagesNormal).toJson(),
             SoundPreference::initial(SoundPreferenceKey::incomingMessagesFyi).toJson()});
        AppLog::info(QStringLiteral("Migration ") + kSoundPreferencesStep + QStringLiteral(" applied"));
    });
}

// 8 -> 9: the urgent and as-soon-as-possible sounds vibrate. Every row is read
// through its record (an unreadable row fails the step) and written back whole.
Task<> enableUrgentVibration(DatabaseExecutor& db) {
    co_await db.transaction([](DatabaseExecutor& txn) -> Task<> {
        AppLog::info(QStringLiteral("Applying migration ") + kSoundPreferencesStep + QStringLiteral(" ..."));
        const SqlRows rows = co_await txn.rawQuery(QStringLiteral("SELECT * FROM sound_settings"));
        // The updates are collected first and sent as one batch, so a row that cannot be read
        // stops the step before anything has been written.
        std::vector<Statement> updates;
        for (const SqlRow& row : rows) {
            SoundPreferencesEntity entity = SoundPreferencesEntity::fromDbMap(row);
            // The braces copy the four preferences before the loop starts, so it is fine to
            // reassign `entity` inside it. Changing a copy does nothing by itself; the change
            // counts only through the entity that `updateWith` returns.
            for (SoundPreference preference :
                 {entity.incomingMessageUrgent, entity.incomingMessageAsap, entity.careChannelMessageUrgent,
                  entity.careChannelMessageAsap}) {
                preference.vibration = true;
                entity = entity.updateWith(preference);
            }
            // Every column returned here is named in the UPDATE. The table must therefore already
            // have all of them at version 8, which matters when the record gains a field.
            const ColumnValues columns = entity.toDbMap();
            QStringList sets;
            Statement update;
            // Each value is added together with its column, because the plain ? markers are bound
            // by position. Columns a and b give "SET `a` = ?, `b` = ? WHERE id = ?" with three
            // arguments.
            for (const auto& [column, value] : columns) {
                sets << QStringLiteral("`%1` = ?").arg(column);
                update.args.push_back(value);
            }
            update.sql = QStringLiteral("UPDATE sound_settings SET %1 WHERE id = ?")
                             .arg(sets.join(QStringLiteral(", ")));
            // Must come after the loop, since the id belongs to the last marker, the one in the
            // WHERE.
            update.args.push_back(entity.id);
            updates.push_back(std::move(update));
        }
        // With an empty settings table there is nothing to send, and the step still counts as
        // applied.
        if (!updates.empty()) {
            co_await txn.batch(std::move(updates));
        }
        AppLog::info(QStringLiteral("Migration ") + kSoundPreferencesStep + QStringLiteral(" applied"));
    });
}

} // namespace

// The steps run from 1 to 38 without a gap, the last being 37 to 38. A further version is added at
// the end as `userStep(38, ...)`. Steps already listed describe upgrades of existing databases, so
// their numbers and scripts should stay as they are.
const std::vector<Migration>& DatabaseMigrations::userDatabaseMigrations() {
    // The lambda runs once, on the first call. Later calls return the same vector, so the
    // reference stays valid for the rest of the program.
    static const std::vector<Migration> steps = [] {
        const QString chatMessages = QStringLiteral("chat_messages");
        const QString contacts = QStringLiteral("contacts");
        const QString conversations = QStringLiteral("conversations");
        const QString mediaFiles = QStringLiteral("media_files");
        const QString mediaFileUploads = QStringLiteral("media_file_uploads");
        const QString conversationView = QStringLiteral("conversation_view");
        // The same name returns in many steps. It does not identify a script alone, as the start
        // and end version go along with it.
        return std::vector<Migration>{
            userStep(1, {QStringLiteral("conversation"), QStringLiteral("visit_schedules"), mediaFileUploads,
                         contacts}),
            userStep(2, {QStringLiteral("conversions"), contacts, QStringLiteral("contacts_groups")}),
            userStep(3, {chatMessages}),
            userStep(4, {contacts, conversations}),
            userStep(5, {contacts}),
            userStep(6, {conversations}),
            userStep(7, {conversations}),
            userStep(8, {contacts}),
            userStep(9, {contacts}),
            userStep(10, {chatMessages, conversations, contacts, QStringLiteral("quick_messages")}),
            userStep(11, {mediaFiles}),
            userStep(12, {conversations}),
            userStep(13, {contacts}),
            userStep(14, {conversations, mediaFiles}),
            userStep(15, {mediaFileUploads, contacts}),
            userStep(16, {chatMessages}),
            userStep(17, {QStringLiteral("chat_message_logs")}),
            userStep(18, {conversations}),
            userStep(19, {QStringLiteral("oncalls"), conversations}),
            userStep(20, {conversations}),
            userStep(21, {contacts}),
            userStep(22, {contacts}),
            userStep(23, {contacts}),
            userStep(24, {QStringLiteral("change_notifications")}),
            userStep(25, {contacts}),
            userStep(26, {contacts}),
            userStep(27, {mediaFiles}),
            userStep(28, {contacts}),
            userStep(29, {mediaFiles}),
            userStep(30, {conversations}),
            userStep(31, {contacts}),
            userStep(32, {contacts}),
            userStep(33, {mediaFileUploads}),
            userStep(34, {chatMessages, QStringLiteral("contact_key_pair"),
                          QStringLiteral("catch_up_packets"), conversationView}),
            userStep(35, {conversationView}),
            userStep(36, {chatMessages}),
            userStep(37, {mediaFiles}),
        };
    }();
    return steps;
}

// Steps are plain scripts except where data has to be rewritten through the sound records, which
// takes a function. Those lambdas capture nothing, so their coroutines do not depend on how long
// the lambda object lives.
const std::vector<Migration>& DatabaseMigrations::appDatabaseMigrations() {
    static const std::vector<Migration> steps{
        migrateDatabase(1, 2,
                        [](DatabaseExecutor& db, int start, int end) -> Task<> {
                            // `applyMigration` takes the end version before the start version. The
                            // script is awaited first, and the sounds are reset only if it did not
                            // throw.
                            co_await applyMigration(db, end, QStringLiteral("app_themes"), start);
                            co_await resetSoundSettings(db);
                        }),
        appScriptStep(2, QStringLiteral("app_configs")),
        appScriptStep(3, QStringLiteral("app_configs")),
        appScriptStep(4, QStringLiteral("app_configs")),
        appScriptStep(5, QStringLiteral("app_sessions")),
        appScriptStep(6, QStringLiteral("app_users")),
        migrateDatabase(8, 9,
                        [](DatabaseExecutor& db, int, int) -> Task<> { co_await enableUrgentVibration(db); }),
        appScriptStep(9, QStringLiteral("app_configs")),
        appScriptStep(10, QStringLiteral("app_users")),
    };
    return steps;
}

} // namespace orvo
