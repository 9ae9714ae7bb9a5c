/*
 * Limits the UTF-8 size of a chat message's text by shortening it in place; text at or under the
 * limit is left unchanged.
 */
#include "vcclient/message_limits.h"

#include "foundation/log/app_log.h"

#include <QString>

namespace orvo::vc {

bool capMessageText(::orvo_protobuf::chat::Message& message) {
    std::string* text = message.mutable_text();
    if (text->size() <= kMaxMessageTextBytes) {
        return false;
    }
    const std::size_t was = text->size();
    static constexpr char kMarker[] = "\xE2\x80\xA6"; // U+2026
    // The array size counts the terminating zero, so the marker takes 3 bytes and the cut starts
    // at 65536 - 3 = 65533. Text plus marker therefore stays within the limit.
    std::size_t cut = kMaxMessageTextBytes - (sizeof(kMarker) - 1);
    // Back to the first byte of a character: never half a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    text->resize(cut);
    text->append(kMarker);
    AppLog::warn(QStringLiteral("A message's text was cut to the limit: message %1 of conversation %2, "
                                "%3 bytes kept of %4")
                     .arg(message.id())
                     .arg(message.conversation_id())
                     .arg(text->size())
                     .arg(was));
    return true;
}

} // namespace orvo::vc
