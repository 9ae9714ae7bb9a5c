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
}

void RequestGuard::onReadyRead() {
    if (m_state == State::refused) {
        const QByteArray dropped = m_socket->read(m_socket->bytesAvailable());
        take(dropped, 0);
        return;
    }
    // The HTTP server reads everything that is available right after this, so a peek
    // sees each byte exactly once.
    const QByteArray data = m_socket->peek(m_socket->bytesAvailable());
    qsizetype at = 0;
    while (at < data.size() && m_state != State::refused) {
        at += take(data, at);
    }
    if (m_state == State::refused) {
        // Nothing of the refused request reaches the server.
        const QByteArray dropped = m_socket->read(m_socket->bytesAvailable());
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
        m_chunkedSize += available;
        m_tail = (m_tail + data.mid(at)).right(kChunkedEnd.size());
        if (m_chunkedSize > m_limit) {
            refuse(413, "Payload Too Large", "Request body too large", true);
        } else if (m_tail == kChunkedEnd) {
            // A body and the next request in one read are not split here; clients
            // send a chunked body last.
            m_state = State::head;
            m_tail.clear();
        }
        return available;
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
