#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

#include <optional>

class QLabel;
class QPainter;
class QWidget;

namespace orvo {

class CallingButton;

// The pieces the agent's video and voice call screens share: their colours, their text, the
// round toggles and the end button of their control rows, and a name's initials in a circle.
inline const QColor kOmbrixCallGreen(0x2E, 0xB8, 0x5C);
inline const QColor kOmbrixCallRed(0xE5, 0x39, 0x35);

// `damping`: the share of the desktop's larger text the label grows by (none: its designed size).
QLabel* ombrixCallLabel(const QString& text, int pixels, bool bold, const QString& color, QWidget* parent,
                        std::optional<double> damping = std::nullopt);
// A 56 px round toggle: `on` white on green, `off` red on white.
CallingButton* ombrixCallToggle(char16_t on, char16_t off, const QString& name, QWidget* parent);
// The 64 px red end-call button.
CallingButton* ombrixEndCallButton(const QString& name, QWidget* parent);
// Initials in white, bold, on a grey circle.
void paintOmbrixInitials(QPainter& painter, const QRect& circle, QFont font, int pixels,
                         const QString& initials);

} // namespace orvo
