#pragma once

// Hostile files made by the tests themselves, small enough to show the fault.
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>

namespace orvo::test {

// A page tree whose pages are their own parents and children, each with two kids.
inline QByteArray loopingPageTreePdf() {
    QByteArray pdf = "%PDF-1.7\n";
    QList<qsizetype> offsets;
    const auto object = [&](const QByteArray& body) {
        offsets << pdf.size();
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>");
    object("<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 3 0 R] /Count 2 >>");
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Two pages: the first plain, the second drawing a form that draws the next form ten times,
// `depth` deep, so its cost (ten to the `depth` drawings) lies past the first page.
inline QByteArray nestedFormsPdf(int depth = 6) {
    QByteArray pdf = "%PDF-1.7\n";
    QList<qsizetype> offsets;
    const auto object = [&](const QByteArray& body) {
        offsets << pdf.size();
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const auto stream = [](const QByteArray& dictionary, const QByteArray& content) {
        return "<< " + dictionary + " /Length " + QByteArray::number(content.size()) + " >>\nstream\n" +
               content + "\nendstream";
    };
    const QByteArray plain = "0 0 1 rg 100 100 200 200 re f";
    QByteArray tenTimes;
    for (int i = 0; i < 10; ++i) {
        tenTimes +=
            "q 0.9 0 0 0.9 " + QByteArray::number(i * 5) + " " + QByteArray::number(i * 7) + " cm /X Do Q\n";
    }
    // 1 catalog, 2 pages, 3 and 4 the pages, 5 and 6 their contents, 7.. the forms.
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R "
           "/Resources << /XObject << /X 7 0 R >> >> >>");
    object(stream("", plain));
    object(stream("", "/X Do"));
    const QByteArray form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792]";
    for (int level = 0; level < depth; ++level) {
        const QByteArray next = QByteArray::number(8 + level);
        object(stream(form + " /Resources << /XObject << /X " + next + " 0 R >> >>", tenTimes));
    }
    QByteArray curves = "0 0.5 0 rg 10 10 m";
    for (int i = 0; i < 40; ++i) {
        curves += " " + QByteArray::number(20 + i * 13) + " 700 " + QByteArray::number(30 + i * 11) + " 5 " +
                  QByteArray::number(40 + i * 12) + " 400 c";
    }
    object(stream(form, curves + " f"));
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// A grey PNG of `width` × `height` at `bitDepth` bits a pixel, black but for its first byte
// (`mark`, so pictures can differ), compressed as far as it goes: small as a file, large
// decoded. Written by Python's zlib, so the test never holds the pixels itself.
inline QByteArray blankPng(int width, int height, int bitDepth, int mark = 0) {
    static const char* const script = R"(
import struct, sys, zlib
w, h, d, m = map(int, sys.argv[1:5])
rb = (w * d + 7) // 8
def chunk(t, b):
    return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b) & 0xffffffff)
c = zlib.compressobj(9)
data = [c.compress(b'\0' + bytes([m]) + b'\0' * (rb - 1))]
row = b'\0' * (1 + rb)
for _ in range(h - 1):
    data.append(c.compress(row))
data.append(c.flush())
sys.stdout.buffer.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, d, 0, 0, 0, 0)) +
                        chunk(b'IDAT', b''.join(data)) + chunk(b'IEND', b''))
)";
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(script), QString::number(width),
                  QString::number(height), QString::number(bitDepth), QString::number(mark)});
    if (!python.waitForFinished(60'000) || python.exitCode() != 0) {
        return {};
    }
    return python.readAllStandardOutput();
}

} // namespace orvo::test
