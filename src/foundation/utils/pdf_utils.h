#pragma once

#include "foundation/async/task.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace orvo {

// One tall picture (a screenshot of a whole conversation) as a multi-page A4
// PDF. The work runs on a worker thread.
class PdfUtils {
public:
    // Cuts PNG bytes into slices of the A4 height-to-width ratio, each written
    // as a PNG file named by a random UUID into `directory`; the files in
    // slice order. Throws FormatException when the bytes are not a PNG or the
    // picture is too large to decode (saying which); a failure leaves no page
    // file behind.
    static Task<QStringList> splitImagePerPages(QByteArray png, QString directory);
    // A PDF of one A4 portrait page per image file, each image centred and
    // scaled to fit on a page filled with `backgroundColor` (0xAARRGGBB).
    // Throws ArgumentError for no files, FormatException for a file that does
    // not decode.
    static Task<QByteArray> generatePdfWithImages(QStringList files, quint32 backgroundColor);
    // Both of the above; the page files are deleted afterwards, on failure too.
    static Task<QByteArray> generatePdfFromImage(QByteArray png, QString directory, quint32 backgroundColor);
    // The worker form: the PDF of `generatePdfFromImage` written to
    // `outputFile` (replaced whole, never left half-written); yields that path.
    static Task<QString> writePdfFromImage(QByteArray png, QString directory, quint32 backgroundColor,
                                           QString outputFile);
    // The same for a picture handed over in parts, one under another, each but the last
    // a whole number of page slices high: the pages are those of the whole picture, which
    // may be taller than one image can be.
    static Task<QString> writePdfFromImages(QList<QByteArray> pngs, QString directory,
                                            quint32 backgroundColor, QString outputFile);
    // The height of one page's slice of a picture `width` pixels wide.
    static int pageSliceHeight(int width);
};

} // namespace orvo
