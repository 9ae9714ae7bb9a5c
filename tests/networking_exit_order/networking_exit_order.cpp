// The process-wide network client ends while the application object still stands: its
// connections, and the network thread that runs them, cannot close after the object has gone.
#include "api/networking/networking.h"
#include "domain/device/device_info.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    std::weak_ptr<orvo::Networking> held;
    {
        QCoreApplication app(argc, argv);
        auto networking = orvo::Networking::fromBaseUrl(QStringLiteral("https://127.0.0.1:9"), std::nullopt,
                                                        orvo::DeviceInfo{});
        held = networking;
        orvo::Networking::setInstance(std::move(networking));
    }
    if (!held.expired()) {
        std::fputs("The process-wide network client outlived the application object\n", stderr);
        return 1;
    }
    return 0;
}
