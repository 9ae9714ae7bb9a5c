/*
 * Reads PDFs through a separate probe process, so a document that crashes or stalls the reader
 * takes down that process and not the application. PdfSandbox::probe runs it once for a page count
 * and first page size. PdfPageRenderer keeps one running: open starts it, readOutput takes the
 * page sizes, and then sendNext asks for one page at a time and waits for its answer. m_phase says
 * which answer is due, and a single deadline timer bounds each wait. Time-outs, exits and
 * unexpected answers end in fail, after which the renderer does no more work.
 */
#include "engine/media/pdf_sandbox.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <QCoro/QCoroProcess>

namespace orvo {
namespace {

// An empty path means no override, so setProgram with an empty string brings back the probe beside
// the application.
QString& programOverride() {
    static QString path;
    return path;
}

// One setting for the whole process. A change reaches the next page sent, not a deadline already
// running, and a probe already started keeps the seconds it was given in open.
std::chrono::milliseconds& pageTimeoutSetting() {
    static std::chrono::milliseconds timeout{5000};
    return timeout;
}

// Header lines are short; a longer one is not the probe speaking.
constexpr qsizetype kMaxLine = 128;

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

// A missing probe throws, as no document could be opened then; trouble with this one document
// gives none. The time-out applies to the start and to the run separately, so a call can take up
// to twice `timeout`, plus 2 s after a kill.
Task<std::optional<PdfProbeResult>> PdfSandbox::probe(QString path, std::chrono::milliseconds timeout) {
    const QString probe = program();
    if (!QFileInfo(probe).isExecutable()) {
        throw StateError(QStringLiteral("The PDF probe is missing beside the application"));
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard error is discarded, so messages printed there cannot mix with the answer or pile up
    // in memory.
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
        // Lets the killed process be collected here without blocking; otherwise the destructor of
        // `process` would hold the thread until it had ended.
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
    // The answer is one line of four fields: "ok 3 595 842" means 3 pages, the first 595 by 842. A
    // page count that is not a number converts to 0 and is refused below.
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

std::chrono::milliseconds PdfPageRenderer::pageTimeout() {
    return pageTimeoutSetting();
}

void PdfPageRenderer::setPageTimeout(std::chrono::milliseconds timeout) {
    pageTimeoutSetting() = timeout;
}

PdfPageRenderer::PdfPageRenderer(QObject* parent)
    : QObject(parent) {
    m_deadline.setSingleShot(true);
    // The same timer serves opening and drawing, so the phase at the moment it fires picks the
    // message.
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        fail(m_phase == Phase::header || m_phase == Phase::starting
                 ? QStringLiteral("A PDF took longer to open than allowed; it is not shown")
                 : QStringLiteral("A PDF page took longer to draw than allowed; the document is not shown"));
    });
}

PdfPageRenderer::~PdfPageRenderer() {
    if (m_process == nullptr) {
        return;
    }
    // Killed and left to end on its own: waiting here would hold the interface thread for as
    // long as the kernel takes to free the probe.
    m_process->disconnect(this);
    if (m_process->state() == QProcess::NotRunning) {
        delete m_process;
        return;
    }
    QProcess* process = m_process;
    // As a child the process would be deleted together with this object, and QProcess's destructor
    // waits for a running process. Without a parent it lives on until `finished` deletes it.
    process->setParent(nullptr);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->kill();
}

void PdfPageRenderer::open(const QString& path) {
    const QString probe = PdfSandbox::program();
    if (!QFileInfo(probe).isExecutable()) {
        throw StateError(QStringLiteral("The PDF probe is missing beside the application"));
    }
    // Rounds up to whole seconds, with a minimum of 1: 5000 ms gives 5, 1500 ms gives 2 and 0
    // gives 1.
    const qint64 seconds = std::max<qint64>(
        1, std::chrono::duration_cast<std::chrono::seconds>(pageTimeout() + std::chrono::milliseconds(999))
               .count());
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setStandardErrorFile(QProcess::nullDevice());
    m_process->setProgram(probe);
    m_process->setArguments({QStringLiteral("--serve"), QString::number(seconds), path});
    connect(m_process, &QProcess::readyReadStandardOutput, this, &PdfPageRenderer::readOutput);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failed start is handled here. A crash is also followed by `finished`, which
        // reports it below.
        if (error == QProcess::FailedToStart) {
            fail(QStringLiteral("The PDF probe did not start"));
        }
    });
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        // Output may still be buffered when the process ends, so it is read before the exit is
        // judged. An exit counts as a failure even between pages, because the probe is expected to
        // serve for as long as the renderer lives.
        readOutput();
        if (m_phase != Phase::done) {
            fail(QStringLiteral("A PDF could not be drawn within its bounds (exit %1)")
                     .arg(status == QProcess::NormalExit ? code : -1));
        }
    });
    m_phase = Phase::header;
    // Phase and deadline are set before the start, because a start that fails at once calls fail,
    // which must be able to stop the timer and have the last word on the phase.
    m_deadline.start(PdfSandbox::kTimeout);
    m_process->start();
}

// Replaces the waiting requests instead of adding to them; a page already being drawn is still
// finished and reported. Requests made while the header is being read wait until the document has
// opened.
void PdfPageRenderer::request(QList<Request> requests) {
    if (m_failed) {
        return;
    }
    m_queue = std::move(requests);
    if (m_phase == Phase::idle) {
        sendNext();
    }
}

// False means either that the line is not complete yet or that the renderer has just failed; the
// caller stops reading in both cases. The length check keeps a probe that never ends its line from
// filling memory.
bool PdfPageRenderer::readLine(QByteArray& line) {
    if (!m_process->canReadLine()) {
        if (m_process->bytesAvailable() > kMaxLine) {
            fail(QStringLiteral("The PDF probe answered out of turn"));
        }
        return false;
    }
    line = m_process->readLine(kMaxLine + 1).trimmed();
    return true;
}

// One signal can bring several answers or only part of one, so this loops until the data runs out
// and resumes from m_phase, m_filled and m_pages on the next call.
void PdfPageRenderer::readOutput() {
    if (m_process == nullptr) {
        return;
    }
    QByteArray line;
    while (m_phase != Phase::done && !m_failed) {
        if (m_phase == Phase::image) {
            // Pixels arrive as raw bytes, not lines. An image of 100x50 takes 20000 bytes; after a
            // first read of 8192, 11808 are still wanted. Asking for no more than that leaves
            // whatever follows the image to be read as a line.
            const qsizetype wanted = m_image.sizeInBytes() - m_filled;
            const qint64 got = m_process->read(reinterpret_cast<char*>(m_image.bits()) + m_filled, wanted);
            if (got <= 0) {
                return;
            }
            m_filled += qsizetype(got);
            if (m_filled < m_image.sizeInBytes()) {
                return;
            }
            m_deadline.stop();
            // The phase turns idle before the signal because a slot may call request, which then
            // sends the next page itself. The check after the signal sees the phase as drawing in
            // that case and does not send a second one.
            m_phase = Phase::idle;
            const int page = m_current.page;
            QImage image = std::move(m_image);
            m_image = QImage();
            Q_EMIT rendered(page, std::move(image));
            if (m_phase == Phase::idle) {
                sendNext();
            }
            continue;
        }
        if (!readLine(line)) {
            return;
        }
        const QList<QByteArray> fields = line.split(' ');
        // The first header line is "ok" and the page count; m_expectedPages stays 0 until it has
        // been read. After it comes one line of width and height for each page.
        if (m_phase == Phase::header && m_expectedPages == 0) {
            m_expectedPages = fields.size() == 2 && fields[0] == "ok" ? fields[1].toInt() : 0;
            if (m_expectedPages < 1 || m_expectedPages > kMaxPages) {
                fail(QStringLiteral("A PDF has no pages or more than the viewer takes"));
                return;
            }
            m_pages.reserve(size_t(m_expectedPages));
        } else if (m_phase == Phase::header) {
            const QSizeF points(fields.value(0).toDouble(), fields.size() == 2 ? fields[1].toDouble() : 0);
            // A size with a negative side is stored as 0 by 0 instead of being skipped, since the
            // position in m_pages is the page number.
            m_pages.push_back(points.isValid() ? points : QSizeF(0, 0));
            if (int(m_pages.size()) == m_expectedPages) {
                m_deadline.stop();
                m_phase = Phase::idle;
                Q_EMIT opened(m_pages);
                if (m_phase == Phase::idle) {
                    sendNext();
                }
            }
        } else if (m_phase == Phase::drawing && fields.size() == 2 && fields[0] == "fail" &&
                   fields[1].toInt() == m_current.page) {
            m_deadline.stop();
            m_phase = Phase::idle;
            // An empty image tells the receiver that this page could not be drawn; the probe stays
            // in use for the others.
            Q_EMIT rendered(m_current.page, QImage());
            if (m_phase == Phase::idle) {
                sendNext();
            }
        } else if (m_phase == Phase::drawing && fields.size() == 4 && fields[0] == "img" &&
                   fields[1].toInt() == m_current.page) {
            // A smaller image than requested is accepted: for a request of 800x600, "img 2 800
            // 566" passes, while a width of 801 ends the renderer.
            const QSize size(fields[2].toInt(), fields[3].toInt());
            // Never more than was asked for: the bytes that follow are sized by it.
            if (size.isEmpty() || size.width() > m_current.size.width() ||
                size.height() > m_current.size.height()) {
                fail(QStringLiteral("The PDF probe answered out of turn"));
                return;
            }
            m_image = QImage(size, QImage::Format_ARGB32_Premultiplied);
            if (m_image.isNull()) {
                fail(QStringLiteral("A PDF page could not be held"));
                return;
            }
            m_filled = 0;
            m_phase = Phase::image;
        } else {
            fail(QStringLiteral("The PDF probe answered out of turn"));
            return;
        }
    }
}

// Sends the first usable request and returns; the next one goes out only after its answer.
// Requests for an unknown page, an empty size or too many pixels are dropped without a `rendered`
// signal. If none is left, the phase stays idle and a later request starts the sending again.
void PdfPageRenderer::sendNext() {
    while (!m_queue.isEmpty()) {
        const Request next = m_queue.takeFirst();
        if (next.page < 0 || next.page >= int(m_pages.size()) || next.size.isEmpty() ||
            qint64(next.size.width()) * next.size.height() > kMaxPagePixels) {
            continue;
        }
        m_current = next;
        m_phase = Phase::drawing;
        m_process->write(QByteArray::number(next.page) + ' ' + QByteArray::number(next.size.width()) + ' ' +
                         QByteArray::number(next.size.height()) + '\n');
        // Each page gets a fresh deadline, which runs until its last pixel byte has arrived, not
        // just until the answer line.
        m_deadline.start(pageTimeout());
        return;
    }
}

// The first reason wins and `failed` is emitted once. The phase is set to done before the kill, so
// the `finished` signal that follows neither reads further output nor reports a second failure.
void PdfPageRenderer::fail(const QString& why) {
    if (m_failed) {
        return;
    }
    m_failed = true;
    m_phase = Phase::done;
    m_deadline.stop();
    m_queue.clear();
    m_image = QImage();
    AppLog::warn(why);
    if (m_process != nullptr && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
    }
    Q_EMIT failed();
}

} // namespace orvo
