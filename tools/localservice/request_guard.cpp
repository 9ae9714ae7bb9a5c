#include "request_guard.h"

#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

namespace orvo::localservice {
namespace {

const QByteArray kHeadEnd = "\r\n\r\n";
const QByteArray kChunkedEnd = "0\r\n\r\n";

QByteArray headerValue(const QByteArray& head, const QByteArray& name) {
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

} // namespace

void RequestGuard::watch(QSslServer& server) {
    // The handshake starts before the HTTP server sees the socket, so this reader is
    // connected first and runs before the server's own on every readyRead.
    QObject::connect(&server, &QSslServer::startedEncryptionHandshake, &server,
                     [](QSslSocket* socket) { new RequestGuard(socket); });
}

RequestGuard::RequestGuard(QSslSocket* socket)
    : QObject(socket)
    , m_socket(socket) {
    connect(socket, &QSslSocket::readyRead, this, &RequestGuard::onReadyRead);
    // The server's own encrypted handler, connected before this one, hands the socket to
    // the HTTP server, which connects its reader then; a reader connected after that one
    // sees what the HTTP server left in the buffer after each readyRead.
    connect(socket, &QSslSocket::encrypted, this,
            [this] { connect(m_socket, &QSslSocket::readyRead, this, &RequestGuard::afterReadyRead); });
}

void RequestGuard::afterReadyRead() {
    m_seen = qMin(m_seen, m_socket->bytesAvailable());
}

void RequestGuard::onReadyRead() {
    const qint64 available = m_socket->bytesAvailable();
    // The HTTP server reads only while readyRead is emitted, so what is left of the bytes
    // seen at the last emission is still at the front of the buffer.
    const qsizetype seen = qsizetype(qMin(m_seen, available));
    if (m_state == State::refused) {
        const QByteArray dropped = m_socket->read(available);
        m_seen = 0;
        take(dropped, seen);
        return;
    }
    const QByteArray data = m_socket->peek(available);
    qsizetype at = seen;
    while (at < data.size() && m_state != State::refused) {
        at += take(data, at);
    }
    m_seen = data.size();
    if (m_state == State::refused) {
        // Nothing of the refused request reaches the server.
        const QByteArray dropped = m_socket->read(m_socket->bytesAvailable());
        m_seen = 0;
        if (at < dropped.size()) {
            take(dropped, at);
        }
    }
}

qsizetype RequestGuard::take(const QByteArray& data, qsizetype at) {
    const qsizetype available = data.size() - at;
    switch (m_state) {
    case State::head: {
        const qsizetype before = m_head.size();
        m_head.append(data.constData() + at, qMin<qsizetype>(available, kHeaderLimit + 4 - before));
        const qsizetype end = m_head.indexOf(kHeadEnd, qMax<qsizetype>(0, before - 3));
        if (end < 0) {
            if (m_head.size() > kHeaderLimit) {
                refuse(431, "Request Header Fields Too Large", "Request headers too large", false);
            }
            return available;
        }
        const QByteArray head = m_head.left(end);
        m_head.clear();
        startBody(head);
        return end + kHeadEnd.size() - before;
    }
    case State::body: {
        const qsizetype used = qMin<qint64>(available, m_remaining);
        m_remaining -= used;
        if (m_remaining == 0) {
            m_state = State::head;
        }
        return used;
    }
    case State::chunked: {
        // The framing is followed here too: the HTTP server stops reading a socket whose
        // framing it cannot parse, and with it every reader, this one included.
        qsizetype used = 0;
        while (used < available && m_state == State::chunked) {
            if (m_chunkLeft > 0) {
                const qsizetype n = qsizetype(qMin<qint64>(available - used, m_chunkLeft));
                m_chunkLeft -= n;
                used += n;
                continue;
            }
            const char c = data[at + used++];
            if (c != '\n') {
                m_line += c;
                if (m_line.size() > kChunkLineLimit) {
                    refuse(400, "Bad Request", "Malformed chunked body", false);
                }
                continue;
            }
            const QByteArray line = m_line.trimmed();
            m_line.clear();
            if (m_lastChunk) {
                if (line.isEmpty()) { // trailer lines end with an empty one
                    m_state = State::head;
                }
                continue;
            }
            if (m_afterData) {
                m_afterData = false;
                if (!line.isEmpty()) {
                    refuse(400, "Bad Request", "Malformed chunked body", false);
                }
                continue;
            }
            bool ok = false;
            const qsizetype extension = line.indexOf(';');
            const qint64 size = (extension < 0 ? line : line.left(extension)).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                refuse(400, "Bad Request", "Malformed chunked body", false);
            } else if ((m_chunkedSize += size) > m_limit) {
                refuse(413, "Payload Too Large", "Request body too large", true);
            } else if (size == 0) {
                m_lastChunk = true;
            } else {
                m_chunkLeft = size;
                m_afterData = true;
            }
        }
        return used;
    }
    case State::refused: {
        if (m_drainUntilEnd) {
            m_tail = (m_tail + data.mid(at)).right(kChunkedEnd.size());
            if (m_tail == kChunkedEnd) {
                m_socket->disconnectFromHost();
            }
        } else {
            m_remaining -= available;
            if (m_remaining <= 0) {
                m_socket->disconnectFromHost();
            }
        }
        return available;
    }
    }
    return available;
}

void RequestGuard::startBody(const QByteArray& head) {
    m_limit = headerValue(head, "content-type").toLower().startsWith("multipart/form-data") ? kFileBodyLimit
                                                                                            : kBodyLimit;
    if (headerValue(head, "transfer-encoding").toLower().contains("chunked")) {
        m_state = State::chunked;
        m_chunkedSize = 0;
        m_chunkLeft = 0;
        m_line.clear();
        m_afterData = false;
        m_lastChunk = false;
        m_tail.clear();
        return;
    }
    bool ok = false;
    const qint64 length = headerValue(head, "content-length").toLongLong(&ok);
    m_remaining = ok && length > 0 ? length : 0;
    if (m_remaining > m_limit) {
        refuse(413, "Payload Too Large", "Request body too large", false);
        return;
    }
    m_state = m_remaining > 0 ? State::body : State::head;
}

void RequestGuard::refuse(int status, const char* reason, const char* message, bool untilChunkedEnd) {
    m_state = State::refused;
    m_drainUntilEnd = untilChunkedEnd;
    m_tail.clear();
    const QByteArray body = QByteArray("{\"error\":{\"message\":\"") + message + "\"}}";
    m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                    "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // A client that stops sending without closing is not waited for.
    QTimer::singleShot(30000, m_socket, [socket = m_socket] { socket->abort(); });
    if (!m_drainUntilEnd && m_remaining <= 0) {
        m_socket->disconnectFromHost();
    }
}

} // namespace orvo::localservice
