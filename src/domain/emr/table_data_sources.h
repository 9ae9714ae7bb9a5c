#pragma once

#include "domain/json/json.h"

#include <QList>
#include <QStringList>

namespace orvo {

// One row of a paged preview table: its key (the data row's index) and the
// texts of its cells.
struct DataTableRow {
    qint64 key = 0;
    QStringList cells;

    bool operator==(const DataTableRow&) const = default;
};

// The text form of a parsed cell value: a text as itself, a number in its
// usual form (1.0 stays "1.0"), a boolean as "true"/"false", an empty cell
// (null) as the empty text.
QString cellText(const Json& value);

// The data rows of a CSV preview (the file's rows after the header) with the
// number of header labels.
class CsvDataSource {
public:
    CsvDataSource(QList<QList<Json>> rows, int columnCount);

    int rowCount() const { return static_cast<int>(m_rows.size()); }
    // Exactly one cell per header column: empty where the row is shorter,
    // values beyond the header not shown. ArgumentError for an index outside the rows.
    DataTableRow getRow(int index) const;

private:
    QList<QList<Json>> m_rows;
    int m_columnCount;
};

// The rows of a spreadsheet sheet preview; an empty cell, or a cell without
// a value, is null.
class XlsDataSource {
public:
    explicit XlsDataSource(QList<QList<Json>> rows);

    int rowCount() const { return static_cast<int>(m_rows.size()); }
    // One cell per cell of the row. ArgumentError for an index outside the rows.
    DataTableRow getRow(int index) const;

private:
    QList<QList<Json>> m_rows;
};

} // namespace orvo
