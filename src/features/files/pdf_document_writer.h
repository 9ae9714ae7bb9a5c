#pragma once

#include <QByteArray>
#include <QString>

namespace orvo {

// The PDF documents that printing and save as PDF make: A4 pages (595.2756 by
// 841.8898 points) with a 2 cm (56.6929 pt) margin on every side.
class PdfDocumentWriter {
public:
    static constexpr double kMarginPoints = 56.6929;
    static constexpr double kTextSizePoints = 20.0;
    static constexpr double kTextTopSpacePoints = 20.0;
    // Bounds for what is rendered on the interface thread: a longer text or a
    // larger image is refused with an error instead of stalling the window.
    static constexpr qsizetype kMaxTextChars = 2 * 1024 * 1024;
    static constexpr qint64 kMaxImagePixels = 100LL * 1000 * 1000;

    // One page holding the image read from the file, centred and scaled to fit the
    // content area with its aspect ratio kept. Throws std::runtime_error when the
    // file is not a readable image.
    static QByteArray imageDocument(const QString& imagePath);

    // The text in 20 pt, colour #001C1E, wrapped to the content width below 20 pt
    // of space, flowing over as many pages as it needs; the title goes into the
    // document information. Throws std::runtime_error for a text over the bound.
    static QByteArray textDocument(const QString& text, const QString& title);
};

} // namespace orvo
