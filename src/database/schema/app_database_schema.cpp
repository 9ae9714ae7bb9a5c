/*
 * Holds the SQL that builds the app database from nothing: sessions, per-user configuration,
 * users, used PINs and sound settings, then the indices over the first four of these tables. The
 * statements must run in list order, because an index can only be made on a table that exists.
 * `sound_settings` refers to its user by foreign key, while sessions and configurations carry
 * `user_orvo_id` as a plain number.
 */
#include "database/schema/app_database_schema.h"

namespace orvo {

// The list is built at the first call and the same object is returned from then on, so the
// reference stays valid. The tables use IF NOT EXISTS but the indices do not, so running the list
// a second time on the same database fails at the first index. A column changed here reaches only
// newly created tables, since IF NOT EXISTS leaves an existing one as it is. The unique indices
// limit a user to one configuration and a `pincode` value to one row, whereas a user can have
// several sessions.
const QStringList& AppDatabaseSchema::createStatements() {
    // clang-format off
    static const QStringList statements{
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS `app_sessions` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, "
            "`device_id` TEXT NOT NULL, `device_os` TEXT NOT NULL, `device_os_version` TEXT NOT NULL, "
            "`device_app_version` TEXT NOT NULL, `bundle_id` TEXT NOT NULL, `access_token` TEXT NOT NULL, "
            "`refresh_token` TEXT NOT NULL, `user_orvo_id` INTEGER NOT NULL, `logged_out` INTEGER NOT NULL, "
            "`sip_info` TEXT)"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS `app_configs` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, "
            "`app_role` TEXT NOT NULL, `app_host` TEXT, `avatar_logo_url` TEXT, `brand_logo_url` TEXT, "
            "`primary_color` TEXT, `secondary_color` TEXT, `user_orvo_id` INTEGER NOT NULL, "
            "`emr_integration` INTEGER NOT NULL, `fax_integration` INTEGER NOT NULL, `on_call_groups` INTEGER NOT NULL, "
            "`kiteworks_integration` INTEGER NOT NULL, `care_channels` INTEGER NOT NULL, "
            "`fill_and_sign` INTEGER NOT NULL, `visit_path` INTEGER NOT NULL, `video_calls` INTEGER NOT NULL, "
            "`barcode_scanning` INTEGER NOT NULL, `ombrix_chat` INTEGER NOT NULL, "
            "`pellary_message_archiving` INTEGER NOT NULL)"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS `app_users` (`orvo_id` INTEGER NOT NULL, `chat_user_id` INTEGER, "
            "`email` TEXT NOT NULL, `first_name` TEXT NOT NULL, `middle_name` TEXT, `last_name` TEXT NOT NULL, "
            "`display_name` TEXT NOT NULL, `title` TEXT, `mobile_number` TEXT, `status` TEXT, `organization` TEXT, "
            "`is_setup_completed` INTEGER, `avatar` TEXT, `public_key` TEXT, `private_key` TEXT, `x_hash` TEXT, "
            "`password` TEXT NOT NULL, `presence_status` INTEGER NOT NULL, `presence_message` TEXT, "
            "`forwarding_orvo_id` INTEGER, `is_remote_authentication` INTEGER NOT NULL, "
            "`last_login_time` INTEGER NOT NULL, PRIMARY KEY (`orvo_id`))"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS `used_pins` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, "
            "`pincode` TEXT NOT NULL)"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS `sound_settings` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `orvo_id` INTEGER, "
            "`incoming_message_normal` TEXT NOT NULL, `incoming_message_urgent` TEXT NOT NULL, "
            "`incoming_message_asap` TEXT NOT NULL, `incoming_message_fyi` TEXT NOT NULL, "
            "`care_channel_message_normal` TEXT NOT NULL, `care_channel_message_urgent` TEXT NOT NULL, "
            "`care_channel_message_asap` TEXT NOT NULL, `care_channel_message_fyi` TEXT NOT NULL, "
            "`send_message` TEXT NOT NULL, `acknowledged` TEXT NOT NULL, FOREIGN KEY (`orvo_id`) "
            "REFERENCES `app_users` (`orvo_id`) ON UPDATE NO ACTION ON DELETE NO ACTION)"),
        QStringLiteral("CREATE INDEX `index_app_sessions_user_orvo_id` ON `app_sessions` (`user_orvo_id`)"),
        QStringLiteral("CREATE UNIQUE INDEX `index_app_configs_user_orvo_id` ON `app_configs` (`user_orvo_id`)"),
        QStringLiteral("CREATE INDEX `index_app_users_orvo_id` ON `app_users` (`orvo_id`)"),
        QStringLiteral("CREATE UNIQUE INDEX `index_used_pins_pincode` ON `used_pins` (`pincode`)"),
    };
    // clang-format on
    return statements;
}

} // namespace orvo
