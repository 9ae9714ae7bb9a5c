/*
 * Turns a SIP packet and the facts of its connection into the text to send. toWireText writes the
 * start line, then either echoes the received Via lines or sets its own, completes a copy of the
 * caller's headers and puts the body after an empty line. Header names and values go through
 * refuseLineBreaks just before they are written; a refusal throws, so the caller gets no partly
 * built text. The completed header map is returned beside the text.
 */
#include "messaging/sip/sip_wire.h"

#include "foundation/errors/argument_error.h"

namespace orvo {
namespace {

const QString kCrLf = QStringLiteral("\r\n");

// A line break inside a header would end it early: what follows would be read as
// headers of the sender's making, or as the body of another length.
void refuseLineBreaks(const QString& text, const QString& name) {
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))) {
        throw ArgumentError(QStringLiteral("The SIP header %1 holds a line break").arg(name));
    }
}

} // namespace

SipWireText toWireText(const SipPacket& packet, const SipWireContext& context) {
    const SipServer& server = context.server;
    QString out;
    out.reserve(512 + (packet.body ? packet.body->size() : 0));

    if (packet.type == SipPacketType::request) {
        out +=
            packet.methodString + QStringLiteral(" sip:") + server.host + QStringLiteral(" SIP/2.0") + kCrLf;
    } else {
        out += QStringLiteral("SIP/2.0 ") + QString::number(packet.statusCode) + QLatin1Char(' ') +
               packet.reasonPhrase.value_or(QString()) + kCrLf;
    }

    // A copy, so the packet keeps the headers its caller gave it. The set calls below work on this
    // map, and one loop then writes it out.
    SipHeaders headers = packet.headers.value_or(SipHeaders());
    if (packet.vias && !packet.vias->isEmpty()) {
        // A response echoes the received Via lines, in order, right under the status line.
        for (const QString& via : *packet.vias) {
            refuseLineBreaks(via, QStringLiteral("Via"));
            // Written straight to the text because several lines can share this name and must keep
            // their order; this branch puts no Via in the returned map.
            out += QStringLiteral("Via: ") + via + kCrLf;
        }
    } else {
        headers.set(QStringLiteral("Via"), QStringLiteral("SIP/2.0/") + toName(server.transport).toUpper() +
                                               QLatin1Char(' ') + context.localAddress + QLatin1Char(':') +
                                               QString::number(context.localPort) +
                                               QStringLiteral(";rport;alias"));
    }
    if (packet.type == SipPacketType::request) {
        headers.set(QStringLiteral("Route"),
                    QStringLiteral("<sip:") + server.host + QLatin1Char(':') + QString::number(server.port) +
                        QStringLiteral(";transport=") + toName(server.transport) + QStringLiteral(";lr>"));
    }
    headers.set(QStringLiteral("From"), QStringLiteral("<sip:") + packet.fromOrvoId + QLatin1Char('@') +
                                            server.host + QLatin1Char('>'));
    headers.set(QStringLiteral("To"), QStringLiteral("<sip:") + packet.toOrvoId + QLatin1Char('@') +
                                          server.host + QLatin1Char('>'));
    headers.set(QStringLiteral("Call-ID"), packet.callId);
    // A response needs methodString as well, since its CSeq names the method of the request it
    // answers. Number 7 and method MESSAGE give "7 MESSAGE".
    headers.set(QStringLiteral("CSeq"),
                QString::number(packet.cseq) + QLatin1Char(' ') + packet.methodString);
    headers.set(QStringLiteral("User-Agent"), context.userAgent);
    // Taken from the packet, not measured here: it must already be the body's length in bytes as
    // sent, or the receiver would look for the end of the packet in the wrong place.
    headers.set(QStringLiteral("Content-Length"), QString::number(packet.contentLength));
    if (packet.contentLength > 0) {
        if (!packet.contentType || packet.contentType->isEmpty()) {
            throw ArgumentError(QStringLiteral("A SIP packet with a body needs a content type"));
        }
        headers.set(QStringLiteral("Content-Type"), *packet.contentType);
    }
    if (context.authorization) {
        headers.set(QStringLiteral("Authorization"), *context.authorization);
    }

    for (const auto& [name, value] : headers.entries()) {
        refuseLineBreaks(name, QStringLiteral("name"));
        refuseLineBreaks(value, name);
        out += name + QStringLiteral(": ") + value + kCrLf;
    }
    out += kCrLf;
    if (packet.body) {
        out += *packet.body;
    }
    return {std::move(out), std::move(headers)};
}

} // namespace orvo
