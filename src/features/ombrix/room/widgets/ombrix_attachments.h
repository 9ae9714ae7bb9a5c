#pragma once

#include "database/entities/media_file_entity.h"
#include "vcclient/proto/chat.pb.h"
#include "vcclient/proto/common.pb.h"

#include <QString>

#include <optional>

namespace orvo {

// What a message's bubble shows of its attachments: the first quick form, the first file
// and the first scheduler attachment, each only when the service gave it an id.
struct OmbrixMessageAttachments {
    std::optional<::orvo_protobuf::chat::Attachment> quickForm;
    std::optional<::orvo_protobuf::chat::Attachment> file;
    std::optional<::orvo_protobuf::chat::Attachment> scheduler;
    bool empty() const { return !quickForm && !file && !scheduler; }
};
OmbrixMessageAttachments sortOmbrixAttachments(const ::orvo_protobuf::chat::Message& message);

// How a file attachment is drawn, by the first rule that applies.
enum class OmbrixFileView {
    picture,     // an image with a thumbnail (a web address or base64 text)
    voice,       // .aac audio: played inline
    audio,       // other audio: the audio tile, opened in the preview
    file,        // image, video or document: the file tile, opened in the preview
    placeholder, // anything else: the placeholder tile
};
OmbrixFileView ombrixFileView(const ::orvo_protobuf::chat::Attachment& attachment);

// The extension and media type a file attachment is shown and opened with.
QString ombrixAttachmentExtension(const ::orvo_protobuf::chat::Attachment& attachment);
MediaFileType ombrixAttachmentMediaType(const ::orvo_protobuf::chat::Attachment& attachment);

// The inline voice player's id: conversation, message and attachment ids in lower-case
// hexadecimal, joined without separators.
QString ombrixVoicePlayerId(quint32 conversationId, quint32 messageId, quint32 attachmentId);

// Only https addresses of the service are fetched or opened: file, data and script
// addresses (and plain http) are refused.
bool isOmbrixFetchableUrl(const QString& url);

// The transient file record a preview downloads by its url; not stored. `mime` empty: the
// type looked up from the file name.
MediaFileEntity ombrixTransientFile(const QString& fileName, const QString& url, const QString& mime);

// The YouTube video id of an FAQ's embed address: an 11-character text that is not a web
// address, or a secure watch, embed (also the no-cookie service's) or short link whose id
// is 11 letters, digits, underscores or hyphens.
std::optional<QString> youtubeVideoId(const QString& embedUrl);

// The localized button option of an FAQ button for the current language (the
// localization service's choice), or none for an empty list or a failed lookup.
std::optional<::orvo_protobuf::Faq::Button::LocalizedOption>
ombrixLocalizedOption(const ::orvo_protobuf::Faq::Button& button);

} // namespace orvo
