#pragma once

#include <QString>

namespace orvo {

// Display helpers for a participant of a virtual conversation. The participant
// record belongs to the virtual-conversation client, so callers pass its name
// fields (empty when not set).
struct ParticipantExtension {
    // First and last name joined by ", ", leaving out empty ones.
    static QString formattedName(const QString& firstName, const QString& lastName);
};

} // namespace orvo
