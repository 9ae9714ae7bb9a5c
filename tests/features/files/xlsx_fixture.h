#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <string>
#include <vector>

namespace orvo::test {

// The parts of a small workbook, written to a real ZIP archive with libzip.
struct XlsxFixture {
    // Entry name -> content, in name order; edit or erase entries to damage the package.
    std::map<std::string, QByteArray> entries;

    // A workbook with the given sheets (name, the inner XML of its sheetData), shared strings
    // (the inner XML of sst) and cell formats (numFmtId of each xf, in order).
    static XlsxFixture workbook(const std::vector<std::pair<QString, QString>>& sheets,
                                const QString& sharedStrings = {},
                                const std::vector<int>& numFormats = {0, 14, 20, 164});
    // A single sheet "Sheet1" holding the given sheetData XML.
    static XlsxFixture sheet(const QString& sheetData, const QString& sharedStrings = {}) {
        return workbook({{QStringLiteral("Sheet1"), sheetData}}, sharedStrings);
    }

    // Writes the archive to `path` (deflated entries) and returns its bytes.
    QByteArray write(const QString& path) const;
};

} // namespace orvo::test
