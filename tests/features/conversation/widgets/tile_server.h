/*
 * Lets map views be tested without the network. urlTemplate() carries the port the listener got;
 * the bytes of each connection gather in m_buffers until the request head is complete, then
 * answer() records the path, sends one reply and closes. Everything runs on socket signals, so
 * nothing is answered until the event loop of the object's thread runs, and a test has to wait for
 * an entry in paths() instead of reading it once.
 */
#pragma once

// A loopback tile server for the map views: answers GET /{z}/{x}/{y}.png with a drawn
// 256-pixel PNG (a light ground, a grid and a road) and counts the tiles asked for.
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

namespace orvo::test {

class TileServer : public QObject {
public:
    TileServer() {
        // Port 0 lets the system choose a free port, so test processes running side by side do not
        // collide.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    m_buffers.remove(socket);
                    socket->deleteLater();
                });
            }
        });
    }

    QString urlTemplate() const {
        return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(m_server.serverPort());
    }
    const QStringList& paths() const { return m_paths; }

private:
    void answer(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n")) {
            return;
        }
        const QString requestLine = QString::fromLatin1(buffer.left(buffer.indexOf("\r\n")));
        buffer.clear();
        static const QRegularExpression pattern(QStringLiteral("^GET (/(\\d+)/(\\d+)/(\\d+)\\.png) HTTP"));
        const QRegularExpressionMatch match = pattern.match(requestLine);
        if (!match.hasMatch()) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        m_paths << match.captured(1);
        const QByteArray png = tile(match.captured(3).toInt(), match.captured(4).toInt());
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(png.size()) + "\r\n\r\n" + png);
        // The socket closes after the bytes still waiting have been written, so the reply is not
        // cut short.
        socket->disconnectFromHost();
    }

    static QByteArray tile(int x, int y) {
        QImage image(256, 256, QImage::Format_RGB32);
        image.fill(QColor(0xF2, 0xEF, 0xE9));
        QPainter painter(&image);
        painter.setPen(QPen(QColor(0xC8, 0xC4, 0xBC), 1));
        for (int i = 0; i < 256; i += 32) {
            painter.drawLine(i, 0, i, 255);
            painter.drawLine(0, i, 255, i);
        }
        painter.setPen(QPen(QColor(0xF7, 0xC9, 0x6A), 10));
        // The ends depend on the tile numbers, so neighbours differ while a tile looks the same on
        // every request: tile 4093/2724 has its road from height 157 to 109.
        painter.drawLine(0, (x * 37 + y * 11) % 256, 255, (x * 13 + y * 29) % 256);
        painter.setPen(QPen(QColor(0xAA, 0xD3, 0xDF), 14));
        painter.drawLine((x * 7) % 256, 0, (y * 17) % 256, 255);
        painter.end();
        QByteArray bytes;
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        image.save(&out, "PNG");
        return bytes;
    }

    QTcpServer m_server;
    QStringList m_paths;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace orvo::test
