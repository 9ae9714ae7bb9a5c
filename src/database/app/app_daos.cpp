#include "database/app/app_daos.h"

namespace orvo {

// --- app_configs ----------------------------------------------------------------

AppConfigsDao::AppConfigsDao(std::shared_ptr<DatabaseExecutor> database)
    : m_queryAdapter(database)
    , m_insertion(database, QStringLiteral("app_configs"), &AppConfigsDao::toRow, nullptr) {}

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

QCoro::Task<std::optional<AppConfigEntity>> AppConfigsDao::findByUserOrvoId(std::int64_t userOrvoId) const {
    co_return co_await m_queryAdapter.query<AppConfigEntity>(
        QStringLiteral("SELECT * FROM app_configs   WHERE user_orvo_id = ?1"), &AppConfigsDao::fromRow,
        {static_cast<long long>(userOrvoId)});
}

QCoro::Task<std::int64_t> AppConfigsDao::upsert(AppConfigEntity entity) const {
    co_return co_await m_insertion.insert(std::move(entity), OnConflictStrategy::replace);
}

QCoro::Task<> AppConfigsDao::deleteByUserOrvoId(std::int64_t userOrvoId) const {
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

UsedPinEntity AppUsedPinsDao::fromRow(const SqlRow& row) {
    return {row.optionalInteger("id"), row.text("pincode")};
}

QCoro::Task<std::vector<UsedPinEntity>> AppUsedPinsDao::findAll() const {
    co_return co_await m_queryAdapter.queryList<UsedPinEntity>(QStringLiteral("SELECT * FROM used_pins"),
                                                               &AppUsedPinsDao::fromRow);
}

QCoro::Task<> AppUsedPinsDao::upsert(UsedPinEntity entity) const {
    co_await m_insertion.insert(std::move(entity), OnConflictStrategy::replace);
}

QCoro::Task<> AppUsedPinsDao::deleteItem(QString pincode) const {
    co_await m_queryAdapter.queryNoReturn(QStringLiteral("DELETE FROM used_pins   WHERE pincode = ?1"),
                                          {pincode});
}

} // namespace orvo
