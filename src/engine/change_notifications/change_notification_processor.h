#pragma once

#include "database/app/app_user_entity.h"
#include "database/entities/change_notification_entity.h"
#include "database/entities/media_file_entity.h"
#include "database/entities/media_file_upload_entity.h"
#include "engine/change_notifications/cn_event.h"
#include "engine/chat_engine_dependencies.h"
#include "foundation/async/completion.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The session's change-notification queue: every notification is stored as a row
// of the user database's queue first and then processed one row at a time by the
// handler of its subject, so notifications survive a stop, a crash or a sign-out.
// Rows are loaded in runs of at most 50; a row is deleted after its handler,
// whether the handler succeeded or failed. Interface thread only.
class ChangeNotificationProcessor : public ChatEngineChangeNotifications,
                                    public std::enable_shared_from_this<ChangeNotificationProcessor> {
public:
    using EmitEvent = std::function<void(CNEventPtr)>;
    using Handler = std::function<QCoro::Task<>(const ChangeNotificationEntity&)>;

    // Every subject is taken only from the server (`isServerSender`): peers send
    // none, and several change this device's or account's security state.
    static const QStringList& breakingSubjects();
    static constexpr const char* kCatchUpFakeCallId = "CN-CatchUp-Fake-Call-ID";

    // `contacts` refetches contacts and groups (absent: those handlers log and skip);
    // `deviceUuid` names this installation (absent: DeviceInfoService's record).
    ChangeNotificationProcessor(AppUserEntity user, EmitEvent emitEvent,
                                std::shared_ptr<ChatEngineContacts> contacts = nullptr,
                                std::function<QString()> deviceUuid = {});

    // Stores the rows of one envelope and starts a run (not awaited). A failure to
    // store is passed on; nothing is stored then and no run starts.
    QCoro::Task<> onMessage(SipJsonMessage message) override;
    QCoro::Task<> onMessagesList(std::vector<SipJsonMessage> messages) override;
    void processCNQueue() override;
    void stopProcessingCNQueue() override;

    static ChangeNotificationEntity parseChangeNotification(QString callId, Json data, QString subject);
    static QString parseUniquenessId(const QString& subject, const Json& data);

    bool isRunning() const { return m_runCompleter && !m_runCompleter->isCompleted(); }
    // Completes once no run is in progress (a chain of runs counts as one).
    QCoro::Task<> waitUntilIdle();
    // Tests: replaces the handler of a subject.
    void setHandlerForTesting(const QString& subject, Handler handler);

private:
    QCoro::Task<> run();
    QCoro::Task<> process(ChangeNotificationEntity row);
    // The rows one envelope gives, in storing batches (a bulk envelope gives one
    // batch per subject, in the order of first appearance).
    std::vector<QList<ChangeNotificationEntity>> rowsOf(const SipJsonMessage& message) const;
    bool acceptedFrom(const SipJsonMessage& message, const QString& subject) const;
    void emitEvent(CNEventPtr event) const { m_emitEvent(std::move(event)); }
    QString deviceUuid() const;
    void installHandlers();

    // handlers (change_notification_handlers.cpp)
    QCoro::Task<> processUser(ChangeNotificationEntity row);
    QCoro::Task<> removeCurrentUserFromTheGroup(qint64 groupId);
    QCoro::Task<> processGroup(ChangeNotificationEntity row);
    QCoro::Task<> processPresence(ChangeNotificationEntity row);
    QCoro::Task<> processDeviceStatus(ChangeNotificationEntity row);
    QCoro::Task<> processLogout(ChangeNotificationEntity row);
    QCoro::Task<> processSyncConversations(ChangeNotificationEntity row);
    QCoro::Task<> processMultiparty(ChangeNotificationEntity row);
    QCoro::Task<> processLoginCredentials(ChangeNotificationEntity row);
    QCoro::Task<> processEmailChanged(ChangeNotificationEntity row);
    QCoro::Task<> processSecuritySettings(ChangeNotificationEntity row);
    QCoro::Task<> processQuickMessages(ChangeNotificationEntity row);
    QCoro::Task<> processInvitationRequest(ChangeNotificationEntity row);
    QCoro::Task<> processInvitationResponse(ChangeNotificationEntity row);
    QCoro::Task<> processConversation(ChangeNotificationEntity row);
    QCoro::Task<> processOnCallGroup(ChangeNotificationEntity row);
    QCoro::Task<> processPellaryUploadStatus(ChangeNotificationEntity row);
    QCoro::Task<std::optional<MediaFileUploadEntity>> storeNewUpload(MediaFileEntity file,
                                                                     MediaFileUploadEntity upload);
    QCoro::Task<std::optional<MediaFileUploadEntity>> updateStoredUpload(MediaFileUploadEntity notified);
    QCoro::Task<> processSyncOnCallGroups(ChangeNotificationEntity row);
    QCoro::Task<> processPullLogs(ChangeNotificationEntity row);
    QCoro::Task<> processVideoChat(ChangeNotificationEntity row);

    AppUserEntity m_user;
    EmitEvent m_emitEvent;
    std::shared_ptr<ChatEngineContacts> m_contacts;
    std::function<QString()> m_deviceUuid;
    QHash<QString, Handler> m_handlers;
    QList<ChangeNotificationEntity> m_queue;
    bool m_needsUpdate = false;
    bool m_stopRequested = false;
    std::optional<Completion<>> m_runCompleter;
};

} // namespace orvo
