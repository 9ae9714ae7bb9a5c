#pragma once

// Untrusted PDFs are first opened by the probe (orvo_pdf_probe, beside the client's
// executable) in a child process bounded in CPU time and memory and watched by a time-out:
// a document that loops or swells ends there, and the client stays responsive.

#include "foundation/async/task.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>
#include <vector>

class QProcess;

namespace orvo {

struct PdfProbeResult {
    int pageCount = 0;
    // The first page in points.
    QSizeF firstPage;
};

class PdfSandbox {
public:
    // How long the probe may run before it is killed (5 s).
    static constexpr std::chrono::milliseconds kTimeout{5000};

    // The document's page count and first page when the probe opened and rendered it within
    // its bounds; none when it failed, crashed or ran out of time (the child is killed).
    // Throws StateError when the probe program is missing.
    static Task<std::optional<PdfProbeResult>> probe(QString path,
                                                     std::chrono::milliseconds timeout = kTimeout);
    // The probe program: beside the application's executable unless set here (tests).
    static QString program();
    static void setProgram(QString path);
};

// One untrusted document drawn page by page by the probe in a child process of its own, so
// the viewer's process holds only pictures: it never parses the document nor waits on the
// parser. Every page is bounded by the probe's CPU time per page (its clock moves on page by
// page) and memory, and by a time-out here that kills the probe; past any bound, or when the
// probe ends, `failed` is emitted once and nothing more is drawn.
class PdfPageRenderer : public QObject {
    Q_OBJECT
public:
    // The most a document may have.
    static constexpr int kMaxPages = 100'000;
    // The most pixels one page is drawn with (64 MB); the probe refuses more.
    static constexpr qint64 kMaxPagePixels = 4096LL * 4096;
    // How long one page may take to draw, in CPU time there and in time here (5 s).
    static std::chrono::milliseconds pageTimeout();
    // Tests shorten it.
    static void setPageTimeout(std::chrono::milliseconds timeout);

    struct Request {
        int page = 0;
        QSize size;
        bool operator==(const Request&) const = default;
    };

    explicit PdfPageRenderer(QObject* parent = nullptr);
    // Kills a probe still running without waiting for it.
    ~PdfPageRenderer() override;

    // Starts the probe on `path`; `opened` or `failed` follows, within PdfSandbox::kTimeout.
    // Throws StateError when the probe program is missing.
    void open(const QString& path);
    // The pages to draw next, in this order, in place of those asked for before and not yet
    // begun; `rendered` follows for each. The page being drawn is drawn to its end.
    void request(QList<Request> requests);
    bool hasFailed() const { return m_failed; }

Q_SIGNALS:
    // The document opened: every page's size in points.
    void opened(std::vector<QSizeF> pages);
    // A page drawn at the size asked for (null when the document could not draw it).
    void rendered(int page, QImage image);
    void failed();

private:
    enum class Phase { starting, header, idle, drawing, image, done };
    void readOutput();
    bool readLine(QByteArray& line);
    void sendNext();
    void fail(const QString& why);

    QProcess* m_process = nullptr;
    QTimer m_deadline;
    Phase m_phase = Phase::starting;
    int m_expectedPages = 0;
    std::vector<QSizeF> m_pages;
    QList<Request> m_queue;
    Request m_current;
    QImage m_image;
    qsizetype m_filled = 0;
    bool m_failed = false;
};

} // namespace orvo
