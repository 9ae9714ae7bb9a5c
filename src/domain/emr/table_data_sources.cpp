/*
 * Turns parsed CSV and spreadsheet rows into rows of display text. Both sources check the index
 * first, then pass the row's cells through cellText; they differ only in how many cells come out.
 */
#include "domain/emr/table_data_sources.h"

#include "foundation/errors/argument_error.h"

namespace orvo {
namespace {

void checkIndex(int index, qsizetype size) {
    if (index < 0 || index >= size) {
        throw ArgumentError(QStringLiteral("Row index %1 out of range 0..%2").arg(index).arg(size - 1));
    }
}

} // namespace

QString cellText(const Json& value) {
    if (value.is_null()) {
        return {};
    }
    // Dumping a string would add quotes and escapes, so texts leave before the dump below.
    if (value.is_string()) {
        return json::toQString(value);
    }
    return json::dump(value);
}

CsvDataSource::CsvDataSource(QList<QList<Json>> rows, int columnCount)
    : m_rows(std::move(rows))
    , m_columnCount(columnCount) {}

DataTableRow CsvDataSource::getRow(int index) const {
    checkIndex(index, m_rows.size());
    const QList<Json>& values = m_rows.at(index);
    DataTableRow row{index, {}};
    for (int column = 0; column < m_columnCount; ++column) {
        // With 3 columns, a row of 2 values gets an empty third cell, and a row of 5 loses its
        // last two.
        row.cells.append(column < values.size() ? cellText(values.at(column)) : QString());
    }
    return row;
}

XlsDataSource::XlsDataSource(QList<QList<Json>> rows)
    : m_rows(std::move(rows)) {}

DataTableRow XlsDataSource::getRow(int index) const {
    checkIndex(index, m_rows.size());
    DataTableRow row{index, {}};
    for (const Json& cell : m_rows.at(index)) {
        row.cells.append(cellText(cell));
    }
    return row;
}

} // namespace orvo
