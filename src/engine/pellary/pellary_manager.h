#pragma once

// The per-session service that talks to the organisation's cloud-store
// accounts: the list of active accounts and the mirror of sent messages.

#include "api/http/cancel_token.h"
#include "database/app/app_user_entity.h"
#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/media_file_upload_entity.h"
#include "domain/contacts/pellary_details.h"
#include "domain/settings/contacts_name_order.h"
#include "engine/chat_engine_dependencies.h"
#include "messaging/session/sip_json_message.h"

#include "foundation/async/task.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace orvo {

class CryptoKeyProvider;
class MediaFileManager;

// The reason every running upload stops when the uploads are cancelled together.
class UploadCancelledException : public Exception {
public:
    QString toString() const override { return QStringLiteral("UploadCancelledException"); }
};

// Who uploaded a file; sent with every upload.
struct UploadedByInfo {
    qint64 orvoId = 0;
    QString userAgent;
    QString userEmail;
    QString userName;

    Json toMap() const;
};

class PellaryManager : public ChatEnginePellary {
public:
    // Sends one envelope through the session (encrypted for the recipient's key
    // pair); answers the session's integer result.
    using Sender = std::function<Task<int>(SipJsonMessage)>;

    // Creates and installs the manager; throws StateError while one is installed.
    static std::shared_ptr<PellaryManager> initialize(AppUserEntity user, Sender sender,
                                                      std::shared_ptr<ChatEngineContacts> contacts);
    // Throws StateError when none is installed.
    static PellaryManager& instance();
    static bool isInitialized();
    static void destroy();

    // The account ids that receive copies of sent messages.
    static Task<QSet<qint64>> getPellaryList();
    // One entry per account, named after the group's parent group (else the group).
    static Task<QList<PellaryDetails>> getActivePellaryList();

    ContactsNameOrder nameOrder() const { return m_nameOrder; }
    void setNameOrder(ContactsNameOrder order) { m_nameOrder = order; }

    Task<QSet<qint64>> getPellaryListForMessage(ConversationEntity conversation,
                                                ChatMessageEntity message) override;
    // Never fails: each account's failure is logged and the next one follows.
    Task<> pushMessageToAllPellary(ConversationEntity conversation, ChatMessageEntity message) override;

    // The document stored for one message (keys in the service's order).
    Task<Json> chatMessageToPellaryMap(ConversationEntity conversation, ChatMessageEntity message,
                                       QString senderName);
    static QString chatMessageStatusToPellary(const ChatMessageEntity& message);
    // The message's status-log rows that the cloud store knows, as {code, status, time}.
    static Task<Json> chatMessageStatusLogToPellary(ChatMessageEntity message);

    // What the uploads need: the user's media store and the key pairs of accounts.
    void setUploadServices(std::shared_ptr<MediaFileManager> media, std::shared_ptr<CryptoKeyProvider> keys);

    // A new copy of the file for the account, queued as pendingUpload; false when an
    // upload of the same content is already under way.
    Task<bool> queueUploadToPellary(qint64 accountOrvoId, MediaFileEntity mediaFile);
    // Sends a queued upload. Fails, after storing uploadToCloudFailed, with the upload's
    // failure; a cancellation fails with UploadCancelledException so the pass stops.
    Task<MediaFileUploadEntity> sendUploadToPellary(MediaFileUploadEntity upload);
    // A new copy sent at once to the patient's record; never fails because of the upload.
    Task<MediaFileUploadEntity> uploadFileToEmr(qint64 accountOrvoId, QString fileName,
                                                MediaFileEntity mediaFile, QString hl7Id, QString patientName,
                                                QString patientUuid);
    Task<MediaFileUploadEntity> uploadToEmr(MediaFileUploadEntity upload);
    // Logs the change, adds one status-log row and stores the upload.
    Task<MediaFileUploadEntity> updateMediaFileUploadStatus(MediaFileUploadEntity upload,
                                                            MediaFileUploadStatus status);
    // Stops every running upload; uploads started afterwards are not affected.
    void cancelAllUploads();

private:
    PellaryManager(AppUserEntity user, Sender sender, std::shared_ptr<ChatEngineContacts> contacts);

    AppUserEntity m_user;
    Sender m_sender;
    std::shared_ptr<ChatEngineContacts> m_contacts;
    ContactsNameOrder m_nameOrder = ContactsNameOrder::lastNameFirstName;
    CancelToken m_uploadCancelToken;
    std::shared_ptr<MediaFileManager> m_media;
    std::shared_ptr<CryptoKeyProvider> m_keys;

    UploadedByInfo uploadedBy() const;
    Task<std::pair<ContactKeyPairEntity, ContactKeyPairEntity>> uploadKeyPairs(qint64 accountOrvoId);
    Task<MediaFileUploadEntity> storeNewUpload(MediaFileUploadEntity upload);
    MediaFileManager& media() const;
};

} // namespace orvo
