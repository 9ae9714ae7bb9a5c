#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <optional>

namespace orvo {

// A Gaussian blur of `sigma` in both directions with clamped edges.
QImage gaussianBlur(const QImage& image, double sigma);

// A frosted panel: clipped to the corner radius (hard edge), it blurs what lies
// behind it (its parent's background and the siblings under it), paints the
// colour over the blur (by default the theme's page background at 86 %) and shows
// its child on top.
class BlurBox : public QWidget {
    Q_OBJECT
public:
    BlurBox(QWidget* child, double cornerRadius, double sigma, std::optional<QColor> color = std::nullopt,
            QWidget* parent = nullptr);

    QColor overlayColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage backdrop() const;

    double m_radius;
    double m_sigma;
    std::optional<QColor> m_color;
};

} // namespace orvo
