#pragma once

#include "foundation/async/task.h"

#include <QString>

namespace orvo {

// Hands a PDF file to the system's printing. The one platform edge of printing:
// tests substitute a recording double or a fake print program.
class PrintBackend {
public:
    virtual ~PrintBackend() = default;

    // True only when the document was handed to the printer.
    virtual Task<bool> printPdf(QString pdfPath) = 0;
};

// CUPS through its `lp` client, run as an argument vector (never a shell), so a
// path with spaces, quotes or shell characters arrives as one argument.
// ORVO_PRINT_COMMAND names another program taking the same arguments ("--", path).
// Its output is logged as "Printing Info: ", its errors as "Printing Error: ".
class LpPrintBackend final : public PrintBackend {
public:
    LpPrintBackend();
    explicit LpPrintBackend(QString program);

    Task<bool> printPdf(QString pdfPath) override;

    const QString& program() const { return m_program; }

private:
    QString m_program;
};

} // namespace orvo
