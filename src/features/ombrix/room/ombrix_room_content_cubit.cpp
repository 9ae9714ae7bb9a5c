/*
 * Loads what a room's messages show beyond their text, FAQs keyed by message and thumbnails keyed
 * by attachment, and publishes both maps in one state. A request first puts a placeholder entry in
 * its map, then a detached coroutine fetches or decodes and replaces that entry with the outcome.
 * An existing entry is what stops a repeated request, and nothing here removes one. Since a result
 * can arrive late, the coroutines check that the cubit is still open before they write it.
 */
#include "features/ombrix/room/ombrix_room_content_cubit.h"

#include "features/conversation/widgets/chat_message_attachment_file.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "features/ombrix/room/widgets/ombrix_attachments.h"
#include "foundation/async/detached.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/base64_util.h"
#include "foundation/utils/picture_decoding.h"
#include "vcclient/agent_chats.h"
#include "vcclient/virtual_conversations_api.h"

namespace orvo {

OmbrixRoomContentCubit::OmbrixRoomContentCubit(FetchFaq fetchFaq, FetchBytes fetchBytes)
    : Cubit<OmbrixRoomContentState>(OmbrixRoomContentState{})
    , m_fetchFaq(std::move(fetchFaq))
    , m_fetchBytes(std::move(fetchBytes)) {
    // Fails at construction, since an empty function would otherwise only show up inside a
    // detached load.
    if (!m_fetchFaq || !m_fetchBytes) {
        throw ArgumentError(QStringLiteral("The room's content needs its FAQ and download seams"));
    }
}

// The returned function keeps a reference to `auth`, which therefore has to outlive it. The API is
// looked up on each call and not held.
OmbrixRoomContentCubit::FetchFaq OmbrixRoomContentCubit::serviceFaqs(OmbrixAuthCubit& auth) {
    return [&auth](QString uuid) -> Task<::orvo_protobuf::Faq> {
        const auto reply = co_await auth.agentChats().virtualConversationsApi().getFaq(uuid);
        co_return reply.data();
    };
}

OmbrixRoomContentCubit::~OmbrixRoomContentCubit() = default;

// May be called each time the message appears: only the first call loads. A failed entry counts as
// present too, so it takes `retryFaq` to ask again.
void OmbrixRoomContentCubit::faqShown(quint32 messageId, const QString& faqUuid) {
    if (state().faqs.count(messageId) > 0 || faqUuid.isEmpty()) {
        return;
    }
    runDetached(loadFaq(messageId, faqUuid), QStringLiteral("Loading an FAQ failed"));
}

// Acts on a failed entry alone, so repeated presses during a load, or a message without an entry,
// start nothing.
void OmbrixRoomContentCubit::retryFaq(quint32 messageId, const QString& faqUuid) {
    const auto found = state().faqs.find(messageId);
    if (found == state().faqs.end() || found->second.status != OmbrixFaqEntry::Status::failed) {
        return;
    }
    runDetached(loadFaq(messageId, faqUuid), QStringLiteral("Loading an FAQ failed"));
}

Task<> OmbrixRoomContentCubit::loadFaq(quint32 messageId, QString faqUuid) {
    OmbrixRoomContentState asking = state();
    // Entered before the fetch, so a later `faqShown` finds it; on a retry it also replaces the
    // failed entry.
    asking.faqs[messageId] = OmbrixFaqEntry{};
    emit(std::move(asking));
    OmbrixFaqEntry entry;
    try {
        entry.faq = co_await m_fetchFaq(faqUuid);
        entry.status = OmbrixFaqEntry::Status::loaded;
    } catch (const std::exception& error) {
        entry.status = OmbrixFaqEntry::Status::failed;
        AppLog::warn(QStringLiteral("An FAQ of the room could not be loaded"), error);
    }
    if (isClosed()) {
        co_return;
    }
    // Read again after the wait: a copy from before it would undo entries that other loads have
    // written since.
    OmbrixRoomContentState done = state();
    done.faqs[messageId] = std::move(entry);
    emit(std::move(done));
}

// The text is either an address to download or the encoded picture itself. An address that may not
// be fetched and a text that does not decode fail at once, without a coroutine; a failed entry
// stays, so the attachment is not tried again here.
void OmbrixRoomContentCubit::thumbnailNeeded(quint32 attachmentId, const QString& thumbnailUrl) {
    if (state().thumbnails.count(attachmentId) > 0) {
        return;
    }
    if (thumbnailUrl.contains(QLatin1String("http"))) {
        if (!isOmbrixFetchableUrl(thumbnailUrl)) {
            AppLog::warn(QStringLiteral("Ombrix attachment error: the thumbnail address is not https"));
            setThumbnail(attachmentId, OmbrixThumbnail{OmbrixThumbnail::Status::failed, -1, {}});
            return;
        }
        setThumbnail(attachmentId, OmbrixThumbnail{});
        runDetached(loadThumbnail(attachmentId, thumbnailUrl), QStringLiteral("Loading a thumbnail failed"));
        return;
    }
    const std::optional<QByteArray> bytes = Base64Util::decodeThumbnail(thumbnailUrl);
    if (!bytes) {
        // The thumbnail text is the patient's picture: only its length is logged.
        AppLog::warn(QStringLiteral("Error creating a thumbnail image for a Ombrix attachment: ") +
                     QString::number(thumbnailUrl.size()) + QStringLiteral(" characters"));
        setThumbnail(attachmentId, OmbrixThumbnail{OmbrixThumbnail::Status::failed, -1, {}});
        return;
    }
    setThumbnail(attachmentId, OmbrixThumbnail{});
    // The text's length travels along only for the log, should the bytes turn out not to be a
    // picture.
    runDetached(decodeThumbnail(attachmentId, *bytes, thumbnailUrl.size()),
                QStringLiteral("Decoding a thumbnail failed"));
}

namespace {

// Wide enough for the widest bubble at twice the pixel density.
constexpr int kShownThumbnailSide = 640;

// The service's bytes are decoded on a worker, their header read first: a few kilobytes
// can claim a picture of hundreds of megapixels, so a claim larger than any thumbnail is
// refused unread, as in staff conversations. Large ones come out at the size a bubble shows.
Task<QImage> decodeOffTheInterfaceThread(QByteArray bytes) {
    // The bytes are moved into the closure, so the worker owns what it reads whatever happens to
    // the caller.
    co_return co_await runOnWorker([bytes = std::move(bytes)] {
        return PictureDecoding::decodeCovering(bytes, QSize(kShownThumbnailSide, kShownThumbnailSide),
                                               ChatMessageAttachmentFile::kMaxThumbnailSide);
    });
}

} // namespace

Task<> OmbrixRoomContentCubit::decodeThumbnail(quint32 attachmentId, QByteArray bytes, qsizetype textSize) {
    const QImage image = co_await decodeOffTheInterfaceThread(std::move(bytes));
    if (isClosed()) {
        co_return;
    }
    // Decoding from text succeeded earlier, but that says nothing about the content: bytes that
    // are no usable picture show up here as a null image.
    if (image.isNull()) {
        AppLog::warn(QStringLiteral("Error creating a thumbnail image for a Ombrix attachment: ") +
                     QString::number(textSize) + QStringLiteral(" characters"));
        setThumbnail(attachmentId, OmbrixThumbnail{OmbrixThumbnail::Status::failed, -1, {}});
        co_return;
    }
    setThumbnail(attachmentId, OmbrixThumbnail{OmbrixThumbnail::Status::loaded, 1, image});
}

Task<> OmbrixRoomContentCubit::loadThumbnail(quint32 attachmentId, QString url) {
    // Starts out as failed, so a thrown download and an undecodable picture both end there; only a
    // decoded image replaces it.
    OmbrixThumbnail result{OmbrixThumbnail::Status::failed, -1, {}};
    try {
        // Reports can arrive after the cubit has closed, hence the check. 256 bytes of 1024 give
        // 0.25; without a known total the value is -1, as there is nothing to divide by.
        const auto progress = [this, attachmentId](qint64 received, qint64 expected) {
            if (!isClosed()) {
                setThumbnail(attachmentId,
                             OmbrixThumbnail{OmbrixThumbnail::Status::loading,
                                             expected > 0 ? double(received) / double(expected) : -1,
                                             {}});
            }
        };
        QByteArray bytes = co_await m_fetchBytes(url, progress);
        const QImage image = co_await decodeOffTheInterfaceThread(std::move(bytes));
        if (!image.isNull()) {
            result = OmbrixThumbnail{OmbrixThumbnail::Status::loaded, 1, image};
        } else {
            AppLog::warn(QStringLiteral("Ombrix attachment error: the thumbnail is not a picture"));
        }
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Ombrix attachment error"), error);
    }
    if (!isClosed()) {
        setThumbnail(attachmentId, std::move(result));
    }
}

// Copies the current state and replaces one entry, leaving the other thumbnails and the FAQs as
// they are. Progress reports and final results both pass through here, and the last one written
// stands.
void OmbrixRoomContentCubit::setThumbnail(quint32 attachmentId, OmbrixThumbnail thumbnail) {
    OmbrixRoomContentState next = state();
    next.thumbnails[attachmentId] = std::move(thumbnail);
    emit(std::move(next));
}

} // namespace orvo
