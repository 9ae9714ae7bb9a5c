#include "domain/emr/search_patient.h"

namespace orvo {
namespace {

// Absent gives an empty list; every entry must be a map.
template <typename T> QList<T> convertList(const Json& map, const char* key) {
    QList<T> list;
    if (const Json* items = json::optionalArray(map, key)) {
        for (const Json& item : *items) {
            list.append(T::fromMap(json::requireObjectValue(item, key)));
        }
    }
    return list;
}

// Absent gives an empty list; every entry must be a text.
QStringList textList(const Json& map, const char* key) {
    QStringList list;
    if (const Json* items = json::optionalArray(map, key)) {
        for (const Json& item : *items) {
            if (!item.is_string()) {
                throw JsonReadError(QString::fromLatin1(key), QStringLiteral("expected a list of strings"));
            }
            list.append(json::toQString(item));
        }
    }
    return list;
}

// An ISO-8601 date ("1980-04-02", local midnight) or date-time.
QDateTime isoDateTime(const QString& text, const char* key) {
    if (text.size() == 10) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (date.isValid()) {
            return QDateTime(date, QTime(0, 0), Qt::LocalTime);
        }
    }
    QString normalized = text;
    if (normalized.size() > 10 && normalized.at(10) == QLatin1Char(' ')) {
        normalized[10] = QLatin1Char('T');
    }
    const QDateTime parsed = QDateTime::fromString(normalized, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        throw JsonReadError(QString::fromLatin1(key), QStringLiteral("invalid date text: ") + text);
    }
    return parsed;
}

} // namespace

Coding Coding::fromMap(const Json& map) {
    json::requireString(map, "system");
    json::requireString(map, "code");
    return {};
}

Type Type::fromMap(const Json& map) {
    convertList<Coding>(map, "coding");
    return {};
}

Identifier Identifier::fromMap(const Json& map) {
    return {json::requireString(map, "system"), json::requireString(map, "value"),
            Type::fromMap(json::requireObject(map, "type"))};
}

Name Name::fromMap(const Json& map) {
    return {textList(map, "given"), textList(map, "family")};
}

SearchPatient SearchPatient::fromMap(const Json& map) {
    json::requireString(map, "resourceType");
    json::requireString(map, "gender");
    SearchPatient patient;
    patient.id = json::requireString(map, "id");
    patient.identifiers = convertList<Identifier>(map, "identifier");
    patient.names = convertList<Name>(map, "name");
    patient.birthDate = isoDateTime(json::requireString(map, "birthDate"), "birthDate");
    return patient;
}

} // namespace orvo
