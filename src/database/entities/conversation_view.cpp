#include "database/entities/conversation_view.h"

#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"
#include "database/entities/contact_utils.h"

namespace orvo {
namespace {

template <typename Converter> auto optionalIndex(const Json& map, std::string_view key) {
    return Converter::decode(json::optionalInt(map, key));
}

} // namespace

ConversationViewContact ConversationContactConverter::decode(const QString& text) {
    const Json map = json::parse(text);
    ConversationViewContact contact;
    contact.orvoId = json::requireInt(map, "orvo_id");
    contact.firstName = json::requireString(map, "first_name");
    contact.lastName = json::optionalString(map, "last_name");
    if (const std::optional<QString> avatar = json::optionalString(map, "avatar")) {
        contact.avatar = Avatar::fromJson(*avatar);
    }
    contact.presenceStatus = optionalIndex<NullablePresenceStatusConverter>(map, "presence_status");
    contact.email = json::optionalString(map, "email");
    return contact;
}

ConversationViewLastMessage ConversationLastMessageConverter::decode(const QString& text) {
    const Json map = json::parse(text);
    ConversationViewLastMessage message;
    message.uuid = json::requireString(map, "uuid");
    message.text = json::requireString(map, "text");
    message.status = ChatMessageStatusConverter::decode(json::requireInt(map, "status"));
    message.type = optionalIndex<NullableChatMessageTypeConverter>(map, "message_type");
    message.mediaFileId = json::optionalInt(map, "media_file_id");
    message.mediaFileType = optionalIndex<NullableMediaFileTypeConverter>(map, "media_file_type");
    message.payloadType = optionalIndex<NullableChatMessagePayloadTypeConverter>(map, "payload_type");
    message.payload = json::optionalString(map, "payload");
    return message;
}

ConversationView ConversationView::fromDbMap(const SqlRow& row) {
    ConversationView view;
    static_cast<ConversationEntity&>(view) = ConversationEntity::fromDbMap(row);
    view.contact = ConversationContactConverter::decode(row.text("contact"));
    view.lastMessage = ConversationLastMessageConverter::decode(row.text("last_message"));
    view.unreadAmount = row.integer("unread_amount");
    return view;
}

QString ConversationView::toString() const {
    return QStringLiteral(
               "ConversationView{uuid: %1, contact: %2 (%3), lastMessageUuid: %4, unreadAmount: %5}\n")
        .arg(uuid, contact.firstName)
        .arg(contactOrvoId)
        .arg(lastMessage.uuid)
        .arg(unreadAmount);
}

QString ConversationView::formattedName() const {
    return ContactUtils::assembleContactName(contact.firstName, contactOrvoId,
                                             {.lastName = contact.lastName, .email = contact.email});
}

QString ConversationView::formattedNameReverse() const {
    return ContactUtils::assembleContactName(
        contact.firstName, contactOrvoId,
        {.lastName = contact.lastName, .email = contact.email, .isReverse = true});
}

QString ConversationView::formatName(ContactsNameOrder order) const {
    return order == ContactsNameOrder::firstNameLastName ? formattedName() : formattedNameReverse();
}

} // namespace orvo
