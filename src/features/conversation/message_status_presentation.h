#pragma once

#include "database/entities/chat_message_entity.h"
#include "domain/chat/chat_message_priority.h"

#include <QDateTime>
#include <QRgb>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// What the small views around a bubble show of a message, decided apart from the
// widgets that draw it: the status rows, the time, the priority pill and the
// acknowledge bar.

enum class MessageStatusIcon { none, progress, error, delivered, read, recalled, undecipherable };
// The application glyph of an icon (its private-use code point); 0 for none and progress.
char32_t glyphCodePoint(MessageStatusIcon icon);

enum class MessageStatusColour { error, hint, normal };

// One row of the status line.
struct MessageStatusRow {
    MessageStatusIcon icon = MessageStatusIcon::none;
    // A translation key, or the server's own status text when `isServerText`.
    QString text;
    bool isServerText = false;
    // The server's status text, shown in parentheses after a failure's label.
    std::optional<QString> detail;
    // "label.count_of_total" after the text, with count and total.
    std::optional<std::pair<std::int64_t, std::int64_t>> countOfTotal;
    MessageStatusColour colour = MessageStatusColour::normal;

    bool operator==(const MessageStatusRow&) const = default;
};

// The status rows of a message: one, or for a message to two or more recipients that
// is sent or delivered, a delivered row and a read-by row with their counts.
std::vector<MessageStatusRow> messageStatusRows(const ChatMessageEntity& message);

// The time the status line shows: the server's receive time, else the device's, in local time.
QDateTime messageStatusTime(const ChatMessageEntity& message);

struct PriorityLabel {
    QString key;
    QRgb background = 0;
    bool operator==(const PriorityLabel&) const = default;
};
PriorityLabel priorityLabel(ChatMessagePriority priority);

enum class AckIcon { awaited, settled };

struct AckBar {
    AckIcon icon = AckIcon::awaited;
    QString textKey;
    // "cta.acknowledged_by_count_of_total": count and total.
    std::optional<std::pair<std::int64_t, std::int64_t>> countOfTotal;
    // False once acknowledged: taps are ignored.
    bool tappable = true;
    bool operator==(const AckBar&) const = default;
};
// The acknowledge bar of a message asking for acknowledgement; `isOwn` for the user's own.
AckBar ackBar(const ChatMessageEntity& message, bool isOwn);

} // namespace orvo
