#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <optional>

namespace orvo::test {

struct PeerRequest {
    QString method;
    QString path;                   // without the query
    QString query;                  // as sent, still encoded
    QMap<QString, QString> headers; // names in lower case
    QStringList headerNames;        // as sent
    QByteArray body;
    QString header(const QString& name) const { return headers.value(name.toLower()); }
};

struct PeerReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
};

// A small HTTP/1.1 server on 127.0.0.1 (keep-alive, Content-Length bodies) that
// records every request. The handler answers at once, or holds the request (no
// reply) until `respond` is called for it.
class LocalHttpPeer {
public:
    using Handler = std::function<std::optional<PeerReply>(const PeerRequest&)>;

    LocalHttpPeer();
    ~LocalHttpPeer();

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<PeerRequest>& requests() const { return m_requests; }
    int count(const QString& method, const QString& path) const;
    int heldCount() const;
    // Answers the held request with this index among the requests.
    void respond(int requestIndex, const PeerReply& reply);

private:
    struct Connection {
        QTcpSocket* socket;
        QByteArray buffer;
    };
    void onReadable(const std::shared_ptr<Connection>& connection);
    static void write(QTcpSocket* socket, const PeerReply& reply);

    QTcpServer m_server;
    Handler m_handler;
    QList<PeerRequest> m_requests;
    QMap<int, QTcpSocket*> m_held;
};

} // namespace orvo::test
