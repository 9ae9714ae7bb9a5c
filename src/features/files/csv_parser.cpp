/*
 * Turns the bytes of a CSV file into rows of typed values in one pass over the decoded text.
 * parseCsv tracks whether it is inside quotes and whether the current field has begun, while
 * fieldValue decides if a finished field is an integer, a floating-point number or text. The
 * limits are checked along the way, so oversized input stops with CsvError and no partial rows
 * come back.
 */
#include "features/files/csv_parser.h"

#include <QStringDecoder>

#include <charconv>

namespace orvo {

namespace {

XlsxValue fieldValue(QString text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return text;
    bool integral = true;
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const QChar c = trimmed.at(i);
        if (!(c.isDigit() || (i == 0 && (c == u'-' || c == u'+') && trimmed.size() > 1)))
            integral = false;
    }
    // An integer too large for 64 bits falls through to the floating-point reading:
    // "9223372036854775808" becomes about 9.22e18.
    if (integral) {
        bool ok = false;
        const qint64 value = trimmed.toLongLong(&ok);
        if (ok)
            return value;
    }
    const QByteArray latin = trimmed.toLatin1();
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    // std::from_chars takes a minus sign but rejects a leading plus, so "+1.5" is read from the 1.
    if (*begin == '+')
        ++begin;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    // The whole text must be consumed: "1.5 kg" stops at the space and stays text, untrimmed.
    if (begin != end && ptr == end && ec == std::errc())
        return value;
    return text;
}

} // namespace

CsvRows parseCsv(const QByteArray& bytes, const CsvLimits& limits) {
    if (bytes.size() > limits.maxBytes)
        throw CsvError("The file is larger than the viewer takes.");
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        throw CsvError("The file is not UTF-8 text.");

    CsvRows rows;
    std::vector<XlsxValue> row;
    QString field;
    bool quoted = false; // inside a quoted section
    bool fieldStarted = false;
    qint64 fields = 0;
    const auto endField = [&] {
        if (++fields > limits.maxFields)
            throw CsvError("The file has more fields than the viewer takes.");
        if (qint64(row.size()) >= limits.maxColumns)
            throw CsvError("The file has more columns than the viewer takes.");
        row.push_back(fieldValue(std::move(field)));
        field.clear();
        fieldStarted = false;
    };
    const auto endRow = [&] {
        // Ends a field even when nothing was read, so a blank line becomes a row with one empty
        // text value.
        endField();
        if (qint64(rows.size()) >= limits.maxRows)
            throw CsvError("The file has more rows than the viewer takes.");
        rows.push_back(std::move(row));
        row.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                    field.append(u'"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field.append(c);
            }
        } else if (c == u',') {
            endField();
            continue;
        } else if (c == u'\n') {
            endRow();
            continue;
        } else if (c == u'"' && !fieldStarted) {
            quoted = true;
        } else {
            field.append(c);
        }
        // Set even while the field is still empty, so a lone "" at the end of the input still
        // yields a row.
        fieldStarted = true;
        if (field.size() > limits.maxFieldLength)
            throw CsvError("The file has a field longer than the viewer takes.");
    }
    // A last line without a line end still counts; a final line end adds no empty row.
    if (fieldStarted || !row.empty() || !field.isEmpty())
        endRow();
    return rows;
}

} // namespace orvo
