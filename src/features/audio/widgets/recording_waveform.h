#pragma once

#include "features/audio/waveform.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPropertyAnimation;

namespace orvo {

// The live waveform of a running recording: white bars 2 px wide with 1 px between them,
// the newest at the right edge and older ones to its left, as many as fit; the 5 % at
// each end fade out. Draws only the bars that fit, whatever the recording's length.
class RecordingWaveformStream : public QWidget {
    Q_OBJECT
public:
    explicit RecordingWaveformStream(int height, QWidget* parent = nullptr);
    void setWaveform(const Waveform& waveform);
    const Waveform& waveform() const { return m_waveform; }
    // How many bars the current width shows.
    int visibleBars() const;
    QSize sizeHint() const override { return {120, m_height}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Brings the cached bars up to the waveform: levels added since the last paint scroll
    // the image and draw only their own bars.
    void renderBars(qreal pixelRatio);
    void drawBars(qsizetype count);

    Waveform m_waveform;
    int m_height;
    // The bars unfaded, the same with the edges faded, and the fade's per-slot alpha.
    QImage m_bars;
    QImage m_faded;
    QImage m_fade;
    // The levels m_bars shows.
    Waveform m_drawn;
};

// One bar of the recorded waveform: the average and the maximum of its group (0..1).
struct WaveformBar {
    float average = 0;
    float maximum = 0;
    bool operator==(const WaveformBar&) const = default;
};

// The bars of at most `count` groups of the whole recording, oldest first (time runs
// left to right, as the progress shading does). With no more levels than bars every
// level is its own bar and `maxima` is false.
struct WaveformBars {
    std::vector<WaveformBar> bars;
    bool maxima = false;
};
WaveformBars groupWaveform(const Waveform& waveform, int count);

// The recorded waveform with the played part shaded and, when allowed, seeking by a
// horizontal drag (fractions of the width from the left edge, 0..1). At most
// width ÷ 3 bars, each the average of its group over the group's maximum.
class RecordingWaveformSlider : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> seekStart;
        std::function<void(double fraction)> seekChange;
        std::function<void()> seekEnd;
    };

    RecordingWaveformSlider(int height, Actions actions, QWidget* parent = nullptr);
    void setWaveform(const Waveform& waveform);
    // The played fraction (0..1); the part after it is drawn at 25 %.
    void setProgress(double progress);
    double progress() const { return m_progress; }
    void setSeekable(bool seekable) { m_seekable = seekable; }
    bool isSeekable() const { return m_seekable; }
    // Unset: white in the dark theme, the primary colour otherwise.
    void setColor(std::optional<QColor> color);
    QColor barColor() const;
    const WaveformBars& bars() const { return m_bars; }
    QSize sizeHint() const override { return {120, m_height}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void regroup();
    double fractionAt(double x) const;
    // Draws the bars again when they, the size or the colours changed since the last paint.
    void renderBars(qreal pixelRatio);

    Actions m_actions;
    Waveform m_waveform;
    WaveformBars m_bars;
    // The bars at full strength and at 25 %, kept between paints (playback repaints for
    // the position alone), with the colours they were drawn in.
    QImage m_played;
    QImage m_unplayed;
    QColor m_drawnColor;
    QColor m_drawnBorder;
    bool m_barsChanged = true;
    int m_groupedWidth = -1;
    qsizetype m_groupedSize = -1;
    int m_height;
    double m_progress = 0;
    bool m_seekable = false;
    bool m_dragging = false;
    std::optional<QColor> m_color;
};

// The live waveform while recording and the recorded one otherwise, switching with a
// 300 ms cross-fade.
class RecordingWaveformSwitch : public QWidget {
    Q_OBJECT
public:
    RecordingWaveformSwitch(int height, RecordingWaveformSlider::Actions actions, QWidget* parent = nullptr);
    void setWaveform(const Waveform& waveform);
    void showSlider(bool slider);
    bool showsSlider() const { return m_showsSlider; }
    RecordingWaveformStream* stream() const { return m_stream; }
    RecordingWaveformSlider* slider() const { return m_slider; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    RecordingWaveformStream* m_stream;
    RecordingWaveformSlider* m_slider;
    Waveform m_pending;
    QPointer<QPropertyAnimation> m_fade;
    bool m_showsSlider = false;
};

} // namespace orvo
