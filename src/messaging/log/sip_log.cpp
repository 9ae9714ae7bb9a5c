#include "messaging/log/sip_log.h"

#include "foundation/env/app_env.h"
#include "foundation/errors/argument_error.h"
#include "foundation/time/clock.h"

#include <QDebug>

#include <array>
#include <memory>

namespace orvo {
namespace {

std::unique_ptr<AppLogFile>& writer() {
    static std::unique_ptr<AppLogFile> instance;
    return instance;
}

const std::array<QLatin1String, 2> kSecretHeaders{QLatin1String("X-devkey"), QLatin1String("Authorization")};

// The application's ISO-8601 form: "yyyy-MM-ddTHH:mm:ss", a point and the
// millisecond number without padding.
QString timestamp() {
    const QDateTime now = Clock::now();
    return now.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + QLatin1Char('.') +
           QString::number(now.time().msec());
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
    QString prefix;
    switch (type) {
    case SipLogType::request:
        prefix = QStringLiteral(">>>> ") + timestamp() + QStringLiteral(" sent (");
        break;
    case SipLogType::response:
        prefix = QStringLiteral("<<<< ") + timestamp() + QStringLiteral(" received (");
        break;
    case SipLogType::event:
        prefix = QStringLiteral("==== ") + timestamp() + QStringLiteral(" event (");
        break;
    }
    return prefix + QString::number(text.size()) + QStringLiteral("): ") + text;
}

QString SipLog::maskSecrets(const QString& text) {
    const qsizetype headerEnd = text.indexOf(QLatin1String("\r\n\r\n"));
    const qsizetype limit = headerEnd < 0 ? text.size() : headerEnd;
    QString out;
    qsizetype lineStart = 0;
    qsizetype copied = 0;
    while (lineStart < limit) {
        qsizetype lineEnd = text.indexOf(QLatin1String("\r\n"), lineStart);
        if (lineEnd < 0 || lineEnd > limit) {
            lineEnd = limit;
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
