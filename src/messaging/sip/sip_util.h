#pragma once

#include "messaging/sip/sip_enums.h"
#include "messaging/sip/sip_headers.h"

#include <QDateTime>
#include <optional>

#include <QHostAddress>
#include <QString>

namespace orvo {

// The device facts the SIP user agent names.
struct SipDeviceInfo {
    QString deviceAppVersion;
    QString deviceOs;
    QString deviceOsVersion;
    QString deviceName;

    bool operator==(const SipDeviceInfo&) const = default;
};

struct SipStatusLine {
    int number = 0;
    QString reason;
};

class SipUtil {
public:
    // A new Call-ID: a random version-4 UUID from the system's secure random
    // source, lower-case hexadecimal without dashes (32 characters). Also the
    // uuid of every outgoing chat message and conversation.
    static QString generateCallId();

    static SipStatusLine statusCodeToNumberAndReason(SipStatusCode code);

    // "VivaDODU <app version> <os> <os version> Device <device name>".
    static QString userAgent(const SipDeviceInfo& device);

    // The address that Via and Contact show for a local socket address: its IP
    // text, or "127.0.0.1" for any address written with a colon (IPv6).
    static QString localAddressText(const QHostAddress& address);

    // The Contact value of REGISTER and MESSAGE requests.
    static QString contact(const QString& userId, const QString& localAddress, SipTransport transport,
                           const QString& instanceId);
    // The X-instance value of MESSAGE requests: "<urn:uuid:<instance id>>".
    static QString xInstance(const QString& instanceId);

    // X-Event fields: `name` followed by "=<digits>;" (int, required: a missing
    // field throws ArgumentError), "=<text without ;>;" (string, absent when
    // missing), or an int field of seconds since the epoch as a UTC time. The
    // first occurrence anywhere in the value wins ("count" also matches inside
    // "rcount").
    static qint64 parseIntField(const QString& name, const QString& xEvent);
    static std::optional<QString> parseStringField(const QString& name, const QString& xEvent);
    static QDateTime parseTimestampField(const QString& name, const QString& xEvent);

    // A header holding a time ("at=<number>;"): absent without the header;
    // otherwise the digits of the value as seconds (or milliseconds) since the
    // epoch, in UTC (comparing or storing it never looks up the local zone, each
    // such look-up reading the zone file's status again). A value without digits
    // throws ArgumentError.
    static std::optional<QDateTime> parseTimestampHeader(const SipHeaders& headers, const QString& name,
                                                         bool fromSecondsSinceEpoch = true);
};

} // namespace orvo
