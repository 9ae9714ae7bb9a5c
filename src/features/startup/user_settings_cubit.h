#pragma once

#include "domain/settings/user_settings_bean.h"
#include "foundation/async/completion.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <functional>
#include <optional>
#include <vector>

namespace orvo {

enum class UserSettingsStatus { initial, refreshed };

// The signed-in user's interface settings for the whole window: the defaults until
// `load` runs after a sign-in, then the user's stored record. Every change is shown
// at once and then written over the user's `userSettings` entry; a change equal to
// the current settings is still announced and written, so followers re-apply it.
class UserSettingsCubit : public Cubit<UserSettingsBean> {
public:
    explicit UserSettingsCubit(UserSettingsBean settings = {})
        : Cubit<UserSettingsBean>(std::move(settings)) {}

    UserSettingsStatus status() const { return m_status; }
    ContactsNameOrder nameOrder() const { return state().contactsDisplayOrder; }

    // The stored record, the legacy guidance record moved over, or the defaults stored.
    // A failed read leaves the state as it was and reaches the caller.
    Task<> load();

    Task<> setMainShown();
    Task<> setMenuShown();
    Task<> setChatShown(bool value = true);
    Task<> resetGuidance();
    Task<> setDesktopNotificationsShown(bool value);
    Task<> setDesktopNotificationsMessageTextShown(bool value);
    Task<> setConversationTextScale(ConversationTextScale scale);
    Task<> setDesktopConversationSubmitAction(ConversationSubmitAction action);
    Task<> setContactsDisplayOrder(ContactsNameOrder order);
    Task<> setContactsSortOrder(ContactsNameOrder order);
    Task<> setSplitViewWidth(double width);

    // Shows `settings` at once and stores them in the background (a failed write is
    // logged and keeps the entry stored before).
    void setSettings(UserSettingsBean settings);

private:
    // Every change goes through here: `edit` applied to the current settings; while a load
    // reads the record it is kept for that record, and the returned task ends with the load.
    Task<> change(std::function<void(UserSettingsBean&)> edit);
    static Task<> awaitLoad(Completion<> done);
    Task<> emitAndSave(UserSettingsBean settings);
    void show(UserSettingsBean settings);

    UserSettingsStatus m_status = UserSettingsStatus::initial;
    int m_readsRunning = 0;
    std::vector<std::function<void(UserSettingsBean&)>> m_editsDuringRead;
    Completion<> m_loadDone;
};

} // namespace orvo
