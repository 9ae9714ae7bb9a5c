#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace orvo {

// Text that comes from outside the client (names, subjects, file and sheet names) as it is
// safe to show: the explicit bidi controls (embeddings, overrides, isolates) taken out, so
// "invoice<RLO>fdp.html" shows as "invoicefdp.html" and never reads as a PDF; text with
// right-to-left letters then goes inside one first-strong isolate, so it cannot reorder
// what stands around it. Other text comes back unchanged.
QString isolatedText(const QString& text);

// Shows outside text in a label as plain text (never auto-detected rich text), isolated.
void setOutsideText(QLabel* label, const QString& text);
// A new label showing outside text so.
QLabel* outsideLabel(const QString& text, QWidget* parent = nullptr);

} // namespace orvo
