#pragma once

#include "database/app/app_user_entity.h"
#include "database/entities/change_notification_entity.h"
#include "database/entities/media_file_entity.h"
#include "database/entities/media_file_upload_entity.h"
#include "engine/change_notifications/cn_event.h"
#include "engine/chat_engine_dependencies.h"
#include "foundation/async/completion.h"
#include "foundation/async/task_scope.h"

#include "foundation/async/task.h"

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
    using Handler = std::function<Task<>(const ChangeNotificationEntity&)>;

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
    Task<> onMessage(SipJsonMessage message) override;
    Task<> onMessagesList(std::vector<SipJsonMessage> messages) override;
    void processCNQueue() override;
    void stopProcessingCNQueue() override;
    // Stops the queue and completes once the run and every envelope being stored have
    // ended; nothing starts afterwards.
    Task<> close() override;

    static ChangeNotificationEntity parseChangeNotification(QString callId, Json data, QString subject);
    static QString parseUniquenessId(const QString& subject, const Json& data);

    bool isRunning() const { return m_runCompleter && !m_runCompleter->isCompleted(); }
    // Completes once no run is in progress (a chain of runs counts as one).
    Task<> waitUntilIdle();
    // Tests: replaces the handler of a subject.
    void setHandlerForTesting(const QString& subject, Handler handler);

private:
    Task<> run();
    Task<> process(ChangeNotificationEntity row);
    // The rows one envelope gives, in storing batches (a bulk envelope gives one
    // batch per subject, in the order of first appearance).
    std::vector<QList<ChangeNotificationEntity>> rowsOf(const SipJsonMessage& message) const;
    bool acceptedFrom(const SipJsonMessage& message, const QString& subject) const;
    void emitEvent(CNEventPtr event) const { m_emitEvent(std::move(event)); }
    QString deviceUuid() const;
    void installHandlers();

    // handlers (change_notification_handlers.cpp)
    Task<> processUser(ChangeNotificationEntity row);
    Task<> removeCurrentUserFromTheGroup(qint64 groupId);
    Task<> processGroup(ChangeNotificationEntity row);
    Task<> processPresence(ChangeNotificationEntity row);
    Task<> processDeviceStatus(ChangeNotificationEntity row);
    Task<> processLogout(ChangeNotificationEntity row);
    Task<> processSyncConversations(ChangeNotificationEntity row);
    Task<> processMultiparty(ChangeNotificationEntity row);
    Task<> processLoginCredentials(ChangeNotificationEntity row);
    Task<> processEmailChanged(ChangeNotificationEntity row);
    Task<> processSecuritySettings(ChangeNotificationEntity row);
    Task<> processQuickMessages(ChangeNotificationEntity row);
    Task<> processInvitationRequest(ChangeNotificationEntity row);
    Task<> processInvitationResponse(ChangeNotificationEntity row);
    Task<> processConversation(ChangeNotificationEntity row);
    Task<> processOnCallGroup(ChangeNotificationEntity row);
    Task<> processPellaryUploadStatus(ChangeNotificationEntity row);
    Task<std::optional<MediaFileUploadEntity>> storeNewUpload(MediaFileEntity file,
                                                              MediaFileUploadEntity upload);
    Task<std::optional<MediaFileUploadEntity>> updateStoredUpload(MediaFileUploadEntity notified);
    Task<> processSyncOnCallGroups(ChangeNotificationEntity row);
    Task<> processPullLogs(ChangeNotificationEntity row);
    Task<> processVideoChat(ChangeNotificationEntity row);

    AppUserEntity m_user;
    EmitEvent m_emitEvent;
    std::shared_ptr<ChatEngineContacts> m_contacts;
    std::function<QString()> m_deviceUuid;
    QHash<QString, Handler> m_handlers;
    QList<ChangeNotificationEntity> m_queue;
    bool m_needsUpdate = false;
    bool m_stopRequested = false;
    std::optional<Completion<>> m_runCompleter;
    // Every task of the queue holds a guard of it, so the engine's teardown can wait for them.
    TaskScope m_tasks{QStringLiteral("The change-notification queue was closed")};
};

} // namespace orvo
