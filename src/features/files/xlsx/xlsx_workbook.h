#pragma once

#include "foundation/async/task.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QFuture>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

namespace orvo {

// A formula cell: the formula text as written; a cached result is never used.
struct XlsxFormula {
    QString text;
    bool operator==(const XlsxFormula&) const = default;
};

// A cell value: none, a text, an integer, a floating-point number, a boolean or a formula.
using XlsxValue = std::variant<std::monostate, QString, qint64, double, bool, XlsxFormula>;

// The text a viewer shows for a value: integers in decimal digits, floating-point numbers in
// their shortest exact form with a fractional part ("1.0") and exponent form below 1e-6 and
// from 1e21 up, true/false, a formula as its text, none as "".
QString xlsxValueText(const XlsxValue& value);
// The shortest round-trip text of a floating-point number, as above.
QString xlsxDoubleText(double value);

// Why a decode failed. The message is the user-facing text.
class XlsxError : public std::runtime_error {
public:
    enum class Kind { NotAZip, Unsupported, Damaged, Limit, Xml };
    XlsxError(Kind kind, const QString& message);
    Kind kind() const { return m_kind; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    Kind m_kind;
};

// Bounds on what one decode may take from an untrusted file.
struct XlsxLimits {
    qint64 maxInputBytes = 512LL * 1024 * 1024;
    qint64 maxEntries = 10000;
    qint64 maxPartBytes = 256LL * 1024 * 1024;
    // Ratio checks apply to parts above this size, so small, very regular parts still open.
    qint64 ratioCheckFromBytes = 1024 * 1024;
    qint64 maxCompressionRatio = 200;
    qint64 maxCells = 4'000'000;
    qint64 maxSharedStrings = 4'000'000;
    qint64 maxCellFormats = 100'000;
    qint64 maxStringLength = 1024 * 1024;
    qint64 maxSheets = 1000;
    qint64 maxMergedRanges = 100'000;
    int maxXmlDepth = 64;
};

// One sheet: sparse cells sorted by (row, column), counts one past the farthest cell.
class XlsxSheet {
public:
    struct Cell {
        int row = 0;
        int column = 0;
        XlsxValue value;
    };

    explicit XlsxSheet(QString name = {})
        : m_name(std::move(name)) {}

    const QString& name() const { return m_name; }
    // One more than the largest row (column) index holding a cell; 0 when empty.
    int rowCount() const { return m_rowCount; }
    int columnCount() const { return m_columnCount; }
    // The stored value at (row, column), or nullptr for an empty cell.
    const XlsxValue* value(int row, int column) const;
    // The stored cells, sorted by row then column.
    const std::vector<Cell>& cells() const { return m_cells; }

private:
    friend class XlsxDecoder;
    QString m_name;
    std::vector<Cell> m_cells;
    int m_rowCount = 0;
    int m_columnCount = 0;
};

struct XlsxOutcome;

// A decoded workbook: its sheets in workbook order. Nothing of the file is written anywhere.
class XlsxWorkbook {
public:
    // Decodes the bytes of an XLSX file on the calling thread; throws XlsxError.
    static XlsxWorkbook decodeBytes(const QByteArray& bytes, const XlsxLimits& limits = {});
    // The same on a worker thread; the bytes are copied in, the workbook returned by value.
    static Task<XlsxWorkbook> decodeInBackground(QByteArray bytes, XlsxLimits limits = {});
    // The same, streamed: the future's results are, in order, a partial workbook once the
    // first sheet's first `firstRows` rows are read (only when the sheet has more rows),
    // then the outcome of the whole decode. Failures are outcomes, never exceptions.
    static QFuture<XlsxOutcome> decodeStreamed(QByteArray bytes, int firstRows, XlsxLimits limits = {});

    // A workbook of the first rows of the first sheet, read ahead of the rest: every sheet
    // is named, only the first holds cells, its counts reach only as far as those rows, and
    // cells a merged range covers may still show (the ranges follow the rows in the file).
    bool isPartial() const { return m_partial; }

    // The sheets in workbook order; throws XlsxError when the workbook has none.
    const std::vector<XlsxSheet>& tables() const;
    QStringList sheetNames() const;
    // The sheet of that name, or nullptr.
    const XlsxSheet* sheet(const QString& name) const;

private:
    friend class XlsxDecoder;
    std::vector<XlsxSheet> m_sheets;
    bool m_partial = false;
};

// A decoded workbook or why the decode failed. The workbook is shared: results of a
// future are copied, and a whole workbook is too large to copy on the interface thread.
struct XlsxOutcome {
    std::shared_ptr<XlsxWorkbook> workbook;
    std::optional<XlsxError> error;
};

// Cell references: (0, 0) is "A1"; columns are bijective base 26 (A = 1 ... Z = 26, AA = 27).
QString xlsxCellId(int column, int row);
// The column of a reference's letters (case-insensitive, other characters dropped), from 0;
// -1 without letters, a large value past the sheet's width for too many letters.
int xlsxColumnOf(QStringView reference);

} // namespace orvo
