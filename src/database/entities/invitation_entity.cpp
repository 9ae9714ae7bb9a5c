/*
 * Converts invitations between the server's JSON, the value type the program works with and the
 * columns of a database row. Data from the server enters through fromApiMap, which checks it while
 * reading; stored data comes back through fromDbMap, and toDbMap writes the same columns. The two
 * database methods share column names and converters, so a change to one needs the same change in
 * the other. The functions keep no state between calls.
 */
#include "database/entities/invitation_entity.h"

#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"
#include "database/converters/record_converters.h"

namespace orvo {

// Only the status can be replaced this way; id, token, names and the rest are carried over from
// the source, which stays untouched.
InvitationEntity InvitationEntity::copyWith(InvitationStatus newStatus) const {
    InvitationEntity copy = *this;
    copy.status = newStatus;
    return copy;
}

InvitationEntity InvitationEntity::fromApiMap(const Json& map) {
    json::requireObjectValue(map, "invitation");
    const Json& a = json::requireObject(map, "attributes");
    InvitationEntity invitation;
    invitation.userOrvoId = json::requireInt(a, "orvo_id");
    const qint64 seconds = json::requireInt(a, "invited_at");
    constexpr qint64 kMaxSeconds = 8'640'000'000'000LL; // the range of dates
    // The bound is tested before the multiplication below: at most 8.64e12 seconds times 1000
    // gives 8.64e15, well inside 64 bits, while an unchecked huge value could overflow, which is
    // undefined for signed integers.
    if (seconds > kMaxSeconds || seconds < -kMaxSeconds) {
        throw JsonReadError(QStringLiteral("invited_at"), QStringLiteral("is outside the range of dates"));
    }
    // The server sends seconds and Qt takes milliseconds, so 1700000000 becomes 1700000000000.
    invitation.invited_at = QDateTime::fromMSecsSinceEpoch(seconds * 1000);
    // The two names are plain strings in the entity, so a missing one becomes empty text; e-mail
    // and mobile number keep the difference between absent and empty.
    invitation.firstName = json::optionalString(a, "first_name").value_or(QString());
    invitation.lastName = json::optionalString(a, "last_name").value_or(QString());
    invitation.email = json::optionalString(a, "email");
    invitation.mobileNumber = json::optionalString(a, "mobile_number");
    if (const Json* avatar = json::optionalObject(a, "avatar")) {
        invitation.avatar = Avatar::fromMap(*avatar);
    }
    const auto state = a.find("connection_state");
    // A missing state and one that is not a string both reach invitationStatusFrom as the text
    // "null", so that function alone decides what they mean.
    invitation.status = invitationStatusFrom(state != a.end() && state->is_string() ? json::toQString(*state)
                                                                                    : QStringLiteral("null"));
    invitation.confirmation_token = json::optionalString(a, "confirmation_token");
    invitation.confirmation_url = json::optionalString(a, "confirmation_url");
    invitation.invitation_sent = json::requireBool(a, "invitation_sent");
    return invitation;
}

InvitationEntity InvitationEntity::fromDbMap(const SqlRow& row) {
    InvitationEntity invitation;
    invitation.userOrvoId = row.integer(QStringLiteral("user_orvo_id"));
    invitation.invited_at = DateTimeConverter::decode(row.integer(QStringLiteral("invited_at")));
    invitation.firstName = row.text(QStringLiteral("first_name"));
    invitation.lastName = row.text(QStringLiteral("last_name"));
    invitation.email = row.optionalText(QStringLiteral("email"));
    invitation.mobileNumber = row.optionalText(QStringLiteral("mobile_number"));
    invitation.status = InvitationStatusConverter::decode(row.integer(QStringLiteral("status")));
    invitation.confirmation_token = row.optionalText(QStringLiteral("confirmation_token"));
    invitation.confirmation_url = row.optionalText(QStringLiteral("confirmation_url"));
    invitation.avatar = NullableAvatarConverter::decode(row.optionalText(QStringLiteral("avatar")));
    invitation.invitation_sent = row.boolean(QStringLiteral("invitation_sent"));
    return invitation;
}

// Time, status and avatar pass through the same converters that fromDbMap decodes with.
ColumnValues InvitationEntity::toDbMap() const {
    return {
        {QStringLiteral("user_orvo_id"), static_cast<long long>(userOrvoId)},
        {QStringLiteral("invited_at"), static_cast<long long>(DateTimeConverter::encode(invited_at))},
        {QStringLiteral("first_name"), firstName},
        {QStringLiteral("last_name"), lastName},
        {QStringLiteral("email"), email},
        {QStringLiteral("mobile_number"), mobileNumber},
        {QStringLiteral("status"), static_cast<long long>(InvitationStatusConverter::encode(status))},
        {QStringLiteral("confirmation_token"), confirmation_token},
        {QStringLiteral("confirmation_url"), confirmation_url},
        {QStringLiteral("avatar"), NullableAvatarConverter::encode(avatar)},
        {QStringLiteral("invitation_sent"), invitation_sent},
    };
}

} // namespace orvo
