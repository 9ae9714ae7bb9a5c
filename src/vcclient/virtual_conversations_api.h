/*
 * Declares the asynchronous calls for conversations, messages, patients, widgets and video or
 * voice calls, on top of the transport reached through BaseAuthApi. The return type tells how a
 * reply is treated: a plain message type requires a body, an optional one accepts an empty body,
 * and HttpResponse is handed over undecoded. List calls take a whole request message, which the
 * static builders can prepare, so the usual path is builder, list call, awaited reply. The class
 * adds no data members of its own per object.
 */
#pragma once

#include "vcclient/base_auth_api.h"
#include "vcclient/proto/apps/vc/request/booking.pb.h"
#include "vcclient/proto/apps/vc/request/chat_user.pb.h"
#include "vcclient/proto/apps/vc/request/chat_widget.pb.h"
#include "vcclient/proto/apps/vc/request/conversation.pb.h"
#include "vcclient/proto/apps/vc/request/faq.pb.h"
#include "vcclient/proto/apps/vc/request/message.pb.h"
#include "vcclient/proto/apps/vc/request/patient.pb.h"
#include "vcclient/proto/apps/vc/request/quick_form.pb.h"
#include "vcclient/proto/apps/vc/request/twilio.pb.h"
#include "vcclient/proto/apps/vc/response/booking.pb.h"
#include "vcclient/proto/apps/vc/response/chat_user.pb.h"
#include "vcclient/proto/apps/vc/response/chat_widget.pb.h"
#include "vcclient/proto/apps/vc/response/conversation.pb.h"
#include "vcclient/proto/apps/vc/response/faq.pb.h"
#include "vcclient/proto/apps/vc/response/message.pb.h"
#include "vcclient/proto/apps/vc/response/patient.pb.h"
#include "vcclient/proto/apps/vc/response/quick_form.pb.h"
#include "vcclient/proto/apps/vc/response/quick_message.pb.h"
#include "vcclient/proto/apps/vc/response/twilio.pb.h"

#include <optional>

namespace orvo::vc {

namespace pb = ::orvo_protobuf;

// The virtual-conversation resources under /api/apps/vc. No operation catches:
// HTTP errors, reply format errors and the outcome of the 401 renewal reach the caller.
class VirtualConversationsApi : public BaseAuthApi {
public:
    // Passed to url() by each operation and returned by apiPath(), so a change here moves them
    // together. Being inline, it can be defined in a header that several sources include.
    static inline const QString kPath = QStringLiteral("/api/apps/vc");
    using BaseAuthApi::BaseAuthApi;
    // The operations use kPath directly, so a subclass that overrides this again does not redirect
    // them.
    QString apiPath() const override { return kPath; }

    // By value, so that the coroutine owns the request and a temporary such as the result of
    // chatWidgetsRequest() can be passed.
    Task<pb::apps::vc::response::chat_widget::Index>
    getChatWidgetsList(pb::apps::vc::request::chat_widget::Index request);
    Task<pb::apps::vc::response::chat_widget::Item> getChatWidgetById(quint32 chatWidgetId);
    // Empty when the reply has no body; a failed request throws instead.
    Task<std::optional<pb::apps::vc::response::chat_widget::Preferences>>
    getChatWidgetAgentPreferences(quint32 chatWidgetId);
    Task<std::optional<pb::apps::vc::response::chat_widget::Preferences>>
    updateChatWidgetAgentPreferences(quint32 chatWidgetId,
                                     pb::apps::vc::request::chat_widget::UpdatePreferences::Data data);

    Task<pb::apps::vc::response::conversation::Index>
    getConversationsList(pb::apps::vc::request::conversation::Index request);
    Task<std::optional<pb::apps::vc::response::conversation::Item>> getConversation(quint32 conversationId);
    // Three flags stand in a row in the order email, private, SMS. The compiler cannot notice a
    // swap, so check the order at each call.
    Task<pb::apps::vc::response::conversation::Item>
    createConversation(quint32 chatWidgetId, bool inviteByEmail, bool isPrivate, bool inviteBySms,
                       const QString& message, quint32 patientId);
    Task<pb::apps::vc::response::conversation::Item>
    updateConversationStatus(quint32 conversationId, pb::chat::ConversationStatus status);
    Task<pb::apps::vc::response::conversation::Item> updateConversationAssignee(quint32 conversationId,
                                                                                quint32 chatUserId);
    // A take-over is a reassignment to the agent's own chat user.
    Task<pb::apps::vc::response::conversation::Item> takeoverConversation(quint32 conversationId,
                                                                          quint32 ownChatUserId);

    Task<pb::apps::vc::response::message::Index>
    getMessagesList(pb::apps::vc::request::message::Index request);
    // The alert flag in data is overwritten with true. Pass std::nullopt to send no file.
    Task<pb::apps::vc::response::message::Item>
    createMessage(pb::apps::vc::request::message::Create::Data data, std::optional<pb::FileUpload> file);
    // The strings are copied before the task is returned and need not be kept until it finishes.
    Task<pb::apps::vc::response::message::Item>
    sendVideoRequestToPatient(quint32 conversationId, const QString& createdAt, quint32 epochTime,
                              const QString& roomId, const QString& text);
    Task<pb::apps::vc::response::message::Item> notifyPatientAboutCallEnd(quint32 conversationId,
                                                                          const QString& createdAt,
                                                                          quint32 epochTime,
                                                                          const QString& text);

    Task<pb::apps::vc::response::patient::Index>
    getPatientsList(pb::apps::vc::request::patient::Index request);
    Task<pb::apps::vc::response::patient::Item> createPatient(pb::apps::vc::request::patient::Create request);
    // With agents and bots both false, no type filter is set. Pages hold 20 users.
    Task<pb::apps::vc::response::chat_user::Index>
    getChatUsersList(quint32 chatWidgetId, bool agents, bool bots, const QString& nameFilter, quint32 page);
    Task<pb::apps::vc::response::quick_form::Index>
    getQuickForms(pb::apps::vc::request::quick_form::Index request);
    // The only quick message call: it takes the widget id alone and offers no paging.
    Task<pb::apps::vc::response::quick_message::Index> getQuickMessages(quint32 chatWidgetId);
    Task<pb::apps::vc::response::faq::Item> getFaq(const QString& faqUuid);
    Task<pb::apps::vc::response::booking::Item> getBookingById(quint32 bookingId);

    // requestedAt is sent as given; its format is not checked here.
    Task<pb::apps::vc::response::twilio::Session> initiateVideoCall(quint32 conversationId,
                                                                    const QString& requestedAt);
    // The raw reply: status and body as the service sent them.
    Task<HttpResponse> inviteToVideoCallByMobileNumber(const QString& identity, const QString& mobileNumber,
                                                       const QString& roomId);
    // The contact comes first here, but second in inviteToVideoCallByMobileNumber(). All the
    // arguments are strings, so a mix-up compiles.
    Task<HttpResponse> inviteToVideoCallByEmail(const QString& email, const QString& identity,
                                                const QString& roomId);
    // Sends the conversation id alone; no phone number is part of the request.
    Task<pb::apps::vc::response::twilio::OutgoingVoiceCallItem>
    initiateOutgoingVoiceCall(quint32 conversationId);

    // Request constructors the callers build their lists with.
    static pb::apps::vc::request::chat_widget::Index chatWidgetsRequest();
    // Without a widget id the request names no widget; the page size is 1000 either way.
    static pb::apps::vc::request::quick_form::Index quickFormsRequest(std::optional<quint32> chatWidgetId);
    // The widget id is text here, unlike the numeric ids elsewhere in this class, because the
    // request field is filled from a string.
    static pb::apps::vc::request::conversation::Index
    conversationsRequest(std::optional<QString> chatWidgetId, const QString& tab, const QString& subTab,
                         std::optional<quint32> page, std::optional<quint32> perPage);
    static pb::apps::vc::request::message::Index messagesRequest(quint32 conversationId, quint32 chatWidgetId,
                                                                 quint32 page);
    // Sets each of its fields on every call, including an empty search and a false onlyMy, with 20
    // entries to a page.
    static pb::apps::vc::request::patient::Index patientsRequest(quint32 chatWidgetId, bool onlyMy,
                                                                 quint32 page, const QString& search);
    // Common start of a message: sets the alert flag and leaves out the text when none is given.
    // Further fields, such as a payload, are added by the caller before createMessage().
    static pb::apps::vc::request::message::Create::Data
    messageData(quint32 conversationId, const QString& createdAt, pb::chat::MessageType type,
                std::optional<QString> text = std::nullopt);
};

} // namespace orvo::vc
