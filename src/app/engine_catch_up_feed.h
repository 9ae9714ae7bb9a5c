#pragma once

#include "foundation/async/broadcast.h"
#include "ui/status/catch_up_feed.h"

namespace orvo {

class ChatManager;

// The app bar's feed over the running chat engine: the published connection
// state, the session's catch-up progress, and the engine's coming and going as
// the auth layer starts and tears it down.
class EngineCatchUpFeed : public CatchUpFeed {
    Q_OBJECT
public:
    explicit EngineCatchUpFeed(QObject* parent = nullptr);
    ~EngineCatchUpFeed() override;

    bool hasEngine() const override;
    KitConnectionStatus status() const override;
    CatchUpProgressView progress() const override;
    void resumeSip() override;
    void pauseSip() override;

private:
    // Follows the current engine's progress stream (none once it is gone).
    void followEngine();

    Subscription m_connection;
    Subscription m_instance;
    Subscription m_progress;
    const ChatManager* m_followed = nullptr;
};

} // namespace orvo
