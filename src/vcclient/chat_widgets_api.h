#pragma once

#include "vcclient/base_auth_api.h"
#include "vcclient/proto/apps/cw/response/translation_service.pb.h"

namespace orvo::vc {

// The interpreter services of a chat widget (served under /api/apps/vc).
class ChatWidgetsApi : public BaseAuthApi {
public:
    static inline const QString kPath = QStringLiteral("/api/apps/cw");
    using BaseAuthApi::BaseAuthApi;
    QString apiPath() const override { return kPath; }

    // The reply has no envelope: the whole object is the index data.
    Task<::orvo_protobuf::apps::cw::response::translation_service::Index::Data>
    getTranslationServicesIndex(quint32 chatWidgetId);
};

} // namespace orvo::vc
