#pragma once

#include "vcclient/proto/chat.pb.h"

#include <QString>

namespace orvo {

// The display text of a conversation message: its trimmed text, or, for a text that is
// a JSON object, that object's "text" member (empty when it is not valid JSON or has no
// such text member).
QString ombrixMessageText(const ::orvo_protobuf::chat::Message& message);

} // namespace orvo
