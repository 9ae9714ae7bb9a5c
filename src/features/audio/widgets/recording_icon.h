#pragma once

#include <QWidget>

namespace orvo {

// The large microphone of the recorder and player screens: a 160 px rounded square with a
// diagonal blue gradient and an 80 px microphone, over a soft blue shadow, with 40 px of
// space around it.
class RecordingIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 160;
    static constexpr int kSpace = 40;

    explicit RecordingIcon(QWidget* parent = nullptr);
};

} // namespace orvo
