#include "engine/chat_engine_dependencies.h"

#include "foundation/log/app_log.h"

namespace orvo {
namespace {

class NoGroups : public ChatEngineGroups {
public:
    QCoro::Task<std::optional<ChatEngineContact>> findMessagingGroup(qint64) override {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QList<qint64>>> findOnCallGroupMembers(qint64) override {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<qint64>> getConversationMembersCount(ConversationEntity) override {
        co_return std::nullopt;
    }
};

// Without a media store no attachment can be kept: received ones are dropped
// (the message is stored without it), sending one fails with 412.
class NoMedia : public ChatEngineMedia {
public:
    QCoro::Task<std::optional<MediaFileEntity>> findById(qint64) override { co_return std::nullopt; }
    QCoro::Task<std::optional<MediaFileEntity>> getPreparedMediaFileById(qint64) override {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<MediaFileEntity>> findMediaFileByUrl(QString) override {
        co_return std::nullopt;
    }
    QCoro::Task<MediaFileEntity> updateMediaFile(MediaFileEntity file) override { co_return file; }
    bool shouldBeUploaded(const MediaFileEntity&) const override { return false; }
    QCoro::Task<MediaFileEntity> upload(MediaFileEntity, qint64) override {
        throw AttachmentUploadError(QStringLiteral("No media store"));
        co_return MediaFileEntity{};
    }
    QCoro::Task<MediaFileEntity> createAttachment(ReceivedAttachment) override {
        throw AttachmentUploadError(QStringLiteral("No media store"));
        co_return MediaFileEntity{};
    }
    QCoro::Task<MediaFileEntity> create(QString, QString, std::optional<QString>,
                                        std::optional<MediaFileType>, bool) override {
        throw AttachmentUploadError(QStringLiteral("No media store"));
        co_return MediaFileEntity{};
    }
    QCoro::Task<> deleteMediaFile(MediaFileEntity) override { co_return; }
};

class NoPellary : public ChatEnginePellary {
public:
    QCoro::Task<QSet<qint64>> getPellaryListForMessage(ConversationEntity, ChatMessageEntity) override {
        co_return QSet<qint64>();
    }
    QCoro::Task<> pushMessageToAllPellary(ConversationEntity, ChatMessageEntity) override { co_return; }
};

class DroppedChangeNotifications : public ChatEngineChangeNotifications {
public:
    QCoro::Task<> onMessage(SipJsonMessage message) override {
        AppLog::info(QStringLiteral("Dropping change notification ") + message.callId +
                     QStringLiteral(": no change-notification queue"));
        co_return;
    }
    void processCNQueue() override {}
    void stopProcessingCNQueue() override {}
};

} // namespace

ChatEngineDependencies ChatEngineDependencies::withDefaults() const {
    ChatEngineDependencies filled = *this;
    if (!filled.groups) {
        filled.groups = std::make_shared<NoGroups>();
    }
    if (!filled.media) {
        filled.media = std::make_shared<NoMedia>();
    }
    if (!filled.pellary) {
        filled.pellary = std::make_shared<NoPellary>();
    }
    if (!filled.changeNotifications) {
        filled.changeNotifications = std::make_shared<DroppedChangeNotifications>();
    }
    return filled;
}

} // namespace orvo
