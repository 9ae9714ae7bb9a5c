#pragma once

#include "foundation/async/subscription.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

enum class SipConnectionStatus {
    disconnected,
    connecting,
    connected,
};

QString toName(SipConnectionStatus status);

// Why the connection state changed: a translation key such as
// "message.sip_client.socket_error" or a plain text such as "Registration timed out".
struct SipConnectionDescriptor {
    QString message;
    std::exception_ptr error;
    QString stackTrace;

    static SipConnectionDescriptor of(QString message, std::exception_ptr error = nullptr) {
        return SipConnectionDescriptor{std::move(message), std::move(error), {}};
    }

    bool operator==(const SipConnectionDescriptor&) const = default;
    // "SipConnectionDescriptor("<message>")"
    QString toString() const;
};

struct SipConnectionState {
    SipConnectionStatus status = SipConnectionStatus::disconnected;
    std::optional<SipConnectionDescriptor> descriptor;

    bool operator==(const SipConnectionState&) const = default;

    bool isConnected() const { return status == SipConnectionStatus::connected; }
    bool isConnecting() const { return status == SipConnectionStatus::connecting; }
    bool isDisconnected() const { return status == SipConnectionStatus::disconnected; }
    // "SipConnectionState(status: SipConnectionStatus.<status>, descriptor: <descriptor or null>)"
    QString toString() const;
};

// Holds the connection state and tells its listeners of every change at once,
// inside `set`, in the order they subscribed.
class SipConnectionStateNotifier {
public:
    using Listener = std::function<void(const SipConnectionState&)>;

    const SipConnectionState& value() const { return m_value; }
    // Returns false (and tells nobody) when `state` equals the current value.
    bool set(SipConnectionState state);
    Subscription listen(Listener listener);

private:
    struct Entry {
        Listener listener;
        bool active = true;
    };
    using Entries = std::vector<std::shared_ptr<Entry>>;
    SipConnectionState m_value;
    // Shared with the subscriptions, which may outlive the notifier: a cancel after it is
    // gone finds no list to leave.
    std::shared_ptr<Entries> m_entries = std::make_shared<Entries>();
};

} // namespace orvo
