#pragma once

#include <QProxyStyle>

namespace orvo {

// The platform's style with the kit's few corrections: a check box's outline that reads on the
// dark theme's background (the platform style darkens the window colour for it, which is near
// black there); buttons that a press runs without taking the focus from where it is.
class KitStyle : public QProxyStyle {
    Q_OBJECT
public:
    KitStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

    using QProxyStyle::polish;
    void polish(QWidget* widget) override;
};

} // namespace orvo
