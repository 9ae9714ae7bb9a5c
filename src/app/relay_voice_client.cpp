/*
 * Sends telephone call operations to a LoopbackVoiceClient that client() makes on demand and
 * replaces when the relay address changes. Events are re-emitted on this object's own stream, so
 * listeners need not subscribe again after a replacement. The identity and access token go to the
 * client current at that moment and are not kept here.
 */
#include "app/relay_voice_client.h"

#include "api/networking/networking.h"
#include "app/relay_video_room.h"
#include "foundation/errors/argument_error.h"

namespace orvo {

RelayVoiceClient::RelayVoiceClient(QList<QSslCertificate> pinnedCertificates)
    : m_pinned(std::move(pinnedCertificates)) {}

LoopbackVoiceClient& RelayVoiceClient::client() {
    const std::shared_ptr<Networking> networking = Networking::instance();
    const QString relay = networking ? RelayVideoRoom::relayUrlOf(networking->baseUrl()) : QString();
    if (relay.isEmpty()) {
        throw StateError(QStringLiteral("A voice call needs a signed-in service"));
    }
    if (!m_client || relay != m_relay) {
        // Let go before the assignment below destroys the old client and its event stream.
        m_forward = {};
        m_client = std::make_unique<LoopbackVoiceClient>(relay, m_pinned);
        m_relay = relay;
        m_forward = m_client->events().listen([this](VoiceCallEvent event) { m_events.add(event); });
    }
    return *m_client;
}

void RelayVoiceClient::registerClient(QString identity, QString displayName) {
    client().registerClient(std::move(identity), std::move(displayName));
}

void RelayVoiceClient::setAccessToken(QString token) {
    client().setAccessToken(std::move(token));
}

Task<bool> RelayVoiceClient::hasMicrophonePermission() {
    co_return co_await client().hasMicrophonePermission();
}

void RelayVoiceClient::requestMicrophonePermission() {
    client().requestMicrophonePermission();
}

void RelayVoiceClient::place(QString from, QString to, std::map<QString, QString> customParameters) {
    client().place(std::move(from), std::move(to), std::move(customParameters));
}

// Uses m_client directly: client() would throw once signed out, or replace the client in use after
// a relay change.
void RelayVoiceClient::hangUp() {
    // Nothing to hang up before the first call.
    if (m_client) {
        m_client->hangUp();
    }
}

void RelayVoiceClient::setMuted(bool muted) {
    // Without a client the setting is dropped, not remembered for a later one.
    if (m_client) {
        m_client->setMuted(muted);
    }
}

} // namespace orvo
