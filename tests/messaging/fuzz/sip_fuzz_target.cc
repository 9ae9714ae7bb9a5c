// libFuzzer entry point for the SIP stream framing and packet parser. Each
// input is a byte stream as a server might send it. It is framed whole and in
// chunks derived from its first byte (the results must agree), and every packet
// that parses must survive writing it out and reading it back, and a round trip
// through its map form.
#include "messaging/sip/sip_packet.h"
#include "messaging/sip/sip_partial_packet.h"
#include "messaging/sip/sip_wire.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace {

using namespace orvo;

struct Framed {
    std::vector<SipPacket> packets;
    int discarded = 0;
    int errors = 0;
};

void drain(SipPartialPacket& partial, Framed& out) {
    for (;;) {
        if (partial.state() == ReceivingState::error) {
            ++out.errors;
            partial = SipPartialPacket();
            return;
        }
        if (!partial.isComplete()) {
            return;
        }
        SipPartialPacket completed = std::move(partial);
        partial = SipPartialPacket::following(std::move(completed));
        try {
            out.packets.push_back(completed.toPacket(static_cast<qint64>(out.packets.size()) + 1));
        } catch (const std::exception&) {
            ++out.discarded;
        }
    }
}

Framed frame(const QByteArray& bytes, qsizetype chunk) {
    Framed out;
    SipPartialPacket partial;
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        partial.onDataReceived(bytes.mid(at, chunk));
        drain(partial, out);
        if (out.errors > 0) {
            break; // the client drops the stream here
        }
    }
    return out;
}

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void roundTrip(const SipPacket& packet) {
    check(SipPacket::fromJson(packet.toJson()) == packet);

    SipWireContext context;
    context.server = {QStringLiteral("sip.example.test"), 5061, SipTransport::tls};
    context.localAddress = QStringLiteral("127.0.0.1");
    context.localPort = 40000;
    context.userAgent = QStringLiteral("fuzz");
    QString text;
    try {
        text = toWireText(packet, context).text;
    } catch (const std::exception&) {
        return; // a body without a content type is refused, as it should be
    }
    const Framed again = frame(text.toUtf8(), text.toUtf8().size() + 1);
    check(again.errors == 0 && again.discarded == 0 && again.packets.size() == 1);
    const SipPacket& back = again.packets.front();
    check(back.type == packet.type);
    check(back.methodString == packet.methodString);
    check(back.cseq == packet.cseq);
    check(back.callId == packet.callId);
    check(back.body == packet.body);
    check(back.statusCode == packet.statusCode);
    check(back.fromOrvoId == packet.fromOrvoId);
    check(back.toOrvoId == packet.toOrvoId);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Framed whole = frame(bytes, bytes.size() + 1);
    const qsizetype chunk = size > 0 ? 1 + data[0] % 17 : 1;
    const Framed split = frame(bytes, chunk);
    if (whole.errors == 0 && split.errors == 0) {
        check(whole.packets == split.packets);
        check(whole.discarded == split.discarded);
    }
    for (const SipPacket& packet : whole.packets) {
        roundTrip(packet);
    }
    return 0;
}
