/*
 * Uses a named local socket to find out whether the program already runs for this user.
 * tryAcquire() first connects as a client: if someone answers, it sends a raise command and
 * returns false, otherwise it starts listening and returns true. The listening instance handles
 * later connections in onNewConnection(), which needs a running event loop, and calls the raise
 * handler.
 */
#include "foundation/platform/single_instance_guard.h"

#include "foundation/log/app_log.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace orvo {

namespace {

// Applies to connecting and to writing separately, so a second start can wait up to about 600 ms.
constexpr int kConnectTimeoutMs = 300;
constexpr QByteArrayView kRaise = "raise\n";

QString defaultName() {
    QString app = QCoreApplication::applicationName();
    if (app.isEmpty()) {
        app = QStringLiteral("orvo");
    }
    // The user id keeps users of one machine apart: "orvo" under id 1000 gives
    // "orvo-instance-1000".
    return app + QStringLiteral("-instance-") + QString::number(::getuid());
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(QString name, QObject* parent)
    : QObject(parent)
    , m_name(name.isEmpty() ? defaultName() : std::move(name)) {}

SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::tryAcquire() {
    if (isPrimary()) {
        return true;
    }
    {
        QLocalSocket socket;
        socket.connectToServer(m_name);
        if (socket.waitForConnected(kConnectTimeoutMs)) {
            socket.write(kRaise.data(), kRaise.size());
            // The socket is destroyed at the end of this block, so the command has to be pushed
            // out here and not left to an event loop.
            socket.waitForBytesWritten(kConnectTimeoutMs);
            socket.disconnectFromServer();
            AppLog::info(QStringLiteral("Another instance is running; asked it to raise its window"));
            return false;
        }
    }
    auto server = std::make_unique<QLocalServer>();
    // Only this user may connect.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_name)) {
        // Nobody answered, so the socket file is stale (a crashed instance).
        QLocalServer::removeServer(m_name);
        if (!server->listen(m_name)) {
            AppLog::warn(QStringLiteral("Single instance guard could not listen"),
                         LogError::fromText(server->errorString()));
            // No server is kept in this case, so isPrimary() stays false and another call tries
            // again.
            return true; // run anyway: refusing to start would be worse than two instances
        }
    }
    connect(server.get(), &QLocalServer::newConnection, this, &SingleInstanceGuard::onNewConnection);
    m_server = std::move(server);
    return true;
}

void SingleInstanceGuard::setRaiseHandler(std::function<void()> handler) {
    m_raise = std::move(handler);
}

bool SingleInstanceGuard::isPrimary() const {
    return m_server && m_server->isListening();
}

void SingleInstanceGuard::onNewConnection() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the one short command is understood; anything longer is dropped.
            const QByteArray line = socket->readLine(64);
            if (line == kRaise.toByteArray()) {
                AppLog::info(QStringLiteral("A second start asked to raise the window"));
                // Without a handler the request is logged and has no other effect.
                if (m_raise) {
                    m_raise();
                }
            }
            socket->disconnectFromServer();
        });
    }
}

} // namespace orvo
