/*
 * Names the connection states, words that also end the app bar's text keys, and turns download
 * counts into fractions.
 */
#include "ui/status/catch_up_feed.h"

namespace orvo {

QString toName(KitConnectionStatus status) {
    switch (status) {
    case KitConnectionStatus::disconnected:
        return QStringLiteral("disconnected");
    case KitConnectionStatus::connecting:
        return QStringLiteral("connecting");
    case KitConnectionStatus::connected:
        return QStringLiteral("connected");
    }
    return {};
}

double CatchUpProgressView::messagesFraction() const {
    // The cast precedes the division: 1 of 4 gives 0.25, not 0.
    return totalMessages < 1 ? 0.0 : static_cast<double>(downloadedMessages) / totalMessages;
}

double CatchUpProgressView::statusesFraction() const {
    return totalStatuses < 1 ? 0.0 : static_cast<double>(downloadedStatuses) / totalStatuses;
}

} // namespace orvo
