#pragma once

#include <QImage>
#include <QSize>
#include <QtMath>

namespace orvo {

// Drawings kept between paints, for views that repaint far more often than they change.

// The device pixels of a view of `size` at `pixelRatio`.
inline QSize devicePixels(QSize size, qreal pixelRatio) {
    return {qCeil(size.width() * pixelRatio), qCeil(size.height() * pixelRatio)};
}

// Whether `image` still fits a view of `pixels` device pixels at `pixelRatio`.
inline bool imageFits(const QImage& image, QSize pixels, qreal pixelRatio) {
    return image.size() == pixels && image.devicePixelRatio() == pixelRatio;
}

// A clear image of `pixels` device pixels at `pixelRatio`.
inline QImage clearImage(QSize pixels, qreal pixelRatio) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    return image;
}

} // namespace orvo
