#include "features/startup/user_settings_cubit.h"

#include "database/store/user_store_manager.h"
#include "foundation/async/detached.h"

namespace orvo {

Task<> UserSettingsCubit::load() {
    const std::optional<QString> text =
        co_await UserStoreManager::getValue(UserStoreManagerKey::userSettings);
    if (std::optional<UserSettingsBean> stored = UserSettingsBean::fromJson(text)) {
        show(std::move(*stored));
        co_return;
    }
    const std::optional<QString> legacy = co_await UserStoreManager::getValue(UserStoreManagerKey::guidance);
    if (std::optional<UserSettingsBean> moved = UserSettingsBean::fromJson(legacy)) {
        // Written under the new key before the old one goes, so a failure loses neither.
        co_await emitAndSave(std::move(*moved));
        co_await UserStoreManager::deleteValue(UserStoreManagerKey::guidance);
        co_return;
    }
    co_await emitAndSave(UserSettingsBean{});
}

void UserSettingsCubit::show(UserSettingsBean settings) {
    m_status = UserSettingsStatus::refreshed;
    if (settings == state()) {
        // Equal settings are announced all the same: the state is new.
        stream().add(std::move(settings));
        return;
    }
    emit(std::move(settings));
}

Task<> UserSettingsCubit::emitAndSave(UserSettingsBean settings) {
    show(settings);
    // One write over the stored entry: a failed write leaves the previous record.
    co_await UserStoreManager::setValue(UserStoreManagerKey::userSettings, settings.toJson());
}

void UserSettingsCubit::setSettings(UserSettingsBean settings) {
    runDetached(emitAndSave(std::move(settings)), QStringLiteral("Storing the user settings failed"));
}

Task<> UserSettingsCubit::setMainShown() {
    return emitAndSave(state().copyWith(true));
}

Task<> UserSettingsCubit::setMenuShown() {
    return emitAndSave(state().copyWith(std::nullopt, true));
}

Task<> UserSettingsCubit::setChatShown(bool value) {
    return emitAndSave(state().copyWith(std::nullopt, std::nullopt, value));
}

Task<> UserSettingsCubit::resetGuidance() {
    return emitAndSave(state().copyWith(false, false, false));
}

Task<> UserSettingsCubit::setDesktopNotificationsShown(bool value) {
    UserSettingsBean next = state();
    next.isDesktopNotificationsShown = value;
    return emitAndSave(next);
}

Task<> UserSettingsCubit::setDesktopNotificationsMessageTextShown(bool value) {
    UserSettingsBean next = state();
    next.isDesktopNotificationsMessageTextShown = value;
    return emitAndSave(next);
}

Task<> UserSettingsCubit::setConversationTextScale(ConversationTextScale scale) {
    UserSettingsBean next = state();
    next.conversationTextScale = scale;
    return emitAndSave(next);
}

Task<> UserSettingsCubit::setDesktopConversationSubmitAction(ConversationSubmitAction action) {
    UserSettingsBean next = state();
    next.desktopConversationSubmitAction = action;
    return emitAndSave(next);
}

Task<> UserSettingsCubit::setContactsDisplayOrder(ContactsNameOrder order) {
    UserSettingsBean next = state();
    next.contactsDisplayOrder = order;
    return emitAndSave(next);
}

Task<> UserSettingsCubit::setContactsSortOrder(ContactsNameOrder order) {
    UserSettingsBean next = state();
    next.contactsSortOrder = order;
    return emitAndSave(next);
}

Task<> UserSettingsCubit::setSplitViewWidth(double width) {
    UserSettingsBean next = state();
    next.splitViewWidth = width;
    return emitAndSave(next);
}

} // namespace orvo
