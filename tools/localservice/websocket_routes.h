#pragma once

#include <QString>

#include <functional>

class QAbstractHttpServer;
class QWebSocket;

namespace orvo::localservice {

// The HTTPS server hands every WebSocket upgrade to one queue; the channel socket
// drains it. Other WebSocket paths register here, and the drainer passes their
// connections on (ownership goes to the handler).
using WebSocketHandler = std::function<void(QWebSocket* socket)>;
void registerWebSocketRoute(const QAbstractHttpServer* server, const QString& path, WebSocketHandler handler);
void unregisterWebSocketRoutes(const QAbstractHttpServer* server);
// The handler of that path, or an empty function.
WebSocketHandler webSocketRoute(const QAbstractHttpServer* server, const QString& path);

} // namespace orvo::localservice
