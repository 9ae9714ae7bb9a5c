/*
 * Answers which hosts the program talks to, from three layers: a test override first, then the
 * build's settings, with the development host replaceable for the run. Both replacements are
 * static state shared by the whole process, and current() reads them anew on each call, so a
 * change shows only in values fetched afterwards.
 */
#include "api/networking/server_hosts.h"

#include "api/networking/build_settings.h"

#include <QUrl>

namespace orvo {
namespace {

std::optional<ServerHosts>& override() {
    static std::optional<ServerHosts> hosts;
    return hosts;
}

std::optional<QString>& runDevelopmentHost() {
    static std::optional<QString> host;
    return host;
}

} // namespace

ServerHosts ServerHosts::current() {
    // The override replaces the whole set, so a host given to setDevelopmentHost() has no effect
    // while it is in place.
    if (override()) {
        return *override();
    }
    return ServerHosts{QString::fromUtf8(build::kDevelopmentDomain),
                       runDevelopmentHost().value_or(QString::fromUtf8(build::kDevelopmentHost)),
                       QString::fromUtf8(build::kTestHostTemplate), QString::fromUtf8(build::kStagingHost),
                       QString::fromUtf8(build::kProductionHost)};
}

bool ServerHosts::setDevelopmentHost(const QString& host) {
    // The scheme is added only so that QUrl can split the text: "localhost:8443" passes, while
    // "localhost/api" fails on its path and "me@localhost" on its user info.
    const QUrl url(QStringLiteral("https://") + host, QUrl::StrictMode);
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !url.userInfo().isEmpty()) {
        return false;
    }
    runDevelopmentHost() = host;
    return true;
}

void ServerHosts::setForTesting(std::optional<ServerHosts> hosts) {
    override() = std::move(hosts);
}

} // namespace orvo
