/*
 * Paints a translucent panel over a blurred copy of what lies beneath it. On each paint the box
 * renders its parent and the lower siblings into an image of its own size, blurs that image and
 * draws it under the tint, both within one rounded clip. Nothing is cached, so the cost recurs
 * with each repaint and grows with the area and the sigma.
 */
#include "ui/widgets/blur_box.h"

#include "ui/theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvo {

namespace {

std::vector<double> gaussianKernel(double sigma) {
    // Three sigmas on each side hold nearly the whole bell curve: sigma 2 gives radius 6 and 13
    // weights. The floor of 1 keeps three weights for a tiny sigma.
    const int radius = std::max(1, static_cast<int>(std::ceil(sigma * 3)));
    std::vector<double> kernel(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
        sum += kernel[i + radius];
    }
    // The weights must sum to 1, or the result would come out darker or lighter than its source.
    for (double& k : kernel) {
        k /= sum;
    }
    return kernel;
}

// One pass along rows (horizontal) or columns, reading clamped neighbours.
QImage blurPass(const QImage& in, const std::vector<double>& kernel, bool horizontal) {
    QImage out(in.size(), in.format());
    const int radius = static_cast<int>(kernel.size() / 2);
    const int w = in.width();
    const int h = in.height();
    for (int y = 0; y < h; ++y) {
        auto* target = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int sx = horizontal ? std::clamp(x + k, 0, w - 1) : x;
                const int sy = horizontal ? y : std::clamp(y + k, 0, h - 1);
                const QRgb p = reinterpret_cast<const QRgb*>(in.constScanLine(sy))[sx];
                const double weight = kernel[k + radius];
                r += qRed(p) * weight;
                g += qGreen(p) * weight;
                b += qBlue(p) * weight;
                a += qAlpha(p) * weight;
            }
            target[x] = qRgba(qRound(r), qRound(g), qRound(b), qRound(a));
        }
    }
    return out;
}

} // namespace

QImage gaussianBlur(const QImage& image, double sigma) {
    if (sigma <= 0 || image.isNull()) {
        return image;
    }
    const std::vector<double> kernel = gaussianKernel(sigma);
    // Premultiplied channels can be averaged without transparent pixels bleeding their colour in,
    // and the `QRgb` casts in `blurPass` rely on the 32-bit layout.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A Gaussian is separable, so rows then columns match the full square kernel: at sigma 2, 26
    // samples a pixel instead of 169.
    QImage blurred = blurPass(blurPass(source, kernel, true), kernel, false);
    // The images made in `blurPass` start at ratio 1; without this a 2x picture would be drawn
    // twice as large.
    blurred.setDevicePixelRatio(image.devicePixelRatio());
    return blurred;
}

BlurBox::BlurBox(QWidget* child, double cornerRadius, double sigma, std::optional<QColor> color,
                 QWidget* parent)
    : QWidget(parent)
    , m_radius(cornerRadius)
    , m_sigma(sigma)
    , m_color(color) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
    }
}

QColor BlurBox::overlayColor() const {
    if (m_color) {
        return *m_color;
    }
    QColor background = currentTheme().scaffoldBackground;
    background.setAlphaF(0.86);
    return background;
}

QImage BlurBox::backdrop() const {
    const qreal dpr = devicePixelRatioF();
    QImage image(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QWidget* parent = parentWidget();
    if (!parent) {
        return image;
    }
    QPainter painter(&image);
    // The parent's own painting without its children, then the siblings under this
    // box in stacking order: exactly what lies behind it, never the box itself.
    parent->render(&painter, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    for (QObject* object : parent->children()) {
        if (object == this) {
            break;
        }
        auto* sibling = qobject_cast<QWidget*>(object);
        if (!sibling || !sibling->isVisible() || sibling->isWindow() ||
            !sibling->geometry().intersects(geometry())) {
            continue;
        }
        const QRect overlap = sibling->geometry().intersected(geometry());
        // The overlap is in the parent's coordinates, so it is shifted once into the box and once
        // into the sibling. With the box at (100, 50) and a sibling at (80, 40), an overlap
        // starting at (100, 50) is read from (20, 10) and drawn at (0, 0).
        sibling->render(&painter, overlap.topLeft() - pos(), QRegion(overlap.translated(-sibling->pos())),
                        QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    return image;
}

void BlurBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.setClipPath(clip); // no antialiasing: a hard edge
    // The backdrop is in device pixels: the sigma is logical, so it scales with them.
    painter.drawImage(QPoint(), gaussianBlur(backdrop(), m_sigma * devicePixelRatioF()));
    painter.fillRect(rect(), overlayColor());
}

} // namespace orvo
