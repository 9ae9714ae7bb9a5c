#pragma once

#include "foundation/async/broadcast.h"
#include "foundation/async/task.h"

#include <QString>

#include <functional>
#include <memory>

namespace orvo {

// The kind of network the platform reports; `none` means no network at all.
enum class ConnectivityResult {
    none,
    ethernet,
    wifi,
    mobile,
    bluetooth,
    other,
};

QString toName(ConnectivityResult result);

// The platform's connectivity reader: what the operating system says now, and
// its change notifications. The Qt Network implementation lives above this
// layer (messaging/connectivity); tests use ManualConnectivityReader.
class ConnectivityReader {
public:
    using ChangeHandler = std::function<void(ConnectivityResult)>;
    virtual ~ConnectivityReader() = default;
    virtual ConnectivityResult current() = 0;
    // Called on every platform notification (unchanged kinds included).
    virtual void setOnChanged(ChangeHandler handler) = 0;
};

// A reader whose answers a test (or a platform without a reader) sets by hand.
class ManualConnectivityReader : public ConnectivityReader {
public:
    explicit ManualConnectivityReader(ConnectivityResult initial = ConnectivityResult::ethernet)
        : m_current(initial) {}
    ConnectivityResult current() override { return m_current; }
    void setOnChanged(ChangeHandler handler) override { m_onChanged = std::move(handler); }

    // Changes the answer without notifying, as a platform that missed a change.
    void setSilently(ConnectivityResult result) { m_current = result; }
    // Changes the answer and notifies, as the platform does.
    void notify(ConnectivityResult result) {
        m_current = result;
        if (m_onChanged) {
            m_onChanged(result);
        }
    }

private:
    ConnectivityResult m_current;
    ChangeHandler m_onChanged;
};

// The device's network reachability, process-wide: the last kind the platform
// reported, a broadcast of every change (true connected, false disconnected;
// no replay), and a probe of a server. Interface thread only.
class ConnectivityService {
public:
    // Answers whether GET "/" on a base address succeeds; installed by a layer
    // that has an HTTP client.
    using ServerProbe = std::function<Task<bool>(QString baseUrl)>;

    // Reads the current kind without logging or broadcasting, then follows the
    // reader's notifications. A second call replaces the reader.
    static Task<> initialize(std::shared_ptr<ConnectivityReader> reader);
    static bool isConnected();
    // Reads the platform's current kind, handles it as a notification, answers isConnected.
    static Task<bool> checkConnection();
    static Broadcast<bool>& connectionStatusChangesStream();
    // False at once without a network; otherwise the probe's answer (false without one).
    static Task<bool> isServerAvailable(QString baseUrl);
    static void setServerProbe(ServerProbe probe);

    static ConnectivityResult connectivityResult();
    // Tests: forget the reader, the kind, the probe and the listeners.
    static void resetForTesting();

private:
    static void handleConnectivityResultChange(ConnectivityResult result);
};

} // namespace orvo
