/*
 * Runs a small Python HTTPS server as a child process, so that tests can fetch real files over TLS
 * from the loopback address. The constructor writes the script into a temporary folder, starts it
 * and reads the chosen port from its output; callers check started(), then place files with put()
 * and ask for them through url(). The child appends each GET path to a log in the same folder,
 * which served() reads back.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace orvo::test {

// A loopback HTTPS server (python3's http.server over TLS) that serves the files put into its
// folder with a given certificate and key, and writes down every path asked for.
class TlsFileServer {
public:
    TlsFileServer(const QString& certificatePath, const QString& keyPath) {
        QDir(m_dir.path()).mkdir(QStringLiteral("files"));
        const QString script = m_dir.filePath(QStringLiteral("server.py"));
        QFile file(script);
        // The script has to be on disk and closed before the process starts, since python3 opens
        // it by path.
        if (file.open(QIODevice::WriteOnly)) {
            file.write(kScript);
        }
        file.close();
        // The child's error output goes to the test's own, while its standard output stays
        // readable here for the port line.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {script, m_dir.filePath(QStringLiteral("files")), certificatePath, keyPath,
                         m_dir.filePath(QStringLiteral("served.log"))});
        // The server prints its port once it listens.
        if (m_process.waitForStarted() && m_process.waitForReadyRead(20000)) {
            // If the child fails to start, stays silent for 20 seconds or prints no number, the
            // port stays 0 and started() is false.
            m_port = QString::fromLatin1(m_process.readLine()).trimmed().toInt();
        }
    }
    ~TlsFileServer() {
        // The script serves forever, so it has to be killed; waiting afterwards lets it end before
        // m_dir removes the folder.
        m_process.kill();
        m_process.waitForFinished();
    }
    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    QString url(const QString& name) const {
        return QStringLiteral("https://127.0.0.1:%1/%2").arg(m_port).arg(name);
    }
    // The file's path in the served folder.
    QString path(const QString& name) const { return m_dir.filePath(QStringLiteral("files/") + name); }
    void put(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(bytes);
        }
    }
    // The paths asked for, oldest first.
    QStringList served() const {
        QFile log(m_dir.filePath(QStringLiteral("served.log")));
        // The log is made by the first GET, so before that the answer is an empty list.
        if (!log.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    static constexpr const char* kScript = R"(import http.server, ssl, sys
root, cert, key, log = sys.argv[1:5]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)
    def log_message(self, *args):
        pass
    def do_GET(self):
        with open(log, 'a') as out:
            out.write(self.path + '\n')
        super().do_GET()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

    // Declared before the process, so the folder is removed after the process object is gone.
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

} // namespace orvo::test
