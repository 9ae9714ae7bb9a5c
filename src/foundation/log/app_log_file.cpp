#include "foundation/log/app_log_file.h"

#include "foundation/time/clock.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace orvo {
namespace {

// Reported straight to standard error: the log cannot report on itself.
void printToConsole(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

QByteArray readRange(const QString& path, qint64 from, qint64 length) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(("cannot read " + path + ": " + file.errorString()).toStdString());
    }
    if (!file.seek(from)) {
        throw std::runtime_error(("cannot seek in " + path).toStdString());
    }
    return file.read(length);
}

// Logs are the user's alone: files 0600 in a 0700 folder.
constexpr QFileDevice::Permissions kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kFolderMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Creates the folder (and its parents) and narrows it to the owner; an
// existing folder is narrowed too.
bool makeLogsFolder(const QString& dir) {
    if (!QDir().mkpath(dir)) {
        return false;
    }
    return QFile::setPermissions(dir, kFolderMode);
}

// Opens with the owner-only mode; a file made by an earlier version is narrowed.
bool openPrivate(QFile& file, QIODevice::OpenMode mode) {
    return file.open(mode, kFileMode) && file.setPermissions(kFileMode);
}

void writeAll(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode) {
    QFile file(path);
    if (!openPrivate(file, mode) || file.write(bytes) != bytes.size() || !file.flush()) {
        throw std::runtime_error(("cannot write " + path + ": " + file.errorString()).toStdString());
    }
}

// Replaces `path` by its bytes from `from`, through a ".bak" copy renamed onto it.
void keepTail(const QString& path, qint64 from, qint64 maxSize) {
    const QString backup = path + QStringLiteral(".bak");
    writeAll(backup, readRange(path, from, maxSize), QIODevice::WriteOnly | QIODevice::Truncate);
    QFile::remove(path);
    if (!QFile::rename(backup, path)) {
        throw std::runtime_error(("cannot rename " + backup).toStdString());
    }
}

// "No space left on device (ENOSPC)": QFile's own text for a failed flush is
// often "Unknown error".
QString errnoText(int error) {
    const char* name = strerrordesc_np(error);
    const char* code = strerrorname_np(error);
    return QString::fromLocal8Bit(name ? name : "error") + QStringLiteral(" (") +
           (code ? QString::fromLatin1(code) : QStringLiteral("errno %1").arg(error)) + QLatin1Char(')');
}

} // namespace

AppLogFile::~AppLogFile() {
    if (m_file) {
        m_file->flush();
    }
}

QString AppLogFile::filePath(int index) const {
    return m_dir + QLatin1Char('/') + m_config.baseName + QLatin1Char('_') +
           QStringLiteral("%1").arg(index, 2, 10, QLatin1Char('0')) + QLatin1Char('.') + m_config.extension;
}

void AppLogFile::initFileLogs(const AppLogFileConfig& config, const QString& supportDir) {
    m_config = config;
    if (supportDir.isEmpty()) {
        throw std::runtime_error("no application support folder");
    }
    const QString dir = QDir(supportDir).filePath(config.folderName);
    if (!makeLogsFolder(dir)) {
        throw std::runtime_error(("cannot create the logs folder " + dir).toStdString());
    }
    m_dir = dir;
    if (!openCurrent()) {
        const QString reason = m_file ? m_file->errorString() : QString();
        m_file.reset();
        throw std::runtime_error(("cannot open " + filePath(0) + ": " + reason).toStdString());
    }
    checkSwapFiles();
}

bool AppLogFile::openCurrent() {
    auto file = std::make_unique<QFile>(filePath(0));
    // Unbuffered: a failed write leaves nothing queued to land later, and
    // errno still belongs to it.
    if (!openPrivate(*file, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        m_file.reset();
        return false;
    }
    m_size = file->size();
    m_file = std::move(file);
    return true;
}

void AppLogFile::logFile(const QString& record) {
    const QByteArray bytes = record.toUtf8();
    if (m_swapping) {
        m_swapBuffer += bytes;
        return;
    }
    if (m_dir.isEmpty()) {
        return; // never opened
    }
    if (!m_file && !tryResume()) {
        return;
    }
    checkSwapFiles();
    if (!m_file) {
        return;
    }
    QByteArray out = bytes;
    if (!m_swapBuffer.isEmpty()) {
        out += m_swapBuffer;
        m_swapBuffer.clear();
    }
    if (m_cutRecord) {
        // The file could not be cut back after a failed write: the partial
        // record ends here, on its own line.
        out.prepend('\n');
    }
    // Tracked rather than asked of the file system at every record; after a record that
    // could not be cut back the file's own size is the one to return to.
    const qint64 before = m_cutRecord ? m_file->size() : m_size;
    errno = 0;
    if (m_file->write(out) != out.size() || !m_file->flush()) {
        const int error = errno;
        const QString reason = error != 0 ? errnoText(error) : m_file->errorString();
        // A record cut off mid-write is removed so the file ends at a record boundary.
        const bool cut = m_file->resize(before);
        m_cutRecord = !cut && m_file->size() != before;
        pause(QStringLiteral("cannot write ") + m_file->fileName() + QStringLiteral(": ") + reason);
        return;
    }
    m_cutRecord = false;
    m_size += out.size();
    if (m_paused) {
        printToConsole(QStringLiteral("Log file output resumed in ") + m_dir);
        m_paused = false;
    }
}

void AppLogFile::flushLogs() {
    checkSwapFiles();
    if (m_file && !m_file->flush()) {
        printToConsole(QStringLiteral("Error while flushing logs: ") + m_file->errorString());
    }
}

void AppLogFile::checkSwapFiles() {
    if (!m_file || m_size < m_config.maxFileSize) {
        return;
    }
    m_swapping = true;
    try {
        m_file->flush();
        m_file->close();
        m_file.reset();
        for (int i = m_config.maxFiles - 1; i >= 0; --i) {
            const QString path = filePath(i);
            if (!QFileInfo::exists(path)) {
                continue;
            }
            if (i == m_config.maxFiles - 1) {
                if (!QFile::remove(path)) {
                    throw std::runtime_error(("cannot delete " + path).toStdString());
                }
            } else {
                const QString older = filePath(i + 1);
                QFile::remove(older);
                if (!QFile::rename(path, older)) {
                    throw std::runtime_error(("cannot rename " + path).toStdString());
                }
            }
        }
        if (!openCurrent()) {
            throw std::runtime_error(("cannot open " + filePath(0)).toStdString());
        }
        shrinkLogFiles();
    } catch (const std::exception& e) {
        m_swapping = false;
        printToConsole(QStringLiteral("Error while swapping log files: ") + QString::fromUtf8(e.what()));
        if (!m_file) {
            pause(QStringLiteral("rotation failed"));
        }
        return;
    }
    m_swapping = false;
}

void AppLogFile::shrinkLogFiles() {
    const qint64 max = m_config.maxFileSize;
    bool anyOver = false;
    for (int i = 1; i < m_config.maxFiles; ++i) {
        const QFileInfo info(filePath(i));
        anyOver = anyOver || (info.exists() && info.size() >= max);
    }
    if (!anyOver) {
        return;
    }
    for (int i = 1; i < m_config.maxFiles; ++i) {
        const QString path = filePath(i);
        const QFileInfo info(path);
        if (!info.exists() || info.size() < max) {
            continue;
        }
        const qint64 excess = info.size() - max;
        if (i == m_config.maxFiles - 1) {
            keepTail(path, excess, max);
            return;
        }
        // The oldest bytes of this file move to the end of the next older one.
        writeAll(filePath(i + 1), readRange(path, 0, excess), QIODevice::WriteOnly | QIODevice::Append);
        keepTail(path, excess, max);
    }
}

void AppLogFile::pause(const QString& reason) {
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
    if (!m_paused) {
        printToConsole(QStringLiteral("Log file output paused: ") + reason);
    }
    m_paused = true;
    m_lastRetryMs = Clock::nowMs();
}

void AppLogFile::reopen() {
    if (m_dir.isEmpty()) {
        return; // never opened
    }
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
    m_size = 0;
    m_cutRecord = false;
    if (!makeLogsFolder(m_dir) || !openCurrent()) {
        pause(QStringLiteral("reopening failed"));
    }
}

bool AppLogFile::tryResume() {
    const qint64 now = Clock::nowMs();
    if (now - m_lastRetryMs < 1000) {
        return false;
    }
    m_lastRetryMs = now;
    // "Resumed" is reported by the first write that succeeds, not by the open.
    return makeLogsFolder(m_dir) && openCurrent();
}

} // namespace orvo
