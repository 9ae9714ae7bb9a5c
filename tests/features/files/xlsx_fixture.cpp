/*
 * Builds small spreadsheet packages for tests and writes them as real ZIP archives. workbook()
 * composes the XML parts as text and keeps them in a map by entry name; write() then packs
 * whatever the map holds at that moment. Between the two calls a test can change or erase parts to
 * get a damaged package, since write() does not check that they fit together.
 */
#include "features/files/xlsx_fixture.h"

#include <QFile>

#include <zip.h>

#include <stdexcept>

namespace orvo::test {

// Names and XML fragments are inserted without escaping, so callers must pass text that is already
// valid XML.
XlsxFixture XlsxFixture::workbook(const std::vector<std::pair<QString, QString>>& sheets,
                                  const QString& sharedStrings, const std::vector<int>& numFormats) {
    XlsxFixture fixture;
    const QString main = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
    const QString rel = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
    fixture.entries["[Content_Types].xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
    QString rels = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                                  "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">");
    QString book =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets>")
            .arg(main, rel);
    for (size_t i = 0; i < sheets.size(); ++i) {
        // The same id goes into the relationships and the workbook part, and it is how a reader
        // gets from a sheet's name to its file. Numbers start at 1: the first sheet is rId1 in
        // sheet1.xml.
        const QString id = QStringLiteral("rId%1").arg(i + 1);
        rels += QStringLiteral(
                    "<Relationship Id=\"%1\" Type=\"%2/worksheet\" Target=\"worksheets/sheet%3.xml\"/>")
                    .arg(id, rel)
                    .arg(i + 1);
        book += QStringLiteral("<sheet name=\"%1\" sheetId=\"%2\" r:id=\"%3\"/>")
                    .arg(sheets[i].first)
                    .arg(i + 1)
                    .arg(id);
        // The two-argument arg() fills both places in one pass, so a "%1" inside a sheet's own XML
        // is left as it is.
        fixture.entries[QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1).toStdString()] =
            QStringLiteral(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"%1\"><sheetData>%2</sheetData>"
                "</worksheet>")
                .arg(main, sheets[i].second)
                .toUtf8();
    }
    // These two ids are fixed, so a workbook must have fewer than 100 sheets or the ids would
    // repeat.
    rels +=
        QStringLiteral("<Relationship Id=\"rId100\" Type=\"%1/styles\" Target=\"styles.xml\"/>"
                       "<Relationship Id=\"rId101\" Type=\"%1/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                       "</Relationships>")
            .arg(rel);
    book += QStringLiteral("</sheets></workbook>");
    QString xfs;
    // A cell's s attribute is the position in this list, counted from 0: with the default formats,
    // s="1" selects 14 and s="3" selects 164.
    for (const int id : numFormats)
        xfs += QStringLiteral("<xf numFmtId=\"%1\" fontId=\"0\"/>").arg(id);
    fixture.entries["xl/_rels/workbook.xml.rels"] = rels.toUtf8();
    fixture.entries["xl/workbook.xml"] = book.toUtf8();
    // Custom number formats start at id 164, so that one is declared here with its pattern, while
    // the lower default ids are built in and need no entry.
    fixture.entries["xl/styles.xml"] =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"%1\"><numFmts count=\"1\">"
            "<numFmt numFmtId=\"164\" formatCode=\"0.00\"/></numFmts><cellXfs count=\"%2\">%3</cellXfs>"
            "</styleSheet>")
            .arg(main)
            .arg(numFormats.size())
            .arg(xfs)
            .toUtf8();
    fixture.entries["xl/sharedStrings.xml"] =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"%1\">%2</sst>")
            .arg(main, sharedStrings)
            .toUtf8();
    return fixture;
}

// Throws std::runtime_error when the archive cannot be created, filled, written or read back. The
// map stays unchanged, so one fixture can be written several times.
QByteArray XlsxFixture::write(const QString& path) const {
    QFile::remove(path);
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr)
        throw std::runtime_error("cannot create the archive");
    for (const auto& [name, content] : entries) {
        // libzip copies nothing until close, so the buffer must outlive zip_close: it does.
        zip_source_t* source = zip_source_buffer(zip, content.constData(), zip_uint64_t(content.size()), 0);
        // A successful add hands the source over to the archive. After a failed one it is still
        // ours and has to be freed, which does nothing for null; the archive is then dropped
        // unwritten.
        if (source == nullptr || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            zip_discard(zip);
            throw std::runtime_error("cannot add an entry");
        }
    }
    // The entries are compressed and written only here. A failed close leaves the archive open, so
    // it must still be discarded.
    if (zip_close(zip) != 0) {
        zip_discard(zip);
        throw std::runtime_error("cannot write the archive");
    }
    // The bytes are read back from disk, so the caller gets exactly what a viewer would open.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the archive");
    return file.readAll();
}

} // namespace orvo::test
