#pragma once

#include "domain/chat/conversation_type.h"

#include <QString>

#include <optional>

namespace orvo {

// The result of the conversation subject dialog; `type` is set only when the
// dialog also asked for the conversation type.
struct SubjectModel {
    QString subject;
    std::optional<ConversationType> type;

    bool operator==(const SubjectModel&) const = default;
};

} // namespace orvo
