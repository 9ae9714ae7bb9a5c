/*
 * Reads and writes the user's interface settings as a JSON map or text, and makes changed copies
 * of a record. Stored text is parsed and handed to fromMap, which fills in absent keys itself;
 * toJson dumps what toMap builds. The text scale is stored as a number and checked on reading,
 * while the name orders and the submit action are stored as texts.
 */
#include "domain/settings/user_settings_bean.h"

#include <array>

namespace orvo {
namespace {

// In enumerator order. The size also sets the upper bound of the index that textScale accepts.
constexpr std::array<const char*, 3> kScaleNames{"small", "regular", "large"};

// An absent flag reads as false. This differs from a default-constructed record for the two
// desktop notification flags, which start as true there, so reading an empty map does not give the
// initial settings.
bool userSettingsBeanFlag(const Json& map, const char* key) {
    return json::optionalBool(map, key).value_or(false);
}

ConversationTextScale textScale(const Json& map) {
    const std::optional<qint64> index = json::optionalInt(map, "messagesTextScale");
    if (!index) {
        return ConversationTextScale::regular;
    }
    // The range is checked before the cast, so a stored 3 fails here, with the key named, and not
    // later in toName. The size is cast to qint64 to keep the comparison signed.
    if (*index < 0 || *index >= static_cast<qint64>(kScaleNames.size())) {
        throw JsonReadError(QStringLiteral("messagesTextScale"),
                            QStringLiteral("index %1 out of range 0 to 2").arg(*index));
    }
    return static_cast<ConversationTextScale>(*index);
}

} // namespace

QString toName(ConversationTextScale scale) {
    return QString::fromLatin1(kScaleNames.at(static_cast<std::size_t>(scale)));
}

UserSettingsBean UserSettingsBean::fromMap(const Json& map) {
    const Json& m = json::requireObjectValue(map, "UserSettingsBean");
    UserSettingsBean s;
    s.isMainShown = userSettingsBeanFlag(m, "isMainShown");
    s.isMenuShown = userSettingsBeanFlag(m, "isMenuShown");
    s.isChatShown = userSettingsBeanFlag(m, "isChatShown");
    s.isVibrationAlertShown = userSettingsBeanFlag(m, "isVibrationAlertShown");
    // Both name orders take their fallback from the conversion function, not from the initial
    // values that s already holds.
    s.contactsSortOrder = contactsNameOrderFromJsonOrDefault(json::optionalString(m, "contactsSortOrder"));
    s.contactsDisplayOrder =
        contactsNameOrderFromJsonOrDefault(json::optionalString(m, "contactsDisplayOrder"));
    s.isDesktopNotificationsShown = userSettingsBeanFlag(m, "isDesktopNotificationsShown");
    s.isDesktopNotificationsMessageTextShown =
        userSettingsBeanFlag(m, "isDesktopNotificationsMessageTextShown");
    s.desktopConversationSubmitAction =
        conversationSubmitActionFromJsonOrDefault(json::optionalString(m, "desktopConversationSubmitAction"));
    s.conversationTextScale = textScale(m);
    // This fallback repeats the initial width in the struct; the two must be changed together if
    // an absent key is to keep meaning the initial width.
    s.splitViewWidth = json::optionalDouble(m, "splitViewWidth").value_or(360.0);
    s.muteBatteryNotification = userSettingsBeanFlag(m, "muteBatteryNotification");
    return s;
}

// Writes all twelve fields, so a map made here does not depend on the absent-key defaults of
// fromMap.
Json UserSettingsBean::toMap() const {
    Json m = Json::object();
    m["isMainShown"] = isMainShown;
    m["isMenuShown"] = isMenuShown;
    m["isChatShown"] = isChatShown;
    m["isVibrationAlertShown"] = isVibrationAlertShown;
    // The orvo:: prefix is needed because the member toJson hides the free functions of the same
    // name inside this class.
    m["contactsSortOrder"] = json::str(orvo::toJson(contactsSortOrder));
    m["contactsDisplayOrder"] = json::str(orvo::toJson(contactsDisplayOrder));
    m["isDesktopNotificationsShown"] = isDesktopNotificationsShown;
    m["isDesktopNotificationsMessageTextShown"] = isDesktopNotificationsMessageTextShown;
    m["desktopConversationSubmitAction"] = json::str(orvo::toJson(desktopConversationSubmitAction));
    // Stored by position: small 0, regular 1, large 2. Reordering the enumerators would change the
    // meaning of settings already saved. The key also differs from the field name, and textScale
    // reads it under the same key.
    m["messagesTextScale"] = static_cast<int>(conversationTextScale);
    m["splitViewWidth"] = splitViewWidth;
    m["muteBatteryNotification"] = muteBatteryNotification;
    return m;
}

// Only a missing text gives nullopt. A text that is present, even an empty one, goes to the
// parser.
std::optional<UserSettingsBean> UserSettingsBean::fromJson(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    return fromMap(json::parse(*text));
}

QString UserSettingsBean::toJson() const {
    return json::dump(toMap());
}

// An argument left out keeps the current value, while a given false is a real change:
// copyWith(false) clears isMainShown and keeps the rest. The parameters have a new prefix here
// because the plain names used in the declaration would hide the members that value_or falls back
// to.
UserSettingsBean
UserSettingsBean::copyWith(std::optional<bool> newIsMainShown, std::optional<bool> newIsMenuShown,
                           std::optional<bool> newIsChatShown, std::optional<bool> newIsVibrationAlertShown,
                           std::optional<ContactsNameOrder> newContactsSortOrder,
                           std::optional<ContactsNameOrder> newContactsDisplayOrder,
                           std::optional<bool> newIsDesktopNotificationsShown,
                           std::optional<bool> newIsDesktopNotificationsMessageTextShown,
                           std::optional<ConversationSubmitAction> newDesktopConversationSubmitAction,
                           std::optional<ConversationTextScale> newConversationTextScale,
                           std::optional<double> newSplitViewWidth,
                           std::optional<bool> newMuteBatteryNotification) const {
    // Starting from a full copy means that a field added to the struct but not handled below is
    // carried over unchanged.
    UserSettingsBean copy = *this;
    copy.isMainShown = newIsMainShown.value_or(isMainShown);
    copy.isMenuShown = newIsMenuShown.value_or(isMenuShown);
    copy.isChatShown = newIsChatShown.value_or(isChatShown);
    copy.isVibrationAlertShown = newIsVibrationAlertShown.value_or(isVibrationAlertShown);
    copy.contactsSortOrder = newContactsSortOrder.value_or(contactsSortOrder);
    copy.contactsDisplayOrder = newContactsDisplayOrder.value_or(contactsDisplayOrder);
    copy.isDesktopNotificationsShown = newIsDesktopNotificationsShown.value_or(isDesktopNotificationsShown);
    copy.isDesktopNotificationsMessageTextShown =
        newIsDesktopNotificationsMessageTextShown.value_or(isDesktopNotificationsMessageTextShown);
    copy.desktopConversationSubmitAction =
        newDesktopConversationSubmitAction.value_or(desktopConversationSubmitAction);
    copy.conversationTextScale = newConversationTextScale.value_or(conversationTextScale);
    copy.splitViewWidth = newSplitViewWidth.value_or(splitViewWidth);
    copy.muteBatteryNotification = newMuteBatteryNotification.value_or(muteBatteryNotification);
    return copy;
}

} // namespace orvo
