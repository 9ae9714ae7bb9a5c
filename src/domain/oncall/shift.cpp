/*
 * Reads on-call shifts with their overrides and schedules from JSON and writes them back.
 * Shift::fromMap reads its own fields, then passes each list item through recordList to
 * Override::fromMap or Schedule::fromMap; toMap mirrors this through mapList. Each record finds
 * out its own form, resource or flat, but writing uses the flat keys whichever form was read.
 */
#include "domain/oncall/shift.h"

#include "foundation/utils/local_date_time.h"

namespace orvo {
namespace {

// json::resource hands back the map itself when it is flat, so comparing addresses tells the forms
// apart.
bool isResource(const Json& map) {
    return &json::resource(map) != &map;
}

// A list of member ids; an absent list is empty. With `acceptTexts`, numeric
// texts count as ids too.
QList<qint64> memberIds(const Json& map, const char* key, bool acceptTexts) {
    QList<qint64> ids;
    const Json* list = json::optionalArray(map, key);
    if (!list) {
        return ids;
    }
    for (const Json& item : *list) {
        if (item.is_number_integer()) {
            ids.append(item.get<qint64>());
            continue;
        }
        bool ok = false;
        qint64 id = 0;
        if (acceptTexts && item.is_string()) {
            const QString text = json::toQString(item);
            id = text.toLongLong(&ok, 10);
            // toLongLong ignores surrounding whitespace, so " 42" is refused here. ok must be
            // tested first: an empty text has already failed to parse, and front() must not be
            // called on it.
            ok = ok && !text.front().isSpace() && !text.back().isSpace();
        }
        // One bad item, such as 4.5, rejects the whole list instead of being skipped.
        if (!ok) {
            throw JsonReadError(QString::fromLatin1(key),
                                QStringLiteral("expected a list of member ids, found ") +
                                    QString::fromStdString(item.dump()));
        }
        ids.append(id);
    }
    return ids;
}

Json idList(const QList<qint64>& ids) {
    Json array = Json::array();
    for (qint64 id : ids) {
        array.push_back(id);
    }
    return array;
}

// Integer milliseconds as a local time, or an ISO-8601 date or date-time text.
// `endOfDay` moves a text to the end of its day.
QDateTime shiftDate(const Json& map, const char* key, bool endOfDay) {
    const Json& value = json::require(map, key);
    // Milliseconds are an exact instant, so endOfDay does not touch them. This lets an end date
    // written by Shift::toMap be read back without moving.
    if (value.is_number_integer()) {
        return QDateTime::fromMSecsSinceEpoch(value.get<qint64>(), Qt::LocalTime);
    }
    if (!value.is_string()) {
        throw JsonReadError(QString::fromLatin1(key), QStringLiteral("expected milliseconds or a date text"));
    }
    const QString text = json::toQString(value);
    const QDate dateOnly = QDate::fromString(text, Qt::ISODate);
    // The length test keeps a longer text from being taken as a bare date, which would drop its
    // time.
    if (dateOnly.isValid() && text.size() == 10) {
        // The last millisecond of that calendar day, also on days whose length
        // a daylight-saving change alters.
        return endOfDay ? localDateTime(dateOnly, QTime(23, 59, 59, 999))
                        : localDateTime(dateOnly, QTime(0, 0));
    }
    QString normalized = text;
    // Index 10 is the place between date and time: "yyyy-MM-dd HH:mm" becomes "yyyy-MM-ddTHH:mm".
    if (normalized.size() > 10 && normalized.at(10) == QLatin1Char(' ')) {
        normalized[10] = QLatin1Char('T');
    }
    const QDateTime parsed = QDateTime::fromString(normalized, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        throw JsonReadError(QString::fromLatin1(key), QStringLiteral("invalid date text: ") + text);
    }
    // Adds 24 hours less one millisecond, so midnight becomes 23:59:59.999 of the same day when
    // that day has 24 hours.
    return endOfDay ? parsed.addMSecs(86'399'999) : parsed;
}

// An exception from one item ends the whole read, as nothing here catches it.
template <typename T> QList<T> recordList(const Json& list) {
    QList<T> records;
    for (const Json& item : list) {
        records.append(T::fromMap(json::requireObjectValue(item, "list item")));
    }
    return records;
}

template <typename T> Json mapList(const QList<T>& records) {
    Json array = Json::array();
    for (const T& record : records) {
        array.push_back(record.toMap());
    }
    return array;
}

} // namespace

Override Override::fromMap(const Json& map) {
    const bool resource = isResource(map);
    const Json& m = json::resource(map);
    Override o;
    o.overrideDate = json::optionalString(m, "override_date");
    o.enabled = json::requireBool(m, "enabled");
    o.startTime = json::requireString(m, "start_time");
    o.endTime = json::requireString(m, "end_time");
    // The id keys differ between the forms. Texts are accepted here, so "42" is read as 42, and
    // toMap writes it as a number.
    o.primaryMembers = memberIds(m, resource ? "primary_member_orvo_ids" : "primary_members", true);
    o.backupMembers = memberIds(m, resource ? "backup_member_orvo_ids" : "backup_members", true);
    o.notes = json::optionalString(m, "notes");
    return o;
}

Json Override::toMap() const {
    Json m = Json::object();
    m["enabled"] = enabled;
    m["end_time"] = json::str(endTime);
    m["start_time"] = json::str(startTime);
    m["backup_members"] = idList(backupMembers);
    m["primary_members"] = idList(primaryMembers);
    m["override_date"] = json::str(overrideDate);
    m["notes"] = json::str(notes);
    return m;
}

Schedule Schedule::fromMap(const Json& map) {
    // A schedule uses the same keys in both forms, so it needs no test of which one it got.
    const Json& m = json::resource(map);
    Schedule s;
    s.enabled = json::requireBool(m, "enabled");
    s.endTime = json::requireString(m, "end_time");
    s.startTime = json::requireString(m, "start_time");
    s.weekDay = json::optionalString(m, "week_day");
    s.dayIndex = json::requireInt32(m, "day_index");
    return s;
}

Json Schedule::toMap() const {
    Json m = Json::object();
    m["enabled"] = enabled;
    m["end_time"] = json::str(endTime);
    m["start_time"] = json::str(startTime);
    m["week_day"] = json::str(weekDay);
    m["day_index"] = dayIndex;
    return m;
}

Shift Shift::fromMap(const Json& map) {
    const bool resource = isResource(map);
    const Json& m = json::resource(map);
    Shift s;
    s.name = json::requireString(m, "name");
    // With the same bare date for start and end, the shift runs from 00:00 to 23:59:59.999 of that
    // day.
    s.startDate = shiftDate(m, "start_date", false);
    s.endDate = shiftDate(m, "end_date", true);
    // Unlike in an override, ids must be integers here; the text "42" throws.
    s.primaryMembers = memberIds(m, resource ? "primary_member_orvo_ids" : "primary_members", false);
    s.backupMembers = memberIds(m, resource ? "backup_member_orvo_ids" : "backup_members", false);
    const Json* overrides = json::optionalArray(m, "overrides");
    const Json* schedules = json::optionalArray(m, "schedules");
    if (overrides) {
        s.overrides = recordList<Override>(*overrides);
    } else if (!resource) {
        // A flat shift without the key gets an empty list, while a resource leaves the optional
        // unset, which keeps "none" apart from "not sent".
        s.overrides = QList<Override>();
    }
    if (schedules) {
        s.schedules = recordList<Schedule>(*schedules);
    } else if (!resource) {
        s.schedules = QList<Schedule>();
    }
    return s;
}

Json Shift::toMap() const {
    Json m = Json::object();
    m["name"] = json::str(name);
    // Milliseconds keep the exact end of the day, which a bare date text would not show.
    m["start_date"] = startDate.toMSecsSinceEpoch();
    m["end_date"] = endDate.toMSecsSinceEpoch();
    m["primary_members"] = idList(primaryMembers);
    m["backup_members"] = idList(backupMembers);
    // An unset list is left out, but an empty one is written as []. Because a missing key in the
    // flat form reads as an empty list, an unset one comes back empty after a round trip.
    if (overrides) {
        m["overrides"] = mapList(*overrides);
    }
    if (schedules) {
        m["schedules"] = mapList(*schedules);
    }
    return m;
}

QString Shift::toJson() const {
    return json::dump(toMap());
}

} // namespace orvo
