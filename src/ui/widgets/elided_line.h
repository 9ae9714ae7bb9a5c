#pragma once

#include <QLabel>

namespace orvo {

// One line of text that a narrower box cuts with an ellipsis, where a plain label would clip
// it. The whole text stays the label's text; a line break in it (outside text may carry one)
// is drawn as a space, so it never opens a second line.
class ElidedLine : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace orvo
