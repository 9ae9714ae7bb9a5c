/*
 * Puts together a QLabel for short messages in one call: plain text, centred, wrapped and owned by
 * `parent`.
 */
#include "ui/widgets/centred_label.h"

#include "ui/theme/app_text_theme.h"

#include <QFont>
#include <QPalette>

namespace orvo {

QLabel* centredPlainLabel(const QString& text, int pixelSize, int weight, std::optional<QColor> color,
                          QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont font(QStringLiteral("Metropolis"));
    setLogicalPixelSize(font, pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(font);
    // The colour goes into a copy of the palette under one role; without one, the label keeps
    // following its parent's palette.
    if (color) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, *color);
        label->setPalette(palette);
    }
    return label;
}

} // namespace orvo
