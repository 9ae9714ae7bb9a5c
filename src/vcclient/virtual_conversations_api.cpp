/*
 * Turns each call on virtual conversations into one HTTP request and its reply. A method usually
 * fills a protobuf request, or takes one ready-made, and sends it through the shared transport to
 * an address built from kPath. The message travels as JSON, in the query of a GET and in the body
 * of a POST or PUT. The reply comes back parsed, as an optional where an empty body is acceptable,
 * or raw for the two video invitations. Nothing is kept here between calls, and the request
 * builders at the end only fill messages and send nothing.
 */
#include "vcclient/virtual_conversations_api.h"

namespace orvo::vc {

namespace {

// Protobuf string fields hold UTF-8 in a std::string, and toStdString() converts Qt's UTF-16 text
// to that. A null QString becomes an empty string, so null and empty are the same from here on.
std::string text(const QString& value) {
    return value.toStdString();
}

// Fills the entity in place. The callers pass pointers from mutable_ accessors, which create the
// nested message when it is absent and keep its ownership. The locale is fixed, so the text is
// labelled en-US whatever language it is in.
void setLocalized(pb::LocalizedEntity* entity, const QString& value) {
    entity->set_locale("en-US");
    entity->set_value(text(value));
}

} // namespace

using namespace ::orvo_protobuf::apps::vc;

// The request is passed by value and so lives in the coroutine's frame. getTyped() takes only a
// pointer to it, but turns it into JSON before it returns its task, so the transport keeps no
// pointer to it while the reply is awaited. An empty reply body throws ProtoFormatError.
Task<response::chat_widget::Index>
VirtualConversationsApi::getChatWidgetsList(request::chat_widget::Index request) {
    co_return co_await transport().getTyped<response::chat_widget::Index>(
        url(kPath, QStringLiteral("chat_widgets")), &request);
}

Task<response::chat_widget::Item> VirtualConversationsApi::getChatWidgetById(quint32 chatWidgetId) {
    // The id is part of the path, so no query message is needed: id 7 asks for chat_widgets/7, and
    // the null pointer becomes an absent message in the transport.
    co_return co_await transport().getTyped<response::chat_widget::Item>(
        url(kPath, QStringLiteral("chat_widgets/%1").arg(chatWidgetId)), nullptr);
}

// An empty reply body gives std::nullopt here instead of an exception, so callers must handle the
// absent value. HTTP failures still throw.
Task<std::optional<response::chat_widget::Preferences>>
VirtualConversationsApi::getChatWidgetAgentPreferences(quint32 chatWidgetId) {
    request::chat_widget::GetPreferences request;
    request.set_chat_widget_id(chatWidgetId);
    co_return co_await transport().getTypedNullable<response::chat_widget::Preferences>(
        url(kPath, QStringLiteral("chat_widgets/preferences")), &request);
}

// Writes to the path that getChatWidgetAgentPreferences() reads; the HTTP method tells the two
// apart, and the widget id moves from the query to the body.
Task<std::optional<response::chat_widget::Preferences>>
VirtualConversationsApi::updateChatWidgetAgentPreferences(
    quint32 chatWidgetId, request::chat_widget::UpdatePreferences::Data data) {
    request::chat_widget::UpdatePreferences request;
    // The id sits beside the data, not inside it, so the widget addressed depends on the argument
    // alone and not on what the caller put in data.
    request.set_chat_widget_id(chatWidgetId);
    *request.mutable_data() = std::move(data);
    co_return co_await transport().putTypedNullable<response::chat_widget::Preferences>(
        url(kPath, QStringLiteral("chat_widgets/preferences")), request);
}

Task<response::conversation::Index>
VirtualConversationsApi::getConversationsList(request::conversation::Index request) {
    co_return co_await transport().getTyped<response::conversation::Index>(
        url(kPath, QStringLiteral("conversations")), &request);
}

Task<std::optional<response::conversation::Item>>
VirtualConversationsApi::getConversation(quint32 conversationId) {
    request::conversation::Show request;
    // The id goes out twice: 42 gives the path conversations/42 and also the query field
    // conversation_id. Both must come from the same argument.
    request.set_conversation_id(conversationId);
    co_return co_await transport().getTypedNullable<response::conversation::Item>(
        url(kPath, QStringLiteral("conversations/%1").arg(conversationId)), &request);
}

// The two invite flags decide only which sources are listed; the wording for both channels is
// filled in regardless. With inviteByEmail true and inviteBySms false the list holds the email
// entry alone, yet sms_invite still carries the message. With both false the list stays empty.
Task<response::conversation::Item>
VirtualConversationsApi::createConversation(quint32 chatWidgetId, bool inviteByEmail, bool isPrivate,
                                            bool inviteBySms, const QString& message, quint32 patientId) {
    request::conversation::Create request;
    // Points into request, which owns the nested message, so it is usable only while request
    // lives.
    auto* data = request.mutable_data();
    data->set_chat_widget_id(chatWidgetId);
    data->set_patient_id(patientId);
    data->set_is_private(isPrivate);
    if (inviteByEmail) {
        // The local variable request does not hide the namespace of the same name here, because a
        // name before :: is looked up among namespaces and types only.
        data->add_invite_source(request::conversation::Create_InviteSource_INVITE_VIA_EMAIL);
    }
    if (inviteBySms) {
        data->add_invite_source(request::conversation::Create_InviteSource_INVITE_VIA_SMS);
    }
    setLocalized(data->mutable_email_invite()->mutable_saved_email_subject(),
                 QStringLiteral("Secure Conversation Request"));
    setLocalized(data->mutable_email_invite()->mutable_saved_email_body(), message);
    // The argument that forms the email body also fills the SMS subject field, so one text words
    // both invitations.
    setLocalized(data->mutable_sms_invite()->mutable_saved_sms_subject(), message);
    co_return co_await transport().postTyped<response::conversation::Item>(
        url(kPath, QStringLiteral("conversations")), request);
}

// Sends an update with the status alone and the assignee unset. updateConversationAssignee() is
// the counterpart on the same path and leaves the status unset.
Task<response::conversation::Item>
VirtualConversationsApi::updateConversationStatus(quint32 conversationId,
                                                  pb::chat::ConversationStatus status) {
    request::conversation::Update request;
    request.set_conversation_id(conversationId);
    request.mutable_data()->set_status(status);
    co_return co_await transport().putTyped<response::conversation::Item>(
        url(kPath, QStringLiteral("conversations/%1").arg(conversationId)), request);
}

Task<response::conversation::Item> VirtualConversationsApi::updateConversationAssignee(quint32 conversationId,
                                                                                       quint32 chatUserId) {
    request::conversation::Update request;
    request.set_conversation_id(conversationId);
    request.mutable_data()->set_assignee_chat_user_id(chatUserId);
    co_return co_await transport().putTyped<response::conversation::Item>(
        url(kPath, QStringLiteral("conversations/%1").arg(conversationId)), request);
}

// Not a coroutine: it passes on the task of updateConversationAssignee(), whose parameters are
// plain numbers, so nothing here has to outlive the return.
Task<response::conversation::Item> VirtualConversationsApi::takeoverConversation(quint32 conversationId,
                                                                                 quint32 ownChatUserId) {
    return updateConversationAssignee(conversationId, ownChatUserId);
}

Task<response::message::Index> VirtualConversationsApi::getMessagesList(request::message::Index request) {
    co_return co_await transport().getTyped<response::message::Index>(url(kPath, QStringLiteral("messages")),
                                                                      &request);
}

// Data and file are taken by value and moved into the request, which spares a further copy of the
// file's content when the caller moves them in.
Task<response::message::Item> VirtualConversationsApi::createMessage(request::message::Create::Data data,
                                                                     std::optional<pb::FileUpload> file) {
    request::message::Create request;
    // Must come before the move, since data's content cannot be relied on afterwards. It overrides
    // the caller's choice: data with alert false still goes out with alert true.
    data.set_alert(true);
    *request.mutable_data() = std::move(data);
    // The files field is repeated, but this call adds one entry at most; without a file it stays
    // empty.
    if (file) {
        *request.add_files() = std::move(*file);
    }
    co_return co_await transport().postTyped<response::message::Item>(url(kPath, QStringLiteral("messages")),
                                                                      request);
}

// A plain function, not a coroutine: the referenced strings are copied into data before
// createMessage() is called, and that takes data by value. The caller's strings may therefore go
// away once the task has been returned. Making this a coroutine would change that.
Task<response::message::Item> VirtualConversationsApi::sendVideoRequestToPatient(quint32 conversationId,
                                                                                 const QString& createdAt,
                                                                                 quint32 epochTime,
                                                                                 const QString& roomId,
                                                                                 const QString& textValue) {
    // A parameter named text, as in the header, would hide the text() helper that the room id
    // below needs.
    auto data = messageData(conversationId, createdAt, pb::chat::VIDEO_CHAT_REQUEST, textValue);
    // messageData() leaves epoch_time and notify_api unset, so the messages about calls add them
    // here.
    data.set_epoch_time(epochTime);
    data.set_notify_api(true);
    data.mutable_payload()->mutable_rtc_session()->set_room_id(text(roomId));
    return createMessage(std::move(data), std::nullopt);
}

// Built like sendVideoRequestToPatient(), with the same handling of its strings, but of type
// NOTIFICATION and without a payload, so it names no room.
Task<response::message::Item> VirtualConversationsApi::notifyPatientAboutCallEnd(quint32 conversationId,
                                                                                 const QString& createdAt,
                                                                                 quint32 epochTime,
                                                                                 const QString& textValue) {
    auto data = messageData(conversationId, createdAt, pb::chat::NOTIFICATION, textValue);
    data.set_epoch_time(epochTime);
    data.set_notify_api(true);
    return createMessage(std::move(data), std::nullopt);
}

Task<response::patient::Index> VirtualConversationsApi::getPatientsList(request::patient::Index request) {
    co_return co_await transport().getTyped<response::patient::Index>(url(kPath, QStringLiteral("patients")),
                                                                      &request);
}

// The request is sent as the caller filled it; no field is checked or defaulted on the way.
Task<response::patient::Item> VirtualConversationsApi::createPatient(request::patient::Create request) {
    co_return co_await transport().postTyped<response::patient::Item>(url(kPath, QStringLiteral("patients")),
                                                                      request);
}

// Each true flag adds one type to the filter: both give BOT and then USER, and neither leaves the
// filter without entries.
Task<response::chat_user::Index> VirtualConversationsApi::getChatUsersList(quint32 chatWidgetId, bool agents,
                                                                           bool bots,
                                                                           const QString& nameFilter,
                                                                           quint32 page) {
    request::chat_user::Index request;
    request.set_chat_widget_id(chatWidgetId);
    request.set_page(page);
    // The page size is fixed, so callers reach further users only through page.
    request.set_per_page(20);
    if (bots) {
        request.add_type_filter(pb::BOT);
    }
    if (agents) {
        request.add_type_filter(pb::USER);
    }
    request.set_name_filter(text(nameFilter));
    co_return co_await transport().getTyped<response::chat_user::Index>(
        url(kPath, QStringLiteral("chat_users")), &request);
}

Task<response::quick_form::Index> VirtualConversationsApi::getQuickForms(request::quick_form::Index request) {
    co_return co_await transport().getTyped<response::quick_form::Index>(
        url(kPath, QStringLiteral("quick_forms")), &request);
}

Task<response::quick_message::Index> VirtualConversationsApi::getQuickMessages(quint32 chatWidgetId) {
    // The query is written into the address itself, so no message is passed: widget 7 gives
    // quick_messages?chat_widget_id=7. This needs no escaping because the value is a number.
    co_return co_await transport().getTyped<response::quick_message::Index>(
        url(kPath, QStringLiteral("quick_messages?chat_widget_id=%1").arg(chatWidgetId)), nullptr);
}

// The id travels in the query field faq_uuid while the path stays the same for each entry, unlike
// getChatWidgetById(), which puts its id in the path.
Task<response::faq::Item> VirtualConversationsApi::getFaq(const QString& faqUuid) {
    request::faq::Show request;
    request.set_faq_uuid(text(faqUuid));
    co_return co_await transport().getTyped<response::faq::Item>(url(kPath, QStringLiteral("faqs")),
                                                                 &request);
}

Task<response::booking::Item> VirtualConversationsApi::getBookingById(quint32 bookingId) {
    request::booking::Show request;
    request.set_booking_id(bookingId);
    co_return co_await transport().getTyped<response::booking::Item>(url(kPath, QStringLiteral("bookings")),
                                                                     &request);
}

Task<response::twilio::Session> VirtualConversationsApi::initiateVideoCall(quint32 conversationId,
                                                                           const QString& requestedAt) {
    request::twilio::InitiateVideoCall request;
    // The first mutable_data() creates the nested message and the second returns the same one, so
    // both fields end up together.
    request.mutable_data()->set_conversation_id(conversationId);
    request.mutable_data()->set_requested_at(text(requestedAt));
    co_return co_await transport().postTyped<response::twilio::Session>(
        url(kPath, QStringLiteral("twilio/initiate_video_call")), request);
}

// sendRaw() does not decode the reply, so an empty body or one that is not JSON raises no format
// error. It expects finished JSON, which is why the message is written here and not by the
// transport.
Task<HttpResponse> VirtualConversationsApi::inviteToVideoCallByMobileNumber(const QString& identity,
                                                                            const QString& mobileNumber,
                                                                            const QString& roomId) {
    request::twilio::InviteToVideoCall request;
    auto* data = request.mutable_data();
    data->set_identity(text(identity));
    data->set_room_id(text(roomId));
    data->set_message("");
    data->set_mobile_number(text(mobileNumber));
    co_return co_await transport().sendRaw(QStringLiteral("POST"),
                                           url(kPath, QStringLiteral("twilio/invite_to_video_call")),
                                           ProtoJson::write(request));
}

Task<HttpResponse> VirtualConversationsApi::inviteToVideoCallByEmail(const QString& email,
                                                                     const QString& identity,
                                                                     const QString& roomId) {
    request::twilio::InviteToVideoCall request;
    auto* data = request.mutable_data();
    data->set_identity(text(identity));
    data->set_room_id(text(roomId));
    data->set_message("");
    // This field in place of mobile_number is all that sets the request apart from that of
    // inviteToVideoCallByMobileNumber(). A change to the shared fields has to be made in both.
    data->set_email(text(email));
    co_return co_await transport().sendRaw(QStringLiteral("POST"),
                                           url(kPath, QStringLiteral("twilio/invite_to_video_call")),
                                           ProtoJson::write(request));
}

Task<response::twilio::OutgoingVoiceCallItem>
VirtualConversationsApi::initiateOutgoingVoiceCall(quint32 conversationId) {
    request::twilio::InitiateOutgoingVoiceCall request;
    request.mutable_data()->set_conversation_id(conversationId);
    co_return co_await transport().postTyped<response::twilio::OutgoingVoiceCallItem>(
        url(kPath, QStringLiteral("twilio/initiate_outgoing_voice_call")), request);
}

request::chat_widget::Index VirtualConversationsApi::chatWidgetsRequest() {
    request::chat_widget::Index request;
    // Asks for up to 1000 entries at once and leaves the other fields unset.
    request.set_per_page(1000);
    return request;
}

request::quick_form::Index VirtualConversationsApi::quickFormsRequest(std::optional<quint32> chatWidgetId) {
    request::quick_form::Index request;
    if (chatWidgetId) {
        request.set_chat_widget_id(*chatWidgetId);
    }
    request.set_per_page(1000);
    return request;
}

// Each optional argument is handled on its own: page 2 without perPage sets the page and leaves
// the page size unset. The two tab fields are set even when their text is empty.
request::conversation::Index
VirtualConversationsApi::conversationsRequest(std::optional<QString> chatWidgetId, const QString& tab,
                                              const QString& subTab, std::optional<quint32> page,
                                              std::optional<quint32> perPage) {
    request::conversation::Index request;
    if (chatWidgetId) {
        request.set_chat_widget_id(text(*chatWidgetId));
    }
    if (page) {
        request.set_page(*page);
    }
    if (perPage) {
        request.set_per_page(*perPage);
    }
    request.set_tab(text(tab));
    request.set_sub_tab(text(subTab));
    return request;
}

request::message::Index VirtualConversationsApi::messagesRequest(quint32 conversationId, quint32 chatWidgetId,
                                                                 quint32 page) {
    request::message::Index request;
    request.set_conversation_id(conversationId);
    request.set_chat_widget_id(chatWidgetId);
    request.set_page(page);
    // Fixed at 20 entries, so a caller walks through the history by changing page alone.
    request.set_per_page(20);
    return request;
}

request::patient::Index VirtualConversationsApi::patientsRequest(quint32 chatWidgetId, bool onlyMy,
                                                                 quint32 page, const QString& search) {
    request::patient::Index request;
    request.set_chat_widget_id(chatWidgetId);
    request.set_page(page);
    request.set_per_page(20);
    request.set_search(text(search));
    request.set_only_my(onlyMy);
    return request;
}

request::message::Create::Data VirtualConversationsApi::messageData(quint32 conversationId,
                                                                    const QString& createdAt,
                                                                    pb::chat::MessageType type,
                                                                    std::optional<QString> textValue) {
    request::message::Create::Data data;
    data.set_conversation_id(conversationId);
    data.set_created_at(text(createdAt));
    data.set_message_type(type);
    // No value leaves the field unset, while an empty string counts as a value and is assigned.
    if (textValue) {
        data.set_text(text(*textValue));
    }
    data.set_alert(true);
    return data;
}

} // namespace orvo::vc
