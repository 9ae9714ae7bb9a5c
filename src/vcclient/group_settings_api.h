#pragma once

#include "vcclient/base_auth_api.h"
#include "vcclient/proto/apps/gs/request/qm.pb.h"
#include "vcclient/proto/apps/gs/response/qm.pb.h"

#include <QList>

namespace orvo::vc {

// The group's quick messages under /api/apps/gs.
class GroupSettingsApi : public BaseAuthApi {
public:
    static inline const QString kPath = QStringLiteral("/api/apps/gs");
    using BaseAuthApi::BaseAuthApi;
    QString apiPath() const override { return kPath; }

    Task<::orvo_protobuf::apps::gs::response::qm::Item> createQuickMessage(const QString& message);
    // Any 2xx reply succeeds; its body is not read.
    Task<> removeQuickMessage(const QList<quint32>& quickMessageIds);
};

} // namespace orvo::vc
