// A bubble's shapes filled a band of pixel rows at a time draw the pixels one fill draws.
#include "features/conversation/widgets/message_bubble.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <functional>

namespace orvo {
namespace {

// Draws a shape twice into equal images, once with a single QPainter::fillPath and once with
// fillPathInBands, and requires the two to agree pixel for pixel. A FillCase gives the shape,
// brush, pixel ratio and origin, and filled() turns it into an image, its flag choosing the way of
// filling. Shape and brush are held as functions, so both drawings build their own from the same
// recipe.
struct FillCase {
    const char* name;
    std::function<QPainterPath()> shape;
    std::function<QBrush()> brush;
    // The image's device pixel ratio and where the painter's origin lies.
    double ratio;
    QPointF origin;
};

QPainterPath bubble() {
    QPainterPath path;
    // The fractional edges leave partly covered pixels all round. The circle added next lies
    // wholly inside, so under QPainterPath's default odd-even rule it is a hole.
    path.addRoundedRect(QRectF(16.3, 7.6, 231.7, 143.2), 15, 15);
    path.addEllipse(QRectF(40.25, 20.5, 40, 40));
    return path;
}

QPainterPath circle() {
    QPainterPath path;
    path.addEllipse(QRectF(16, 30.5, 40, 40));
    return path;
}

QPainterPath tallBand() {
    QPainterPath path;
    path.addRect(QRectF(0, 0.5, 300, 190.25));
    return path;
}

QBrush gradient() {
    // Alpha runs from 0x99 to 0x66 in the path's own coordinates, so it moves with the painter's
    // origin; tallBand() reaches 10 units past both ends, where the end colours continue.
    QLinearGradient g(QPointF(10, 0), QPointF(290, 0));
    g.setColorAt(0, QColor(0, 0, 0, 0x99));
    g.setColorAt(1, QColor(0, 0, 0, 0x66));
    return g;
}

QImage filled(const FillCase& c, bool banded) {
    // The size is in device pixels: a ratio of 2 gives 640 by 480, while the painter still works
    // in 320 by 240 units.
    QImage image(QSize(320, 240) * c.ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(c.ratio);
    image.fill(QColor(0xF5, 0xF5, 0xF5));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(c.origin);
    if (banded) {
        fillPathInBands(painter, c.shape(), c.brush());
    } else {
        painter.fillPath(c.shape(), c.brush());
    }
    return image;
}

// GoogleTest finds this overload by argument lookup and prints the case's name in place of its raw
// bytes.
void PrintTo(const FillCase& c, std::ostream* out) {
    *out << c.name;
}

class BubbleFillTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(BubbleFillTest, BandsDrawThePixelsOfOneFill) {
    const QImage one = filled(GetParam(), false);
    const QImage bands = filled(GetParam(), true);
    int drawn = 0;
    int differing = 0;
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x) {
            drawn += one.pixel(x, y) != qRgb(0xF5, 0xF5, 0xF5) ? 1 : 0;
            // The comparison is exact, with no tolerance for rounding at the antialiased edges.
            differing += one.pixel(x, y) != bands.pixel(x, y) ? 1 : 0;
        }
    }
    // Two empty images would agree as well, so the single fill must first have changed over 1000
    // pixels.
    EXPECT_GT(drawn, 1000);
    EXPECT_EQ(differing, 0);
}

// The origins shift the rows by whole device pixels, except in the last case: 11 units at ratio 2
// are 22 rows.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BubbleFillTest,
    ::testing::Values(FillCase{"bubble", bubble, [] { return QBrush(QColor(0xFF, 0xDD, 0xF0)); }, 1,
                               QPointF(0, 0)},
                      FillCase{"translucent_circle_moved", circle,
                               [] { return QBrush(QColor(0, 105, 166, 64)); }, 1, QPointF(3, 37)},
                      FillCase{"gradient_band", tallBand, gradient, 1, QPointF(0, 20)},
                      FillCase{"bubble_at_twice_the_pixels", bubble,
                               [] { return QBrush(QColor(0x26, 0x25, 0x2A)); }, 2, QPointF(0, 11)},
                      // Rows half a pixel apart: one fill.
                      FillCase{"bubble_at_a_half_pixel", bubble,
                               [] { return QBrush(QColor(0xBA, 0xBA, 0xBA)); }, 1, QPointF(0, 0.5)}),
    [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvo
