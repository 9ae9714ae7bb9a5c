/*
 * Works out a child's rectangle in steps: the width, then the height that follows from it, then
 * the position by alignment.
 */
#include "ui/layout/adaptive_box.h"

#include <algorithm>

namespace orvo {

QRect AdaptiveBox::place(QSize available, const QWidget* child) const {
    const int w = width ? std::min(*width, available.width()) : available.width();
    int h = available.height();
    if (width && child) {
        const int preferred =
            child->hasHeightForWidth() ? child->heightForWidth(w) : child->sizeHint().height();
        // A widget without a size hint reports -1 and so keeps the whole height.
        if (preferred > 0) {
            h = std::min(preferred, available.height());
        }
    }
    // A 630 wide box in 1000 starts at 185 when centred, 0 at the left and 370 at the right.
    int x = (available.width() - w) / 2;
    if (alignment & Qt::AlignLeft) {
        x = 0;
    } else if (alignment & Qt::AlignRight) {
        x = available.width() - w;
    }
    int y = (available.height() - h) / 2;
    if (alignment & Qt::AlignTop) {
        y = 0;
    } else if (alignment & Qt::AlignBottom) {
        y = available.height() - h;
    }
    return QRect(x, y, w, h);
}

} // namespace orvo
