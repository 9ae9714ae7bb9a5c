#pragma once

// Untrusted PDFs are first opened by the probe (orvo_pdf_probe, beside the client's
// executable) in a child process bounded in CPU time and memory and watched by a time-out:
// a document that loops or swells ends there, and the client stays responsive.

#include "foundation/async/task.h"

#include <QSizeF>
#include <QString>

#include <chrono>
#include <optional>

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

} // namespace orvo
