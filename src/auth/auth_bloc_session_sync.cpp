// The sign-in's key-pair sync, its authorization record and the re-authorisation
// after an offline sign-in.

#include "auth/auth_bloc.h"

#include "api/http/http_error.h"
#include "database/repositories/app_configs_repository.h"
#include "database/repositories/keys_repository.h"
#include "database/store/user_store_manager.h"
#include "foundation/async/detached.h"
#include "foundation/connectivity/connectivity_service.h"
#include "foundation/log/app_log.h"

namespace orvo {

// Expects kept as it was read before the new record was written; a fresh read would already hold
// the new password and xHash, and the comparison below would find no change.
Task<> AuthBloc::userKeyPairSync(AppUserEntity user, std::optional<AppUserEntity> kept) {
    ContactKeyPairEntity pair;
    pair.orvoId = user.orvoId;
    pair.privateKey = user.privateKey;
    pair.publicKey = user.publicKey;
    pair.xHash = user.xHash;
    (void)co_await KeysRepository::insertContactKeyPair(pair);
    if (kept) {
        // For an account already on this device, stored pairs are uploaded only when the password
        // or xHash changed; an unchanged sign-in stops after the insert.
        if (kept->password != user.password || kept->xHash != user.xHash) {
            co_await KeysRepository::uploadStoredKeyPairs(user.password, user.orvoId);
        }
        co_return;
    }
    // Reached only without a kept record, that is, at the account's first sign-in on this device.
    co_await KeysRepository::syncOldKeyPairs(user.orvoId, user.password);
}

// Needs the shared client, which authorizeUser sets on both its online and offline path before
// queuing the event. A throw here makes onAuthorize sign out.
Task<> AuthBloc::setAuthorizationInfo(const AuthEventAuthorize& event) {
    const std::shared_ptr<Networking> client = Networking::instance();
    if (!client) {
        throw StateError(QStringLiteral("Networking instance not initialized."));
    }
    const DeviceInfo& device = m_options.device;
    // Every value is a string, even the id and the flag ("true" or "false"), so a reader must not
    // expect JSON numbers or booleans.
    const Json info{{"apiHost", client->baseUrl().toStdString()},
                    {"userOrvoId", QString::number(event.user.orvoId).toStdString()},
                    {"deviceName", device.deviceName.toStdString()},
                    {"deviceId", device.deviceId.toStdString()},
                    {"deviceOs", device.deviceOs.toStdString()},
                    {"deviceOsVersion", device.deviceOsVersion.toStdString()},
                    {"deviceAppVersion", device.deviceAppVersion.toStdString()},
                    {"bundleId", device.bundleId.toStdString()},
                    {"accessToken", event.accessToken.toStdString()},
                    {"refreshToken", event.refreshToken.toStdString()},
                    {"appVersion", device.appVersion.toStdString()},
                    {"appBuild", device.appBuild.toStdString()},
                    {"isPhysicalDevice", device.isPhysicalDevice ? "true" : "false"}};
    // The secure store only: the record holds the session's tokens.
    co_await UserStoreManager::setValue(UserStoreManagerKey::authorizationInfo,
                                        QString::fromStdString(info.dump()),
                                        UserStoreEntry{false, {}, event.user.orvoId});
}

// Uses a client of its own, so the shared instance and its tokens stay untouched.
Task<bool> AuthBloc::probeServer(QString baseUrl) {
    std::shared_ptr<Networking> client =
        Networking::fromBaseUrl(baseUrl, std::nullopt, std::nullopt, std::nullopt, false);
    bool answered = false;
    try {
        // Only a success counts: a refusal or a server error would fail the sign-in that
        // follows, and a failed sign-in ends the retries.
        (void)co_await client->getRaw(QStringLiteral("/"));
        answered = true;
    } catch (...) {
    }
    // Runs on both outcomes, because the catch above swallows the failure.
    client->closeClients();
    co_return answered;
}

// Ends both ways of waiting, the timer and the connection subscription.
void AuthBloc::cancelReauthorize() {
    if (m_authorizeTimer) {
        // Stopped first, since deleteLater takes effect only back in the event loop. The release
        // also empties the member, which tells a probe still under way that its timer is gone.
        m_authorizeTimer->stop();
        // Deleted later: this may run inside the timer's own timeout.
        m_authorizeTimer.release()->deleteLater();
    }
    m_connectionSubscription.cancel();
}

// Called after an offline sign-in to repeat it online. Without a connection it waits for a change
// of connection status; with one, the server itself was out of reach, so a timer probes it. It
// returns once the wait is set up.
Task<> AuthBloc::authorizeOnConnectionRestored(AuthEventAuthorize event) {
    // Drops an earlier wait, so that two of them cannot both sign in.
    cancelReauthorize();
    // Becomes null when m_lifetime is destroyed. Members may be used after a co_await or in a
    // callback only once this has been tested.
    const QPointer<QObject> alive(&m_lifetime);
    const QString email = event.user.email;
    const qint64 id = event.user.orvoId;
    const bool isRemote = event.isRemoteAuthentication;
    const QString password = event.password;
    // Holds copies because it outlives this coroutine and its event. If the server is again out of
    // reach, authorizeUser queues another offline event and onAuthorize sets up a new wait.
    const auto signInAgain = [this, alive, email, id, isRemote, password]() {
        if (!alive) {
            return;
        }
        runDetached(authorizeUser(email, isRemote, password, id),
                    QStringLiteral("Error while authorizing user on connection restored"));
    };

    const bool connected = co_await ConnectivityService::checkConnection();
    if (!alive) {
        co_return;
    }
    if (!connected) {
        AppLog::info(QStringLiteral("Subscribing to connection status changes to authorize user when device "
                                    "connection will be restored"));
        m_connectionSubscription =
            ConnectivityService::connectionStatusChangesStream().listen([this, alive, signInAgain](bool) {
                if (!alive) {
                    return;
                }
                // One change is enough: further changes must not start a second sign-in.
                m_connectionSubscription.cancel();
                signInAgain();
            });
        co_return;
    }

    // The server the sign-in talks to: the kept app host, else the e-mail's origin.
    const std::optional<AppConfigEntity> config = co_await AppConfigsRepository::getAppConfig(id);
    const std::optional<QString> appHost = appHostFor(config ? config->appHost : std::nullopt);
    // This client is built only to derive the base URL, by the same host rule that authorizeUser
    // follows, so the probe asks the server the sign-in will use.
    const QString baseUrl =
        Networking::fromIdentifier(email, std::nullopt, appHost, std::nullopt, false)->baseUrl();
    if (!alive) {
        co_return;
    }
    AppLog::info(QStringLiteral("Setting timer with interval 10seconds to authorize user when connection to "
                                "server will be restored"));
    m_authorizeTimer = std::make_unique<QTimer>();
    m_authorizeTimer->setInterval(m_options.reauthorizeInterval);
    QObject::connect(
        m_authorizeTimer.get(), &QTimer::timeout, &m_lifetime, [this, alive, baseUrl, signInAgain]() {
            // One probe at a time. With a 10 second interval and a probe lasting from second 10 to
            // 35, the ticks at 20 and 30 do nothing and the one at 40 probes again.
            if (!alive || m_reauthorizeProbing) {
                return;
            }
            m_reauthorizeProbing = true;
            // Captures nothing and takes everything as parameters: those are copied into the
            // coroutine frame, whereas captures would die with this local lambda at the first
            // suspension.
            const auto tick = [](AuthBloc* bloc, QPointer<QObject> alive, QString baseUrl,
                                 std::function<void()> signInAgain) -> Task<> {
                const bool available = co_await ConnectivityService::isServerAvailable(baseUrl);
                if (!alive) {
                    co_return;
                }
                // Cleared only after the lifetime test, as it writes to the bloc, and before the
                // result is used, so that a failed probe lets the next tick try again.
                bloc->m_reauthorizeProbing = false;
                // The timer is tested again because cancelReauthorize may have run during the
                // probe; a late success must not sign in then.
                if (available && bloc->m_authorizeTimer && bloc->m_authorizeTimer->isActive()) {
                    // Cancelled before the sign-in starts, or later ticks would probe and sign in
                    // alongside it.
                    bloc->cancelReauthorize();
                    signInAgain();
                }
            };
            runDetached(tick(this, alive, baseUrl, signInAgain), QStringLiteral("Server probe failed"));
        });
    // The timer repeats, and its first probe comes one full interval from now.
    m_authorizeTimer->start();
}

} // namespace orvo
