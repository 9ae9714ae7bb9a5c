/*
 * Converts a call between three forms: the API's JSON object, a database row and a readable text.
 * fromApiMap reads the nested "attributes" object, while fromDbMap and toDbMap use flat columns
 * and pass enums and participants through converters. The two database methods have to agree on
 * column names and encodings, or rows already stored can't be read back.
 */
#include "database/entities/call_entity.h"

#include "database/converters/enum_converters.h"
#include "database/converters/record_converters.h"

#include <QStringList>

namespace orvo {
namespace {

// Shows a missing value as the word null, so it looks the same as a value that holds the text
// "null".
QString text(const std::optional<QString>& value) {
    return value.value_or(QStringLiteral("null"));
}

} // namespace

// Only the status differs in the copy; the object itself stays unchanged.
CallEntity CallEntity::copyWith(CallStatus newStatus) const {
    CallEntity copy = *this;
    copy.status = newStatus;
    return copy;
}

QString CallEntity::toString() const {
    QStringList members;
    for (const CallMember& member : participants) {
        members << member.toString();
    }
    // The calls are written orvo::toString because inside this member function a plain toString
    // finds the member and hides the free functions.
    return QStringLiteral("CallEntity( id: ") + id + QStringLiteral(", type: ") + text(type) +
           QStringLiteral(", callType: ") + (callType ? orvo::toString(*callType) : QStringLiteral("null")) +
           QStringLiteral(", status: ") + orvo::toString(status) + QStringLiteral(", sessionId: ") +
           text(sessionId) + QStringLiteral(", reason: ") + text(reason) +
           QStringLiteral(", failedReason: ") + text(failedReason) + QStringLiteral(", initiatedAt: ") +
           text(initiatedAt) + QStringLiteral(", terminatedAt: ") + text(terminatedAt) +
           QStringLiteral(", participants: [") + members.join(QStringLiteral(", ")) + QStringLiteral("] )");
}

CallEntity CallEntity::fromApiMap(const Json& map) {
    CallEntity call;
    call.id = json::requireString(map, "id");
    call.type = json::optionalString(map, "type");
    const Json& attributes = json::requireObject(map, "attributes");
    // A missing type is looked up as the text "null", so callTypeFrom alone decides whether that
    // is accepted. The status below is handled the same way.
    call.callType = callTypeFrom(json::optionalString(attributes, "type").value_or(QStringLiteral("null")));
    call.status = callStatusFrom(json::optionalString(attributes, "status").value_or(QStringLiteral("null")));
    call.sessionId = json::optionalString(attributes, "session_id");
    call.reason = json::optionalString(attributes, "reason");
    call.failedReason = json::optionalString(attributes, "failed_reason");
    call.initiatedAt = json::optionalString(attributes, "initiated_at");
    call.terminatedAt = json::optionalString(attributes, "terminated_at");
    // Without a participants array the list stays empty. Each element has to be an object; the
    // name passed along is the one for the error.
    if (const Json* participants = json::optionalArray(attributes, "participants")) {
        for (const Json& member : *participants) {
            call.participants.push_back(
                CallMember::fromMap(json::requireObjectValue(member, "participants")));
        }
    }
    return call;
}

CallEntity CallEntity::fromDbMap(const SqlRow& row) {
    CallEntity call;
    call.id = row.text("id");
    call.type = row.optionalText("type");
    call.callType = NullableCallTypeConverter::decode(row.optionalInteger("call_type"));
    call.reason = row.optionalText("reason");
    call.failedReason = row.optionalText("failed_reason");
    call.initiatedAt = row.optionalText("initiated_at");
    call.terminatedAt = row.optionalText("terminated_at");
    call.sessionId = row.optionalText("session_id");
    // The status column is required, unlike call_type, which may be null and then goes through a
    // nullable converter.
    call.status = CallStatusConverter::decode(row.integer("status"));
    call.participants = CallMemberConverter::decode(row.text("participants"));
    return call;
}

ColumnValues CallEntity::toDbMap() const {
    // The status is stored as the enumerator's number, so renumbering CallStatus would change the
    // meaning of existing rows.
    return {
        {"id", id},
        {"type", type},
        {"call_type", NullableCallTypeConverter::encode(callType)},
        {"reason", reason},
        {"failed_reason", failedReason},
        {"initiated_at", initiatedAt},
        {"terminated_at", terminatedAt},
        {"session_id", sessionId},
        {"status", static_cast<long long>(status)},
        {"participants", CallMemberConverter::encode(participants)},
    };
}

} // namespace orvo
