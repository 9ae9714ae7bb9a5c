#pragma once

#include "foundation/async/task.h"
#include "vcclient/api_uri.h"
#include "vcclient/proto/auth/request.pb.h"
#include "vcclient/proto/auth/response.pb.h"
#include "vcclient/vc_transport.h"

#include <QString>

#include <memory>

namespace orvo::vc {

// The base of the service's API classes: the shared transport and API root, and the
// session: sign-in sets the bearer pair and installs the renewal, bound to this
// object's service path.
class BaseAuthApi {
public:
    static inline const QString kSignInPath = QStringLiteral("/api/apps/vc");

    BaseAuthApi(ApiUri uri, std::shared_ptr<VcTransport> transport)
        : m_uri(std::move(uri))
        , m_transport(std::move(transport)) {}
    virtual ~BaseAuthApi() = default;

    virtual QString apiPath() const = 0;

    // POST /api/apps/vc/sign_in; on success the reply's pair becomes the authorization.
    Task<orvo_protobuf::auth::response::SignIn> signIn(orvo_protobuf::auth::request::SignIn request);
    // POST <apiPath>/renew on the given client.
    Task<orvo_protobuf::auth::response::Renew> renewToken(orvo_protobuf::auth::request::Renew request,
                                                          HttpClient& client);

    // A sign-in body: CREDENTIALS, the identifier and the secret; no push token.
    static orvo_protobuf::auth::request::SignIn signInRequest(const QString& identifier,
                                                              const QString& secret);

protected:
    QString url(const QString& servicePath, const QString& endpoint) const {
        return m_uri.resolve(servicePath, endpoint);
    }
    VcTransport& transport() { return *m_transport; }

private:
    ApiUri m_uri;
    std::shared_ptr<VcTransport> m_transport;
};

} // namespace orvo::vc
