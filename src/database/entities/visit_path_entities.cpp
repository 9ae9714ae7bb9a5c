/*
 * Turns clock-ins, visits and visit schedules into database rows and back, and reads and writes
 * schedules as JSON. Date-times cross the database border through the two converters, the nullable
 * one for an end that may still be open. JSON carries them as whole seconds since the epoch
 * instead, so the two forms of a schedule are not interchangeable. The entities are plain values:
 * the `copyWith` methods leave the original alone and return a changed copy.
 */
#include "database/entities/visit_path_entities.h"

#include "database/converters/column_converters.h"
#include "foundation/errors/argument_error.h"

namespace orvo {
namespace {

// Keeps the instant and changes only the zone it is shown in; a null time stays null.
std::optional<QDateTime> toLocal(const std::optional<QDateTime>& time) {
    return time ? std::optional<QDateTime>(time->toLocalTime()) : std::nullopt;
}

QDateTime fromSeconds(const Json& map, std::string_view key) {
    const qint64 seconds = json::requireInt(map, key);
    // The range of representable date-times, in seconds.
    constexpr qint64 kMaxSeconds = 8'640'000'000'000LL;
    // The check comes before the multiplication by 1000, which a huge input could overflow. At the
    // limit the product is 8.64e15 milliseconds, well inside 64 bits. Negative values down to the
    // same limit pass and give times before 1970.
    if (seconds > kMaxSeconds || seconds < -kMaxSeconds) {
        throw ArgumentError(QStringLiteral("%1 is out of the date-time range").arg(QString::fromLatin1(key)));
    }
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000).toLocalTime();
}

// Turns an absent text into an empty one, so the schedule's text fields need no null state.
QString textOrEmpty(const Json& map, std::string_view key) {
    return json::optionalString(map, key).value_or(QString());
}

} // namespace

std::optional<QDateTime> ClockInEntity::clockOutLocal() const {
    return toLocal(clockOut);
}

// A null argument means "keep the current value". A closed period can therefore get another end
// through this method, but its end cannot be set back to null.
ClockInEntity ClockInEntity::copyWith(std::optional<std::int64_t> newId,
                                      std::optional<QDateTime> newClockOut) const {
    ClockInEntity copy = *this;
    if (newId) {
        copy.id = newId;
    }
    if (newClockOut) {
        copy.clockOut = newClockOut;
    }
    return copy;
}

// An unsaved, still open period shows null in both places, as in "ClockInEntity #null (
// 2024-01-01T08:00:00.000 -> null )".
QString ClockInEntity::toString() const {
    return QStringLiteral("ClockInEntity #") + (id ? QString::number(*id) : QStringLiteral("null")) +
           QStringLiteral(" ( ") + clockIn.toString(Qt::ISODateWithMs) + QStringLiteral(" -> ") +
           (clockOut ? clockOut->toString(Qt::ISODateWithMs) : QStringLiteral("null")) + QStringLiteral(" )");
}

ClockInEntity ClockInEntity::fromDbMap(const SqlRow& row) {
    return ClockInEntity{row.optionalInteger("id"), DateTimeConverter::decode(row.integer("clock_in")),
                         NullableDateTimeConverter::decode(row.optionalInteger("clock_out"))};
}

ColumnValues ClockInEntity::toDbMap() const {
    return {
        {"id", id},
        {"clock_in", static_cast<long long>(DateTimeConverter::encode(clockIn))},
        {"clock_out", NullableDateTimeConverter::encode(clockOut)},
    };
}

std::optional<QDateTime> VisitEntity::visitEndLocal() const {
    return toLocal(visitEnd);
}

VisitEntity VisitEntity::copyWith(std::optional<std::int64_t> newId, std::optional<QDateTime> newVisitEnd,
                                  std::optional<bool> newComplete) const {
    VisitEntity copy = *this;
    if (newId) {
        copy.id = newId;
    }
    if (newVisitEnd) {
        copy.visitEnd = newVisitEnd;
    }
    // The test asks whether a value was passed, not whether it is true: passing false marks the
    // visit as not complete, while null leaves the flag alone.
    if (newComplete) {
        copy.complete = *newComplete;
    }
    return copy;
}

VisitEntity VisitEntity::fromDbMap(const SqlRow& row) {
    VisitEntity visit;
    visit.id = row.optionalInteger("id");
    visit.clockInId = row.integer("clock_in_id");
    visit.visitId = row.integer("visit_id");
    visit.patientOrvoId = row.integer("patient_orvo_id");
    visit.visitStart = DateTimeConverter::decode(row.integer("visit_start"));
    visit.visitEnd = NullableDateTimeConverter::decode(row.optionalInteger("visit_end"));
    visit.complete = row.boolean("complete");
    return visit;
}

ColumnValues VisitEntity::toDbMap() const {
    return {
        {"id", id},
        {"clock_in_id", static_cast<long long>(clockInId)},
        {"visit_id", static_cast<long long>(visitId)},
        {"patient_orvo_id", static_cast<long long>(patientOrvoId)},
        {"visit_start", static_cast<long long>(DateTimeConverter::encode(visitStart))},
        {"visit_end", NullableDateTimeConverter::encode(visitEnd)},
        {"complete", complete},
    };
}

VisitScheduleEntity VisitScheduleEntity::fromMap(const Json& map) {
    VisitScheduleEntity schedule;
    const Json& id = json::require(map, "id");
    if (id.is_number_integer()) {
        schedule.id = id.get<std::int64_t>();
    } else {
        // Anything that is neither an integer nor a string is turned into its JSON text and parsed
        // too. The string "42" gives 42, while the number 12.5 becomes "12.5", fails to parse and
        // ends in the JsonReadError below.
        const QString text = id.is_string() ? json::toQString(id) : json::dump(id);
        bool ok = false;
        schedule.id = text.toLongLong(&ok);
        if (!ok) {
            throw JsonReadError(QStringLiteral("id"), QStringLiteral("is not an integer"));
        }
    }
    schedule.address = textOrEmpty(map, "address");
    schedule.completed = json::requireBool(map, "completed");
    schedule.expectedEndTime = fromSeconds(map, "expected_end_time");
    schedule.expectedStartTime = fromSeconds(map, "expected_start_time");
    // Here -1 stands for "no patient". It is stored and written back by `toMap` as an ordinary
    // number, so the key is present in that output even when the input lacked it.
    schedule.patientId = json::optionalInt(map, "patient_id").value_or(-1);
    schedule.patientMobileNumber = textOrEmpty(map, "patient_mobile_number");
    schedule.patientName = textOrEmpty(map, "patient_name");
    schedule.serviceDescription = textOrEmpty(map, "service_description");
    schedule.successful = json::requireBool(map, "successful");
    return schedule;
}

Json VisitScheduleEntity::toMap() const {
    Json map = Json::object();
    map["id"] = id;
    map["address"] = json::str(address);
    map["completed"] = completed;
    // The integer division drops the milliseconds: 1700000000999 becomes 1700000000. Times that
    // came from `fromMap` are whole seconds already and return unchanged. The zone does not
    // matter, because the count is from the epoch in UTC.
    map["expected_end_time"] = expectedEndTime.toMSecsSinceEpoch() / 1000;
    map["expected_start_time"] = expectedStartTime.toMSecsSinceEpoch() / 1000;
    map["patient_id"] = patientId;
    map["patient_mobile_number"] = json::str(patientMobileNumber);
    map["patient_name"] = json::str(patientName);
    map["service_description"] = json::str(serviceDescription);
    map["successful"] = successful;
    return map;
}

QString VisitScheduleEntity::toJson() const {
    return json::dump(toMap());
}

// Reads the columns that `toDbMap` writes. Each column name and converter must stay the same in
// both methods, or stored schedules no longer read back as they were saved.
VisitScheduleEntity VisitScheduleEntity::fromDbMap(const SqlRow& row) {
    VisitScheduleEntity schedule;
    schedule.id = row.integer("id");
    schedule.address = row.text("address");
    schedule.completed = row.boolean("completed");
    schedule.expectedEndTime = DateTimeConverter::decode(row.integer("expected_end_time"));
    schedule.expectedStartTime = DateTimeConverter::decode(row.integer("expected_start_time"));
    schedule.patientId = row.integer("patient_id");
    schedule.patientMobileNumber = row.text("patient_mobile_number");
    schedule.patientName = row.text("patient_name");
    schedule.serviceDescription = row.text("service_description");
    schedule.successful = row.boolean("successful");
    return schedule;
}

ColumnValues VisitScheduleEntity::toDbMap() const {
    return {
        {"id", static_cast<long long>(id)},
        {"address", address},
        {"completed", completed},
        {"expected_end_time", static_cast<long long>(DateTimeConverter::encode(expectedEndTime))},
        {"expected_start_time", static_cast<long long>(DateTimeConverter::encode(expectedStartTime))},
        {"patient_id", static_cast<long long>(patientId)},
        {"patient_mobile_number", patientMobileNumber},
        {"patient_name", patientName},
        {"service_description", serviceDescription},
        {"successful", successful},
    };
}

} // namespace orvo
