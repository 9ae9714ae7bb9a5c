/*
 * Converts call participants between JSON and CallMember and renders them as text.
 * CallMember::fromMap first settles which object holds the fields, the map itself or its
 * "attributes", then reads both forms through one run of shared keys, with the id as the
 * exception. toMap writes the flat form, which fromMap can read again, and toJson dumps that map.
 * The status passes through the name table in both directions.
 */
#include "domain/media/call_member.h"

#include "domain/values/enum_names.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace orvo {
namespace {

// Position is the link between a name and its enumerator, so the order must follow the enum:
// joined is 1 and finds "joined". toMap writes these strings, so changing one changes the JSON.
constexpr enum_names::Table<6> kCallMemberNames{"created",  "joined",   "left",
                                                "noanswer", "declined", "failed"};

// The size is passed along because a string_view need not end in a zero byte.
QString callMemberKeyText(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

// The flat form carries the id as any number; a fraction is cut off.
qint64 truncatedId(const Json& map, std::string_view key) {
    if (!json::has(map, key)) {
        return 0;
    }
    const double value = json::requireDouble(map, key);
    // Integers are read again as integers because a double is exact only up to 2^53:
    // 9007199254740993 would become 9007199254740992.
    if (map.at(key).is_number_integer()) {
        return json::requireInt(map, key);
    }
    // Rounds toward zero: 12.9 gives 12 and -12.9 gives -12. The range test below is a negated
    // conjunction so that NaN, which fails both comparisons, throws too.
    const double truncated = std::trunc(value);
    // Beyond the 64-bit range no id can be meant.
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
        throw JsonReadError(callMemberKeyText(key), QStringLiteral("number out of the id range"));
    }
    // Converting a double outside the qint64 range is undefined behaviour, so the cast must stay
    // behind the check.
    return static_cast<qint64>(truncated);
}

QString textOrNull(const std::optional<QString>& text) {
    return text ? *text : QStringLiteral("null");
}

} // namespace

QString toName(CallMemberStatus status) {
    return enum_names::name(kCallMemberNames, status);
}

QString toString(CallMemberStatus status) {
    return enum_names::qualified("CallMemberStatus", kCallMemberNames, status);
}

CallMemberStatus callMemberStatusStatusFromString(const std::optional<QString>& text) {
    if (!text) {
        return CallMemberStatus::failed;
    }
    // A status text missing from the table, say "ringing", becomes failed here, and the caller
    // cannot tell it from a real "failed".
    return enum_names::find<CallMemberStatus>(kCallMemberNames, *text).value_or(CallMemberStatus::failed);
}

CallMember CallMember::fromMap(const Json& map) {
    json::requireObjectValue(map, "call member");
    // The presence of the key alone selects the resource form.
    const bool isResource = map.contains("attributes");
    const Json& fields = isResource ? json::requireObject(map, "attributes") : map;

    CallMember member;
    member.orvoId =
        isResource ? json::optionalInt(fields, "orvo_id").value_or(0) : truncatedId(fields, "orvo_id");
    member.isInitiator = json::optionalBool(fields, "initiator").value_or(false);
    member.createdAt = json::optionalString(fields, "created_at");
    member.acceptedAt = json::optionalString(fields, "accepted_at");
    member.requestedAt = json::optionalString(fields, "requested_at");
    member.joinedAt = json::optionalString(fields, "joined_at");
    member.leftAt = json::optionalString(fields, "left_at");
    member.deletedAt = json::optionalString(fields, "deleted_at");
    member.status = callMemberStatusStatusFromString(json::optionalString(fields, "status"));
    member.fullName = json::optionalString(fields, "full_name").value_or(QString());
    if (const Json* avatar = json::optionalObject(fields, "avatar")) {
        member.avatar = Avatar::fromMap(*avatar);
    }
    member.phone = json::optionalString(fields, "phone_number").value_or(QString());
    return member;
}

Json CallMember::toMap() const {
    Json map = Json::object();
    map["orvo_id"] = orvoId;
    map["initiator"] = isInitiator;
    map["created_at"] = json::str(createdAt);
    map["accepted_at"] = json::str(acceptedAt);
    map["requested_at"] = json::str(requestedAt);
    map["joined_at"] = json::str(joinedAt);
    map["left_at"] = json::str(leftAt);
    map["deleted_at"] = json::str(deletedAt);
    // Writes the plain name because the parser looks up plain names; the qualified
    // "CallMemberStatus.joined" would read back as failed.
    map["status"] = json::str(toName(status));
    map["full_name"] = json::str(fullName);
    map["avatar"] = avatar ? avatar->toMap() : Json(nullptr);
    map["phone_number"] = json::str(phone);
    return map;
}

QString CallMember::toJson() const {
    return json::dump(toMap());
}

QString CallMember::toString() const {
    // The avatar is left out of this text. orvo::toString needs its namespace because the member
    // function of the same name hides the free one.
    const QStringList fields{
        QStringLiteral("orvoId: ") + QString::number(orvoId),
        QStringLiteral("isInitiator: ") + (isInitiator ? QStringLiteral("true") : QStringLiteral("false")),
        QStringLiteral("createdAt: ") + textOrNull(createdAt),
        QStringLiteral("acceptedAt: ") + textOrNull(acceptedAt),
        QStringLiteral("requestedAt: ") + textOrNull(requestedAt),
        QStringLiteral("joinedAt: ") + textOrNull(joinedAt),
        QStringLiteral("leftAt: ") + textOrNull(leftAt),
        QStringLiteral("deletedAt: ") + textOrNull(deletedAt),
        QStringLiteral("status: ") + orvo::toString(status),
        QStringLiteral("fullName: ") + fullName,
        QStringLiteral("phone: ") + phone,
    };
    return QStringLiteral("CallMember(") + fields.join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace orvo
