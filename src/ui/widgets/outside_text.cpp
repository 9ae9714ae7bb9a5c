/*
 * Cleans text in one pass that drops bidi controls and notes whether a right-to-left character was
 * kept, then adds the isolate pair if so. The label helpers both go through that pass.
 */
#include "ui/widgets/outside_text.h"

#include <QLabel>

namespace orvo {
namespace {

constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;

// LRE, RLE, PDF, LRO, RLO and LRI, RLI, FSI, PDI.
bool isBidiControl(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isRightToLeft(QChar c) {
    switch (c.direction()) {
    case QChar::DirR:
    case QChar::DirAL:
    // Arabic-Indic digits count too, so a text of such digits alone is isolated as well.
    case QChar::DirAN:
        return true;
    default:
        return false;
    }
}

} // namespace

QString isolatedText(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    bool rightToLeft = false;
    for (const QChar c : text) {
        if (isBidiControl(c.unicode())) {
            continue;
        }
        rightToLeft = rightToLeft || isRightToLeft(c);
        out += c;
    }
    // The marks are added after the loop, which would drop them as controls.
    if (rightToLeft) {
        out.prepend(QChar(kFirstStrongIsolate));
        out.append(QChar(kPopDirectionalIsolate));
    }
    return out;
}

void setOutsideText(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setText(isolatedText(text));
}

QLabel* outsideLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    setOutsideText(label, text);
    return label;
}

} // namespace orvo
