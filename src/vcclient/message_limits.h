#pragma once

#include "vcclient/proto/chat.pb.h"

#include <cstddef>

namespace orvo::vc {

// The most text of one conversation message the client keeps, in UTF-8 bytes: far above
// any typed message, far below the socket's frame cap, so one hostile message cannot cost
// the interface seconds of text layout and hundreds of megabytes.
inline constexpr std::size_t kMaxMessageTextBytes = 64 * 1024;

// Cuts a longer text at the last whole character within the cap and marks the cut with an
// ellipsis; logs the sizes and the message's ids, never the text. True when it cut.
bool capMessageText(::orvo_protobuf::chat::Message& message);

} // namespace orvo::vc
