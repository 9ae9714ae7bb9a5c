#pragma once

#include "foundation/platform/voice_client_layer.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <memory>

class QWebSocket;

namespace orvo {

// Telephone calls through the room relay: the client joins the relay audio-only
// with the voice access token and asks it to dial; the relay answers with the
// call's events (the development service's callee is scripted).
class LoopbackVoiceClient : public VoiceClientLayer {
public:
    // `relayUrl` is "wss://host:port/rtc"; `pinnedCertificates` are accepted as the
    // relay's even when they do not verify.
    LoopbackVoiceClient(QString relayUrl, QList<QSslCertificate> pinnedCertificates = {});
    ~LoopbackVoiceClient() override;

    void registerClient(QString identity, QString displayName) override;
    void setAccessToken(QString token) override;
    Task<bool> hasMicrophonePermission() override;
    void requestMicrophonePermission() override;
    void place(QString from, QString to, std::map<QString, QString> customParameters) override;
    void hangUp() override;
    void setMuted(bool muted) override;

    QString identity() const { return m_identity; }

private:
    void onText(const QString& text);
    void onClosed();
    void send(const std::string& json);

    QString m_relayUrl;
    QList<QSslCertificate> m_pinned;
    QString m_identity;
    QString m_displayName;
    QString m_token;
    std::unique_ptr<QWebSocket> m_socket;
    bool m_inCall = false;
};

} // namespace orvo
