/*
 * Serves HTTP on a loopback socket for tests: bytes from a connection gather in its buffer, are
 * cut into whole requests, recorded, and then answered or held. A request's position in the record
 * is also the key its socket is held under, which is how a later respond call finds the right
 * connection. The work is driven by Qt socket signals, so the event loop has to run for requests
 * to be read.
 */
#include "vcclient/local_http_peer.h"

#include <QUrl>

namespace orvo::test {

LocalHttpPeer::LocalHttpPeer() {
    // Port 0 lets the system pick a free port, which baseUrl reads back from the server.
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            auto connection = std::make_shared<Connection>(Connection{socket, {}});
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, connection] { onReadable(connection); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

LocalHttpPeer::~LocalHttpPeer() {
    m_server.close();
}

int LocalHttpPeer::count(const QString& method, const QString& path) const {
    int n = 0;
    for (const auto& request : m_requests) {
        n += request.method == method && request.path == path ? 1 : 0;
    }
    return n;
}

int LocalHttpPeer::heldCount() const {
    return int(m_held.size());
}

void LocalHttpPeer::respond(int requestIndex, const PeerReply& reply) {
    // Taking the entry removes it, so a second respond for the same index, or one for a request
    // that was not held, writes nothing.
    if (QTcpSocket* socket = m_held.take(requestIndex)) {
        write(socket, reply);
    }
}

void LocalHttpPeer::write(QTcpSocket* socket, const PeerReply& reply) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
    if (!reply.body.isEmpty()) {
        head += "Content-Type: " + reply.contentType + "\r\n";
    }
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: keep-alive\r\n\r\n";
    socket->write(head + reply.body);
}

void LocalHttpPeer::onReadable(const std::shared_ptr<Connection>& connection) {
    connection->buffer += connection->socket->readAll();
    // One read may bring part of a request or several at once, so the loop goes on until the
    // buffer holds no complete one.
    for (;;) {
        const qsizetype headEnd = connection->buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        const QList<QByteArray> lines = connection->buffer.left(headEnd).split('\n');
        PeerRequest request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = QString::fromLatin1(first.value(0));
        const QUrl target(QString::fromLatin1(first.value(1)));
        request.path = target.path();
        request.query = target.query(QUrl::FullyEncoded);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headerNames.append(QString::fromLatin1(lines[i].left(colon)).trimmed());
                request.headers.insert(QString::fromLatin1(lines[i].left(colon)).trimmed().toLower(),
                                       QString::fromUtf8(lines[i].mid(colon + 1)).trimmed());
            }
        }
        const qsizetype length = request.headers.value(QStringLiteral("content-length")).toLongLong();
        // The 4 is the blank line's two CRLF pairs. With headers ending at byte 60 and a
        // Content-Length of 10, 74 bytes are needed; until then the buffer stays untouched and is
        // parsed again from its start on the next read.
        if (connection->buffer.size() < headEnd + 4 + length) {
            return;
        }
        request.body = connection->buffer.mid(headEnd + 4, length);
        connection->buffer.remove(0, headEnd + 4 + length);
        m_requests.append(request);
        const int index = int(m_requests.size()) - 1;
        const std::optional<PeerReply> reply =
            m_handler ? m_handler(request) : std::optional<PeerReply>(PeerReply{});
        if (reply) {
            write(connection->socket, *reply);
        } else {
            m_held.insert(index, connection->socket);
        }
    }
}

} // namespace orvo::test
