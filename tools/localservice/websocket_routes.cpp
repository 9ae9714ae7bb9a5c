/*
 * Keeps one process-wide table of WebSocket handlers keyed by server and path, so two servers can
 * use the same path independently. The server pointer serves only as a key, and its entries stay
 * until they are unregistered.
 */
#include "websocket_routes.h"

#include <map>
#include <utility>

namespace orvo::localservice {
namespace {

std::map<std::pair<const QAbstractHttpServer*, QString>, WebSocketHandler>& routes() {
    static std::map<std::pair<const QAbstractHttpServer*, QString>, WebSocketHandler> table;
    return table;
}

} // namespace

void registerWebSocketRoute(const QAbstractHttpServer* server, const QString& path,
                            WebSocketHandler handler) {
    // Registering the same path again replaces its handler.
    routes()[{server, path}] = std::move(handler);
}

void unregisterWebSocketRoutes(const QAbstractHttpServer* server) {
    std::erase_if(routes(), [server](const auto& entry) { return entry.first.first == server; });
}

WebSocketHandler webSocketRoute(const QAbstractHttpServer* server, const QString& path) {
    const auto it = routes().find({server, path});
    return it == routes().end() ? WebSocketHandler() : it->second;
}

} // namespace orvo::localservice
