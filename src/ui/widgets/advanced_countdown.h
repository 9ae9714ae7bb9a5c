#pragma once

#include <QFont>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <chrono>
#include <vector>

class QHBoxLayout;
class QVariantAnimation;

namespace orvo {

// Minutes (within the hour, at least `minutesWidth` digits), ":", seconds (at least
// `secondsWidth` digits), "." and the first `fractionWidth` digits of the milliseconds.
QString formatCountdown(std::chrono::milliseconds value, int fractionWidth = 1, int minutesWidth = 1,
                        int secondsWidth = 2);
// The size of "0" laid out on one line in `font`: every digit cell has it.
QSize measureDigitCell(const QFont& font);

// A character in a box of a fixed size that never animates (":" and "."). Drawn in the
// palette's window-text colour, like every cell of the countdown.
class DigitWidget : public QWidget {
    Q_OBJECT
public:
    DigitWidget(QChar value, QSize size, QFont font, QWidget* parent = nullptr);
    QChar value() const { return m_value; }
    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QChar m_value;
    QSize m_size;
    QFont m_font;
};

// A digit in a cell of the measured size that rolls to a new character: counting up,
// the new one drops in from above while the old one sinks; counting down, the reverse.
// Both fade and scale between half and full size as they come and go.
class AnimatedDigitWidget : public QWidget {
    Q_OBJECT
public:
    AnimatedDigitWidget(QChar value, QSize cell, QFont font, QWidget* parent = nullptr);
    // An equal character changes nothing (no roll, no repaint).
    void setValue(QChar value, bool isForward, std::chrono::milliseconds duration);
    QChar value() const { return m_value; }
    bool isAnimating() const;
    // The last roll: its direction and the character it replaced.
    bool lastForward() const { return m_forward; }
    QChar previous() const { return m_previous; }
    // Where the arriving character stands at `t` (0..1), in cell heights (positive is down),
    // and its scale; the leaving one uses 1 - t with the other tweens.
    static double slideOffset(bool arriving, bool isForward, double t);
    static double scale(double t);
    QSize sizeHint() const override { return m_cell; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QChar m_value;
    QChar m_previous;
    bool m_forward = true;
    QSize m_cell;
    QFont m_font;
    QVariantAnimation* m_animation;
};

// A duration as m:ss.t, each digit in a cell of its own that rolls when the value
// changes; cells are matched to their predecessors by position. A value that shows the
// same digits touches no cell, so a holder may feed it at its own rate (every 10 ms)
// and only the changed digits repaint. The text takes the palette's window-text colour.
class AdvancedCountdown : public QWidget {
    Q_OBJECT
public:
    AdvancedCountdown(std::chrono::milliseconds animationDuration,
                      std::chrono::milliseconds fractionAnimationDuration, QFont font,
                      QWidget* parent = nullptr);
    void setValue(std::chrono::milliseconds value);
    std::chrono::milliseconds value() const { return m_value; }
    // What the cells show now, as in formatCountdown.
    const QString& text() const { return m_text; }
    int cellCount() const { return static_cast<int>(m_cells.size()); }
    QWidget* cell(int index) const { return m_cells.at(static_cast<std::size_t>(index)); }
    QSize cellSize() const { return m_cellSize; }

private:
    void rebuildCells(const QString& text, bool forward);

    std::chrono::milliseconds m_animationDuration;
    std::chrono::milliseconds m_fractionAnimationDuration;
    QFont m_font;
    QSize m_cellSize;
    std::chrono::milliseconds m_value{0};
    QString m_text;
    QHBoxLayout* m_row;
    std::vector<QPointer<QWidget>> m_cells;
};

} // namespace orvo
