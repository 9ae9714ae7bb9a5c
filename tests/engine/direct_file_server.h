#pragma once

// A loopback HTTP file server (python3's http.server) for files that are fetched by URL
// without credentials. The first path segment picks how the body goes:
//   /len/...    with Content-Length
//   /nolen/...  without Content-Length, ended by closing the connection
//   /cut/...    announces twice the bytes it sends, then closes
//   /stall/...  announces twice the bytes, sends half, then sends nothing for a minute
//   /stallnolen/...  the same without Content-Length
//   /stream/...  with Content-Length, written in 64 KiB pieces (for bodies too large to hold)
//   /streamnolen/...  the same without Content-Length
//   /fail/...   answers 500 with a body of the size and Content-Length
// "?size=N" sets the body's size (bytes of 'x'); "/__count" answers how many file
// requests were served. Killed with the fixture, and ends by itself when the test process
// is gone.
#include "support/test_support.h"

#include <QFile>

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <chrono>

namespace orvo::test {

inline constexpr char kDirectFileServerScript[] = R"PY(
import sys, time, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs
count = 0
lock = threading.Lock()
class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *args):
        pass
    def do_GET(self):
        global count
        parts = urlsplit(self.path)
        if parts.path == "/__count":
            body = str(count).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with lock:
            count += 1
        mode = parts.path.split("/")[1]
        size = int(parse_qs(parts.query).get("size", ["100000"])[0])
        if mode in ("stream", "streamnolen"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if mode == "stream":
                self.send_header("Content-Length", str(size))
            self.end_headers()
            piece = b"x" * 65536
            sent = 0
            try:
                while sent < size:
                    chunk = piece[: min(len(piece), size - sent)]
                    self.wfile.write(chunk)
                    sent += len(chunk)
            except OSError:
                pass
            return
        body = b"x" * size
        self.send_response(500 if mode == "fail" else 200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode in ("len", "fail"):
            self.send_header("Content-Length", str(size))
        elif mode in ("cut", "stall"):
            self.send_header("Content-Length", str(size * 2))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        if mode in ("stall", "stallnolen"):
            time.sleep(60)
import os
parent = os.getppid()
def watch_parent():
    # Ends with the test process, even when that one crashed.
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)
threading.Thread(target=watch_parent, daemon=True).start()
# Its own free port, told once it listens: a port probed beforehand may be taken meanwhile.
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

class DirectFileServer {
public:
    DirectFileServer() {
        const QString script = m_dir.filePath(QStringLiteral("server.py"));
        QFile file(script);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(kDirectFileServerScript);
        }
        file.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), {script});
        // The server prints its port once it listens.
        if (m_process.waitForStarted() && m_process.waitForReadyRead(20000)) {
            m_port = static_cast<quint16>(QString::fromLatin1(m_process.readLine()).trimmed().toUInt());
        }
        m_started = m_port > 0;
    }
    ~DirectFileServer() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool started() const { return m_started; }
    QString url(const QString& mode, const QString& rest, qint64 size = 100000) const {
        return QStringLiteral("http://127.0.0.1:%1/%2/%3?size=%4").arg(m_port).arg(mode, rest).arg(size);
    }
    int servedCount() {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket.waitForConnected(2000)) {
            return -1;
        }
        socket.write("GET /__count HTTP/1.0\r\n\r\n");
        QByteArray reply;
        while (socket.waitForReadyRead(2000)) {
            reply += socket.readAll();
        }
        return reply.mid(reply.indexOf("\r\n\r\n") + 4).toInt();
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_started = false;
};

} // namespace orvo::test
