#include "features/files/print_backend.h"

#include "foundation/log/app_log.h"

#include <QCoro/QCoroProcess>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <chrono>

namespace orvo {
namespace {

// A spooler that answers in neither time is treated as a failed print; the
// process is killed so it cannot outlive the request.
constexpr std::chrono::milliseconds kStartTimeout{10000};
constexpr std::chrono::milliseconds kPrintTimeout{120000};

QString defaultProgram() {
    const QString overridden =
        QProcessEnvironment::systemEnvironment().value(QStringLiteral("ORVO_PRINT_COMMAND"));
    return overridden.isEmpty() ? QStringLiteral("lp") : overridden;
}

} // namespace

LpPrintBackend::LpPrintBackend()
    : m_program(defaultProgram()) {}

LpPrintBackend::LpPrintBackend(QString program)
    : m_program(std::move(program)) {}

Task<bool> LpPrintBackend::printPdf(QString pdfPath) {
    QProcess process;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&process] {
        AppLog::info(QStringLiteral("Printing Info: ") + QString::fromUtf8(process.readAllStandardOutput()));
    });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&process] {
        AppLog::error(QStringLiteral("Printing Error: ") + QString::fromUtf8(process.readAllStandardError()));
    });
    // A program that cannot be found is refused here: an awaited start that fails
    // would only run out its time-out.
    const QString executable = QStandardPaths::findExecutable(m_program);
    if (executable.isEmpty()) {
        AppLog::error(QStringLiteral("Error printing file: the print program was not found"));
        co_return false;
    }
    process.setProgram(executable);
    process.setArguments({QStringLiteral("--"), pdfPath});
    process.start();
    const bool started = co_await qCoro(process).waitForStarted(kStartTimeout);
    if (!started) {
        AppLog::error(QStringLiteral("Error printing file: the print program could not be started"));
        co_return false;
    }
    const bool finished = co_await qCoro(process).waitForFinished(kPrintTimeout);
    if (!finished) {
        process.kill();
        co_await qCoro(process).waitForFinished(std::chrono::milliseconds(5000));
        AppLog::error(QStringLiteral("Error printing file: the print program did not finish"));
        co_return false;
    }
    process.disconnect();
    // Anything written just before the exit arrives with the finish.
    const QByteArray out = process.readAllStandardOutput();
    if (!out.isEmpty()) {
        AppLog::info(QStringLiteral("Printing Info: ") + QString::fromUtf8(out));
    }
    const QByteArray err = process.readAllStandardError();
    if (!err.isEmpty()) {
        AppLog::error(QStringLiteral("Printing Error: ") + QString::fromUtf8(err));
    }
    co_return process.exitStatus() == QProcess::NormalExit&& process.exitCode() == 0;
}

} // namespace orvo
