#pragma once

#include "database/entities/media_file_entity.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "features/ombrix/room/ombrix_chat_room_state.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"
#include "vcclient/conversation_events.h"
#include "vcclient/ombrix_socket.h"

#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace orvo {

// Turns a stored media file into one whose plain copy can be read (the media store's
// "prepared" file). The composition root gives the user's media store.
using OmbrixPrepareMediaFile = std::function<Task<MediaFileEntity>(MediaFileEntity)>;

// One open conversation of the agent: its messages paged from the service, kept current by
// the user channel and the conversation's own channel, sends shown at once and replaced by
// the service's copy, and the status, assignee and take-over requests.
class OmbrixChatRoomCubit : public SensitiveCubit<OmbrixChatRoomState>,
                            public vc::ChatNotificationHandler,
                            public vc::ConversationNotificationHandler {
public:
    static constexpr int kPageSize = 20;
    static constexpr qint64 kMaxFileBytes = 100LL * 1024 * 1024;

    // StateError(OmbrixManager::kNotInitialized) without a socket owner.
    OmbrixChatRoomCubit(VcRoomConversation conversation, ContactsNameOrder displayNameOrder,
                        OmbrixAuthCubit& auth, SoundPreferencesEntity soundPreferences,
                        OmbrixPrepareMediaFile prepareMediaFile);
    ~OmbrixChatRoomCubit() override;

    quint32 conversationId() const { return state().conversation.id(); }

    // The first page, then the channel subscriptions. Never throws.
    Task<> load();
    // The next page; never throws (a failure restores the cursor).
    Task<> loadMessages();
    // Shows the entry at once, posts it and replaces the entry by the service's copy; a
    // failed send marks its entry failed and rethrows. A file over kMaxFileBytes, or one
    // whose plain copy cannot be read, fails before anything is posted.
    Task<> sendMessage(std::optional<MediaFileEntity> mediaFile,
                       std::vector<::orvo_protobuf::chat::Attachment> attachments = {},
                       std::optional<QString> message = std::nullopt);
    // A failed entry sent again under the same key, or dropped.
    Task<> retrySend(quint64 localKey);
    void removeFailed(quint64 localKey);
    Task<> changeStatus(::orvo_protobuf::chat::ConversationStatus status);
    Task<> changeAssignee(quint32 chatUserId);
    Task<> takeoverConversation();
    // Told the conversation the service answered a take-over with (the inbox lists it anew).
    void setTakenOver(std::function<void(const VcRoomConversation&)> takenOver) {
        m_takenOver = std::move(takenOver);
    }
    // Tells the service the agent saw the message (nothing when it already has a read time);
    // before the channel is joined the mark waits for it.
    void markRead(quint32 messageId);

    UnscopedTask<> close() override;

    // The socket hooks (public so the dispatchers and tests reach them).
    void onNewMessage(const ::orvo_protobuf::ampq::chat::NewMessage& event) override;
    void onStatusUpdate(const ::orvo_protobuf::ampq::chat::StatusUpdate& event) override;
    void onReassignConversation(const ::orvo_protobuf::ampq::chat::ReassignConversation& event) override;
    void onAssigneeUpdate(const ::orvo_protobuf::ampq::chat::AssigneeUpdate& event) override;
    void onMarkDelivered(const vc::MarkDeliveredEvent& event) override;
    void onMarkRead(const vc::MarkReadEvent& event) override;

protected:
    void onSignOut() override;

private:
    struct PendingSend {
        std::optional<MediaFileEntity> mediaFile;
        std::vector<::orvo_protobuf::chat::Attachment> attachments;
        std::optional<QString> message;
    };
    Task<> send(quint64 localKey, PendingSend pending);
    Task<> reloadFirstPage();
    Task<> refetchConversation(QString failureText);
    void subscribeToConversation();
    void cancelSubscriptions();
    void flushPendingReads();
    bool isOwnUser(int userId) const;
    void setStatusOf(quint64 localKey, bool failed);
    void flushArrivals();
    void emitState(OmbrixChatRoomState next);

    OmbrixAuthCubit& m_auth;
    OmbrixPrepareMediaFile m_prepareMediaFile;
    std::function<void(const VcRoomConversation&)> m_takenOver;
    Subscription m_connection;
    Subscription m_userChannel;
    Subscription m_conversationChannel;
    Subscription m_joined;
    std::shared_ptr<vc::ConversationEvents> m_events;
    std::map<quint64, PendingSend> m_pending;
    // Marks asked for before the conversation's channel was joined.
    std::set<quint32> m_pendingReads;
    // Pushed messages waiting for the next state, and the time since the last such state.
    static constexpr qint64 kArrivalsGapMs = 16;
    std::vector<VcMessage> m_arrivals;
    QElapsedTimer m_sinceFlush;
    quint64 m_nextLocalKey = 0;
    int m_sendsOut = 0;
    bool m_loaded = false;
    bool m_wasDown = false;
    // The context of the end-of-turn flush: it ends with the holder.
    QObject m_timers;
};

} // namespace orvo
