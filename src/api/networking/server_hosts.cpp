#include "api/networking/server_hosts.h"

#include "api/networking/build_settings.h"

namespace orvo {
namespace {

std::optional<ServerHosts>& override() {
    static std::optional<ServerHosts> hosts;
    return hosts;
}

} // namespace

ServerHosts ServerHosts::current() {
    if (override()) {
        return *override();
    }
    return ServerHosts{QString::fromUtf8(build::kDevelopmentDomain),
                       QString::fromUtf8(build::kDevelopmentHost),
                       QString::fromUtf8(build::kTestHostTemplate), QString::fromUtf8(build::kStagingHost),
                       QString::fromUtf8(build::kProductionHost)};
}

void ServerHosts::setForTesting(std::optional<ServerHosts> hosts) {
    override() = std::move(hosts);
}

} // namespace orvo
