/*
 * Supplies the parts of DataResolver that need no template: the connection check that fetch()
 * makes before it picks a source, and the wait that fetchWithAttempts() puts between two tries. A
 * connectivity function set by a test is kept in static state and takes the place of the
 * platform's answer for every resolver call.
 */
#include "api/resolver/data_resolver.h"

#include <QNetworkInformation>

namespace orvo {
namespace {

DataResolver::Connectivity& connectivityOverride() {
    static DataResolver::Connectivity connectivity;
    return connectivity;
}

} // namespace

QString toString(DataResolverPriority priority) {
    return priority == DataResolverPriority::cache ? QStringLiteral("DataResolverPriority.cache")
                                                   : QStringLiteral("DataResolverPriority.network");
}

Task<bool> DataResolver::isConnected() {
    if (const auto& connectivity = connectivityOverride()) {
        co_return co_await connectivity();
    }
    // Asks the platform each time. Without a reachability backend the answer
    // is unknown, which is not "no connection".
    if (!QNetworkInformation::instance()) {
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    }
    const QNetworkInformation* information = QNetworkInformation::instance();
    co_return !information || information->reachability() != QNetworkInformation::Reachability::Disconnected;
}

void DataResolver::setConnectivityForTesting(Connectivity connectivity) {
    connectivityOverride() = std::move(connectivity);
}

Task<> DataResolver::pause() {
    Completion<> done;
    Timer timer;
    // The timer is a local of the coroutine, so it lives in the suspended frame until the callback
    // completes `done` and the wait ends.
    timer.startSingleShot(kRetryPause, [done]() mutable { done.complete(); });
    co_await done;
}

} // namespace orvo
