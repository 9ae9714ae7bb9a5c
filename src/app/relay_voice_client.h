#pragma once

#include "platform/loopback_voice_client.h"

#include <QList>
#include <QSslCertificate>

#include <memory>

namespace orvo {

// The telephone calls of the running client: the loopback voice client on the relay of the
// service the user signed in to, made when a call first needs it. Its events are passed on.
class RelayVoiceClient : public VoiceClientLayer {
public:
    explicit RelayVoiceClient(QList<QSslCertificate> pinnedCertificates = {});

    void registerClient(QString identity, QString displayName) override;
    void setAccessToken(QString token) override;
    Task<bool> hasMicrophonePermission() override;
    void requestMicrophonePermission() override;
    void place(QString from, QString to, std::map<QString, QString> customParameters) override;
    void hangUp() override;
    void setMuted(bool muted) override;

private:
    // Fails loudly without a signed-in service.
    LoopbackVoiceClient& client();

    QList<QSslCertificate> m_pinned;
    QString m_relay;
    std::unique_ptr<LoopbackVoiceClient> m_client;
    Subscription m_forward;
};

} // namespace orvo
