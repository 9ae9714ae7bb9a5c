#pragma once

#include <QString>

#include <optional>

namespace orvo {

// The four server hosts and the development domain of this build (CMake cache
// variables ORVO_DEV_DOMAIN, ORVO_DEV_HOST, ORVO_TEST_HOST_TEMPLATE,
// ORVO_STAGING_HOST, ORVO_PRODUCTION_HOST).
struct ServerHosts {
    QString developmentDomain;
    QString developmentHost;
    QString testHostTemplate; // "{ENV}" stands for the environment label
    QString stagingHost;
    QString productionHost;

    static ServerHosts current();
    // The development host for this run in place of the build's (a local stand-in on
    // another port); false, and nothing changed, for text that is not host[:port].
    static bool setDevelopmentHost(const QString& host);
    // Tests point the development host at their own stand-in; nullopt restores
    // the build's hosts.
    static void setForTesting(std::optional<ServerHosts> hosts);
};

} // namespace orvo
