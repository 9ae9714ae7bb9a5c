#pragma once

#include "features/files/xlsx/xlsx_workbook.h"

#include <QByteArray>

#include <stdexcept>
#include <vector>

namespace orvo {

// Bounds on what one CSV file may take.
struct CsvLimits {
    qint64 maxBytes = 64LL * 1024 * 1024;
    qint64 maxRows = 2'000'000;
    // As many as a spreadsheet may hold cells: a parsed field costs about 80 bytes, so a
    // 40 MB file of 20 million short fields took 1.7 GB.
    qint64 maxFields = XlsxLimits{}.maxCells;
    qint64 maxFieldLength = 1024 * 1024;
    // As wide as a spreadsheet may be (XFD).
    qint64 maxColumns = 16'384;
};

class CsvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using CsvRows = std::vector<std::vector<XlsxValue>>;

// Parses UTF-8 CSV: "," between fields, '"' opens and closes a quoted field ("" is a quote
// inside one), "\n" ends a row. A quote inside an unquoted field, or text after a closing
// quote, is kept as text. Values that read as numbers become integers or floating-point
// numbers ("007" is 7, "1.50" is 1.5). Throws CsvError on malformed UTF-8 or a limit.
CsvRows parseCsv(const QByteArray& bytes, const CsvLimits& limits = {});

} // namespace orvo
