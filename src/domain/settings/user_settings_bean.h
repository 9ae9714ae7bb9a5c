#pragma once

#include "domain/conversation/conversation_submit_action.h"
#include "domain/json/json.h"
#include "domain/settings/contacts_name_order.h"

#include <QString>

#include <optional>

namespace orvo {

// Size of message texts; stored by index.
enum class ConversationTextScale { small, regular, large };

QString toName(ConversationTextScale scale);

// The user's interface settings, stored as JSON text with camelCase keys. A
// default-constructed record is the initial settings of a user who has none
// yet; `fromMap` has its own defaults for absent keys (notifications off).
struct UserSettingsBean {
    bool isMainShown = false;
    bool isMenuShown = false;
    bool isChatShown = false;
    bool isVibrationAlertShown = false;
    ContactsNameOrder contactsSortOrder = ContactsNameOrder::lastNameFirstName;
    ContactsNameOrder contactsDisplayOrder = ContactsNameOrder::lastNameFirstName;
    bool isDesktopNotificationsShown = true;
    bool isDesktopNotificationsMessageTextShown = true;
    ConversationSubmitAction desktopConversationSubmitAction = ConversationSubmitAction::shiftEnter;
    ConversationTextScale conversationTextScale = ConversationTextScale::regular; // key "messagesTextScale"
    double splitViewWidth = 360.0;
    bool muteBatteryNotification = false;

    bool operator==(const UserSettingsBean&) const = default;

    // Fails when "messagesTextScale" is outside 0 to 2.
    static UserSettingsBean fromMap(const Json& map);
    Json toMap() const;
    // An absent text gives no record; a text that is not a JSON map fails.
    static std::optional<UserSettingsBean> fromJson(const std::optional<QString>& text);
    QString toJson() const;

    UserSettingsBean
    copyWith(std::optional<bool> isMainShown = std::nullopt, std::optional<bool> isMenuShown = std::nullopt,
             std::optional<bool> isChatShown = std::nullopt,
             std::optional<bool> isVibrationAlertShown = std::nullopt,
             std::optional<ContactsNameOrder> contactsSortOrder = std::nullopt,
             std::optional<ContactsNameOrder> contactsDisplayOrder = std::nullopt,
             std::optional<bool> isDesktopNotificationsShown = std::nullopt,
             std::optional<bool> isDesktopNotificationsMessageTextShown = std::nullopt,
             std::optional<ConversationSubmitAction> desktopConversationSubmitAction = std::nullopt,
             std::optional<ConversationTextScale> conversationTextScale = std::nullopt,
             std::optional<double> splitViewWidth = std::nullopt,
             std::optional<bool> muteBatteryNotification = std::nullopt) const;
};

} // namespace orvo
