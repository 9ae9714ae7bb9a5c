#pragma once

#include <QWidget>

class QVBoxLayout;

namespace orvo {

// The large microphone of the recorder and player screens: a 160 px rounded square with a
// diagonal blue gradient and an 80 px microphone, over a soft blue shadow, with 40 px of
// space around it.
class RecordingIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 160;
    static constexpr int kSpace = 40;
    static constexpr int kShadowOffset = 30;
    static constexpr int kShadowBlur = 40;
    // Below the square the view reaches as far as its shadow, which a view cannot draw past.
    static constexpr int kBottomSpace = kShadowOffset + kShadowBlur;

    explicit RecordingIcon(QWidget* parent = nullptr);
};

// The recorder and player screens' body: a column at most 630 wide, centred in `body` and
// scrolled when `body` is too short for it, holding space, the microphone and space; the
// screen adds its parts below. Answers the column's layout.
QVBoxLayout* recorderScreenColumn(QWidget* body);

} // namespace orvo
