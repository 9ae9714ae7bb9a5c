#pragma once

#include "rest_module.h"

#include <map>

namespace orvo::localservice {

// The app configuration answer of POST /ami_orvo_user, set per user by a test:
// POST /__test/app_config {"orvo_id": n, "config": {...}} makes the service answer
// that object for the user (a null "config" returns the user to the service's own
// answer). Users without a set answer get the service's own.
class AppConfigModule : public RestModule {
public:
    std::optional<RestReply> handle(const RestCall& call) override;
    std::optional<RestReply> handleOpen(const RestCall& call) override;
    std::optional<RestReply> control(const QString& method, const QString& path,
                                     const QByteArray& body) override;

private:
    std::map<qint64, Json> m_answers;
};

} // namespace orvo::localservice
