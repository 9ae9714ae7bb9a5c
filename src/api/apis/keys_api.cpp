/*
 * Fetches and stores key pairs through four POST and GET calls, and shapes their bodies and
 * replies. A contact request becomes a map with the contact kind as text. Both "/old_keys" calls
 * share one reader, which unwraps the list to plain attribute maps and leaves the keys in them
 * unchecked.
 */
#include "api/apis/keys_api.h"

#include "api/networking/networking.h"

namespace orvo {

// Only unknown breaks out of the switch, to share the empty string with values outside the
// enumeration.
QString GetContactKeyPairRequest::contactTypeText(OrvoContactType type) {
    switch (type) {
    case OrvoContactType::user:
        return QStringLiteral("contact");
    case OrvoContactType::messagingGroup:
        return QStringLiteral("multiparty");
    case OrvoContactType::organizationGroup:
    case OrvoContactType::onCallGroup:
    case OrvoContactType::roleGroup:
        return QStringLiteral("group");
    case OrvoContactType::unknown:
        break;
    }
    return QString();
}

Json GetContactKeyPairRequest::toMap() const {
    Json map{{"orvo_id", orvoId}, {"contact_type", contactTypeText(contactType).toStdString()}};
    // An unset password leaves the key out instead of sending null; a password that is set but
    // empty is still sent.
    if (password) {
        map["password"] = password->toStdString();
    }
    return map;
}

OldKeysResponse OldKeysResponse::fromMap(const Json& map) {
    OldKeysResponse response;
    for (const Json& item : json::requireArray(map, "data")) {
        // Unwraps {"data": [{"attributes": {...}}]} to the inner maps, in reply order. One
        // malformed element throws and the whole response is lost, while an empty list gives an
        // empty result.
        response.keyPairs.append(json::requireObject(json::requireObjectValue(item, "data"), "attributes"));
    }
    return response;
}

Task<GetKeyPairResponse> KeysAPI::getSessionUserKeyPair() {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->post<GetKeyPairResponse>(QStringLiteral("/get_key_pair"),
                                                            &GetKeyPairResponse::fromMap);
}

Task<GetKeyPairResponse> KeysAPI::getContactKeyPair(GetContactKeyPairRequest request) {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->post<GetKeyPairResponse>(QStringLiteral("/get_key"),
                                                            &GetKeyPairResponse::fromMap, request.toMap());
}

Task<OldKeysResponse> KeysAPI::getOldKeys() {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->get<OldKeysResponse>(QStringLiteral("/old_keys"),
                                                        &OldKeysResponse::fromMap);
}

Task<OldKeysResponse> KeysAPI::postStoredKeys(QList<Json> pairs) {
    const auto networking = Networking::requireInstance();
    // Starting from an array makes an empty list go as {"data": []}; a default Json would go as
    // null.
    Json list = Json::array();
    // The reference is non-const so that the move below really moves. It empties only the
    // coroutine's own list, since `pairs` was taken by value.
    for (Json& pair : pairs) {
        list.push_back(std::move(pair));
    }
    co_return co_await networking->post<OldKeysResponse>(
        QStringLiteral("/old_keys"), &OldKeysResponse::fromMap, Json{{"data", std::move(list)}});
}

} // namespace orvo
