/*
 * Stateless helpers, each of which either builds one finished widget under the given parent or
 * paints straight into the caller's painter. A widget belongs to its Qt parent, which deletes it;
 * with a null parent the caller owns it.
 */
#include "features/ombrix/calls/ombrix_call_controls.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/widgets/kit_buttons.h"

#include <QLabel>
#include <QPainter>

namespace orvo {
namespace {

constexpr char16_t kCallEnd = 0xE0B1;

} // namespace

QLabel* ombrixCallLabel(const QString& text, int pixels, bool bold, const QString& color, QWidget* parent,
                        std::optional<double> damping) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    setLogicalPixelSize(font, pixels, damping);
    font.setBold(bold);
    label->setFont(font);
    // The sheet sets colour and background only, leaving size and weight to the QFont set above.
    // `color` goes in as it is, so it must be text a Qt style sheet accepts.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    return label;
}

CallingButton* ombrixCallToggle(char16_t on, char16_t off, const QString& name, QWidget* parent) {
    // Look takes the off appearance first and the on appearance second, the reverse of this
    // function's parameters.
    auto* button =
        new CallingButton(CallingButton::Look{Qt::white, kOmbrixCallRed, AppIcons::text(off),
                                              kOmbrixCallGreen, Qt::white, AppIcons::text(on), 26, false},
                          parent);
    button->setObjectName(name);
    button->setFixedSize(56, 56);
    return button;
}

CallingButton* ombrixEndCallButton(const QString& name, QWidget* parent) {
    auto* button = new CallingButton(CallingButton::Look{kOmbrixCallRed, Qt::white, AppIcons::text(kCallEnd),
                                                         kOmbrixCallRed, Qt::white, std::nullopt, 28, false},
                                     parent);
    button->setObjectName(name);
    button->setFixedSize(64, 64);
    return button;
}

// `font` is a copy, so the caller's own stays unchanged, but the painter keeps the new pen, brush
// and font.
void paintOmbrixInitials(QPainter& painter, const QRect& circle, QFont font, int pixels,
                         const QString& initials) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x75, 0x75, 0x75));
    painter.drawEllipse(circle);
    font.setPixelSize(pixels);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(circle, Qt::AlignCenter, initials);
}

} // namespace orvo
