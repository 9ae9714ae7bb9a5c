#include "features/startup/user_settings_cubit.h"

#include "database/store/user_store_manager.h"
#include "foundation/async/detached.h"

#include <exception>

namespace orvo {

Task<> UserSettingsCubit::load() {
    // A change made while the record is read is shown at once, written by the load on top of
    // the record it finds, and never written on its own before: its write would be based on
    // the settings held before (the previous user's) and would overwrite the record being read.
    if (m_loadsRunning++ == 0) {
        m_editsDuringLoad.clear();
        m_loadDone = Completion<>();
    }
    const std::size_t firstEdit = m_editsDuringLoad.size();
    std::exception_ptr failure;
    try {
        co_await loadRecord(firstEdit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (--m_loadsRunning == 0) {
        Completion<> done = m_loadDone;
        m_editsDuringLoad.clear();
        if (failure) {
            done.completeError(failure);
        } else {
            done.complete();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

Task<> UserSettingsCubit::loadRecord(std::size_t firstEdit) {
    const auto withEdits = [this, firstEdit](UserSettingsBean settings) {
        for (std::size_t i = firstEdit; i < m_editsDuringLoad.size(); ++i) {
            m_editsDuringLoad[i](settings);
        }
        return settings;
    };
    const std::optional<QString> text =
        co_await UserStoreManager::getValue(UserStoreManagerKey::userSettings);
    if (std::optional<UserSettingsBean> stored = UserSettingsBean::fromJson(text)) {
        if (m_editsDuringLoad.size() == firstEdit) {
            show(std::move(*stored));
        } else {
            co_await emitAndSave(withEdits(std::move(*stored)));
        }
        co_return;
    }
    const std::optional<QString> legacy = co_await UserStoreManager::getValue(UserStoreManagerKey::guidance);
    if (std::optional<UserSettingsBean> moved = UserSettingsBean::fromJson(legacy)) {
        // Written under the new key before the old one goes, so a failure loses neither.
        co_await emitAndSave(withEdits(std::move(*moved)));
        co_await UserStoreManager::deleteValue(UserStoreManagerKey::guidance);
        co_return;
    }
    co_await emitAndSave(withEdits(UserSettingsBean{}));
}

Task<> UserSettingsCubit::change(std::function<void(UserSettingsBean&)> edit) {
    UserSettingsBean next = state();
    edit(next);
    if (m_loadsRunning == 0) {
        return emitAndSave(std::move(next));
    }
    m_editsDuringLoad.push_back(std::move(edit));
    show(std::move(next));
    return awaitLoad(m_loadDone);
}

Task<> UserSettingsCubit::awaitLoad(Completion<> done) {
    co_await done;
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
    return change([](UserSettingsBean& s) { s.isMainShown = true; });
}

Task<> UserSettingsCubit::setMenuShown() {
    return change([](UserSettingsBean& s) { s.isMenuShown = true; });
}

Task<> UserSettingsCubit::setChatShown(bool value) {
    return change([value](UserSettingsBean& s) { s.isChatShown = value; });
}

Task<> UserSettingsCubit::resetGuidance() {
    return change([](UserSettingsBean& s) {
        s.isMainShown = false;
        s.isMenuShown = false;
        s.isChatShown = false;
    });
}

Task<> UserSettingsCubit::setDesktopNotificationsShown(bool value) {
    return change([value](UserSettingsBean& s) { s.isDesktopNotificationsShown = value; });
}

Task<> UserSettingsCubit::setDesktopNotificationsMessageTextShown(bool value) {
    return change([value](UserSettingsBean& s) { s.isDesktopNotificationsMessageTextShown = value; });
}

Task<> UserSettingsCubit::setConversationTextScale(ConversationTextScale scale) {
    return change([scale](UserSettingsBean& s) { s.conversationTextScale = scale; });
}

Task<> UserSettingsCubit::setDesktopConversationSubmitAction(ConversationSubmitAction action) {
    return change([action](UserSettingsBean& s) { s.desktopConversationSubmitAction = action; });
}

Task<> UserSettingsCubit::setContactsDisplayOrder(ContactsNameOrder order) {
    return change([order](UserSettingsBean& s) { s.contactsDisplayOrder = order; });
}

Task<> UserSettingsCubit::setContactsSortOrder(ContactsNameOrder order) {
    return change([order](UserSettingsBean& s) { s.contactsSortOrder = order; });
}

Task<> UserSettingsCubit::setSplitViewWidth(double width) {
    return change([width](UserSettingsBean& s) { s.splitViewWidth = width; });
}

} // namespace orvo
