#pragma once

#include <QColor>
#include <QLabel>

#include <optional>

namespace orvo {

// A centred, word-wrapped plain-text label in the kit's face at the given pixel size
// and weight; user and server texts never go through rich text. Without a colour it
// takes the palette's.
QLabel* centredPlainLabel(const QString& text, int pixelSize, int weight, std::optional<QColor> color,
                          QWidget* parent);

} // namespace orvo
