#include "messaging/sip/sip_util.h"

#include <QUuid>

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

} // namespace orvo
