/*
 * Turns a message's attachments and an FAQ's links and buttons into what the room can draw or
 * open. sortOmbrixAttachments picks the attachments a bubble shows, and ombrixFileView then
 * chooses how the picked file is drawn from its content type, thumbnail and extension. The
 * remaining helpers build a voice player's id and a transient file record, check addresses and
 * choose a button's language. They keep no state between calls apart from constant lookup objects.
 */
#include "features/ombrix/room/widgets/ombrix_attachments.h"

#include "foundation/log/app_log.h"
#include "foundation/utils/localization_service.h"
#include "foundation/utils/mime_type_utils.h"

#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUrl>

namespace orvo {
namespace {

using ::orvo_protobuf::chat::Attachment;

QString contentTypeOf(const Attachment& attachment) {
    return QString::fromStdString(attachment.content_type());
}

bool isFileContentType(const QString& type) {
    static const QStringList kinds{QStringLiteral("image/"), QStringLiteral("video/"),
                                   QStringLiteral("audio/"), QStringLiteral("application/"),
                                   QStringLiteral("text/")};
    for (const QString& kind : kinds) {
        // The kind may stand anywhere in the type and the match is case-sensitive: "image/png" is
        // a file, "quick_form" is not.
        if (type.contains(kind)) {
            return true;
        }
    }
    return false;
}

} // namespace

OmbrixMessageAttachments sortOmbrixAttachments(const ::orvo_protobuf::chat::Message& message) {
    OmbrixMessageAttachments sorted;
    const auto firstOf = [&](auto matches) -> std::optional<Attachment> {
        for (const Attachment& attachment : message.attachments()) {
            // The search stops at the first match even when it has no id. With two images, the
            // first without an id and the second with one, the result is none.
            if (matches(contentTypeOf(attachment))) {
                // The first of its kind decides; one without an id counts as none.
                return attachment.has_id() ? std::optional(attachment) : std::nullopt;
            }
        }
        return std::nullopt;
    };
    sorted.quickForm = firstOf([](const QString& type) {
        return type == QLatin1String("quick_form") || type == QLatin1String("form_submission");
    });
    sorted.file = firstOf(isFileContentType);
    sorted.scheduler = firstOf([](const QString& type) { return type == QLatin1String("self_scheduler"); });
    return sorted;
}

QString ombrixAttachmentExtension(const Attachment& attachment) {
    return mediaFileTypeExtensionFromFileName(QString::fromStdString(attachment.file_name()));
}

MediaFileType ombrixAttachmentMediaType(const Attachment& attachment) {
    return mediaFileTypeFromExtensionOrMime(ombrixAttachmentExtension(attachment), contentTypeOf(attachment));
}

OmbrixFileView ombrixFileView(const Attachment& attachment) {
    const QString type = contentTypeOf(attachment);
    // An image without a thumbnail is not a picture: it goes on to the media type below and can
    // end as a file tile. Audio is settled before that switch, so audio content never reaches it.
    if (type.contains(QLatin1String("image/")) && !attachment.thumbnail_url().empty()) {
        return OmbrixFileView::picture;
    }
    if (type.contains(QLatin1String("audio/"))) {
        return ombrixAttachmentExtension(attachment) == QLatin1String("aac") ? OmbrixFileView::voice
                                                                             : OmbrixFileView::audio;
    }
    switch (ombrixAttachmentMediaType(attachment)) {
    case MediaFileType::image:
    case MediaFileType::video:
    case MediaFileType::document:
        return OmbrixFileView::file;
    default:
        return OmbrixFileView::placeholder;
    }
}

QString ombrixVoicePlayerId(quint32 conversationId, quint32 messageId, quint32 attachmentId) {
    // Ids 26, 255 and 1 give "1a", "ff" and "1", joined to "1aff1".
    return QString::number(conversationId, 16) + QString::number(messageId, 16) +
           QString::number(attachmentId, 16);
}

bool isOmbrixFetchableUrl(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty();
}

MediaFileEntity ombrixTransientFile(const QString& fileName, const QString& url, const QString& mime) {
    MediaFileEntity file;
    file.fileName = fileName;
    file.fileExt = mediaFileTypeExtensionFromFileName(fileName);
    static const QMimeDatabase resolver;
    file.mime = mime.isEmpty() ? resolveMimeTypeOrDefault(resolver, fileName) : mime;
    file.size = 0;
    file.url = url;
    file.status = MediaFileStatus::normal;
    file.timestamp = QDateTime::currentDateTimeUtc();
    // Reads the extension and type set above, so it has to come after them.
    file.mediaType = mediaFileTypeFromExtensionOrMime(file.fileExt, file.mime);
    file.isAttachment = true;
    return file;
}

std::optional<QString> youtubeVideoId(const QString& embedUrl) {
    static const QRegularExpression kId(QStringLiteral("\\A[A-Za-z0-9_-]{11}\\z"));
    // A bare id is returned as it stands, without the letter check that links go through.
    if (embedUrl.size() == 11 && !embedUrl.contains(QLatin1Char(':')) &&
        !embedUrl.contains(QLatin1Char('/'))) {
        return embedUrl;
    }
    // Secure links only: the watch page, the embed page (also the no-cookie one) and the short link.
    static const QRegularExpression kLink(
        QStringLiteral("\\Ahttps://(?:(?:www\\.|m\\.)?youtube\\.com/"
                       "watch\\?(?:[^#\\s]*&)?v=([A-Za-z0-9_-]{11})(?:[&#][^\\s]*)?"
                       "|(?:www\\.)?youtube(?:-nocookie)?\\.com/embed/([A-Za-z0-9_-]{11})(?:[?#][^\\s]*)?"
                       "|youtu\\.be/([A-Za-z0-9_-]{11})(?:[?#][^\\s]*)?)\\z"));
    const QRegularExpressionMatch match = kLink.match(embedUrl.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    for (int group = 1; group <= 3; ++group) {
        const QString id = match.captured(group);
        if (kId.match(id).hasMatch()) {
            return id;
        }
    }
    return std::nullopt;
}

std::optional<::orvo_protobuf::Faq::Button::LocalizedOption>
ombrixLocalizedOption(const ::orvo_protobuf::Faq::Button& button) {
    if (button.variants().empty()) {
        return std::nullopt;
    }
    if (!LocalizationService::isInitialized()) {
        // As the localized texts: without the service's languages the first entry.
        return button.variants(0);
    }
    try {
        QList<LocalizedEntity> entries;
        for (const auto& variant : button.variants()) {
            const QString locale = QString::fromStdString(variant.locale());
            if (locale.size() < 2) {
                // Caught below: one malformed variant makes the whole lookup log a warning and
                // return none, even if the others are well formed.
                throw std::invalid_argument("a button variant's locale is shorter than two letters");
            }
            entries.append(LocalizedEntity{locale, QString::fromStdString(variant.text())});
        }
        const std::optional<LocalizedEntity> picked = LocalizationService::getLocalizedEntity(entries);
        if (!picked) {
            return std::nullopt;
        }
        // The entries were added one per variant in the same order, so a position here is also the
        // variant's index. Skipping a variant in the loop above would break that.
        const qsizetype at = entries.indexOf(*picked);
        if (at < 0) {
            return std::nullopt;
        }
        return button.variants(int(at));
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while getting localized button option"), std::current_exception());
        return std::nullopt;
    }
}

} // namespace orvo
