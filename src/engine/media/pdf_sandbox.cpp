#include "engine/media/pdf_sandbox.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <QCoro/QCoroProcess>

namespace orvo {
namespace {

QString& programOverride() {
    static QString path;
    return path;
}

} // namespace

QString PdfSandbox::program() {
    if (!programOverride().isEmpty()) {
        return programOverride();
    }
    return QCoreApplication::applicationDirPath() + QStringLiteral("/orvo_pdf_probe");
}

void PdfSandbox::setProgram(QString path) {
    programOverride() = std::move(path);
}

Task<std::optional<PdfProbeResult>> PdfSandbox::probe(QString path, std::chrono::milliseconds timeout) {
    const QString probe = program();
    if (!QFileInfo(probe).isExecutable()) {
        throw StateError(QStringLiteral("The PDF probe is missing beside the application"));
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setProgram(probe);
    process.setArguments({path});
    process.start();
    const bool started = co_await qCoro(process).waitForStarted(timeout);
    if (!started) {
        AppLog::warn(QStringLiteral("The PDF probe did not start"));
        co_return std::nullopt;
    }
    const bool finished = co_await qCoro(process).waitForFinished(timeout);
    if (!finished) {
        process.kill();
        co_await qCoro(process).waitForFinished(std::chrono::milliseconds(2000));
        AppLog::warn(QStringLiteral("A PDF took longer to open than allowed; it is not shown"));
        co_return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        AppLog::warn(QStringLiteral("A PDF could not be opened within its bounds (exit %1)")
                         .arg(process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1));
        co_return std::nullopt;
    }
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 4 || fields[0] != "ok") {
        co_return std::nullopt;
    }
    PdfProbeResult result;
    result.pageCount = fields[1].toInt();
    result.firstPage = QSizeF(fields[2].toDouble(), fields[3].toDouble());
    if (result.pageCount < 1) {
        co_return std::nullopt;
    }
    co_return result;
}

} // namespace orvo
