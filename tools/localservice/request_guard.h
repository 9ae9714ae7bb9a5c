#pragma once

#include <QByteArray>
#include <QObject>

class QSslServer;
class QSslSocket;

namespace orvo::localservice {

// Reads along on each connection of the REST side ahead of the HTTP server, so a body
// over its limit is refused with 413 (and drained unread) instead of being held in memory:
// the HTTP server collects a whole body before it hands the request on.
class RequestGuard : public QObject {
public:
    static constexpr qint64 kBodyLimit = 16 * 1024 * 1024;
    static constexpr qint64 kFileBodyLimit = 64 * 1024 * 1024; // multipart uploads
    static constexpr qint64 kHeaderLimit = 64 * 1024;
    static constexpr qsizetype kChunkLineLimit = 1024;

    // Guards every connection the server accepts from now on; call before the HTTP
    // server takes its first connection.
    static void watch(QSslServer& server);

private:
    explicit RequestGuard(QSslSocket* socket);
    void onReadyRead();
    void afterReadyRead();
    // How many of the bytes at `data` belong to the request being read; moves the state on.
    qsizetype take(const QByteArray& data, qsizetype at);
    void startBody(const QByteArray& head);
    void refuse(int status, const char* reason, const char* message, bool untilChunkedEnd);

    enum class State { head, body, chunked, refused };
    QSslSocket* m_socket;
    State m_state = State::head;
    QByteArray m_head;
    qint64 m_remaining = 0;   // body bytes still to come (body, refused with a length)
    qint64 m_chunkedSize = 0; // data bytes of a chunked body so far
    qint64 m_chunkLeft = 0;   // data bytes of the current chunk still to come
    QByteArray m_line;        // the chunk-size or trailer line being read
    bool m_afterData = false; // the CRLF after a chunk's data is due
    bool m_lastChunk = false; // the zero-size chunk was read; trailers follow
    qint64 m_limit = kBodyLimit;
    QByteArray m_tail; // the last bytes of a chunked body, to see its end
    bool m_drainUntilEnd = false;
    // Bytes at the front of the socket's buffer that were read along already: the HTTP
    // server leaves bytes unread while it answers and emits readyRead again for them.
    qint64 m_seen = 0;
};

} // namespace orvo::localservice
