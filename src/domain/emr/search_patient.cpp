#include "domain/emr/search_patient.h"

#include <QRegularExpression>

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

// A birth date as the EMR writes it: "YYYY", "YYYY-MM", "YYYY-MM-DD" or a
// date-time, whose date part is kept. A date is no instant, so it never goes
// through a time zone (where a midnight could fall into a daylight-saving gap).
QString birthDateText(const QString& text, const char* key) {
    static const QRegularExpression kPartial(QStringLiteral(R"(\A[0-9]{4}(-(0[1-9]|1[0-2]))?\z)"));
    if (kPartial.match(text).hasMatch()) {
        return text;
    }
    if (text.size() == 10 && QDate::fromString(text, Qt::ISODate).isValid()) {
        return text;
    }
    if (text.size() > 10 && (text.at(10) == QLatin1Char('T') || text.at(10) == QLatin1Char(' '))) {
        QString normalized = text;
        normalized[10] = QLatin1Char('T');
        if (QDateTime::fromString(normalized, Qt::ISODateWithMs).isValid()) {
            return text.left(10);
        }
    }
    throw JsonReadError(QString::fromLatin1(key),
                        QStringLiteral("expected an ISO-8601 date, year-month or year, found another text"));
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
    patient.birthDate = birthDateText(json::requireString(map, "birthDate"), "birthDate");
    return patient;
}

} // namespace orvo
