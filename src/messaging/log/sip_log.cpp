#include "messaging/log/sip_log.h"

#include "foundation/env/app_env.h"
#include "foundation/errors/argument_error.h"
#include "foundation/time/clock.h"

#include <QDebug>

#include <array>
#include <cstdio>
#include <memory>

namespace orvo {
namespace {

std::unique_ptr<AppLogFile>& writer() {
    static std::unique_ptr<AppLogFile> instance;
    return instance;
}

const std::array<QLatin1String, 2> kSecretHeaders{QLatin1String("X-devkey"), QLatin1String("Authorization")};

// The application's ISO-8601 form: "yyyy-MM-ddTHH:mm:ss", a point and the
// millisecond number without padding. Printed from the fields: a format string is
// parsed on every call, and every packet is logged.
QString timestamp() {
    const qint64 millis = Clock::nowMs();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(millis + localOffsetMs(millis), Qt::UTC);
    const QDate date = now.date();
    const QTime time = now.time();
    char text[48];
    const int length =
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%d", date.year(), date.month(),
                      date.day(), time.hour(), time.minute(), time.second(), time.msec());
    return QString::fromLatin1(text, length);
}

// Where the next CRLF at or after `from` starts, or -1.
qsizetype lineBreakAt(const QString& text, qsizetype from) {
    for (qsizetype at = text.indexOf(QLatin1Char('\r'), from); at >= 0;
         at = text.indexOf(QLatin1Char('\r'), at + 1)) {
        if (at + 1 < text.size() && text.at(at + 1) == QLatin1Char('\n')) {
            return at;
        }
    }
    return -1;
}

} // namespace

AppLogFileConfig SipLog::config() {
    return {QStringLiteral("logs"), QStringLiteral("sip_raw"), QStringLiteral("txt"), 5'000'000, 2};
}

void SipLog::initialize() {
    if (writer()) {
        qDebug().noquote() << QStringLiteral("SipLog is already initialized.");
        return;
    }
    auto file = std::make_unique<AppLogFile>();
    file->initFileLogs(config(), AppEnv::supportDir());
    writer() = std::move(file);
}

bool SipLog::isInitialized() {
    return writer() != nullptr;
}

void SipLog::logRequest(const QString& text) {
    write(SipLogType::request, maskSecrets(text));
}

void SipLog::logResponse(const QByteArray& bytes) {
    // One character per byte: the raw bytes, not their UTF-8 reading.
    write(SipLogType::response, QString::fromLatin1(bytes));
}

void SipLog::logEvent(const QString& text) {
    write(SipLogType::event, text);
}

QString SipLog::formatEntry(SipLogType type, const QString& text) {
    QLatin1String mark;
    QLatin1String what;
    switch (type) {
    case SipLogType::request:
        mark = QLatin1String(">>>> ");
        what = QLatin1String(" sent (");
        break;
    case SipLogType::response:
        mark = QLatin1String("<<<< ");
        what = QLatin1String(" received (");
        break;
    case SipLogType::event:
        mark = QLatin1String("==== ");
        what = QLatin1String(" event (");
        break;
    }
    // One buffer for the entry: a packet's text is the bulk of it.
    const QString stamp = timestamp();
    const QString size = QString::number(text.size());
    QString entry;
    entry.reserve(mark.size() + stamp.size() + what.size() + size.size() + 3 + text.size());
    entry += mark;
    entry += stamp;
    entry += what;
    entry += size;
    entry += QLatin1String("): ");
    entry += text;
    return entry;
}

QString SipLog::maskSecrets(const QString& text) {
    QString out;
    qsizetype lineStart = 0;
    qsizetype copied = 0;
    // The header lines end where the first blank line (CRLF CRLF) starts, or at the text's
    // end; the body is not looked at. A text that opens with one line break goes on past it.
    while (lineStart < text.size()) {
        qsizetype lineEnd = lineBreakAt(text, lineStart);
        if (lineEnd == lineStart && (lineStart > 0 || text.startsWith(QLatin1String("\r\n\r\n")))) {
            break;
        }
        if (lineEnd < 0) {
            lineEnd = text.size();
        }
        for (const QLatin1String& name : kSecretHeaders) {
            const QStringView line = QStringView(text).mid(lineStart, lineEnd - lineStart);
            if (line.size() > name.size() && line.startsWith(name, Qt::CaseInsensitive) &&
                line.at(name.size()) == QLatin1Char(':')) {
                out += QStringView(text).mid(copied, lineStart + name.size() + 1 - copied);
                out += QStringLiteral(" <SECRET>");
                copied = lineEnd;
                break;
            }
        }
        lineStart = lineEnd + 2;
    }
    if (copied == 0) {
        return text;
    }
    out += QStringView(text).mid(copied);
    return out;
}

QString SipLog::filePath(int index) {
    return writer() ? writer()->filePath(index) : QString();
}

void SipLog::flush() {
    if (writer()) {
        writer()->flushLogs();
    }
}

void SipLog::reopen() {
    if (writer()) {
        writer()->reopen();
    }
}

void SipLog::resetForTesting() {
    writer().reset();
}

void SipLog::write(SipLogType type, const QString& text) {
    if (!writer()) {
        throw StateError(QStringLiteral("SipLog not initialized. Call SipLog.initialize() first."));
    }
    writer()->logFile(formatEntry(type, text));
}

} // namespace orvo
