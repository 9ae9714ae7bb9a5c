/*
 * Turns message payloads into JSON text and back. For a location, the coordinates are formatted as
 * decimal strings on the way out, then parsed and range-checked on the way in, so a bad coordinate
 * throws before a payload is built.
 */
#include "domain/chat/message_payload.h"

#include <QLocale>

#include <cmath>

namespace orvo {

QString shortestDoubleText(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // A text that already has a point or an exponent stays as it is: 12 becomes "12.0", but 1e20
    // stays "1e+20". Without the finite check, "inf" would become "inf.0".
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

namespace {

// A finite number within +-`limit` degrees ("nan" and "inf" parse as doubles, but are
// no place on earth).
double parseCoordinate(const Json& map, std::string_view key, double limit) {
    const QString text = json::requireString(map, key);
    bool ok = false;
    const double value = text.toDouble(&ok);
    const QString name = QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
    // NaN must be rejected here, since both comparisons in the range check below are false for it.
    if (!ok || !std::isfinite(value)) {
        throw JsonReadError(name, QStringLiteral("not a number: ") + text);
    }
    // The limits themselves are accepted: a latitude of 90 passes, 90.5 throws.
    if (value < -limit || value > limit) {
        throw JsonReadError(name, QStringLiteral("out of range: ") + text);
    }
    return value;
}

} // namespace

Json LocationMessagePayload::toMap() const {
    Json map = Json::object();
    map["lat"] = json::str(shortestDoubleText(lat));
    map["lng"] = json::str(shortestDoubleText(lng));
    map["description"] = json::str(description);
    return map;
}

QString LocationMessagePayload::toPayloadJson() const {
    return json::dump(toMap());
}

LocationMessagePayload LocationMessagePayload::fromMap(const Json& map) {
    return LocationMessagePayload(parseCoordinate(map, "lat", 90.0), parseCoordinate(map, "lng", 180.0),
                                  json::optionalString(map, "description"));
}

LocationMessagePayload LocationMessagePayload::fromJson(const QString& text) {
    return fromMap(json::parse(text));
}

const AudioMessagePayload& AudioMessagePayload::instance() {
    // Built on the first call and then shared by all callers; it carries no data of its own.
    static const AudioMessagePayload payload;
    return payload;
}

} // namespace orvo
