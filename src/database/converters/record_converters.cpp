/*
 * Turns domain records into JSON text for one column and back, through shared templates that the
 * converters call. Single records use encodeNullable and one of two decoders, which differ in what
 * happens when fromJson gives no record. Lists use encodeList and decodeList, which work on the
 * map form of the elements. Sound preferences stand apart, as one value that must be present.
 */
#include "database/converters/record_converters.h"

namespace orvo {
namespace {

// An empty optional becomes a default SqlValue, the column's NULL, and not the JSON text null.
template <typename R> SqlValue encodeNullable(const std::optional<R>& value) {
    return value ? SqlValue(value->toJson()) : SqlValue();
}

template <typename R> std::optional<R> decodeNullable(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    // What fromJson gives is passed on as it is; unlike decodeRequiredRecord, a text without a
    // record is not turned into an error here.
    return R::fromJson(*text);
}

// For the columns whose stored text must hold a record.
template <typename R>
std::optional<R> decodeRequiredRecord(const std::optional<QString>& text, const char* what) {
    // NULL is still a valid absent value; the demand for a record starts only once there is a
    // text.
    if (!text) {
        return std::nullopt;
    }
    std::optional<R> record = R::fromJson(*text);
    if (!record) {
        throw JsonReadError(QString::fromLatin1(what), QStringLiteral("holds no record"));
    }
    return record;
}

template <typename R> QString encodeList(const std::vector<R>& items) {
    // Starts from an explicit array so that an empty list is stored as [], where a default Json
    // would be written as null.
    Json array = Json::array();
    for (const R& item : items) {
        array.push_back(item.toMap());
    }
    return json::dump(array);
}

template <typename R> std::vector<R> decodeList(const QString& text, const char* what) {
    const Json array = json::parse(text);
    // Must come before the array check, which would otherwise reject a stored null.
    if (array.is_null()) {
        return {};
    }
    if (!array.is_array()) {
        throw JsonReadError(QString::fromLatin1(what), QStringLiteral("is not a JSON array"));
    }
    std::vector<R> items;
    items.reserve(array.size());
    for (const Json& element : array) {
        // If fromMap throws for one element, the items read so far are dropped and the whole list
        // fails.
        items.push_back(R::fromMap(element));
    }
    return items;
}

} // namespace

SqlValue NullableAvatarConverter::encode(const std::optional<Avatar>& value) {
    return encodeNullable(value);
}
std::optional<Avatar> NullableAvatarConverter::decode(const std::optional<QString>& text) {
    return decodeNullable<Avatar>(text);
}

SqlValue NullableAddressConverter::encode(const std::optional<Address>& value) {
    return encodeNullable(value);
}
std::optional<Address> NullableAddressConverter::decode(const std::optional<QString>& text) {
    return decodeNullable<Address>(text);
}

SqlValue NullableOrganizationInfoConverter::encode(const std::optional<OrganizationInfo>& value) {
    return encodeNullable(value);
}
std::optional<OrganizationInfo>
NullableOrganizationInfoConverter::decode(const std::optional<QString>& text) {
    // The label appears only in the error, to tell which kind of record could not be read.
    return decodeRequiredRecord<OrganizationInfo>(text, "organization info");
}

SqlValue NullableParentGroupConverter::encode(const std::optional<ParentGroup>& value) {
    return encodeNullable(value);
}
std::optional<ParentGroup> NullableParentGroupConverter::decode(const std::optional<QString>& text) {
    return decodeNullable<ParentGroup>(text);
}

SqlValue NullablePellaryAccountConverter::encode(const std::optional<PellaryAccount>& value) {
    return encodeNullable(value);
}
std::optional<PellaryAccount> NullablePellaryAccountConverter::decode(const std::optional<QString>& text) {
    return decodeRequiredRecord<PellaryAccount>(text, "pellary account");
}

SqlValue NullableSipInfoConverter::encode(const std::optional<SipInfo>& value) {
    return encodeNullable(value);
}
std::optional<SipInfo> NullableSipInfoConverter::decode(const std::optional<QString>& text) {
    return decodeNullable<SipInfo>(text);
}

QString MemberNotesConverter::encode(const std::vector<MemberNote>& notes) {
    return encodeList(notes);
}
std::vector<MemberNote> MemberNotesConverter::decode(const QString& text) {
    return decodeList<MemberNote>(text, "member notes");
}

QString ShiftsConverter::encode(const std::vector<Shift>& shifts) {
    return encodeList(shifts);
}
std::vector<Shift> ShiftsConverter::decode(const QString& text) {
    return decodeList<Shift>(text, "shifts");
}

QString CallMemberConverter::encode(const std::vector<CallMember>& members) {
    return encodeList(members);
}
std::vector<CallMember> CallMemberConverter::decode(const QString& text) {
    return decodeList<CallMember>(text, "call members");
}

QString SoundPreferencesConverter::encode(const SoundPreference& preference) {
    return preference.toJson();
}
SoundPreference SoundPreferencesConverter::decode(const QString& text) {
    const Json map = json::parse(text);
    // Checked before fromMap sees the value. JSON null, which the list decoders take as empty,
    // fails here and is not replaced by a default preference.
    if (!map.is_object()) {
        throw JsonReadError(QStringLiteral("sound preference"), QStringLiteral("is not a JSON object"));
    }
    return SoundPreference::fromMap(map);
}

} // namespace orvo
