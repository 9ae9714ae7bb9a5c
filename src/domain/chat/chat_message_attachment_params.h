#pragma once

#include <QString>

#include <optional>

namespace orvo {

// What a sender passes to attach a file to a new message.
struct ChatMessageAttachmentParams {
    QString filePath;
    std::optional<QString> fileName;
    std::optional<QString> thumbnail;

    bool operator==(const ChatMessageAttachmentParams&) const = default;
};

} // namespace orvo
