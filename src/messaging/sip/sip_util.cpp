#include "messaging/sip/sip_util.h"

#include "foundation/errors/argument_error.h"

#include <QHash>
#include <QRegularExpression>
#include <QUuid>

#include <limits>

namespace orvo {

QString SipUtil::generateCallId() {
    // QUuid::createUuid draws from QRandomGenerator::system(), the operating
    // system's secure source, and sets the version-4 and variant bits.
    return QString::fromLatin1(QUuid::createUuid().toByteArray(QUuid::Id128));
}

SipStatusLine SipUtil::statusCodeToNumberAndReason(SipStatusCode code) {
    switch (code) {
    case SipStatusCode::ok:
        return {200, QStringLiteral("OK")};
    case SipStatusCode::unauthorized:
        return {401, QStringLiteral("Unauthorized")};
    case SipStatusCode::notAcceptable:
        return {406, QStringLiteral("Not acceptable")};
    case SipStatusCode::ambiguous:
        return {485, QStringLiteral("Ambigous")}; // spelled so on the wire
    case SipStatusCode::undecipherable:
        return {493, QStringLiteral("Undecipherable")};
    }
    return {200, QStringLiteral("OK")};
}

QString SipUtil::userAgent(const SipDeviceInfo& device) {
    return QStringLiteral("VivaDODU ") + device.deviceAppVersion + QLatin1Char(' ') + device.deviceOs +
           QLatin1Char(' ') + device.deviceOsVersion + QStringLiteral(" Device ") + device.deviceName;
}

QString SipUtil::localAddressText(const QHostAddress& address) {
    const QString text = address.toString();
    return text.contains(QLatin1Char(':')) ? QStringLiteral("127.0.0.1") : text;
}

QString SipUtil::contact(const QString& userId, const QString& localAddress, SipTransport transport,
                         const QString& instanceId) {
    return QStringLiteral("<sip:") + userId + QLatin1Char('@') + localAddress +
           QStringLiteral(";transport=") + toName(transport).toUpper() +
           QStringLiteral(";ob>;reg-id=1;+sip.instance=\"<urn:uuid:") + instanceId + QStringLiteral(">\"");
}

QString SipUtil::xInstance(const QString& instanceId) {
    return QStringLiteral("<urn:uuid:") + instanceId + QLatin1Char('>');
}

namespace {

// Compiling a pattern (and its JIT code on first use) costs far more than
// matching it, and every delivery notification reads four fields: each thread
// keeps the patterns it has built. The names are ours, a handful of literals,
// so the cache stays small; the cap only guards against a future caller that
// builds names.
const QRegularExpression& fieldPattern(const QString& name, const QString& valuePattern) {
    constexpr qsizetype kMaxPatterns = 64;
    thread_local QHash<QString, QRegularExpression> patterns;
    const QString key = name + QChar(u'\0') + valuePattern;
    auto found = patterns.constFind(key);
    if (found != patterns.constEnd()) {
        return *found;
    }
    if (patterns.size() >= kMaxPatterns) {
        patterns.clear();
    }
    // The name is ours, never the peer's; escaped anyway so that "-" and the
    // like stay literal.
    return *patterns.insert(key, QRegularExpression(QRegularExpression::escape(name) + QStringLiteral("=(") +
                                                    valuePattern + QStringLiteral(");")));
}

std::optional<QString> fieldMatch(const QString& name, const QString& xEvent, const QString& valuePattern) {
    const QRegularExpressionMatch match = fieldPattern(name, valuePattern).match(xEvent);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1);
}

} // namespace

qint64 SipUtil::parseIntField(const QString& name, const QString& xEvent) {
    const std::optional<QString> digits = fieldMatch(name, xEvent, QStringLiteral("\\d+"));
    bool ok = false;
    const qint64 value = digits ? digits->toLongLong(&ok) : 0;
    if (!ok) {
        throw ArgumentError(QStringLiteral("No integer field \"") + name + QStringLiteral("\" in X-Event"));
    }
    return value;
}

std::optional<QString> SipUtil::parseStringField(const QString& name, const QString& xEvent) {
    return fieldMatch(name, xEvent, QStringLiteral("[^;]+"));
}

QDateTime SipUtil::parseTimestampField(const QString& name, const QString& xEvent) {
    return QDateTime::fromSecsSinceEpoch(parseIntField(name, xEvent), Qt::UTC);
}

std::optional<QDateTime> SipUtil::parseTimestampHeader(const SipHeaders& headers, const QString& name,
                                                       bool fromSecondsSinceEpoch) {
    const QString* value = headers.find(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    static const QRegularExpression nonDigits(QStringLiteral("\\D+"));
    QString digits = *value;
    digits.remove(nonDigits);
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok);
    if (!ok) {
        throw ArgumentError(QStringLiteral("No number in header \"") + name + QLatin1Char('"'));
    }
    // A peer may write these headers: a number of seconds beyond any time is no time
    // (its milliseconds would overflow).
    constexpr qint64 kMaxSeconds = std::numeric_limits<qint64>::max() / 1000;
    if (fromSecondsSinceEpoch && number > kMaxSeconds) {
        throw ArgumentError(QStringLiteral("The number in header \"") + name +
                            QStringLiteral("\" is beyond any time"));
    }
    const qint64 ms = fromSecondsSinceEpoch ? number * 1000 : number;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace orvo
