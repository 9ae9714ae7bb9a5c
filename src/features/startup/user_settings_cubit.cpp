#include "features/startup/user_settings_cubit.h"

#include "database/store/user_store_manager.h"
#include "foundation/async/detached.h"

#include <exception>

namespace orvo {

Task<> UserSettingsCubit::load() {
    // A change made while the record is read is shown at once, applied to the record read and
    // written with it, and never written on its own before: its write would be based on the
    // settings held before (the previous user's) and would overwrite the record being read.
    // Once the record is shown, changes are written as usual, after the load's own write.
    if (m_readsRunning++ == 0) {
        m_editsDuringRead.clear();
        m_loadDone = Completion<>();
    }
    const Completion<> done = m_loadDone;
    const std::size_t firstEdit = m_editsDuringRead.size();
    std::exception_ptr failure;
    std::optional<UserSettingsBean> record;
    bool fromLegacy = false;
    try {
        const std::optional<QString> text =
            co_await UserStoreManager::getValue(UserStoreManagerKey::userSettings);
        record = UserSettingsBean::fromJson(text);
        if (!record) {
            const std::optional<QString> legacy =
                co_await UserStoreManager::getValue(UserStoreManagerKey::guidance);
            record = UserSettingsBean::fromJson(legacy);
            fromLegacy = record.has_value();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    const bool edited = m_editsDuringRead.size() > firstEdit;
    if (!failure) {
        for (std::size_t i = firstEdit; i < m_editsDuringRead.size(); ++i) {
            m_editsDuringRead[i](record ? *record : record.emplace());
        }
    }
    const bool last = --m_readsRunning == 0;
    if (last) {
        m_editsDuringRead.clear();
    }
    if (!failure) {
        try {
            if (!record) {
                co_await emitAndSave(UserSettingsBean{});
            } else if (fromLegacy || edited) {
                co_await emitAndSave(std::move(*record));
                if (fromLegacy) {
                    // Written under the new key before the old one goes, so a failure loses neither.
                    co_await UserStoreManager::deleteValue(UserStoreManagerKey::guidance);
                }
            } else {
                show(std::move(*record));
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (last) {
        Completion<> finished = done;
        if (failure) {
            finished.completeError(failure);
        } else {
            finished.complete();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

Task<> UserSettingsCubit::change(std::function<void(UserSettingsBean&)> edit) {
    UserSettingsBean next = state();
    edit(next);
    if (m_readsRunning == 0) {
        return emitAndSave(std::move(next));
    }
    m_editsDuringRead.push_back(std::move(edit));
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
