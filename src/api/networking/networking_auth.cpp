// Bearer token and the resolution of HTTP 401 replies.
#include "api/networking/networking.h"

#include "api/networking/networking_log.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"

namespace orvo {
namespace {

// Non-empty printable ASCII without spaces: what a bearer token may be in a header.
bool isUsableToken(const QString& token) {
    if (token.isEmpty()) {
        return false;
    }
    for (const QChar c : token) {
        // Control characters and the space (up to 0x20), DEL (0x7f) and everything beyond ASCII
        // are refused. A token ending in a line feed (0x0a) fails here instead of breaking the
        // header line it would be put into, while "~" (0x7e) still passes.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace {

// Returns a reference so that the setter can replace the pointer in place. It is null until a
// store is installed, so readers must test it.
std::shared_ptr<AuthorizationInfoStore>& secureStore() {
    static std::shared_ptr<AuthorizationInfoStore> store;
    return store;
}

// Starts with the inert store, and the setter puts an inert one in place of null, so the pointer
// stays set whichever way it was last assigned.
std::shared_ptr<AuthorizationInfoStore>& platformStore() {
    static std::shared_ptr<AuthorizationInfoStore> store = std::make_shared<InertAuthorizationInfoStore>();
    return store;
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The stored JSON text with the two tokens replaced; nullopt for text that is
// not a JSON object.
std::optional<QString> withTokens(const QString& text, const AuthToken& token) {
    Json info;
    try {
        info = json::parse(text);
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
    if (!info.is_object()) {
        return std::nullopt;
    }
    // Only these two entries change; whatever else the stored object holds is written back with
    // them, so a renewal does not drop the other authorization details.
    info["accessToken"] = token.accessToken.toStdString();
    info["refreshToken"] = token.refreshToken.toStdString();
    return json::dump(info);
}

} // namespace

void Networking::setSecureAuthorizationStore(std::shared_ptr<AuthorizationInfoStore> store) {
    secureStore() = std::move(store);
}

void Networking::setPlatformAuthorizationStore(std::shared_ptr<AuthorizationInfoStore> store) {
    platformStore() = store ? std::move(store) : std::make_shared<InertAuthorizationInfoStore>();
}

void Networking::setAuthorization(const AuthToken& token, bool updateStored) {
    // The member and the header must change together: the 401 handling compares a failed request's
    // header with "Bearer " plus this member to tell whether the request went out with the token
    // now in force.
    m_authToken = token;
    m_baseOptions->headers.set(QStringLiteral("Authorization"),
                               QStringLiteral("Bearer ") + token.accessToken);
    if (updateStored) {
        // Not awaited, so the new token serves requests before it is stored. The task is static
        // and takes its own copy of the pair, so it does not depend on this object staying alive.
        runDetached(updateStoredAuthToken(token),
                    QStringLiteral("Error while updating the stored auth token"));
    }
}

Task<> Networking::updateStoredAuthToken(AuthToken token) {
    // The local copy of the pointer keeps the store alive across the awaits below, even if a
    // setter installs another one meanwhile.
    const std::shared_ptr<AuthorizationInfoStore> platform = platformStore();
    if (platform) {
        // Tokens are only written into an entry that already exists; an absent entry stays absent.
        // Text that is not a JSON object is left as it is here, whereas for the secure store it is
        // an error.
        const std::optional<QString> stored = co_await platform->read();
        if (stored) {
            if (const auto updated = withTokens(*stored, token)) {
                co_await platform->write(*updated);
            }
        }
    }
    const std::shared_ptr<AuthorizationInfoStore> secure = secureStore();
    if (secure) {
        const std::optional<QString> stored = co_await secure->read();
        if (stored) {
            const auto updated = withTokens(*stored, token);
            if (!updated) {
                throw JsonReadError(QStringLiteral("authorizationInfo"), QStringLiteral("not a JSON object"));
            }
            co_await secure->write(*updated);
        }
    }
}

Task<std::optional<AuthToken>> Networking::getStoredAuthToken() {
    const std::shared_ptr<AuthorizationInfoStore> platform = platformStore();
    if (!platform) {
        co_return std::nullopt;
    }
    std::optional<AuthToken> token;
    // A failed read, malformed JSON and an unexpected shape all end as "no stored token" with a
    // warning, so the resolution goes on to the renewal instead of failing.
    try {
        const std::optional<QString> stored = co_await platform->read();
        if (stored) {
            token = AuthToken::fromMap(json::requireObjectValue(json::parse(*stored), "authorizationInfo"));
        }
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while getting stored auth token"), std::current_exception());
    }
    co_return token;
}

namespace {

HttpError cancelledBySessionEnd(const RequestOptions& options) {
    const QString message = QStringLiteral("Session closed");
    return HttpError(options, HttpErrorKind::cancel, message, message);
}

} // namespace

// Decides what the sender of a failed request gets: its own error, or the reply or error of a
// re-sent request. For a 401 the order of the tests matters: join a renewal in flight, give up
// without a token, share a recent failure, and only then start a renewal.
Task<ErrorOutcome> Networking::handleError(HttpError error, bool resolve) {
    AppLog::info(NetworkingLog::errorLine(error));
    // Only 401s wait for anything; every other error passes on at once.
    if (!resolve || !error.response() || error.statusCode() != 401) {
        co_return ErrorOutcome(std::move(error));
    }
    // Holds a reference for the whole coroutine, so the object outlives the awaits below even if
    // its last outside owner lets go. It must stay although nothing reads it.
    const std::shared_ptr<Networking> self = shared_from_this();
    const QString line = NetworkingLog::plainRequestOptions(error.requestOptions());
    if (m_renewal) {
        co_return co_await awaitRenewal(m_renewal, std::move(error), line);
    }
    if (!m_authToken) {
        AppLog::warn(QStringLiteral("RESOLVING FAILED ") + line + QStringLiteral(" auth token is NULL"));
        AppLog::error(QStringLiteral("Failed to resolve auth error\nRequest: ") + line +
                      QStringLiteral("\nError: ") + error.message());
        co_return ErrorOutcome(std::move(error));
    }
    // Example: the renewal of token A failed at 5000 ms. A request sent with A at 4900 whose 401
    // comes at 5200 gets its own error at once; one sent with A at 5100 starts a new renewal. Once
    // another token is in force the record no longer matches, and a request without an integer
    // "requestedAt" is not held to it.
    if (m_failedRenewal && m_failedRenewal->accessToken == m_authToken->accessToken) {
        const Json& extra = error.requestOptions().extra;
        const auto sentAt = extra.find("requestedAt");
        const bool sentWithThatToken =
            error.requestOptions().headers.value(QStringLiteral("Authorization")) ==
            QStringLiteral("Bearer ") + m_authToken->accessToken;
        if (sentWithThatToken && sentAt != extra.end() && sentAt->is_number_integer() &&
            sentAt->get<qint64>() <= m_failedRenewal->endedAtMs) {
            AppLog::error(QStringLiteral("Failed to resolve auth error\nRequest: ") + line +
                          QStringLiteral("\nError: ") + error.message());
            co_return ErrorOutcome(std::move(error));
        }
    }
    // Nothing suspends between the test of m_renewal above and its assignment here. On the one
    // interface thread this ensures that a second 401 finds the renewal and waits. Do not put an
    // await in between.
    auto renewal = std::make_shared<Renewal>();
    m_renewal = renewal;
    AuthChallangeResolver resolver = co_await resolveAuthChallange(renewal, error.requestOptions(), line);
    // Releases the waiting requests on paths that have not done so yet, such as a /renew that
    // failed with 500. After an earlier finishRenewal this call does nothing, so a success already
    // reported is not turned into a failure.
    finishRenewal(renewal, false);
    // Tested before the resolver: once the session has ended, even a re-sent request that
    // succeeded is reported as cancelled.
    if (renewal->cancelled) {
        co_return ErrorOutcome(cancelledBySessionEnd(error.requestOptions()));
    }
    // Empty means that no attempt gave a result worth passing on, so the sender gets its original
    // 401.
    if (resolver.isEmpty()) {
        AppLog::error(QStringLiteral("Failed to resolve auth error\nRequest: ") + line +
                      QStringLiteral("\nError: ") + error.message());
        co_return ErrorOutcome(std::move(error));
    }
    AppLog::info(QStringLiteral("Successfully resolved auth error\nRe-tried request: ") + line);
    if (resolver.response) {
        AppLog::info(QStringLiteral("New response passed to handler."));
        co_return ErrorOutcome(std::move(*resolver.response));
    }
    AppLog::info(QStringLiteral("New error passed to handler."));
    co_return ErrorOutcome(std::move(*resolver.error));
}

void Networking::finishRenewal(const std::shared_ptr<Renewal>& renewal, bool renewed) {
    // The first call decides the outcome; later ones return here. Callers may therefore report
    // success early and still make a final failure call.
    if (renewal->done.isCompleted()) {
        return;
    }
    renewal->renewed = renewed;
    // Remembers the token that could not be renewed and the time, which handleError uses to answer
    // late 401s. A success leaves an older record in place.
    if (!renewed && m_authToken) {
        m_failedRenewal = FailedRenewal{m_authToken->accessToken, Clock::nowMs()};
    }
    // The outcome is set and m_renewal cleared before the completion below, so a request that
    // resumes sees the final flags and does not find a finished renewal to wait for. The
    // comparison spares a newer renewal that may have taken the slot.
    if (m_renewal == renewal) {
        m_renewal.reset();
    }
    renewal->done.complete();
}

Task<ErrorOutcome> Networking::awaitRenewal(std::shared_ptr<Renewal> renewal, HttpError error, QString line) {
    const std::shared_ptr<Networking> self = shared_from_this();
    AppLog::info(QStringLiteral("RESOLVING auth error for: ") + line);
    AppLog::info(QStringLiteral("Waiting for previous renew process to complete..."));
    const Completion<> done = renewal->done;
    co_await done;
    if (renewal->cancelled) {
        co_return ErrorOutcome(cancelledBySessionEnd(error.requestOptions()));
    }
    AuthChallangeResolver resolver;
    // A failed renewal is not repeated for each request that waited for it.
    if (renewal->renewed && m_authToken) {
        AppLog::info(QStringLiteral("Re-trying request with actual token. wasRequestedWithActualToken: "
                                    "false, awaitedForPreviousRenew: true"));
        // The token is read after the wait, so it is the one in force now. Another 401 leaves the
        // resolver empty and the sender gets its first error; no second renewal starts from here,
        // which rules out a loop.
        co_await retryWithToken(resolver, m_authToken->accessToken, error.requestOptions(), line);
    }
    if (resolver.isEmpty()) {
        AppLog::error(QStringLiteral("Failed to resolve auth error\nRequest: ") + line +
                      QStringLiteral("\nError: ") + error.message());
        co_return ErrorOutcome(std::move(error));
    }
    AppLog::info(QStringLiteral("Successfully resolved auth error\nRe-tried request: ") + line);
    if (resolver.response) {
        AppLog::info(QStringLiteral("New response passed to handler."));
        co_return ErrorOutcome(std::move(*resolver.response));
    }
    AppLog::info(QStringLiteral("New error passed to handler."));
    co_return ErrorOutcome(std::move(*resolver.error));
}

// Tries the cheapest remedy first. Say a request failed with token A while the instance holds B
// and the store holds C: it is re-sent with B, after another 401 with C, and after a third 401
// /renew is called. A request that already used B skips the first step. Failures are logged and
// not thrown; the resolver then stays empty unless a re-send filled it. The parameters are copies
// because the coroutine outlives the caller's expressions.
Task<AuthChallangeResolver> Networking::resolveAuthChallange(std::shared_ptr<Renewal> renewal,
                                                             RequestOptions failed, QString line) {
    const std::shared_ptr<Networking> self = shared_from_this();
    AppLog::info(QStringLiteral("RESOLVING auth error for: ") + line);
    AuthChallangeResolver resolver;

    std::optional<AuthToken> renewed; // a pair /renew handed out, applied even when the re-send fails
    bool applied = false;
    std::exception_ptr failure;
    try {
        bool done = false;
        // A request without the header counts as sent with another token, so it is first re-sent
        // with the current one.
        const QString header = failed.headers.value(QStringLiteral("Authorization")).value_or(QString());
        const bool wasRequestedWithActualToken =
            header == QStringLiteral("Bearer ") + m_authToken->accessToken;
        if (!wasRequestedWithActualToken) {
            AppLog::info(
                QStringLiteral("Re-trying request with actual token. wasRequestedWithActualToken: ") +
                boolText(wasRequestedWithActualToken) + QStringLiteral(", awaitedForPreviousRenew: false"));
            co_await retryWithToken(resolver, m_authToken->accessToken, failed, line);
            // A reply other than 401 also ends the search, be it an error: a 404 shows that the
            // token was not refused, so renewing would not help.
            done = !resolver.isEmpty();
            if (done) {
                finishRenewal(renewal, true); // the current token still serves
            }
        }
        if (!done) {
            const std::optional<AuthToken> stored = co_await getStoredAuthToken();
            if (stored && stored->accessToken != m_authToken->accessToken &&
                isUsableToken(stored->accessToken)) {
                AppLog::info(QStringLiteral("Stored auth token is different from actual one. Trying to "
                                            "re-try request with stored token."));
                co_await retryWithToken(resolver, stored->accessToken, failed, line);
            }
            AuthToken newToken;
            if (resolver.isEmpty()) {
                newToken = co_await renewTokenAndRetry(resolver, failed, line, renewed);
            } else {
                // The resolver was empty on entering this block, so only the re-send with the
                // stored token can have filled it, and `stored` has a value. The whole stored pair
                // is adopted, refresh token included.
                newToken = *stored;
            }
            // Set before the await because the refresh callback inside may throw after the token
            // is already in force. Otherwise the recovery below would apply the same pair again
            // and run the callback twice.
            applied = true;
            co_await applyRenewedToken(renewal, newToken);
            AppLog::info(QStringLiteral("Auth token updated successfully and new data received"));
        }
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the exception is kept and dealt
        // with after the block. The same pattern returns further down.
        failure = std::current_exception();
    }

    if (failure && !renewal->cancelled) {
        bool invalidToken = false;
        try {
            std::rethrow_exception(failure);
        } catch (const HttpError& error) {
            const auto& reply = error.response();
            AppLog::warn(QStringLiteral("RESOLVING Request failed ") + line + QStringLiteral(":\n") +
                         (reply ? QString::number(reply->statusCode) : QStringLiteral("null")) +
                         QLatin1Char(' ') + (reply ? reply->statusMessage : QStringLiteral("null")) +
                         QLatin1Char(' ') +
                         (reply ? NetworkingLog::plainResponse(*reply) : QStringLiteral("null")));
            // Only a 422 from /renew counts as a refused refresh token and leads to the
            // invalid-token callback. The path is tested too because the failure may belong to the
            // re-sent request. A time-out or a 500 from /renew leaves the session's tokens as they
            // are.
            if (error.requestOptions().path.contains(QLatin1String("/renew")) && error.statusCode() == 422) {
                invalidToken = true;
            } else {
                AppLog::error(QStringLiteral("RESOLVING FAILED ") + line, error);
            }
        } catch (...) {
            AppLog::fatal(QStringLiteral("RESOLVING FAILED ") + line, std::current_exception());
        }
        std::exception_ptr handlingFailure;
        try {
            // A renewal the server granted stays in force, also when the
            // request re-sent with it failed again.
            if (renewed && !applied) {
                // Reached, for instance, when /renew granted B but the request re-sent with B got
                // 401 again. B is kept and the waiting requests try it, while this request ends
                // with its original error.
                co_await applyRenewedToken(renewal, *renewed);
                AppLog::info(QStringLiteral("Auth token updated; the re-tried request failed"));
            }
            if (invalidToken) {
                // The waiting requests get the refusal now: the new sign-in
                // behind the callback may itself send requests.
                finishRenewal(renewal, false);
                co_await tryInvalidTokenResolver(resolver, failed, line);
            }
        } catch (...) {
            // Kept from leaving the method, so that handleError always gets to its final
            // finishRenewal call and no waiting request hangs.
            handlingFailure = std::current_exception();
        }
        if (handlingFailure) {
            AppLog::fatal(QStringLiteral("RESOLVING FAILED ") + line, handlingFailure);
        }
    }
    co_return resolver;
}

Task<> Networking::applyRenewedToken(std::shared_ptr<Renewal> renewal, AuthToken token) {
    // Must come before finishRenewal: the waiting requests read m_authToken when they resume and
    // would otherwise re-send with the old token.
    setAuthorization(token, true);
    // The waiting requests re-send with the new token before the callback runs,
    // so a request the callback sends never waits for this renewal.
    finishRenewal(renewal, true);
    if (onAccessTokenRefresh) {
        co_await onAccessTokenRefresh(token);
    }
}

// Turns one re-send into a resolver state. A success sets `response`; an error such as 503, or one
// without any reply, sets `error`; a 401 leaves both untouched, which tells the caller to try the
// next remedy.
Task<> Networking::retryWithToken(AuthChallangeResolver& resolver, QString accessToken,
                                  const RequestOptions& failed, const QString& line) {
    // The lambda holds references to the resolver and the line. That holds because spareRequest
    // calls it before finishing and this coroutine awaits spareRequest.
    std::optional<HttpResponse> reply =
        co_await spareRequest(failed, accessToken, [&resolver, &line](const std::exception_ptr& failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const HttpError& error) {
                if (!error.response() || error.statusCode() != 401) {
                    AppLog::warn(QStringLiteral("Request ") + line +
                                 QStringLiteral(" returned error different from 401. Save new error"));
                    resolver.error = error;
                }
            } catch (...) {
                // Not a reply of the server: nothing to pass on.
            }
        });
    if (reply) {
        AppLog::info(QStringLiteral("Successful response with given token ") + NetworkingLog::kSecret +
                     QStringLiteral("\n Re-tried request: ") + line + QStringLiteral("\nResponse: ") +
                     NetworkingLog::plainResponse(*reply));
        resolver.response = std::move(reply);
    }
}

// Returns the reply, or hands the failure to `rule`, which decides how it ends: if the rule
// returns, the result is nullopt; if it throws, the exception goes on to the caller.
Task<std::optional<HttpResponse>> Networking::spareRequest(const RequestOptions& failed, QString accessToken,
                                                           ErrorRule rule) {
    // The same request (response type, time-outs, cancellation, body) against
    // the current base URL, with the given token.
    RequestOptions resend = failed;
    resend.baseUrl = m_baseOptions->baseUrl;
    resend.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + accessToken);
    // Drops the notes of the first sending, such as its "requestedAt", which would be out of date
    // for this one.
    resend.extra = Json::object();
    std::exception_ptr failure;
    try {
        co_return co_await m_spareClient->fetch(std::move(resend));
    } catch (...) {
        failure = std::current_exception();
    }
    rule(failure);
    co_return std::nullopt;
}

// Gets a new pair from /renew and re-sends the failed request with it. A failure of /renew itself
// is thrown to resolveAuthChallange, which sorts it by path and status.
Task<AuthToken> Networking::renewTokenAndRetry(AuthChallangeResolver& resolver, const RequestOptions& failed,
                                               const QString& line, std::optional<AuthToken>& renewed) {
    AppLog::info(QStringLiteral("RESOLVING ") + line + QStringLiteral(" Trying to refresh token with:\n") +
                 NetworkingLog::kSecret);
    RequestOptions renew = m_spareClient->compose(QStringLiteral("POST"), QStringLiteral("/renew"));
    renew.data = m_authToken->toRequestMap();
    const HttpResponse reply = co_await m_spareClient->fetch(std::move(renew));
    const AuthToken token = AuthToken::fromResponseMap(json::requireObject(objectBody(reply), "data"));
    // A token goes into a header and into storage: anything but a header-safe value,
    // or the very token that was just refused, fails the renewal and is not kept.
    if (!isUsableToken(token.accessToken) || !isUsableToken(token.refreshToken) ||
        token.accessToken == m_authToken->accessToken) {
        const QString message = QStringLiteral("The renewal returned a malformed token");
        // Carries no reply, so it is not taken for the 422 of a refused refresh token: the old
        // pair stays and the invalid-token callback is not called.
        throw HttpError(reply.requestOptions, HttpErrorKind::other, message, message);
    }
    // Handed out before the re-send, so the caller still has the granted pair if the re-send
    // throws.
    renewed = token;

    AppLog::info(QStringLiteral("RESOLVING ") + line +
                 QStringLiteral(" Trying repeat request with new authorization:\n") + NetworkingLog::kSecret);
    std::optional<HttpResponse> retried = co_await spareRequest(
        failed, token.accessToken, [&resolver, &line](const std::exception_ptr& failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const HttpError& error) {
                if (error.response() && error.statusCode() == 401) {
                    // Unlike in retryWithToken, a 401 is thrown on: a brand-new token was refused
                    // and no further remedy is left. Other errors, say 404, are saved below as the
                    // request's new outcome, and the token is still returned as good.
                    throw;
                }
                AppLog::warn(QStringLiteral("Request with new token failed with new error ") + line +
                                 QLatin1Char(':'),
                             error);
                resolver.error = error;
            }
        });
    if (retried) {
        resolver.response = std::move(retried);
    }
    co_return token;
}

Task<> Networking::tryInvalidTokenResolver(AuthChallangeResolver& resolver, const RequestOptions& failed,
                                           const QString& line) {
    AppLog::info(QStringLiteral("RESOLVING ") + line +
                 QStringLiteral("\nRenew token failed. Calling invalid token handler"));
    if (!onAccessTokenInvalid) {
        co_return;
    }
    const std::optional<bool> handled = co_await onAccessTokenInvalid();
    // Both false and no answer mean that there is no new sign-in; the resolver stays empty and the
    // sender gets its original 401.
    if (handled != true) {
        co_return;
    }
    // Looked up afresh because the callback may have installed another instance, whose token is
    // the one to use. If there is none, this throws and resolveAuthChallange logs it.
    const std::shared_ptr<Networking> current = requireInstance();
    if (!current->authToken()) {
        AppLog::warn(QStringLiteral("RESOLVING ") + line +
                     QStringLiteral("\nInvalid token handler returned true, but new token is NULL"));
        co_return;
    }
    AppLog::info(QStringLiteral("RESOLVING ") + line +
                 QStringLiteral("\nInvalid token handled successfully. Networking instance should be already "
                                "updated. Re-trying request with authorization - ") +
                 NetworkingLog::kSecret);
    std::optional<HttpResponse> retried = co_await spareRequest(
        failed, current->authToken()->accessToken, [&resolver, &line](const std::exception_ptr& failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const HttpError& error) {
                // Another 401 is dropped here, so the callback runs at most once for each
                // resolution.
                if (!error.response() || error.statusCode() != 401) {
                    AppLog::warn(QStringLiteral("Request ") + line +
                                     QStringLiteral(" with new token failed with new error"),
                                 error);
                    resolver.error = error;
                }
            } catch (...) {
            }
        });
    if (retried) {
        resolver.response = std::move(retried);
    }
}

} // namespace orvo
