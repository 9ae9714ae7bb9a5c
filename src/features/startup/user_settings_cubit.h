#pragma once

#include "domain/settings/user_settings_bean.h"
#include "foundation/state/cubit.h"

#include <QCoro/QCoroTask>

#include <optional>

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
    QCoro::Task<> load();

    QCoro::Task<> setMainShown();
    QCoro::Task<> setMenuShown();
    QCoro::Task<> setChatShown(bool value = true);
    QCoro::Task<> resetGuidance();
    QCoro::Task<> setDesktopNotificationsShown(bool value);
    QCoro::Task<> setDesktopNotificationsMessageTextShown(bool value);
    QCoro::Task<> setConversationTextScale(ConversationTextScale scale);
    QCoro::Task<> setDesktopConversationSubmitAction(ConversationSubmitAction action);
    QCoro::Task<> setContactsDisplayOrder(ContactsNameOrder order);
    QCoro::Task<> setContactsSortOrder(ContactsNameOrder order);
    QCoro::Task<> setSplitViewWidth(double width);

    // Shows `settings` at once and stores them in the background (a failed write is
    // logged and keeps the entry stored before).
    void setSettings(UserSettingsBean settings);

private:
    QCoro::Task<> emitAndSave(UserSettingsBean settings);
    void show(UserSettingsBean settings);

    UserSettingsStatus m_status = UserSettingsStatus::initial;
};

} // namespace orvo
