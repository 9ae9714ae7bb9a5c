#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>

#include <optional>

namespace orvo {

// Where a child of a fixed width sits in the space it is given: the fixed
// width, or the available width when that is narrower; unbounded forms take
// the whole space. The height is the child's preferred height for that width
// (the whole height when unbounded or when it does not fit).
struct AdaptiveBox {
    static constexpr int kLarge = 630;
    static constexpr int kExtended = 960;
    static constexpr int kSheet = 400;

    std::optional<int> width; // none: unbounded
    Qt::Alignment alignment = Qt::AlignCenter;

    static AdaptiveBox large(Qt::Alignment a = Qt::AlignCenter) { return {kLarge, a}; }
    static AdaptiveBox extended(Qt::Alignment a = Qt::AlignCenter) { return {kExtended, a}; }
    static AdaptiveBox infinite(Qt::Alignment a = Qt::AlignCenter) { return {std::nullopt, a}; }

    QRect place(QSize available, const QWidget* child) const;
};

} // namespace orvo
