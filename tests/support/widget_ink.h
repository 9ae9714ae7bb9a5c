#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <cstdlib>

namespace orvo::test {

// The ink of a rendered widget: its pixel furthest from the colour at its top-left corner.
inline QColor inkOf(QWidget* widget) {
    const QImage shot = widget->grab().toImage();
    const QColor ground = shot.pixelColor(0, 0);
    const auto distance = [&](const QColor& c) {
        return std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
               std::abs(c.blue() - ground.blue());
    };
    QColor ink = ground;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (distance(shot.pixelColor(x, y)) > distance(ink)) {
                ink = shot.pixelColor(x, y);
            }
        }
    }
    return ink;
}

} // namespace orvo::test
