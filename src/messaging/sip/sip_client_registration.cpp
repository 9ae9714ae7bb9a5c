// Registration, digest authentication and the registration refresh of SipClient.
#include "messaging/sip/sip_client.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "messaging/sip/sip_async.h"
#include "messaging/sip/sip_exceptions.h"

namespace orvo {
namespace {

// Put in place of the X-devkey value in the logged copy of the headers, so the log shows that the
// header was sent without its value.
const QString kSecret = QStringLiteral("<SECRET>");

// A missing header and a value that is no number both leave `ok` false and count as not positive.
// "600" gives true, "0" and "abc" give false. In SIP a REGISTER with Expires 0 ends a
// registration, so its 200 must not start a new period.
bool hasPositiveExpires(const SipPacket& request) {
    if (!request.headers) {
        return false;
    }
    const QString* expires = request.headers->find(QStringLiteral("Expires"));
    bool ok = false;
    const qint64 value = expires ? expires->toLongLong(&ok) : 0;
    return ok && value > 0;
}

} // namespace

SipHeaders SipClient::registerHeaders(const SipHeaders& additional, bool forceLoadAllData) const {
    const int expiry = kRegistrationExpirySeconds;
    SipHeaders headers;
    headers.set(QStringLiteral("X-hash"), m_profile.xHash);
    headers.set(QStringLiteral("X-bulk-cn-supported"), QStringLiteral("yes"));
    headers.set(QStringLiteral("Expires"), QString::number(expiry));
    headers.set(QStringLiteral("X-devkey"), m_profile.xDevkey);
    headers.set(QStringLiteral("X-wakeup-app"), QStringLiteral("yes"));
    headers.set(QStringLiteral("X-voip-devkey"), QString());
    headers.set(QStringLiteral("X-reverse-catchup"), QStringLiteral("yes"));
    if (forceLoadAllData) {
        headers.set(QStringLiteral("X-empty-db"), QStringLiteral("yes"));
    }
    // The caller's entries come after the fixed headers and before Contact and Allow. Those two
    // are therefore written last, whatever the caller passed.
    for (const auto& [name, value] : additional.entries()) {
        headers.set(name, value);
    }
    headers.set(QStringLiteral("Contact"), SipUtil::contact(QString::number(m_profile.userId), localAddress(),
                                                            m_server.transport, m_profile.instanceId));
    if (expiry > 0) {
        headers.set(QStringLiteral("Allow"), QStringLiteral("NOTIFY, MESSAGE, LOGOUT"));
    }
    return headers;
}

// The wait covers the whole exchange, not just the first answer: when the server replies 401,
// handleChallenge resends the request with the same completion, and this coroutine keeps waiting
// within the same `timeout`. Only a time-out or a failed send throws. An answer other than 200 is
// returned as usual, so callers must look at the status code.
Task<SipPacket> SipClient::register_(SipHeaders additionalHeaders, bool forceLoadAllData,
                                     std::chrono::milliseconds timeout) {
    const QPointer<QObject> alive(m_lifetime.get());
    // Kept before anything can fail, because refreshRegistration repeats the REGISTER with these
    // headers. Only the caller's part is stored; registerHeaders builds the rest afresh each time,
    // so Contact follows the current local address.
    m_lastRegistrationHeaders = additionalHeaders;
    SipHeaders headers = registerHeaders(additionalHeaders, forceLoadAllData);
    // A separate copy, since `headers` itself must go out with the real key.
    SipHeaders logged = headers;
    if (logged.contains(QStringLiteral("X-devkey"))) {
        logged.set(QStringLiteral("X-devkey"), kSecret);
    }
    AppLog::info(QStringLiteral("Sending register message with headers: ") + logged.toString());

    SipPacket response;
    try {
        response = co_await sip_async::awaitWithTimeout(
            sendRequest(SipMethod::register_, QString::number(m_profile.userId), std::move(headers)), timeout,
            QStringLiteral("Registration timed out"));
    } catch (const TimeoutException&) {
        // The client may have been destroyed during the wait. From here on no member may be
        // touched unless `alive` still holds.
        if (!alive) {
            throw;
        }
        // The cast drops fractions: a timeout of 1500 ms is logged as 1 second.
        AppLog::error(QStringLiteral("Registration timed out after ") +
                      QString::number(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                      QStringLiteral(" seconds"));
        // The state changes before the connection completion fails, so code resumed by that
        // failure already reads disconnected.
        m_state.set({SipConnectionStatus::disconnected,
                     SipConnectionDescriptor::of(QStringLiteral("Registration timed out"))});
        completeConnection(std::make_exception_ptr(SIPDisconnectDuringConnectingException()));
        throw SipRegistrationTimeoutException(QStringLiteral("Registration timed out"));
    } catch (...) {
        if (!alive) {
            throw;
        }
        AppLog::error(QStringLiteral("Registration failed"), std::current_exception());
        m_state.set(
            {SipConnectionStatus::disconnected,
             SipConnectionDescriptor::of(QStringLiteral("Registration failed"), std::current_exception())});
        completeConnection(std::make_exception_ptr(SIPDisconnectDuringConnectingException()));
        throw;
    }
    if (!alive) {
        co_return response;
    }
    setRegistered(response.statusCode == 200);
    if (response.statusCode == 200) {
        m_state.set({SipConnectionStatus::connected, std::nullopt});
        completeConnection(nullptr);
        // Each successful refresh comes through here again, so the timer may still be running from
        // an earlier 200.
        m_housekeeping.cancel();
        m_housekeeping.startPeriodic(kHousekeepingPeriod, [this] { housekeep(); });
    }
    co_return response;
}

// Takes both packets by value because it suspends: handleChallenge holds references to them, and
// they stay valid as long as this frame waits for it.
Task<> SipClient::processResponse(SipOutstandingRequest request, SipPacket response) {
    const QPointer<QObject> alive(m_lifetime.get());
    AppLog::info(QStringLiteral("Got response to sent request ") + request.request.methodString);
    if (response.statusCode == 401) {
        const bool resent = co_await handleChallenge(request, response);
        // After a resend the completion belongs to the new request; completing it here with the
        // 401 would end the caller's wait too early. If the challenge could not be met, the 401
        // itself is handed to the caller below.
        if (resent || !alive) {
            co_return;
        }
    } else if (request.request.method == SipMethod::register_ && response.statusCode == 200 &&
               hasPositiveExpires(request.request)) {
        // The period counts from the arrival of the answer, not from the sending. It is stored
        // before the completion below, which lets register_ go on and start the housekeeping.
        m_registrationStartedAtMs = Clock::nowMs();
        AppLog::info(QStringLiteral("Client registration refreshed"));
    }
    request.completion.complete(response);
}

// Returns true once the request has been sent again and its completion passed on, and false when
// authentication has failed and the client was told to disconnect.
Task<bool> SipClient::handleChallenge(const SipOutstandingRequest& request, const SipPacket& response) {
    const QPointer<QObject> alive(m_lifetime.get());
    // The request already carried credentials and was still refused. Stopping here limits a
    // request to one resend; otherwise a server that keeps answering 401 would cause an endless
    // exchange.
    if (request.request.headers && request.request.headers->contains(QStringLiteral("Authorization"))) {
        failAuthentication(SipError{SipErrorType::auth,
                                    QStringLiteral("Repeated authorization error"),
                                    request.request,
                                    response,
                                    nullptr,
                                    {}});
        co_return false;
    }
    const QString* header =
        response.headers ? response.headers->find(QStringLiteral("WWW-Authenticate")) : nullptr;
    const auto challenge = header ? AuthenticateChallenge::fromHeader(*header) : std::nullopt;
    if (!challenge) {
        const auto cause = std::make_exception_ptr(
            ArgumentError(header ? QStringLiteral("WWW-Authenticate carries no realm and nonce")
                                 : QStringLiteral("The 401 answer has no WWW-Authenticate header")));
        failAuthentication(SipError{SipErrorType::auth,
                                    QStringLiteral("Unsupported authorization method"),
                                    request.request,
                                    response,
                                    cause,
                                    {}});
        co_return false;
    }

    // Must be set before sendPacket: nothing here adds an Authorization header to the copy, so the
    // realm and nonce reach the resend only through this member.
    m_challenge = *challenge;
    AppLog::info(QStringLiteral("Retransmitting request with authorization ") + request.request.summary());
    // A resend needs a CSeq of its own. With m_nextCseq at 8, the copy gets 8 and the next request
    // 9.
    SipPacket resent = request.request.copyWith(m_nextCseq++);
    try {
        co_await sendPacket(std::move(resent), request.completion);
    } catch (...) {
        // The failure reaches the original caller through the shared completion.
    }
    if (alive) {
        m_challenge.reset();
    }
    // True even if the resend failed or the client is gone, because the completion was already
    // handed over and processResponse must not complete it again.
    co_return true;
}

// Reports first and disconnects second, so the error callback runs before this disconnect. Unlike
// a failed refresh, it asks for no reconnection.
void SipClient::failAuthentication(const SipError& error) {
    AppLog::error(error.reason.value_or(QStringLiteral("Error while processing 401 response")),
                  error.cause ? LogError(error.cause) : LogError(), error.stackTrace);
    if (m_onError) {
        runGuarded([&] { m_onError(error); });
    }
    disconnect(SipConnectionDescriptor::of(QStringLiteral("message.sip_client.auth_error"), error.cause),
               false);
}

// Repeats the last REGISTER without asking for all data again. A thrown error and a refusing
// answer are both recorded in `failed`, so they share one exit that logs and disconnects with a
// reconnection requested. A time-out takes this path too, although register_ has already set the
// state to disconnected.
Task<> SipClient::refreshRegistration() {
    const QPointer<QObject> alive(m_lifetime.get());
    LogError failure;
    bool failed = false;
    try {
        const SipPacket response =
            co_await register_(m_lastRegistrationHeaders, false, m_environment.timings.registerTimeout);
        // Any answer but 200 leaves the client unregistered without housekeeping:
        // a failed refresh. An authentication failure has disconnected already.
        if (response.statusCode != 200 && !m_state.value().isDisconnected()) {
            failed = true;
            failure = LogError::fromText(QStringLiteral("The registration refresh was answered ") +
                                         QString::number(response.statusCode));
        }
    } catch (...) {
        failed = true;
        failure = LogError(std::current_exception());
    }
    if (alive && failed) {
        AppLog::error(QStringLiteral("Error on refreshing registration. Disconnecting and try to reconnect"),
                      failure);
        disconnect(std::nullopt, true);
    }
}

} // namespace orvo
