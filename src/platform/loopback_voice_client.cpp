/*
 * Runs a phone call as JSON text messages over a websocket to a relay. Placing a call opens a new
 * socket, and once it connects the client joins with an audio track and then asks the relay to
 * dial. Messages coming back are turned into call events for listeners. One in-call flag links the
 * parts: it goes up when a call is placed, comes down on an ending event or a lost connection, and
 * keeps one call from being reported as ended twice. The access token has to be set before a call
 * is placed.
 */
#include "platform/loopback_voice_client.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>

#include <nlohmann/json.hpp>

namespace orvo {
namespace {

using Json = nlohmann::ordered_json;

// 64 * 1024 is 65536 bytes. The limit is handed to the socket, so an oversized message is refused
// there and does not reach onText.
constexpr qint64 kLoopbackVoiceClientMaxRelayText = 64 * 1024;

// The lookup is exact and case-sensitive: "callEnded" is found, "callended" is not. An unknown
// name gives nullopt, which onText ignores, so a new relay event stays silent until it has an
// entry here.
std::optional<VoiceCallEvent> eventFrom(const std::string& name) {
    static const std::map<std::string, VoiceCallEvent> names{{"ringing", VoiceCallEvent::ringing},
                                                             {"connected", VoiceCallEvent::connected},
                                                             {"callEnded", VoiceCallEvent::callEnded},
                                                             {"declined", VoiceCallEvent::declined},
                                                             {"answer", VoiceCallEvent::answer},
                                                             {"hold", VoiceCallEvent::hold},
                                                             {"unhold", VoiceCallEvent::unhold},
                                                             {"mute", VoiceCallEvent::mute},
                                                             {"unmute", VoiceCallEvent::unmute},
                                                             {"speakerOn", VoiceCallEvent::speakerOn},
                                                             {"speakerOff", VoiceCallEvent::speakerOff},
                                                             {"missedCall", VoiceCallEvent::missedCall},
                                                             {"returningCall", VoiceCallEvent::returningCall},
                                                             {"log", VoiceCallEvent::log}};
    const auto it = names.find(name);
    return it == names.end() ? std::nullopt : std::optional(it->second);
}

} // namespace

LoopbackVoiceClient::LoopbackVoiceClient(QString relayUrl, QList<QSslCertificate> pinnedCertificates)
    : m_relayUrl(std::move(relayUrl))
    , m_pinned(std::move(pinnedCertificates)) {}

LoopbackVoiceClient::~LoopbackVoiceClient() {
    if (m_socket) {
        // Signals are cut before the abort. Otherwise the closing socket could call onClosed and
        // announce callEnded from a client that is being destroyed.
        m_socket->disconnect();
        m_socket->abort();
    }
}

void LoopbackVoiceClient::registerClient(QString identity, QString displayName) {
    m_identity = std::move(identity);
    m_displayName = std::move(displayName);
}

// The token is read when place builds the URL, so a new one takes effect with the next call and
// leaves a running one alone.
void LoopbackVoiceClient::setAccessToken(QString token) {
    m_token = std::move(token);
}

Task<bool> LoopbackVoiceClient::hasMicrophonePermission() {
    // The desktop asks nobody: a process that may open the microphone has it.
    co_return true;
}

void LoopbackVoiceClient::requestMicrophonePermission() {}

// The three checks come before any change, so a throw leaves the current socket and call state as
// they were.
void LoopbackVoiceClient::place(QString from, QString to, std::map<QString, QString> customParameters) {
    if (m_token.isEmpty()) {
        throw StateError(QStringLiteral("The voice client has no access token"));
    }
    const QUrl relay(m_relayUrl);
    if (!relay.isValid() ||
        (relay.scheme() != QLatin1String("wss") && relay.scheme() != QLatin1String("ws"))) {
        throw StateError(QStringLiteral("The voice client has no relay address"));
    }
    if (m_inCall) {
        throw StateError(QStringLiteral("A call is already in progress"));
    }
    Json params = Json::object();
    for (const auto& [key, value] : customParameters) {
        params[key.toStdString()] = value.toStdString();
    }
    // The dial message is built now and captured by value, because it is sent later, after place
    // has returned.
    const std::string dial = Json{
        {"type", "dial"},
        {"from", from.toStdString()},
        {"to", to.toStdString()},
        {"params", params}}.dump();
    QUrl url = relay;
    // Starting from the relay URL's own query keeps parameters it already carries; the token is
    // added to them.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("token"), m_token);
    url.setQuery(query);
    if (m_socket) {
        m_socket->disconnect();
        m_socket->abort();
        // The old socket is deleted later rather than here, since a listener may place a new call
        // while a signal of that socket is still being delivered.
        m_socket.release()->deleteLater();
    }
    m_socket = std::make_unique<QWebSocket>();
    m_socket->setMaxAllowedIncomingMessageSize(quint64(kLoopbackVoiceClientMaxRelayText));
    QWebSocket* socket = m_socket.get();
    const QList<QSslCertificate> pinned = m_pinned;
    QObject::connect(socket, &QWebSocket::sslErrors, socket, [socket, pinned](const QList<QSslError>&) {
        // Errors are ignored when the peer's certificate equals a pinned one. With an empty list
        // nothing matches, and a failed verification ends the handshake.
        if (pinned.contains(socket->sslConfiguration().peerCertificate())) {
            socket->ignoreSslErrors();
        }
    });
    QObject::connect(socket, &QWebSocket::connected, socket, [this, dial] {
        const Json tracks{{"audio", {{"enabled", true}, {"name", m_displayName.toStdString()}}}};
        // Join goes out before dial, so the client is in the relay when the call is requested. The
        // display name is read at this moment, not when place was called.
        send(Json{{"type", "join"}, {"tracks", tracks}}.dump());
        send(dial);
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [this](const QString& text) { onText(text); });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [this] { onClosed(); });
    // Set before open, so a close during connecting already counts as the end of a call in
    // onClosed.
    m_inCall = true;
    socket->open(url);
}

// This is a request: the call stays open here until the relay answers with an ending event or the
// socket closes.
void LoopbackVoiceClient::hangUp() {
    if (m_socket && m_inCall) {
        send(Json{{"type", "hangup"}}.dump());
    }
}

void LoopbackVoiceClient::setMuted(bool muted) {
    if (m_socket && m_inCall) {
        send(Json{{"type", "mute"}, {"muted", muted}}.dump());
    }
}

// Text is dropped, not queued, unless the socket is connected, which is why join and dial wait for
// the connected signal.
void LoopbackVoiceClient::send(const std::string& json) {
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
        m_socket->sendTextMessage(QString::fromStdString(json));
    }
}

void LoopbackVoiceClient::onText(const QString& text) {
    // With exceptions turned off, malformed text parses to a discarded value, which fails the
    // is_object test below. That test must come first, because value() throws on anything but an
    // object.
    const Json message = Json::parse(text.toStdString(), nullptr, false);
    if (!message.is_object() || message.value("type", "") != "voice") {
        return;
    }
    const auto event = eventFrom(message.value("event", ""));
    if (!event) {
        return;
    }
    if (*event == VoiceCallEvent::callEnded || *event == VoiceCallEvent::declined) {
        // If declined is followed by callEnded, the second finds the flag down and is dropped, so
        // listeners hear of one end.
        if (!m_inCall) {
            return;
        }
        // The flag drops before the event goes out, so a listener can place the next call at once
        // and the later socket close stays quiet.
        m_inCall = false;
        send(Json{{"type", "leave"}}.dump());
    }
    m_events.add(*event);
}

void LoopbackVoiceClient::onClosed() {
    if (m_inCall) {
        // A lost relay is the end of the call.
        m_inCall = false;
        AppLog::warn(QStringLiteral("The voice relay closed during a call"));
        m_events.add(VoiceCallEvent::callEnded);
    }
}

} // namespace orvo
