#pragma once

#include <QObject>

namespace orvo {

// The messaging connection's status as the app bar shows it; the chat engine's
// own state is mapped onto it by the feed's implementation.
enum class KitConnectionStatus { disconnected, connecting, connected };

// "disconnected", "connecting", "connected".
QString toName(KitConnectionStatus status);

// How far the catch-up of missed messages and statuses has got.
struct CatchUpProgressView {
    bool messagesFetchFinished = false;
    bool statusesFetchFinished = false;
    bool messagesProcessingFinished = false;
    bool statusesProcessingFinished = false;
    int totalMessages = 0;
    int downloadedMessages = 0;
    int processedMessages = 0;
    int totalStatuses = 0;
    int downloadedStatuses = 0;
    int processedStatuses = 0;
    int failedMessages = 0;
    int failedStatuses = 0;

    bool operator==(const CatchUpProgressView&) const = default;

    bool isFetchDone() const { return messagesFetchFinished && statusesFetchFinished; }
    bool isFinished() const {
        return isFetchDone() && messagesProcessingFinished && statusesProcessingFinished;
    }
    // downloaded / total, 0 when the total is below 1.
    double messagesFraction() const;
    double statusesFraction() const;
};

// What the app-bar views read of the chat engine: whether one runs, its
// connection status and catch-up progress (both read, never written), and the
// two session controls. `changed` fires on every change of either value.
class CatchUpFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool hasEngine() const = 0;
    virtual KitConnectionStatus status() const = 0;
    // The empty progress while no engine exists.
    virtual CatchUpProgressView progress() const = 0;
    virtual void resumeSip() = 0;
    virtual void pauseSip() = 0;

Q_SIGNALS:
    void changed();
};

} // namespace orvo
