#pragma once

#include "domain/json/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace orvo {

// A coding of an identifier type; checked when read, nothing is kept.
struct Coding {
    bool operator==(const Coding&) const = default;
    // "system" and "code" must be texts.
    static Coding fromMap(const Json& map);
};

// The type of an identifier; its "coding" list is checked, nothing is kept.
struct Type {
    bool operator==(const Type&) const = default;
    static Type fromMap(const Json& map);
};

// One identifier of a patient (a medical record number, say).
struct Identifier {
    QString system;
    QString value;
    Type type;

    bool operator==(const Identifier&) const = default;
    // "system", "value" (texts) and the map "type", all required.
    static Identifier fromMap(const Json& map);
};

// One name of a patient; absent lists are empty.
struct Name {
    QStringList given;
    QStringList family;

    bool operator==(const Name&) const = default;
    static Name fromMap(const Json& map);
};

// One patient of an EMR search, in the shape of a FHIR Patient resource.
struct SearchPatient {
    QString id;
    QList<Identifier> identifiers;
    QList<Name> names;
    // A calendar date, no time: "1980-04-02", or "1980-04" or "1980" when the
    // EMR knows no more; kept as given (a date-time text keeps its date part).
    QString birthDate;

    bool operator==(const SearchPatient&) const = default;

    // "resourceType" and "gender" must be texts but are not kept; "id" and the
    // "birthDate" (an ISO-8601 date, year-month or year) are required; absent "identifier" and "name" lists
    // are empty. Any missing or mistyped required value fails the whole read.
    static SearchPatient fromMap(const Json& map);
};

} // namespace orvo
