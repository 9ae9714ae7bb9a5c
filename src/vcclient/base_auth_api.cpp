/*
 * Signs in to the service and renews the session's token pair. A successful signIn hands the
 * transport both the new pair and a callback that can exchange it later; renewToken makes the same
 * renewal request directly and returns the whole reply.
 */
#include "vcclient/base_auth_api.h"

namespace orvo::vc {

orvo_protobuf::auth::request::SignIn BaseAuthApi::signInRequest(const QString& identifier,
                                                                const QString& secret) {
    orvo_protobuf::auth::request::SignIn request;
    request.set_provider(orvo_protobuf::auth::request::SignIn_Provider_CREDENTIALS);
    request.set_identifier(identifier.toStdString());
    request.set_secret(secret.toStdString());
    return request;
}

// The request is taken by value so that it lives in the coroutine's frame while the call is
// suspended.
Task<orvo_protobuf::auth::response::SignIn>
BaseAuthApi::signIn(orvo_protobuf::auth::request::SignIn request) {
    // If this throws, setAuthorization is not reached and the transport's authorization is left as
    // it was.
    auto reply = co_await m_transport->postTyped<orvo_protobuf::auth::response::SignIn>(
        url(kSignInPath, QStringLiteral("sign_in")), request);
    const auto& session = reply.data().auth_session();
    const AuthToken token{QString::fromStdString(session.access_token()),
                          QString::fromStdString(session.refresh_token())};
    // The renewal holds the transport weakly through this object's path and root only.
    const QString renewUrl = url(apiPath(), QStringLiteral("renew"));
    // The callback goes to the transport itself, so capturing a shared pointer could make the
    // transport keep itself alive. The URL is worked out beforehand so that the callback need not
    // capture this object, which may be gone when it runs.
    std::weak_ptr<VcTransport> weak = m_transport;
    m_transport->setAuthorization(
        token, [renewUrl, weak](AuthToken pair, HttpClient& client) -> Task<AuthToken> {
            // The locked pointer keeps the transport alive across the co_await below.
            auto transport = weak.lock();
            if (!transport) {
                throw StateError(QStringLiteral("The service client is gone"));
            }
            orvo_protobuf::auth::request::Renew body;
            body.set_access_token(pair.accessToken.toStdString());
            body.set_refresh_token(pair.refreshToken.toStdString());
            const auto renewed = co_await transport->decode<orvo_protobuf::auth::response::Renew>(
                transport->send(QStringLiteral("POST"), renewUrl, ProtoJson::write(body), &client));
            const auto& fresh = renewed.data().auth_session();
            co_return AuthToken{QString::fromStdString(fresh.access_token()),
                                QString::fromStdString(fresh.refresh_token())};
        });
    co_return reply;
}

// The new pair is not installed here; the caller gets it in the reply. The client is held by
// reference and must outlive the task.
Task<orvo_protobuf::auth::response::Renew>
BaseAuthApi::renewToken(orvo_protobuf::auth::request::Renew request, HttpClient& client) {
    co_return co_await m_transport->decode<orvo_protobuf::auth::response::Renew>(m_transport->send(
        QStringLiteral("POST"), url(apiPath(), QStringLiteral("renew")), ProtoJson::write(request), &client));
}

} // namespace orvo::vc
