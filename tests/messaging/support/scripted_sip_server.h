#pragma once

#include "messaging/sip/sip_packet.h"
#include "messaging/sip/sip_partial_packet.h"

#include <QByteArray>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <vector>

namespace orvo::test {

// A self-signed certificate for 127.0.0.1, made by the openssl tool.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    static std::optional<TestCertificate> make(const QString& folder);
};

// A SIP peer on 127.0.0.1 whose answers a test scripts: it frames what a
// client sends and hands each packet to `onPacket`. Over TLS when given a
// certificate. Its answers are written by hand, not by the client's writer.
class ScriptedSipServer : public QTcpServer {
public:
    explicit ScriptedSipServer(std::optional<TestCertificate> tls = std::nullopt);
    ~ScriptedSipServer() override;

    quint16 port() const { return serverPort(); }

    // Called for every packet received; by default a REGISTER is answered 200.
    std::function<void(ScriptedSipServer&, const SipPacket&)> onPacket;
    // When set, accepted connections never start the TLS handshake and never answer.
    bool silent = false;

    std::vector<SipPacket> received;
    QByteArray rawReceived;
    int connections = 0;

    void send(const QByteArray& text);
    void answer(const SipPacket& request, int status, const QByteArray& reason,
                const QByteArray& extraHeaders = {});
    // Closes the current connection from the server's side.
    void closeConnection();
    bool hasConnection() const { return !m_socket.isNull(); }

    std::vector<SipPacket> receivedOf(SipMethod method) const;
    // Runs the event loop until `count` packets have arrived.
    bool waitForPackets(std::size_t count);

    // The text of an answer to `request`, as a server writes it.
    static QByteArray answerText(const SipPacket& request, int status, const QByteArray& reason,
                                 const QByteArray& extraHeaders = {});

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void onReadyRead();

    std::optional<TestCertificate> m_tls;
    QPointer<QTcpSocket> m_socket;
    SipPartialPacket m_partial;
};

} // namespace orvo::test
