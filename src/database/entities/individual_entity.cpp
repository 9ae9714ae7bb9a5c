/*
 * Builds individual contacts from three sources: JSON, a database row, or the fields shared by all
 * contacts. It also turns them back into column values and answers how a contact is named and
 * whether it can be messaged. Clean-up such as trimming names and reducing phone numbers to digits
 * happens while parsing JSON, so the row reader and writer pass the text through as it stands. The
 * reader and the writer use the same column names and paired converters, and must change together.
 * Updates go through a copy that leaves the source object untouched.
 */
#include "database/entities/individual_entity.h"

#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"
#include "database/converters/record_converters.h"
#include "database/entities/contact_utils.h"
#include "domain/contacts/id_text.h"

namespace orvo {
namespace {

// Keeps ASCII 0-9 and drops the rest, including a leading plus: "+1 (555) 010-2000" becomes
// "15550102000". Digits of other scripts are dropped too, which QChar::isDigit would have let
// through. Absent text gives an empty string.
QString digitsOnly(const std::optional<QString>& text) {
    QString digits;
    if (text) {
        for (QChar c : *text) {
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
                digits.append(c);
            }
        }
    }
    return digits;
}

// An absent array gives an empty list, while one bad element rejects the whole array by throwing
// JsonReadError with the key. A number written as 3.0 counts as bad, because the JSON library
// holds it as floating point. Order and duplicates are kept.
std::vector<std::int64_t> optionalIntArray(const Json& map, std::string_view key) {
    std::vector<std::int64_t> ids;
    if (const Json* array = json::optionalArray(map, key)) {
        for (const Json& element : *array) {
            if (!element.is_number_integer()) {
                // The key is a string_view and need not end in a null character, so its size is
                // passed along.
                throw JsonReadError(QString::fromUtf8(key.data(), static_cast<int>(key.size())),
                                    QStringLiteral("holds a value that is not an integer"));
            }
            ids.push_back(element.get<std::int64_t>());
        }
    }
    return ids;
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString IndividualEntity::formattedName() const {
    return ContactUtils::assembleContactName(firstName, orvoId, {.lastName = lastName, .email = email});
}

QString IndividualEntity::formattedNameReverse() const {
    return ContactUtils::assembleContactName(firstName, orvoId,
                                             {.lastName = lastName, .email = email, .isReverse = true});
}

// Any order other than firstNameLastName falls to the reversed form, so a new enum value would
// also land there.
QString IndividualEntity::formatName(ContactsNameOrder order) const {
    return order == ContactsNameOrder::firstNameLastName ? formattedName() : formattedNameReverse();
}

// A deleted or failed contact, or one without an origin, is refused before the origin is looked
// at; the dereference below relies on that check.
bool IndividualEntity::canSendAnyMessages() const {
    if (isDeletedOrFailed(activityStatus) || !origin) {
        return false;
    }
    // user_status matters just for the "direct" origin: a direct contact with "active" passes, one
    // with another status or none does not, and a contact of a different origin passes whatever
    // its user_status.
    return *origin != QStringLiteral("direct") || user_status == QStringLiteral("active");
}

// Starts from a full copy, so a field not assigned here, such as lastUpdatedAt, keeps its old
// value.
IndividualEntity IndividualEntity::copyWith(const Changes& changes) const {
    IndividualEntity copy = *this;
    // Set regardless of the source, whose type may differ when it came from fromBaseContact.
    copy.contactType = OrvoContactType::user;
    copy.activityStatus = changes.activityStatus.value_or(activityStatus);
    copy.forwardingOrvoId = Optional<std::int64_t>::apply(changes.forwardingOrvoId, forwardingOrvoId);
    copy.isStarred = changes.isStarred.value_or(isStarred);
    copy.presenceMessage = Optional<QString>::apply(changes.presenceMessage, presenceMessage);
    // An unset change means "leave as is", so a presence status can be replaced here but not
    // cleared.
    if (changes.presenceStatus) {
        copy.presenceStatus = changes.presenceStatus;
    }
    copy.sharedGroupOrvoIds = changes.sharedGroupOrvoIds.value_or(sharedGroupOrvoIds);
    copy.sharedRoleOrvoIds = changes.sharedRoleOrvoIds.value_or(sharedRoleOrvoIds);
    return copy;
}

QString IndividualEntity::toString() const {
    // The strings go in through one multi-argument call, which fills %2 to %6 in a single pass;
    // with chained calls, a name containing "%3" would be taken for a marker. The orvo:: prefix is
    // needed because this member hides the free toString functions.
    return QStringLiteral("IndividualEntity {orvoId: %1, name: %2, contactType: %3, lastUpdatedAt: %4, "
                          "activityStatus: %5, isStarred: %6}")
        .arg(orvoId)
        .arg(formattedName(), orvo::toString(contactType), lastUpdatedAt.toString(Qt::ISODateWithMs),
             orvo::toString(activityStatus), boolText(isStarred));
}

// Throws JsonReadError when a list of shared ids holds a non-integer. "type" is read from the
// outer object, the other fields from the object json::resource picks.
IndividualEntity IndividualEntity::fromMap(const Json& map) {
    json::requireObjectValue(map, "contact");
    const Json& a = json::resource(map);
    IndividualEntity individual;
    individual.type = json::optionalString(map, "type").value_or(QStringLiteral("contact"));
    individual.firstName = json::requireString(a, "first_name").trimmed();
    individual.lastName = json::requireString(a, "last_name").trimmed();
    individual.middleName = json::optionalString(a, "middle_name").value_or(QString()).trimmed();
    const QString display = json::optionalString(a, "display_name").value_or(QString()).trimmed();
    // A missing or blank display name is replaced by the trimmed names: "Ana" and "Ruiz" give "Ana
    // Ruiz". lastName may be dereferenced because it was set above, so this must stay after it.
    individual.displayName =
        display.isEmpty() ? individual.firstName + QLatin1Char(' ') + *individual.lastName : display;
    individual.orvoId = json::requireInt(a, "orvo_id");
    individual.credential = json::optionalString(a, "credential");
    individual.email = json::optionalString(a, "email");
    individual.sipUri = json::optionalString(a, "sip_uri");
    // An absent number is stored as an empty string rather than left unset; the same goes for the
    // mobile number.
    individual.phone = digitsOnly(json::optionalString(a, "phone"));
    individual.mobileNumber = digitsOnly(json::optionalString(a, "mobile_number"));
    individual.presenceStatus = presenceStatusFrom(json::optionalString(a, "presence_status"));
    individual.presenceMessage = json::optionalString(a, "presence_message");
    // The id arrives as text. "4021" becomes 4021, while "" or "12a" leaves the field unset
    // without failing the whole contact.
    if (const std::optional<QString> forwarding = json::optionalString(a, "forwarding_orvo_id")) {
        bool ok = false;
        const qint64 id = forwarding->toLongLong(&ok);
        if (ok) {
            individual.forwardingOrvoId = id;
        }
    }
    individual.status = json::optionalString(a, "status");
    individual.title = json::optionalString(a, "title");
    if (const Json* avatar = json::optionalObject(a, "avatar")) {
        individual.avatar = Avatar::fromMap(*avatar);
    }
    individual.profession = json::optionalString(a, "profession");
    individual.user_status = json::optionalString(a, "user_status");
    // The JSON key is contact_origin, but the database column is origin.
    individual.origin = json::optionalString(a, "contact_origin");
    individual.service = json::optionalBool(a, "service");
    individual.pager_user = json::optionalBool(a, "pager_user");
    if (const Json* address = json::optionalObject(a, "address")) {
        individual.address = Address::fromMap(*address);
    }
    individual.sharedGroupOrvoIds = optionalIntArray(a, "shared_group_orvo_ids");
    individual.sharedRoleOrvoIds = optionalIntArray(a, "shared_role_orvo_ids");
    // Without a timestamp the time of parsing is used, so parsing the same input twice can give
    // different values.
    const std::optional<qint64> updated = json::optionalInt(a, "last_updated_epoch_msec");
    individual.lastUpdatedAt =
        updated ? QDateTime::fromMSecsSinceEpoch(*updated) : QDateTime::currentDateTime();
    // These three are not taken from the JSON. The "status" text read above goes to a separate
    // field and has no effect on activityStatus. A star set earlier is not known here, so a caller
    // that wants to keep it has to carry it over, for instance with copyWith.
    individual.contactType = OrvoContactType::user;
    individual.activityStatus = ContactActivityStatus::active;
    individual.isStarred = false;
    return individual;
}

// Carries over the shared fields alone; names, phone numbers and the rest stay at their defaults.
// contactType is copied as it is, not forced to user.
IndividualEntity IndividualEntity::fromBaseContact(const ContactEntityBase& contact) {
    IndividualEntity individual;
    individual.type = QStringLiteral("contact");
    individual.orvoId = contact.orvoId;
    individual.contactType = contact.contactType;
    individual.lastUpdatedAt = contact.lastUpdatedAt;
    individual.isStarred = contact.isStarred;
    individual.activityStatus = contact.activityStatus;
    return individual;
}

// Nullable columns are read with the optional accessors, so absent values stay apart from empty
// ones. The id lists, enums and timestamp are stored encoded and go through the converter that
// toDbMap uses for the same column.
IndividualEntity IndividualEntity::fromDbMap(const SqlRow& row) {
    IndividualEntity individual;
    individual.type = row.text(QStringLiteral("type"));
    individual.firstName = row.text(QStringLiteral("first_name"));
    individual.lastName = row.optionalText(QStringLiteral("last_name"));
    individual.middleName = row.optionalText(QStringLiteral("middle_name"));
    individual.credential = row.optionalText(QStringLiteral("credential"));
    individual.email = row.optionalText(QStringLiteral("email"));
    individual.sipUri = row.optionalText(QStringLiteral("sip_uri"));
    individual.phone = row.optionalText(QStringLiteral("phone"));
    individual.presenceStatus =
        NullablePresenceStatusConverter::decode(row.optionalInteger(QStringLiteral("presence_status")));
    individual.presenceMessage = row.optionalText(QStringLiteral("presence_message"));
    individual.forwardingOrvoId = row.optionalInteger(QStringLiteral("forwarding_orvo_id"));
    individual.status = row.optionalText(QStringLiteral("status"));
    individual.mobileNumber = row.optionalText(QStringLiteral("mobile_number"));
    individual.title = row.optionalText(QStringLiteral("title"));
    individual.avatar = NullableAvatarConverter::decode(row.optionalText(QStringLiteral("avatar")));
    individual.profession = row.optionalText(QStringLiteral("profession"));
    individual.user_status = row.optionalText(QStringLiteral("user_status"));
    individual.origin = row.optionalText(QStringLiteral("origin"));
    individual.service = row.optionalBoolean(QStringLiteral("service"));
    individual.pager_user = row.optionalBoolean(QStringLiteral("pager_user"));
    individual.address = NullableAddressConverter::decode(row.optionalText(QStringLiteral("address")));
    individual.displayName = row.optionalText(QStringLiteral("display_name"));
    individual.sharedGroupOrvoIds =
        ListIntConverter::decode(row.text(QStringLiteral("shared_group_orvo_ids")));
    individual.sharedRoleOrvoIds = ListIntConverter::decode(row.text(QStringLiteral("shared_role_orvo_ids")));
    individual.orvoId = row.integer(QStringLiteral("orvo_id"));
    individual.contactType = OrvoContactTypeConverter::decode(row.integer(QStringLiteral("contact_type")));
    // Separate from the "status" column, which holds free text.
    individual.activityStatus =
        ContactActivityStatusConverter::decode(row.integer(QStringLiteral("contact_activity_status")));
    individual.isStarred = row.boolean(QStringLiteral("is_starred"));
    individual.lastUpdatedAt = DateTimeConverter::decode(row.integer(QStringLiteral("last_updated_at")));
    return individual;
}

// Includes the columns that fromDbMap reads; a new field needs an entry in both. Integers are cast
// to long long because std::int64_t is plain long on some platforms, a distinct type to the
// compiler. An unset forwarding id is written as a default SqlValue, spelled out since both
// branches of the conditional need one type.
ColumnValues IndividualEntity::toDbMap() const {
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("first_name"), firstName},
        {QStringLiteral("last_name"), lastName},
        {QStringLiteral("middle_name"), middleName},
        {QStringLiteral("credential"), credential},
        {QStringLiteral("email"), email},
        {QStringLiteral("sip_uri"), sipUri},
        {QStringLiteral("phone"), phone},
        {QStringLiteral("presence_status"), NullablePresenceStatusConverter::encode(presenceStatus)},
        {QStringLiteral("presence_message"), presenceMessage},
        {QStringLiteral("forwarding_orvo_id"),
         forwardingOrvoId ? SqlValue(static_cast<long long>(*forwardingOrvoId)) : SqlValue()},
        {QStringLiteral("status"), status},
        {QStringLiteral("mobile_number"), mobileNumber},
        {QStringLiteral("title"), title},
        {QStringLiteral("avatar"), NullableAvatarConverter::encode(avatar)},
        {QStringLiteral("profession"), profession},
        {QStringLiteral("user_status"), user_status},
        {QStringLiteral("origin"), origin},
        {QStringLiteral("service"), service},
        {QStringLiteral("pager_user"), pager_user},
        {QStringLiteral("address"), NullableAddressConverter::encode(address)},
        {QStringLiteral("display_name"), displayName},
        {QStringLiteral("shared_group_orvo_ids"), ListIntConverter::encode(sharedGroupOrvoIds)},
        {QStringLiteral("shared_role_orvo_ids"), ListIntConverter::encode(sharedRoleOrvoIds)},
        {QStringLiteral("orvo_id"), static_cast<long long>(orvoId)},
        {QStringLiteral("contact_type"),
         static_cast<long long>(OrvoContactTypeConverter::encode(contactType))},
        {QStringLiteral("contact_activity_status"),
         static_cast<long long>(ContactActivityStatusConverter::encode(activityStatus))},
        {QStringLiteral("is_starred"), isStarred},
        {QStringLiteral("last_updated_at"), static_cast<long long>(DateTimeConverter::encode(lastUpdatedAt))},
    };
}

} // namespace orvo
