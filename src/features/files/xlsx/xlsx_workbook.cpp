/*
 * Decodes an xlsx package held in memory into sheets of typed, positioned cells.
 * XlsxDecoder::run() reads the relationships first, then styles and shared strings, which cells
 * refer to by index, and then the sheets one after the other. Cells are appended as they are read;
 * sorting, replacing of repeats and merged ranges follow once the sheets have been read.
 * ZipPackage and PartReader enforce the XlsxLimits on the way and report failures by throwing
 * XlsxError, which the background entry points carry across threads inside an XlsxOutcome.
 */
#include "features/files/xlsx/xlsx_workbook.h"
#include "foundation/async/run_on_worker.h"

#include <QDateTime>
#include <QHash>
#include <QPromise>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace orvo {

namespace {

// Both are zero-based indexes of the last valid position, so a sheet has 16384 columns and 1048576
// rows.
constexpr int kMaxColumn = 16383;
constexpr int kMaxRow = 1048575;
// Serves twice: as the prefix of the relationship types below and as the namespace of a sheet's id
// attribute. It must stay defined above those constants, since they are built from it at start-up.
const QString kRelationshipsNs =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QString kStylesType = kRelationshipsNs + QStringLiteral("/styles");
const QString kSharedStringsType = kRelationshipsNs + QStringLiteral("/sharedStrings");
const QString kWorksheetType = kRelationshipsNs + QStringLiteral("/worksheet");

XlsxError damaged(const QString& what) {
    return XlsxError(XlsxError::Kind::Damaged, QStringLiteral("\nDamaged Excel file: %1\n").arg(what));
}

// Differs from damaged() in the Kind alone, so a caller that wants to tell an exceeded limit from
// broken content has to look at the kind and not at the text.
XlsxError limit(const QString& what) {
    return XlsxError(XlsxError::Kind::Limit, QStringLiteral("\nDamaged Excel file: %1\n").arg(what));
}

// An entry name must stay inside the package: no absolute path, no "..", no backslash or NUL.
bool safeEntryName(const QByteArray& name) {
    if (name.isEmpty() || name.startsWith('/') || name.contains('\\') || name.contains('\0'))
        return false;
    // Segments are compared whole, so a name such as "a..b" passes while "x/../y" is refused.
    for (const QByteArray& segment : name.split('/')) {
        if (segment == "..")
            return false;
    }
    // A colon in second place would be a drive letter, as in "C:/x".
    return !(name.size() > 1 && name.at(1) == ':');
}

// A part path for a relationship target: relative targets sit under "xl/", a leading slash
// names a path from the package root. Dot segments are resolved; escaping the root gives "".
QString resolveTarget(const QString& target) {
    // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml", "/xl/styles.xml" becomes
    // "xl/styles.xml" and "../docs/a.xml" becomes "docs/a.xml". "../../a.xml" climbs above the
    // root and gives "", which callers treat as a part that isn't there.
    const QString joined = target.startsWith(u'/') ? target.mid(1) : QStringLiteral("xl/") + target;
    QStringList out;
    for (const QString& segment : joined.split(u'/')) {
        if (segment.isEmpty() || segment == u".")
            continue;
        if (segment == u"..") {
            if (out.isEmpty())
                return {};
            out.removeLast();
            continue;
        }
        out.append(segment);
    }
    return out.join(u'/');
}

// Owns a read-only libzip archive over the package bytes. Copying is disabled because two objects
// would discard the same handle.
class ZipPackage {
public:
    ZipPackage(const QByteArray& bytes, const XlsxLimits& limits)
        : m_bytes(bytes)
        , m_limits(limits) {
        zip_error_t error;
        zip_error_init(&error);
        // The 0 tells libzip not to free the buffer, so m_bytes has to live as long as the
        // archive.
        zip_source_t* source =
            zip_source_buffer_create(m_bytes.constData(), zip_uint64_t(m_bytes.size()), 0, &error);
        if (source == nullptr)
            throwZip(&error);
        m_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
        // A successful open takes over the source. After a failed one it still belongs to this
        // code and must be freed here.
        if (m_zip == nullptr) {
            zip_source_free(source);
            throwZip(&error);
        }
        zip_error_fini(&error);
        const zip_int64_t count = zip_get_num_entries(m_zip, 0);
        if (count > m_limits.maxEntries)
            throw limit(QStringLiteral("more than %1 entries").arg(m_limits.maxEntries));
        for (zip_int64_t i = 0; i < count; ++i) {
            // Raw names are the stored bytes without any conversion. locate() uses the same flag,
            // so the names checked here are the ones searched later. A missing name turns into an
            // empty one, which is refused.
            const char* name = zip_get_name(m_zip, zip_uint64_t(i), ZIP_FL_ENC_RAW);
            const QByteArray raw = name != nullptr ? QByteArray(name) : QByteArray();
            if (!safeEntryName(raw))
                throw damaged(QStringLiteral("an entry name leaves the package"));
        }
    }
    ~ZipPackage() {
        // Closes the archive without writing anything back.
        if (m_zip != nullptr)
            zip_discard(m_zip);
    }
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    bool has(const QString& name) const { return locate(name) >= 0; }

    // Streams the entry's bytes in chunks after checking its declared sizes.
    void read(const QString& name, const std::function<void(const QByteArray&)>& sink) const {
        const zip_int64_t index = locate(name);
        if (index < 0)
            throw damaged(name);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(m_zip, zip_uint64_t(index), 0, &stat) != 0)
            throw damaged(name);
        // A size counts just when libzip marks it as valid. Otherwise it becomes -1, and an
        // unknown unpacked size is refused like one that is too large.
        const qint64 size = (stat.valid & ZIP_STAT_SIZE) != 0 ? qint64(stat.size) : -1;
        const qint64 packed = (stat.valid & ZIP_STAT_COMP_SIZE) != 0 ? qint64(stat.comp_size) : -1;
        if (size < 0 || size > m_limits.maxPartBytes) {
            throw limit(QStringLiteral("%1 is larger than %2 bytes").arg(name).arg(m_limits.maxPartBytes));
        }
        // Parts up to ratioCheckFromBytes skip this test however well they are packed. The
        // division is a whole-number one: with a maximum of 100, 999 bytes from 10 give 99 and
        // pass, while 1000 from 10 give 100 and are refused. An unknown or zero packed size is
        // refused too, which also avoids dividing by zero.
        if (size > m_limits.ratioCheckFromBytes &&
            (packed <= 0 || size / packed >= m_limits.maxCompressionRatio)) {
            throw limit(QStringLiteral("%1 is compressed more than %2:1")
                            .arg(name)
                            .arg(m_limits.maxCompressionRatio));
        }
        zip_file_t* file = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
        if (file == nullptr)
            throw damaged(QString::fromUtf8(zip_strerror(m_zip)));
        // Closes the entry on each way out, including an exception thrown by the sink.
        const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        qint64 total = 0;
        for (;;) {
            // zip_fread returns 0 at the end of the entry and a negative number on failure.
            const zip_int64_t got = zip_fread(file, chunk.data(), zip_uint64_t(chunk.size()));
            if (got < 0)
                throw damaged(QString::fromUtf8(zip_file_strerror(file)));
            if (got == 0)
                break;
            total += got;
            // The declared size is what the limits were checked against: never read past it.
            if (total > size)
                throw damaged(QStringLiteral("%1 is longer than declared").arg(name));
            // The sink gets its own copy of the bytes, because the chunk buffer is overwritten by
            // the next read.
            sink(QByteArray(chunk.constData(), qsizetype(got)));
        }
    }

private:
    // The text is copied before zip_error_fini() releases the memory it may point to.
    [[noreturn]] static void throwZip(zip_error_t* error) {
        const QString text = QString::fromUtf8(zip_error_strerror(error));
        zip_error_fini(error);
        throw XlsxError(XlsxError::Kind::NotAZip, text);
    }
    // Returns -1 when there is no such entry. The comparison is case-sensitive.
    zip_int64_t locate(const QString& name) const {
        return zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_ENC_RAW);
    }

    QByteArray m_bytes; // the archive reads from this buffer; kept alive with it
    const XlsxLimits& m_limits;
    zip_t* m_zip = nullptr;
};

// An XML part read as a stream: UTF-8 checked, depth bounded, texts bounded.
class PartReader {
public:
    PartReader(const ZipPackage& zip, const QString& name, const XlsxLimits& limits)
        : m_limits(limits)
        , m_name(name) {
        // The part is decompressed whole (within the part limit), then parsed in place; the
        // parser refuses bytes that are not validly encoded.
        zip.read(name, [this](const QByteArray& chunk) { m_bytes.append(chunk); });
        m_xml.addData(m_bytes);
    }

    // The next token; throws on malformed XML or too deep nesting.
    QXmlStreamReader::TokenType next() {
        const QXmlStreamReader::TokenType token = m_xml.readNext();
        if (token == QXmlStreamReader::Invalid) {
            throw XlsxError(XlsxError::Kind::Xml, QStringLiteral("%1: %2").arg(m_name, m_xml.errorString()));
        }
        // The depth is updated before the caller sees the token: the root's start is seen at depth
        // 1 and its end at depth 0. Loops that remember the depth at a start therefore recognise
        // the matching end by a depth below it. An empty element gives a start and an end token as
        // well, so the count stays balanced.
        if (token == QXmlStreamReader::StartElement) {
            if (++m_depth > m_limits.maxXmlDepth)
                throw limit(QStringLiteral("%1 is nested too deeply").arg(m_name));
        } else if (token == QXmlStreamReader::EndElement) {
            --m_depth;
        } else if (token == QXmlStreamReader::Characters) {
            // Bounds a single run of text. Text joined from several runs is checked again where it
            // is collected.
            if (m_xml.text().size() > m_limits.maxStringLength) {
                throw limit(QStringLiteral("%1 holds a text longer than %2")
                                .arg(m_name)
                                .arg(m_limits.maxStringLength));
            }
        }
        return token;
    }
    bool atEnd() const { return m_xml.atEnd(); }
    QXmlStreamReader& xml() { return m_xml; }
    int depth() const { return m_depth; }
    // Compares the name without its prefix, so "x:row" counts as "row".
    bool isStart(QStringView local) const {
        return m_xml.tokenType() == QXmlStreamReader::StartElement && m_xml.name() == local;
    }
    // Reads to the end of the current element, appending text at the element's own level
    // (direct text children) or at any depth, within the string limit.
    QString elementText(bool anyDepth) {
        // Must be called while the element's start is the current token. The matching end is
        // consumed here, so the caller's loop never meets it. For <v>1<x>2</x>3</v> the result is
        // "13", or "123" with anyDepth.
        const int own = m_depth;
        QString text;
        while (!atEnd()) {
            const auto token = next();
            if (token == QXmlStreamReader::EndElement && m_depth < own)
                break;
            if (token == QXmlStreamReader::Characters && (anyDepth || m_depth == own)) {
                text.append(m_xml.text());
                if (text.size() > m_limits.maxStringLength) {
                    throw limit(QStringLiteral("%1 holds a text longer than %2")
                                    .arg(m_name)
                                    .arg(m_limits.maxStringLength));
                }
            }
        }
        return text;
    }
    // Texts of all descendant "t" elements of the current element, joined.
    QString joinedTexts() {
        // Joins formatted text stored in runs: <si><r><t>a</t></r><r><t>b</t></r></si> gives "ab".
        // The inner call consumes the end of each "t", which leaves the depth as it was before
        // that element, so the end test above still works.
        const int own = m_depth;
        QString text;
        while (!atEnd()) {
            const auto token = next();
            if (token == QXmlStreamReader::EndElement && m_depth < own)
                break;
            if (token == QXmlStreamReader::StartElement && m_xml.name() == u"t") {
                text.append(elementText(true));
                if (text.size() > m_limits.maxStringLength) {
                    throw limit(QStringLiteral("%1 holds a text longer than %2")
                                    .arg(m_name)
                                    .arg(m_limits.maxStringLength));
                }
            }
        }
        return text;
    }
    // Reads on for the checks in next() alone and drops the content.
    void finish() {
        while (!atEnd())
            next();
    }

private:
    const XlsxLimits& m_limits;
    QString m_name;
    QByteArray m_bytes;
    QXmlStreamReader m_xml;
    int m_depth = 0;
};

// Attribute read as an integer the way the styles part is read: trimmed, "true" counts 1.
int lenientInt(QStringView text) {
    const QStringView trimmed = text.trimmed();
    bool ok = false;
    const int value = trimmed.toInt(&ok);
    if (ok)
        return value;
    // So " 22 " gives 22, "true" gives 1, and a missing or unreadable attribute gives 0.
    return trimmed.compare(u"true", Qt::CaseInsensitive) == 0 ? 1 : 0;
}

// Gives nothing on overflow as well, which sends parseNumber() on to the floating-point form.
std::optional<qint64> parseInteger(QStringView text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// A number: integer form first, then floating-point form; anything else fails.
// `where` names the cell in the error; it is only built when the text is no number.
template <typename Where> XlsxValue parseNumber(const QString& raw, const Where& where) {
    // The text decides the stored type: "42" becomes a qint64, while "4.5" and "1e3" become
    // doubles. A whole number too large for 64 bits, such as "9223372036854775808", passes the
    // digit test, fails as an integer and ends up as a double.
    const QStringView text = QStringView(raw).trimmed();
    bool digitsOnly = !text.isEmpty();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!(c.isDigit() || (i == 0 && (c == u'-' || c == u'+'))))
            digitsOnly = false;
    }
    if (digitsOnly) {
        if (auto value = parseInteger(text))
            return *value;
    }
    // Number texts are short; longer ones go through the heap.
    char stack[64];
    QByteArray heap;
    const char* begin = stack;
    const char* end = stack;
    if (text.size() <= qsizetype(sizeof stack)) {
        char* out = stack;
        // Characters outside ASCII become '?', which from_chars does not accept, so such a text is
        // refused and not cut short.
        for (const QChar c : text)
            *out++ = c.unicode() < 0x80 ? char(c.unicode()) : '?';
        end = out;
    } else {
        heap = text.toLatin1();
        begin = heap.constData();
        end = begin + heap.size();
    }
    double value = 0;
    // std::from_chars does not accept a leading plus sign, so it is stepped over.
    if (begin != end && *begin == '+')
        ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    // The number has to use up the whole text: "12abc" stops at the "a" and fails, and so does an
    // empty text.
    if (begin == end || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        throw damaged(QStringLiteral("%1 is not a number").arg(where()));
    }
    return value;
}

// Expects a value from parseNumber(), which holds a qint64 or a double. Any other alternative
// would make std::get throw.
double asDouble(const XlsxValue& value) {
    if (const auto* i = std::get_if<qint64>(&value))
        return double(*i);
    return std::get<double>(value);
}

qint64 serialMillis(double serial) {
    // A serial is a count of days whose fraction is the time of day: 1.5 gives 129600000 ms.
    // Fractions of a millisecond are cut off.
    const double ms = std::trunc(serial * 24.0 * 3600.0 * 1000.0);
    // Beyond a few thousand years the calendar has no meaning; keep the arithmetic finite.
    if (!std::isfinite(ms) || std::fabs(ms) > 1e16)
        throw damaged(QStringLiteral("a date out of range"));
    return qint64(ms);
}

// Dates are counted in wall-clock days from 30 December 1899; the arithmetic runs without
// offsets so a daylight-saving change between the epoch and the date never shifts the result.
QString dateText(double serial) {
    // For example, 45000.5 gives "2023-03-15T12:00:00.000".
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    return epoch.addMSecs(serialMillis(serial)).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString timeText(double serial) {
    constexpr qint64 day = 24LL * 3600 * 1000;
    // Whole days are dropped, so 1.75 gives "18:00:00". The remainder of a negative number is
    // negative in C++, hence the added day: -0.25 gives -21600000 ms, then 64800000 ms, which is
    // "18:00:00" too.
    qint64 ms = serialMillis(serial) % day;
    if (ms < 0)
        ms += day;
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QChar(u'0'))
        .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
        .arg(seconds % 60, 2, 10, QChar(u'0'));
}

// The number format id alone decides between date, time and plain number. readStyles() keeps no
// format patterns that could be looked at instead.
bool isDateFormat(int id) {
    return (id >= 14 && id <= 17) || id == 22 || id == 164;
}
bool isTimeFormat(int id) {
    return (id >= 18 && id <= 21) || (id >= 45 && id <= 47);
}

// Zero-based corners, both included. The member order defines the comparison that the set of known
// ranges needs.
struct Span {
    int startRow, startColumn, endRow, endColumn;
    auto operator<=>(const Span&) const = default;
};

// Counts per column, changed over column ranges and read at one column.
class ColumnCounts {
public:
    // Stores the change at the first column and its reverse after the last one, so a count is the
    // sum of changes up to a column. After add(2, 5, 1), at(1) is 0, at(4) is 1 and at(6) is 0.
    void add(int left, int right, int delta) {
        change(left, delta);
        change(right + 1, -delta);
    }
    int at(int column) const {
        // This is a Fenwick tree: each node holds a partial sum, so reading or changing takes
        // about 15 steps at most and not one per column. Positions are shifted by one because
        // index 0 would never advance in change().
        int sum = 0;
        for (int i = column + 1; i > 0; i -= i & -i)
            sum += m_tree[size_t(i)];
        return sum;
    }

private:
    void change(int column, int delta) {
        for (int i = column + 1; i < int(m_tree.size()); i += i & -i)
            m_tree[size_t(i)] += delta;
    }
    // With `right` at kMaxColumn the reverse change lands on index kMaxColumn + 2, so the vector
    // needs kMaxColumn + 3 places.
    std::vector<int> m_tree = std::vector<int>(size_t(kMaxColumn) + 3, 0);
};

// Turns "B3" into row 2, column 1. The row text starts after as many characters as there are
// letters, so the letters must come first: "$B$3" leaves "B$3" and gives nothing. Row 0 or a
// missing row gives nothing too.
std::optional<std::pair<int, int>> parseReference(QStringView ref) {
    int letters = 0;
    for (const QChar c : ref) {
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
            ++letters;
    }
    const int column = xlsxColumnOf(ref);
    bool ok = false;
    const int row = ref.mid(letters).toInt(&ok);
    if (!ok || column < 0 || row < 1)
        return std::nullopt;
    return std::pair{row - 1, column};
}

} // namespace

XlsxError::XlsxError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString())
    , m_kind(kind) {}

// Writes the shortest digits that read back as the same double. Numbers from 1e-6 up to but not
// including 1e21 are written out and always show a decimal part, so 5 becomes "5.0"; others get an
// exponent. Zero is below 1e-6 but is kept on the written-out path and gives "0.0".
QString xlsxDoubleText(double value) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    char buffer[64];
    const double magnitude = std::fabs(value);
    if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
        const std::string text(buffer, result.ptr);
        const auto e = text.find('e');
        std::string mantissa = text.substr(0, e);
        // to_chars pads the exponent to two digits. Passing it through an integer turns "1.5e-07"
        // into "1.5e-7", and the sign is then added by hand so that 1e21 reads "1e+21".
        const int exponent = std::stoi(text.substr(e + 1));
        return QString::fromStdString(mantissa + "e" + (exponent >= 0 ? "+" : "-") +
                                      std::to_string(std::abs(exponent)));
    }
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

QString xlsxValueText(const XlsxValue& value) {
    struct Visitor {
        QString operator()(std::monostate) const { return {}; }
        QString operator()(const QString& text) const { return text; }
        QString operator()(qint64 number) const { return QString::number(number); }
        QString operator()(double number) const { return xlsxDoubleText(number); }
        QString operator()(bool flag) const {
            return flag ? QStringLiteral("true") : QStringLiteral("false");
        }
        // A formula shows its source text, not a computed result.
        QString operator()(const XlsxFormula& formula) const { return formula.text; }
    };
    return std::visit(Visitor{}, value);
}

QString xlsxCellId(int column, int row) {
    QString letters;
    // Column letters have no zero digit, hence the n - 1 in each step. Column 27 starts with n =
    // 28: the remainder 1 gives "B", then n = 1 gives "A", so row 0 yields "AB1".
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + (n - 1) % 26));
    return letters + QString::number(row + 1);
}

// The reverse of the letter part of xlsxCellId(). Other characters are skipped: "AB12" gives 1 *
// 26 + 2 - 1 = 27. Without any letter the result is -1, which callers have to reject.
int xlsxColumnOf(QStringView reference) {
    qint64 column = 0;
    for (const QChar c : reference) {
        const QChar upper = c.toUpper();
        if (upper < u'A' || upper > u'Z')
            continue;
        column = column * 26 + (upper.unicode() - u'A' + 1);
        column = std::min<qint64>(column, 1'000'000'000); // far past any sheet, never overflows
    }
    return int(column - 1);
}

const XlsxValue* XlsxSheet::value(int row, int column) const {
    // A binary search, so it depends on cells being sorted by row, then column, without repeats,
    // which normalize() provides. A position without a cell gives null.
    const auto it = std::lower_bound(m_cells.begin(), m_cells.end(), std::pair{row, column},
                                     [](const Cell& cell, const std::pair<int, int>& key) {
                                         return std::pair{cell.row, cell.column} < key;
                                     });
    if (it == m_cells.end() || it->row != row || it->column != column)
        return nullptr;
    return &it->value;
}

// Unlike sheetNames(), which returns an empty list for a workbook without sheets, this throws.
const std::vector<XlsxSheet>& XlsxWorkbook::tables() const {
    if (m_sheets.empty())
        throw damaged(QStringLiteral("Corrupted Excel file."));
    return m_sheets;
}

QStringList XlsxWorkbook::sheetNames() const {
    QStringList names;
    for (const XlsxSheet& sheet : m_sheets)
        names.append(sheet.name());
    return names;
}

const XlsxSheet* XlsxWorkbook::sheet(const QString& name) const {
    for (const XlsxSheet& sheet : m_sheets) {
        if (sheet.name() == name)
            return &sheet;
    }
    return nullptr;
}

// Decodes one package once: run() moves the sheets out at the end, so a second call would not
// start afresh. The limits are held by reference and must outlive the decoder.
class XlsxDecoder {
public:
    using FirstRows = std::function<void(XlsxWorkbook)>;

    // `onFirstRows`, when set, receives the first sheet's first `firstRows` rows as soon as
    // a later row of that sheet starts.
    XlsxDecoder(const QByteArray& bytes, const XlsxLimits& limits, int firstRows = 0,
                FirstRows onFirstRows = {})
        : m_limits(limits)
        , m_zip(bytes, limits)
        , m_firstRows(firstRows)
        , m_onFirstRows(std::move(onFirstRows)) {}

    XlsxWorkbook run() {
        // A "mimetype" entry is how OpenDocument packages announce themselves, so such a file is
        // reported as unsupported and not as damaged.
        if (m_zip.has(QStringLiteral("mimetype")) || !m_zip.has(QStringLiteral("xl/workbook.xml"))) {
            throw XlsxError(XlsxError::Kind::Unsupported, QStringLiteral("Excel format unsupported."));
        }
        requirePart(QStringLiteral("[Content_Types].xml"));
        // The order matters. The relationships supply the paths for the next three steps, and
        // reading a cell looks up the formats and shared strings collected before the sheets.
        readRelationships();
        readStyles();
        readSharedStrings();
        readWorkbook();
        // Must come before finishSheet(), because dropping covered cells can shrink a sheet. If
        // A1:C1 is merged and these are the sheet's only cells, the column count is 1, not 3.
        applyMergedRanges();
        XlsxWorkbook workbook;
        for (auto& [sheet, spans] : m_sheets) {
            finishSheet(sheet);
            workbook.m_sheets.push_back(std::move(sheet));
        }
        return workbook;
    }

private:
    // Ranges are kept beside the sheet until reading is over, since they can come after the cells
    // they cover.
    struct SheetState {
        XlsxSheet sheet;
        std::vector<Span> spans;
    };

    // Reads the part through, so malformed XML or an exceeded limit fails the decode even though
    // the content isn't used.
    void requirePart(const QString& name) {
        if (!m_zip.has(name))
            throw damaged(QString());
        PartReader reader(m_zip, name, m_limits);
        reader.finish();
    }

    void readRelationships() {
        const QString name = QStringLiteral("xl/_rels/workbook.xml.rels");
        if (!m_zip.has(name))
            throw damaged(QString());
        PartReader reader(m_zip, name, m_limits);
        while (!reader.atEnd()) {
            reader.next();
            if (!reader.isStart(u"Relationship"))
                continue;
            const auto attributes = reader.xml().attributes();
            if (!attributes.hasAttribute(QStringLiteral("Target")))
                continue;
            const QString target = attributes.value(QStringLiteral("Target")).toString();
            const QStringView type = attributes.value(QStringLiteral("Type"));
            if (type == kStylesType) {
                m_stylesTarget = target;
            } else if (type == kSharedStringsType) {
                m_sharedStringsTarget = target;
            } else if (type == kWorksheetType && attributes.hasAttribute(QStringLiteral("Id"))) {
                // Relationships of other types are not stored, so a sheet entry that points to one
                // is refused later as not being a worksheet.
                m_worksheetTargets.insert(attributes.value(QStringLiteral("Id")).toString(), target);
            }
        }
    }

    void readStyles() {
        const QString name = m_stylesTarget.isEmpty() ? QString() : resolveTarget(m_stylesTarget);
        if (name.isEmpty() || !m_zip.has(name))
            throw damaged(QStringLiteral("styles"));
        PartReader reader(m_zip, name, m_limits);
        int cellXfsDepth = -1;
        while (!reader.atEnd()) {
            const auto token = reader.next();
            // The start of "cellXfs" was seen at its own depth and its end is seen one below,
            // which closes the section. Without this tracking, "xf" elements of other sections
            // would be counted and the positions would shift.
            if (token == QXmlStreamReader::EndElement && reader.depth() < cellXfsDepth)
                cellXfsDepth = -1;
            if (token != QXmlStreamReader::StartElement)
                continue;
            if (reader.isStart(u"cellXfs")) {
                if (cellXfsDepth < 0)
                    cellXfsDepth = reader.depth();
            } else if (cellXfsDepth >= 0 && reader.isStart(u"xf")) {
                if (qint64(m_numFormats.size()) >= m_limits.maxCellFormats) {
                    throw limit(QStringLiteral("more than %1 cell formats").arg(m_limits.maxCellFormats));
                }
                // A cell names its format by position in this list, so an "xf" without a numFmtId
                // still has to add an entry; it gets 0.
                m_numFormats.push_back(
                    lenientInt(reader.xml().attributes().value(QStringLiteral("numFmtId"))));
            }
        }
    }

    void readSharedStrings() {
        // Without the part the table is empty; the reader never writes it back.
        if (m_sharedStringsTarget.isEmpty())
            return;
        const QString name = resolveTarget(m_sharedStringsTarget);
        if (name.isEmpty() || !m_zip.has(name))
            return;
        PartReader reader(m_zip, name, m_limits);
        while (!reader.atEnd()) {
            reader.next();
            if (!reader.isStart(u"si"))
                continue;
            if (qint64(m_sharedStrings.size()) >= m_limits.maxSharedStrings) {
                throw limit(QStringLiteral("more than %1 shared strings").arg(m_limits.maxSharedStrings));
            }
            // Empty strings are stored as well, because cells refer to entries by position.
            m_sharedStrings.push_back(reader.joinedTexts());
        }
    }

    void readWorkbook() {
        // The sheets are listed first, so the first rows read ahead already name them all.
        std::vector<std::pair<QString, QString>> listed;
        {
            // The block ends the reader's life before the sheets are read, which frees the
            // decompressed workbook part.
            PartReader reader(m_zip, QStringLiteral("xl/workbook.xml"), m_limits);
            while (!reader.atEnd()) {
                reader.next();
                if (!reader.isStart(u"sheet"))
                    continue;
                const auto attributes = reader.xml().attributes();
                if (!attributes.hasAttribute(QStringLiteral("name")))
                    throw damaged(QStringLiteral("a sheet without a name"));
                const QString sheetName = attributes.value(QStringLiteral("name")).toString();
                QString id = attributes.value(kRelationshipsNs, QStringLiteral("id")).toString();
                // The id is looked up by namespace first. The literal "r:id" serves files that
                // bind the prefix to a different namespace.
                if (id.isEmpty())
                    id = attributes.value(QStringLiteral("r:id")).toString();
                const auto target = m_worksheetTargets.constFind(id);
                if (target == m_worksheetTargets.cend()) {
                    throw damaged(QStringLiteral("sheet \"%1\" is not a worksheet").arg(sheetName));
                }
                const QString part = resolveTarget(*target);
                if (part.isEmpty() || !m_zip.has(part))
                    throw damaged(QStringLiteral("sheet \"%1\" is missing").arg(sheetName));
                if (qint64(listed.size()) >= m_limits.maxSheets)
                    throw limit(QStringLiteral("more than %1 sheets").arg(m_limits.maxSheets));
                listed.emplace_back(sheetName, part);
                // A name listed twice appears once here, and stateFor() likewise gives both
                // entries one sheet. Their cells are then combined, with the later part winning at
                // equal positions.
                if (!m_sheetNames.contains(sheetName))
                    m_sheetNames << sheetName;
            }
        }
        for (const auto& [sheetName, part] : listed)
            readSheet(stateFor(sheetName), part);
    }

    // The reference points into a vector that may move its elements when a sheet is added, so it
    // is good only until the next call.
    SheetState& stateFor(const QString& name) {
        for (auto& state : m_sheets) {
            if (state.sheet.name() == name)
                return state;
        }
        if (qint64(m_sheets.size()) >= m_limits.maxSheets)
            throw limit(QStringLiteral("more than %1 sheets").arg(m_limits.maxSheets));
        m_sheets.push_back(SheetState{XlsxSheet(name), {}});
        return m_sheets.back();
    }

    // Expects "worksheet" at depth 1, "sheetData" at depth 2 and "row" at depth 3, and reads just
    // the first "sheetData". A different root ends the loop and fails below. readRow() consumes
    // its row's end, so that token does not reach the test for leaving the section.
    void readSheet(SheetState& state, const QString& part) {
        PartReader reader(m_zip, part, m_limits);
        bool sawWorksheet = false;
        bool sawSheetData = false;
        bool inSheetData = false;
        while (!reader.atEnd()) {
            const auto token = reader.next();
            if (token == QXmlStreamReader::EndElement && inSheetData && reader.depth() < 2)
                inSheetData = false;
            if (token != QXmlStreamReader::StartElement)
                continue;
            if (reader.depth() == 1) {
                sawWorksheet = reader.isStart(u"worksheet");
                if (!sawWorksheet)
                    break;
            } else if (reader.depth() == 2 && reader.isStart(u"sheetData") && !sawSheetData) {
                sawSheetData = true;
                inSheetData = true;
            } else if (inSheetData && reader.depth() == 3 && reader.isStart(u"row")) {
                // Row numbers start at 1: with m_firstRows at 100, row 101 triggers the delivery.
                // It happens before that row is read and at most once, because sendFirstRows()
                // clears the callback. A first sheet without a later row delivers nothing early.
                if (m_onFirstRows && &state == &m_sheets.front() &&
                    reader.xml().attributes().value(QStringLiteral("r")).toInt() > m_firstRows) {
                    sendFirstRows(state.sheet);
                }
                readRow(state, reader);
            } else if (reader.isStart(u"mergeCell")) {
                addMergedRange(state, reader.xml().attributes().value(QStringLiteral("ref")));
            }
        }
        if (!sawWorksheet || !sawSheetData)
            throw damaged(QStringLiteral("%1 has no sheet data").arg(part));
    }

    void readRow(SheetState& state, PartReader& reader) {
        bool ok = false;
        const qint64 number = reader.xml().attributes().value(QStringLiteral("r")).toLongLong(&ok);
        const int own = reader.depth();
        if (!ok || number < 1) {
            // Used here to move the reader past the row's end; the returned text is dropped.
            reader.elementText(false); // skip the row whole
            return;
        }
        // A number past the last row is still a row number: its cells meet the row limit.
        const int r = int(std::min<qint64>(number, qint64(kMaxRow) + 2));
        while (!reader.atEnd()) {
            const auto token = reader.next();
            if (token == QXmlStreamReader::EndElement && reader.depth() < own)
                return;
            // Only direct children of the row count as cells. readCell() consumes the cell's end,
            // so the depth is back at the row's level when the loop goes on.
            if (token == QXmlStreamReader::StartElement && reader.depth() == own + 1 &&
                reader.isStart(u"c")) {
                readCell(state, reader, r - 1);
            }
        }
    }

    void readCell(SheetState& state, PartReader& reader, int row) {
        // The attributes are taken first because the reader moves on to the children below.
        const auto attributes = reader.xml().attributes();
        const bool hasRef = attributes.hasAttribute(QStringLiteral("r"));
        const QString ref = attributes.value(QStringLiteral("r")).toString();
        const QString type = attributes.value(QStringLiteral("t")).toString();
        const bool hasStyle = attributes.hasAttribute(QStringLiteral("s"));
        const int style = hasStyle ? attributes.value(QStringLiteral("s")).toInt() : 0;

        const int own = reader.depth();
        bool anyChild = false;
        std::optional<QString> v, f, t;
        while (!reader.atEnd()) {
            const auto token = reader.next();
            if (token == QXmlStreamReader::EndElement && reader.depth() < own)
                break;
            if (token == QXmlStreamReader::Characters || token == QXmlStreamReader::StartElement ||
                token == QXmlStreamReader::Comment || token == QXmlStreamReader::ProcessingInstruction) {
                anyChild = true;
            }
            if (token != QXmlStreamReader::StartElement)
                continue;
            const bool direct = reader.depth() == own + 1;
            if (reader.isStart(u"v") && !v) {
                // The first "v" and the first "t" count at any depth, since an inline string keeps
                // its "t" inside another element. A formula has to be a direct child. Line ends
                // are reduced to a single newline.
                v = reader.elementText(false).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            } else if (direct && reader.isStart(u"f") && !f) {
                f = reader.elementText(false).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            } else if (reader.isStart(u"t") && !t) {
                t = reader.elementText(false).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            }
        }
        // A cell that carries nothing but a style has no children and is not stored, so it adds
        // neither to the sheet's size nor to the cell limit.
        if (!hasRef || !anyChild)
            return;

        const auto where = [&ref] { return QStringLiteral("cell %1").arg(ref); };
        // Called only by the branches that need a value, so a formula or an inline string without
        // "v" isn't an error.
        const auto needV = [&]() -> const QString& {
            if (!v)
                throw damaged(QStringLiteral("%1 has no value").arg(where()));
            return *v;
        };
        XlsxValue value;
        // The declared type goes before the formula: a formula cell of type "str" stores its saved
        // result, while one without a type stores the formula text. The format is looked up last,
        // for untyped cells with a style.
        if (type == u"s") {
            bool ok = false;
            const qint64 index = QStringView(needV()).trimmed().toLongLong(&ok);
            if (!ok || index < 0)
                throw damaged(QStringLiteral("%1 has a bad shared-string index").arg(where()));
            // An index past the end of the table leaves the value empty, but the cell is still
            // stored. A negative or unreadable index fails.
            if (index < qint64(m_sharedStrings.size()))
                value = m_sharedStrings[size_t(index)];
        } else if (type == u"b") {
            // Exactly "1" is true; any other text is false.
            value = needV() == u"1";
        } else if (type == u"e" || type == u"str") {
            value = needV();
        } else if (type == u"inlineStr") {
            value = t.value_or(QString());
        } else if (f) {
            value = XlsxFormula{*f};
        } else if (!hasStyle) {
            value = parseNumber(needV(), where);
        } else {
            // A style is a position in the list built by readStyles(). Cells without the attribute
            // never get here and are read as plain numbers.
            if (style < 0 || size_t(style) >= m_numFormats.size())
                throw damaged(QStringLiteral("%1 has an unknown format").arg(where()));
            const int format = m_numFormats[size_t(style)];
            if (isDateFormat(format)) {
                value = dateText(asDouble(parseNumber(needV(), where)));
            } else if (isTimeFormat(format)) {
                value = timeText(asDouble(parseNumber(needV(), where)));
            } else {
                value = parseNumber(needV(), where);
            }
        }
        // The column comes from the cell's reference, the row from the enclosing row element: "B9"
        // inside row 3 is stored in row 3.
        updateCell(state.sheet, xlsxColumnOf(ref), row, std::move(value));
    }

    void updateCell(XlsxSheet& sheet, int column, int row, XlsxValue value) {
        // A reference without letters arrives as column -1 and is dropped quietly.
        if (column < 0 || row < 0)
            return;
        if (column > kMaxColumn) {
            throw XlsxError(XlsxError::Kind::Limit,
                            QStringLiteral("Reached Max (16384) or (XFD) columns value."));
        }
        if (row > kMaxRow)
            throw XlsxError(XlsxError::Kind::Limit, QStringLiteral("Reached Max (1048576) rows value."));
        // Counts over the sheets together and includes repeats and cells dropped later, so the
        // limit bounds what is held while reading, not just the result.
        if (++m_cellCount > m_limits.maxCells)
            throw limit(QStringLiteral("more than %1 cells").arg(m_limits.maxCells));
        sheet.m_cells.push_back(XlsxSheet::Cell{row, column, std::move(value)});
    }

    void addMergedRange(SheetState& state, QStringView ref) {
        if (ref.count(u':') != 1)
            return;
        const qsizetype colon = ref.indexOf(u':');
        const auto start = parseReference(ref.left(colon));
        const auto end = parseReference(ref.mid(colon + 1));
        if (!start || !end)
            return;
        // "A1:B2" becomes rows 0 to 1 and columns 0 to 1. References without exactly one colon or
        // with an unreadable corner are ignored.
        const Span span{start->first, start->second, end->first, end->second};
        // A range repeated within one sheet is left out before it counts against maxMergedRanges.
        if (!m_knownSpans.emplace(state.sheet.name(), span).second)
            return;
        if (++m_mergedCount > m_limits.maxMergedRanges)
            throw limit(QStringLiteral("too many merged ranges"));
        state.spans.push_back(span);
    }

    // Later stores of one position replace earlier ones, then cells inside a merged range
    // other than its start cell are dropped.
    void applyMergedRanges() {
        for (auto& [sheet, spans] : m_sheets) {
            // Sorting comes first because the sweep in dropCoveredCells() walks the cells in row
            // order.
            normalize(sheet.m_cells);
            if (!spans.empty())
                dropCoveredCells(sheet.m_cells, spans);
        }
    }

    // A cell goes when some range holds it without starting at it. The ranges are swept by
    // row with a count of open ranges per column, so a file of many large or overlapping
    // ranges costs in proportion to its ranges and cells, never to their product.
    static void dropCoveredCells(std::vector<XlsxSheet::Cell>& cells, const std::vector<Span>& spans) {
        // A range becomes two edges: plus one at its first row and minus one at the row after its
        // last. For A1:B2 the count for columns 0 and 1 rises at row 0 and falls at row 2.
        struct Edge {
            int row, left, right, delta;
        };
        std::vector<Edge> edges;
        std::map<std::pair<int, int>, int> starts; // start cell -> ranges starting there
        for (const Span& span : spans) {
            // A range written end first holds no cell, not even its start.
            if (span.startRow > span.endRow || span.startColumn > span.endColumn ||
                span.startColumn > kMaxColumn || span.startRow > kMaxRow) {
                continue;
            }
            // Cutting the range at the last column keeps it within the places ColumnCounts has. A
            // range that reaches the last row needs no closing edge, as no cell lies below it.
            const int right = std::min(span.endColumn, kMaxColumn);
            edges.push_back({span.startRow, span.startColumn, right, 1});
            if (span.endRow < kMaxRow)
                edges.push_back({span.endRow + 1, span.startColumn, right, -1});
            ++starts[{span.startRow, span.startColumn}];
        }
        std::stable_sort(edges.begin(), edges.end(),
                         [](const Edge& a, const Edge& b) { return a.row < b.row; });
        ColumnCounts open;
        size_t next = 0;
        size_t out = 0;
        for (auto& cell : cells) {
            // Edges up to and including the cell's row are applied before the cell is judged. With
            // A1:B2 open, B1 sees one range and no start, so it is dropped; A1 sees one range that
            // starts there and stays. `next` never moves back, so an unsorted list would give
            // wrong counts.
            for (; next < edges.size() && edges[next].row <= cell.row; ++next)
                open.add(edges[next].left, edges[next].right, edges[next].delta);
            const auto own = starts.find({cell.row, cell.column});
            // Every range starting at this cell holds it; any other one holding it removes it.
            if (open.at(cell.column) > (own == starts.end() ? 0 : own->second))
                continue;
            // Kept cells move forward within the same vector. `out` never passes the cell being
            // read, so no unread cell is overwritten.
            cells[out++] = std::move(cell);
        }
        cells.resize(out);
    }

    // Sorts the cells by position, keeping the last of equal positions.
    static void normalize(std::vector<XlsxSheet::Cell>& cells) {
        const auto before = [](const XlsxSheet::Cell& a, const XlsxSheet::Cell& b) {
            return std::pair{a.row, a.column} < std::pair{b.row, b.column};
        };
        // Writers store cells in order, once each: then there is nothing to sort or drop.
        const bool strictlyOrdered =
            std::adjacent_find(cells.begin(), cells.end(),
                               [&](const auto& a, const auto& b) { return !before(a, b); }) == cells.end();
        if (strictlyOrdered)
            return;
        // The sort has to be stable: repeats of one position stay in reading order, and the loop
        // below then lets the last one win. If B2 is stored as 1 and later as 5, 5 remains.
        std::stable_sort(cells.begin(), cells.end(), before);
        std::vector<XlsxSheet::Cell> unique;
        unique.reserve(cells.size());
        for (auto& cell : cells) {
            if (!unique.empty() && unique.back().row == cell.row && unique.back().column == cell.column) {
                unique.back() = std::move(cell);
            } else {
                unique.push_back(std::move(cell));
            }
        }
        cells = std::move(unique);
    }

    void sendFirstRows(const XlsxSheet& first) {
        XlsxWorkbook partial;
        partial.m_partial = true;
        // The sheets are all named, but just the first one gets cells. They are copied because the
        // decoder still needs its own, and they are sorted here because reading leaves them in
        // file order. Merged ranges are not applied, so the final workbook may lack some cells
        // shown here.
        for (const QString& name : m_sheetNames) {
            XlsxSheet sheet(name);
            if (name == first.name()) {
                for (const XlsxSheet::Cell& cell : first.m_cells) {
                    if (cell.row < m_firstRows)
                        sheet.m_cells.push_back(cell);
                }
                normalize(sheet.m_cells);
                finishSheet(sheet);
            }
            partial.m_sheets.push_back(std::move(sheet));
        }
        // The callback is moved out and cleared before it runs, which makes the check in
        // readSheet() fail from then on.
        const FirstRows deliver = std::move(m_onFirstRows);
        m_onFirstRows = {};
        deliver(std::move(partial));
    }

    static void finishSheet(XlsxSheet& sheet) {
        // The size reaches from the first position to the furthest cell, with empty rows and
        // columns before it counted: a single cell at C5 gives 5 rows and 3 columns.
        sheet.m_rowCount = 0;
        sheet.m_columnCount = 0;
        for (const auto& cell : sheet.m_cells) {
            sheet.m_rowCount = std::max(sheet.m_rowCount, cell.row + 1);
            sheet.m_columnCount = std::max(sheet.m_columnCount, cell.column + 1);
        }
    }

    const XlsxLimits& m_limits;
    ZipPackage m_zip;
    int m_firstRows;
    FirstRows m_onFirstRows;
    QStringList m_sheetNames;
    QString m_stylesTarget;
    QString m_sharedStringsTarget;
    QHash<QString, QString> m_worksheetTargets;
    std::vector<int> m_numFormats;
    std::vector<QString> m_sharedStrings;
    std::vector<SheetState> m_sheets;
    qint64 m_cellCount = 0;
    qint64 m_mergedCount = 0;
    std::set<std::pair<QString, Span>> m_knownSpans; // for finding a repeated range
};

XlsxWorkbook XlsxWorkbook::decodeBytes(const QByteArray& bytes, const XlsxLimits& limits) {
    // The input size is checked before libzip sees the bytes. Failures here and in the decoder
    // reach the caller as exceptions.
    if (bytes.size() > limits.maxInputBytes)
        throw limit(QStringLiteral("the file is larger than %1 bytes").arg(limits.maxInputBytes));
    XlsxDecoder decoder(bytes, limits);
    return decoder.run();
}

namespace {

// A decode whose failures become its outcome; a worker must not throw.
template <typename Decode> XlsxOutcome guardedDecode(const Decode& decode) {
    // The outcome carries either a workbook or an error, not both. Standard exceptions from
    // elsewhere, such as running out of memory, are reported as damage.
    try {
        return XlsxOutcome{std::make_shared<XlsxWorkbook>(decode()), std::nullopt};
    } catch (const XlsxError& error) {
        return XlsxOutcome{nullptr, error};
    } catch (const std::exception& error) {
        return XlsxOutcome{nullptr, XlsxError(XlsxError::Kind::Damaged, QString::fromUtf8(error.what()))};
    }
}

} // namespace

Task<XlsxWorkbook> XlsxWorkbook::decodeInBackground(QByteArray bytes, XlsxLimits limits) {
    // The task owns the bytes and a copy of the limits, so neither depends on the caller's
    // variables. A failure travels back as a value and is thrown again here, after the wait.
    XlsxOutcome outcome = co_await runOnWorker([bytes = std::move(bytes), limits] {
        return guardedDecode([&] { return decodeBytes(bytes, limits); });
    });
    if (outcome.error)
        throw *outcome.error;
    co_return std::move(*outcome.workbook); // the only owner
}

// The future receives one or two results: possibly a partial workbook, then the complete one or an
// error. A partial result does not mean the decode will succeed, so the last result is the one
// that counts.
QFuture<XlsxOutcome> XlsxWorkbook::decodeStreamed(QByteArray bytes, int firstRows, XlsxLimits limits) {
    return QtConcurrent::run([bytes = std::move(bytes), firstRows, limits](QPromise<XlsxOutcome>& promise) {
        promise.addResult(guardedDecode([&] {
            if (bytes.size() > limits.maxInputBytes)
                throw limit(QStringLiteral("the file is larger than %1 bytes").arg(limits.maxInputBytes));
            // The callback runs inside decoder.run() on the same thread, so the captured promise
            // is still alive and the partial result is added before the final one.
            XlsxDecoder decoder(bytes, limits, firstRows, [&promise](XlsxWorkbook partial) {
                promise.addResult(
                    XlsxOutcome{std::make_shared<XlsxWorkbook>(std::move(partial)), std::nullopt});
            });
            return decoder.run();
        }));
    });
}

} // namespace orvo
