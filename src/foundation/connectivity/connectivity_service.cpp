/*
 * Keeps the network kind last read from the reader and broadcasts a connected flag when that kind
 * changes. Notifications and `checkConnection` both go through `handleConnectivityResultChange`,
 * so a repeated kind is dropped in one place. The static methods share one state object without a
 * lock, and until `initialize` runs its kind is `none`, which counts as disconnected.
 */
#include "foundation/connectivity/connectivity_service.h"

#include "foundation/log/app_log.h"

namespace orvo {
namespace {

struct ServiceState {
    std::shared_ptr<ConnectivityReader> reader;
    ConnectivityResult result = ConnectivityResult::none;
    ConnectivityService::ServerProbe probe;
};

ServiceState& state() {
    static ServiceState s;
    return s;
}

// Returns a reference to the pointer itself, so `resetForTesting` can put a new broadcast in its
// place.
Broadcast<bool>*& subject() {
    static Broadcast<bool>* broadcast = new Broadcast<bool>(); // lives to exit
    return broadcast;
}

} // namespace

QString toName(ConnectivityResult result) {
    switch (result) {
    case ConnectivityResult::none:
        return QStringLiteral("none");
    case ConnectivityResult::ethernet:
        return QStringLiteral("ethernet");
    case ConnectivityResult::wifi:
        return QStringLiteral("wifi");
    case ConnectivityResult::mobile:
        return QStringLiteral("mobile");
    case ConnectivityResult::bluetooth:
        return QStringLiteral("bluetooth");
    case ConnectivityResult::other:
        return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

Task<> ConnectivityService::initialize(std::shared_ptr<ConnectivityReader> reader) {
    ServiceState& s = state();
    s.reader = std::move(reader);
    // Stored directly rather than through the change handler, so the starting kind is neither
    // logged nor broadcast.
    s.result = s.reader->current();
    s.reader->setOnChanged([](ConnectivityResult result) { handleConnectivityResultChange(result); });
    co_return;
}

bool ConnectivityService::isConnected() {
    return state().result != ConnectivityResult::none;
}

Task<bool> ConnectivityService::checkConnection() {
    ServiceState& s = state();
    // Without a reader the last stored kind decides the answer.
    if (s.reader) {
        handleConnectivityResultChange(s.reader->current());
    }
    co_return isConnected();
}

Broadcast<bool>& ConnectivityService::connectionStatusChangesStream() {
    return *subject();
}

Task<bool> ConnectivityService::isServerAvailable(QString baseUrl) {
    if (!isConnected()) {
        co_return false;
    }
    AppLog::info(QStringLiteral("Checking server connection to ") + baseUrl);
    // A copy, kept in the coroutine's frame: `setServerProbe` may replace the stored probe while
    // this call is suspended.
    ServerProbe probe = state().probe;
    if (!probe) {
        co_return false;
    }
    try {
        const bool answered = co_await probe(baseUrl);
        co_return answered;
    } catch (...) {
        AppLog::warn(QStringLiteral("Tried to check server connection and received error"),
                     std::current_exception());
        co_return false;
    }
}

void ConnectivityService::setServerProbe(ServerProbe probe) {
    state().probe = std::move(probe);
}

ConnectivityResult ConnectivityService::connectivityResult() {
    return state().result;
}

// Compares kinds, not the flag: wifi to mobile sends true again although the device stayed
// connected, while wifi to `none` sends false.
void ConnectivityService::handleConnectivityResultChange(ConnectivityResult result) {
    ServiceState& s = state();
    if (result == s.result) {
        return;
    }
    AppLog::info(QStringLiteral("Device connection changed: ") + toName(s.result) + QStringLiteral(" -> ") +
                 toName(result));
    // Stored before the broadcast, because `isConnected` on the next line reads it.
    s.result = result;
    subject()->add(isConnected());
}

void ConnectivityService::resetForTesting() {
    ServiceState& s = state();
    if (s.reader) {
        // The reader may have other owners and outlive this reset, so its handler is cleared first
        // to keep it from changing the fresh state.
        s.reader->setOnChanged({});
    }
    s = ServiceState();
    // The old broadcast is left alive: a client may still hold its address.
    subject() = new Broadcast<bool>();
}

} // namespace orvo
