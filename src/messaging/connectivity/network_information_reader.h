#pragma once

#include "foundation/async/task.h"
#include "foundation/connectivity/connectivity_service.h"

#include <QObject>

namespace orvo {

// The platform's connectivity as Qt's network information reports it (the
// NetworkManager or GLib backend on Linux). Where no backend loads, or the
// backend cannot tell, the device counts as connected: a wrong "offline" would
// stop the session from ever trying, while a wrong "online" only costs a
// failed connect that is retried anyway.
class NetworkInformationReader : public ConnectivityReader {
public:
    NetworkInformationReader();
    ~NetworkInformationReader() override;

    ConnectivityResult current() override;
    void setOnChanged(ChangeHandler handler) override;
    bool hasBackend() const { return m_backend; }

private:
    bool m_backend = false;
    ChangeHandler m_onChanged;
    QObject m_context;
};

// GET "/" on `baseUrl` through Qt Network; true when the request finishes
// without a network or HTTP error. Installed as the service's server probe.
Task<bool> probeServerRoot(QString baseUrl);

} // namespace orvo
