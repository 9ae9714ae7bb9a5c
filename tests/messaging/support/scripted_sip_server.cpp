/*
 * Plays the server side of a SIP connection inside the test's own event loop. Bytes go from the
 * socket into a partial packet, and each completed packet is stored in `received` before
 * `onPacket` sees it. The callback replies through answer() or send(), which write to the current
 * connection. One connection is current at a time: a newer one replaces it and starts with an
 * empty partial packet.
 */
#include "messaging/support/scripted_sip_server.h"

#include "support/test_support.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>

namespace orvo::test {

std::optional<TestCertificate> TestCertificate::make(const QString& folder) {
    const QString keyPath = folder + QStringLiteral("/key.pem");
    const QString certPath = folder + QStringLiteral("/cert.pem");
    QProcess openssl;
    openssl.start(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath, QStringLiteral("-days"),
         QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
         QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // waitForFinished() also returns false when the program could not be started, so a missing
    // tool, a hang and a failing exit all end in nullopt.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        return std::nullopt;
    }
    QFile keyFile(keyPath);
    QFile certFile(certPath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Qt must be told the key's algorithm: Ec matches the prime256v1 key requested above.
    TestCertificate made{QSslCertificate(certFile.readAll(), QSsl::Pem),
                         QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem)};
    if (made.certificate.isNull() || made.key.isNull()) {
        return std::nullopt;
    }
    return made;
}

ScriptedSipServer::ScriptedSipServer(std::optional<TestCertificate> tls)
    : m_tls(std::move(tls)) {
    onPacket = [](ScriptedSipServer& server, const SipPacket& packet) {
        if (packet.isRequest() && packet.method == SipMethod::register_) {
            server.answer(packet, 200, "OK");
        }
    };
    // Port 0 asks the system for a free port, which port() then reports.
    listen(QHostAddress::LocalHost, 0);
}

ScriptedSipServer::~ScriptedSipServer() {
    // The socket is deleted here, while the members its handler uses still exist, and not later as
    // a child object in the base destructor.
    if (m_socket) {
        m_socket->abort();
        delete m_socket.data();
    }
}

void ScriptedSipServer::incomingConnection(qintptr descriptor) {
    ++connections;
    if (m_socket) {
        m_socket->abort();
        m_socket->deleteLater();
    }
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    m_socket = socket;
    // Half a packet left over from the previous connection must not be joined to the bytes of this
    // one.
    m_partial = SipPartialPacket();
    QObject::connect(socket, &QIODevice::readyRead, this, [this, socket] {
        // A replaced socket lives until its deferred deletion. Without this check, a late signal
        // from it would trigger a read on the new socket.
        if (socket == m_socket) {
            onReadyRead();
        }
    });
    // With no certificate the QSslSocket stays unencrypted and works as a plain TCP socket.
    // `silent` must be set before the client connects to hold back the handshake.
    if (m_tls && !silent) {
        socket->setLocalCertificate(m_tls->certificate);
        socket->setPrivateKey(m_tls->key);
        socket->startServerEncryption();
    }
}

void ScriptedSipServer::onReadyRead() {
    const QByteArray chunk = m_socket->readAll();
    // The bytes are read and dropped, so they do not appear in rawReceived either.
    if (silent) {
        return;
    }
    rawReceived += chunk;
    m_partial.onDataReceived(chunk);
    // One chunk can complete several packets, or none.
    while (m_partial.isComplete()) {
        SipPartialPacket completed = std::move(m_partial);
        m_partial = SipPartialPacket::following(std::move(completed));
        // Packets are numbered from 1: with two already in `received`, this one gets 3.
        SipPacket packet = completed.toPacket(static_cast<qint64>(received.size()) + 1);
        received.push_back(packet);
        if (onPacket) {
            onPacket(*this, packet);
        }
    }
}

// Without a connection the text is dropped silently.
void ScriptedSipServer::send(const QByteArray& text) {
    if (m_socket) {
        m_socket->write(text);
        m_socket->flush();
    }
}

QByteArray ScriptedSipServer::answerText(const SipPacket& request, int status, const QByteArray& reason,
                                         const QByteArray& extraHeaders) {
    QByteArray text = "SIP/2.0 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    for (const QString& via : request.vias.value_or(QStringList())) {
        text += "Via: " + via.toUtf8() + ";received=127.0.0.1\r\n";
    }
    text += "From: " + request.headers->value(QStringLiteral("From")).value_or(QString()).toUtf8() +
            ";tag=77\r\n";
    text +=
        "To: " + request.headers->value(QStringLiteral("To")).value_or(QString()).toUtf8() + ";tag=88\r\n";
    text += "Call-ID: " + request.callId.toUtf8() + "\r\n";
    text += "CSeq: " + QByteArray::number(request.cseq) + ' ' + request.methodString.toUtf8() + "\r\n";
    // Inserted as it stands, so each extra header must bring its own "\r\n".
    text += extraHeaders;
    text += "Content-Length: 0\r\n\r\n";
    return text;
}

void ScriptedSipServer::answer(const SipPacket& request, int status, const QByteArray& reason,
                               const QByteArray& extraHeaders) {
    send(answerText(request, status, reason, extraHeaders));
}

void ScriptedSipServer::closeConnection() {
    if (m_socket) {
        m_socket->disconnectFromHost();
        // Deletion is deferred because onPacket may call this from within the socket's own
        // readyRead signal.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}

std::vector<SipPacket> ScriptedSipServer::receivedOf(SipMethod method) const {
    std::vector<SipPacket> out;
    for (const SipPacket& packet : received) {
        if (packet.isRequest() && packet.method == method) {
            out.push_back(packet);
        }
    }
    return out;
}

// Counts everything in `received`, including packets from earlier steps, not only those that
// arrive after the call.
bool ScriptedSipServer::waitForPackets(std::size_t count) {
    return waitUntil([&] { return received.size() >= count; });
}

} // namespace orvo::test
