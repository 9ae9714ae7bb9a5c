/*
 * Builds the JSON bodies for the invitation routes, sends them and checks or hands on the replies.
 * The enum helpers turn enumerators into wire text for the two toMap methods, whose maps become
 * the POST bodies. Each API coroutine takes the process-wide client first, so without one it fails
 * before its body is built. Requests are taken by value, which keeps them alive in the coroutine
 * while it waits for the reply.
 */
#include "api/apis/invitations_api.h"

#include "api/apis/contacts_api.h"
#include "api/networking/networking.h"

namespace orvo {
namespace {

// The switch names each enumerator and has no default, so a compiler can warn when a new one is
// added. The empty string after it is reached only by a value outside the enumeration.
QString invitationTypeName(InvitationType type) {
    switch (type) {
    case InvitationType::individual:
        return QStringLiteral("individual");
    case InvitationType::member:
        return QStringLiteral("member");
    case InvitationType::non_member:
        return QStringLiteral("non_member");
    }
    return QString();
}

Json optionalText(const std::optional<QString>& text) {
    return json::str(text);
}

} // namespace

QString toWire(InvitationType type) {
    return invitationTypeName(type);
}

QString toString(InvitationType type) {
    return QStringLiteral("InvitationType.") + invitationTypeName(type);
}

QString toWire(InvitationReason reason) {
    // `new` is a C++ keyword and can't name an enumerator, so wire text and enumerator name differ
    // here: reasonNew goes out as "new", while toString gives "InvitationReason.reasonNew".
    return reason == InvitationReason::reasonNew ? QStringLiteral("new") : QStringLiteral("message");
}

QString toString(InvitationReason reason) {
    return QStringLiteral("InvitationReason.") +
           (reason == InvitationReason::reasonNew ? QStringLiteral("reasonNew") : QStringLiteral("message"));
}

// A notifyRecipient set to false goes as false, and only an unset one goes as null. Both branches
// are written as Json because the conditional operator needs one common type.
Json InvitationRequest::toMap() const {
    return Json{{"invitation_type", toWire(invitationType).toStdString()},
                {"invitation_reason", toWire(invitationReason).toStdString()},
                {"first_name", optionalText(firstName)},
                {"middle_name", optionalText(middleName)},
                {"last_name", optionalText(lastName)},
                {"message", optionalText(message)},
                {"email", optionalText(email)},
                {"mobile", optionalText(mobile)},
                {"notify_recipient", notifyRecipient ? Json(*notifyRecipient) : Json(nullptr)}};
}

InvitationResponse InvitationResponse::fromMap(const Json& map) {
    // The require calls run for their checks alone and their values are dropped, so a reply that
    // lacks one of these keys fails the call although the caller would get an empty struct anyway.
    for (const char* key : {"invitation_url", "invitation_uuid", "receiver_public_key", "sip_uri"}) {
        json::requireString(map, key);
    }
    json::requireInt(map, "receiver_orvo_id");
    return InvitationResponse{};
}

QString toName(ChangeInvitationAction action) {
    switch (action) {
    case ChangeInvitationAction::accept:
        return QStringLiteral("accept");
    case ChangeInvitationAction::cancel:
        return QStringLiteral("cancel");
    case ChangeInvitationAction::deny:
        return QStringLiteral("deny");
    case ChangeInvitationAction::remind:
        return QStringLiteral("remind");
    }
    return QString();
}

QString toString(ChangeInvitationAction action) {
    return QStringLiteral("ChangeInvitationAction.") + toName(action);
}

Json ChangeInvitationRequest::toMap() const {
    // The action travels under the key "status" by its enumerator name, so a deny is sent as
    // "status": "deny".
    return Json{{"orvo_id", orvoId},
                {"confirmation_token", confirmationToken.toStdString()},
                {"status", toName(action).toStdString()}};
}

Task<InvitationResponse> InvitationsAPI::createInvitation(InvitationRequest request) {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->post<InvitationResponse>(QStringLiteral("/invitations"),
                                                            &InvitationResponse::fromMap, request.toMap());
}

Task<QList<Json>> InvitationsAPI::getInvitations() {
    const auto networking = Networking::requireInstance();
    // The reader returns the list as it came, so the shape of an invitation isn't checked here.
    co_return co_await networking->getList<QList<Json>>(QStringLiteral("/invitations"),
                                                        [](const QList<Json>& items) { return items; });
}

Task<> InvitationsAPI::changeInvitation(ChangeInvitationRequest request) {
    const auto networking = Networking::requireInstance();
    // The reply isn't returned; a caller learns of a failure only through the exception.
    co_await networking->postRaw(QStringLiteral("/invitations/actions"), request.toMap());
}

} // namespace orvo
