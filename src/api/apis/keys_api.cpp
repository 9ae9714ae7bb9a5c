#include "api/apis/keys_api.h"

#include "api/networking/networking.h"

namespace orvo {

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
    if (password) {
        map["password"] = password->toStdString();
    }
    return map;
}

QCoro::Task<GetKeyPairResponse> KeysAPI::getSessionUserKeyPair() {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->post<GetKeyPairResponse>(QStringLiteral("/get_key_pair"),
                                                            &GetKeyPairResponse::fromMap);
}

QCoro::Task<GetKeyPairResponse> KeysAPI::getContactKeyPair(GetContactKeyPairRequest request) {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->post<GetKeyPairResponse>(QStringLiteral("/get_key"),
                                                            &GetKeyPairResponse::fromMap, request.toMap());
}

} // namespace orvo
