#pragma once

#include "foundation/async/task.h"
#include "foundation/state/cubit.h"
#include "vcclient/proto/common.pb.h"

#include <QImage>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace orvo {

class OmbrixAuthCubit;

// An FAQ a bot answered with, as the room has it: asked for, failed, or loaded.
struct OmbrixFaqEntry {
    enum class Status { loading, failed, loaded };
    Status status = Status::loading;
    ::orvo_protobuf::Faq faq;
    bool operator==(const OmbrixFaqEntry& other) const {
        return status == other.status && faq.SerializeAsString() == other.faq.SerializeAsString();
    }
};

// A picture attachment's thumbnail: loading (with the share of bytes, below 0 while the
// total is unknown), decoded, or failed (the failed-picture view).
struct OmbrixThumbnail {
    enum class Status { loading, loaded, failed };
    Status status = Status::loading;
    double progress = -1;
    QImage image;
    bool operator==(const OmbrixThumbnail& other) const {
        return status == other.status && progress == other.progress &&
               image.cacheKey() == other.image.cacheKey();
    }
};

struct OmbrixRoomContentState {
    std::map<quint32, OmbrixFaqEntry> faqs;        // by message id
    std::map<quint32, OmbrixThumbnail> thumbnails; // by attachment id
    bool operator==(const OmbrixRoomContentState&) const = default;
};

// What one open room loads for its bubbles besides the messages: the FAQs of the bot
// messages the agent scrolled to, each asked for once while the room is open (a failed
// one again only on a tap), and the thumbnails of picture attachments (https addresses
// only, else base64 text).
class OmbrixRoomContentCubit : public Cubit<OmbrixRoomContentState> {
public:
    using FetchFaq = std::function<Task<::orvo_protobuf::Faq>(QString faqUuid)>;
    // The bytes behind an https address, with the download's progress (received, expected).
    using FetchBytes = std::function<Task<QByteArray>(QString url, std::function<void(qint64, qint64)>)>;

    // Throws ArgumentError when a seam is missing.
    OmbrixRoomContentCubit(FetchFaq fetchFaq, FetchBytes fetchBytes);
    // The service's FAQ request over the signed-in client.
    static FetchFaq serviceFaqs(OmbrixAuthCubit& auth);
    ~OmbrixRoomContentCubit() override;

    // The FAQ entry of a message became visible: asks for it unless it was asked for already.
    void faqShown(quint32 messageId, const QString& faqUuid);
    // A tap on a failed FAQ asks again.
    void retryFaq(quint32 messageId, const QString& faqUuid);
    // A picture attachment is drawn: loads its thumbnail once.
    void thumbnailNeeded(quint32 attachmentId, const QString& thumbnailUrl);

private:
    Task<> loadFaq(quint32 messageId, QString faqUuid);
    Task<> loadThumbnail(quint32 attachmentId, QString url);
    void setThumbnail(quint32 attachmentId, OmbrixThumbnail thumbnail);

    FetchFaq m_fetchFaq;
    FetchBytes m_fetchBytes;
};

} // namespace orvo
