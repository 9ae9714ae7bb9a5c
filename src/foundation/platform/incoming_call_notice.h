#pragma once

#include "foundation/async/task.h"

#include <QDBusConnection>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace orvo {

// What an incoming-call notice shows and carries.
struct IncomingCallParams {
    QString id;
    QString callerName;
    QString appName;
    QString avatar;
    QString handle;
    int type = 1; // 0 audio, 1 video
    int durationMs = 30000;
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();
};

// The host's incoming-call notices.
class IncomingCallNotice {
public:
    virtual ~IncomingCallNotice() = default;
    virtual Task<void> showIncomingCall(IncomingCallParams params) = 0;
    // Closes every notice this process shows.
    virtual Task<void> endAll() = 0;
};

// Freedesktop notifications on a bus (the session bus in the application): a
// critical "call.incoming" notice that expires after the call's duration. Without
// the service the notice goes to the fallback (the window's own notice); without one,
// showing fails with a StateError. Ending closes what either showed.
class DesktopIncomingCallNotice : public IncomingCallNotice {
public:
    struct Fallback {
        std::function<void(const IncomingCallParams&)> show;
        std::function<void()> endAll;
    };

    explicit DesktopIncomingCallNotice(QDBusConnection bus = QDBusConnection::sessionBus());
    void setFallback(Fallback fallback) { m_fallback = std::move(fallback); }
    Task<void> showIncomingCall(IncomingCallParams params) override;
    Task<void> endAll() override;

private:
    QDBusConnection m_bus;
    Fallback m_fallback;
    bool m_fallbackShown = false;
    std::shared_ptr<std::set<std::uint32_t>> m_shown = std::make_shared<std::set<std::uint32_t>>();
};

} // namespace orvo
