#pragma once

#include "domain/ui/interface_enums.h"

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QPen>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QPainter;

namespace orvo {

// The shared value ranges that follow a screen's pulse (0 → 1 → 0, 1 s each way).
struct AudioPulseRanges {
    static constexpr double kRecordingScaleFrom = 1.5, kRecordingScaleTo = 1.0;
    static constexpr double kPlayingScaleFrom = 0.0, kPlayingScaleTo = 1.0;
    static constexpr double kRecordingFadeFrom = 1.0, kRecordingFadeTo = 0.75;
    static double recordingScale(double t) {
        return kRecordingScaleFrom + (kRecordingScaleTo - kRecordingScaleFrom) * t;
    }
    static double playingScale(double t) {
        return kPlayingScaleFrom + (kPlayingScaleTo - kPlayingScaleFrom) * t;
    }
    static double recordingFade(double t) {
        return kRecordingFadeFrom + (kRecordingFadeTo - kRecordingFadeFrom) * t;
    }
};

// What the switcher draws for a state.
enum class AudioStateIcon { playCircle, pauseCircle, stopCircle, recordDot, recordingPause, spinner };
AudioStateIcon audioStateIcon(PlaybackControlsState state);

// One icon for the current playback state; a change of state swaps the icon over
// 100 ms, scaling it in along the recording scale (recording states) or the
// playing scale (others). The pulse (owned by the screen, may be absent) drives
// the playing icon's opacity and the recording dot's size.
class AudioPlayerStateSwitcher : public QWidget {
    Q_OBJECT
public:
    AudioPlayerStateSwitcher(QVariantAnimation* pulse, PlaybackControlsState state, int size,
                             QWidget* parent = nullptr);
    void setState(PlaybackControlsState state);
    PlaybackControlsState state() const { return m_state; }
    AudioStateIcon icon() const { return audioStateIcon(m_state); }
    // The incoming icon's scale while a change runs (1 once it is done).
    double transitionScale() const;
    bool isChanging() const { return m_change.state() == QAbstractAnimation::Running; }
    // The opacity and the scale the current icon is drawn with.
    double iconOpacity() const;
    double iconScale() const;
    // The icon going out while a change runs (none once it is done), with the scale and the
    // opacity it is drawn with: it shrinks back along the incoming icon's range as it fades.
    std::optional<AudioStateIcon> outgoingIcon() const;
    double outgoingScale() const;
    double outgoingOpacity() const;
    QColor accentColor() const;
    // The busy spinner's turn (0 to 1), running while the spinner is shown.
    double spinnerTurn() const { return m_spin.currentValue().toDouble(); }
    bool isSpinning() const { return m_spin.state() == QAbstractAnimation::Running; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double pulseValue() const;
    void followSpinner();
    void drawIcon(QPainter& painter, AudioStateIcon icon, double scale, double opacity) const;

    QPointer<QVariantAnimation> m_pulse;
    PlaybackControlsState m_state;
    PlaybackControlsState m_previous;
    int m_size;
    QVariantAnimation m_change;
    QVariantAnimation m_spin;
};

// The rounded bar holding the switcher and a content view, clipped to its box; its
// background breathes between the given colour and that colour at 75 % with the pulse.
// The box is drawn once per size and colour and kept: the pulse only changes its opacity.
class AudioPlayerStatusBar : public QWidget {
    Q_OBJECT
public:
    // The box and the room in it. The defaults are the kit's bar; the composer's voice bar
    // draws a slimmer one.
    struct Shape {
        double radius = 30;
        QMargins margins{8, 2, 8, 2};
        // Between the switcher, the content and each trailing view.
        int spacing = 0;
        // The content's distance from its neighbours on either side.
        int contentInset = 4;
    };

    AudioPlayerStatusBar(QVariantAnimation* pulse, std::optional<QColor> background, QWidget* content,
                         QWidget* switcher, QWidget* parent = nullptr);
    AudioPlayerStatusBar(QVariantAnimation* pulse, std::optional<QColor> background, QWidget* content,
                         QWidget* switcher, Shape shape, QWidget* parent = nullptr);
    // Replaces the content view with a 300 ms cross-fade.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    QWidget* switcher() const { return m_switcher; }
    // None: the card colour, still.
    void setBackground(std::optional<QColor> background);
    QColor backgroundColor() const;
    // A view after the content (the voice bar's running time).
    void addTrailing(QWidget* view);
    QHBoxLayout* row() const { return m_row; }
    const Shape& shape() const { return m_shape; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Its content is clipped to the rounded box.
    void resizeEvent(QResizeEvent* event) override;

private:
    // The background's share of its colour's opacity: 1 at rest, down to 0.75 at the pulse's top.
    double pulseFactor() const;
    // Draws the box again when its size or colours changed since the last paint.
    void renderBox(qreal pixelRatio);

    QPointer<QVariantAnimation> m_pulse;
    std::optional<QColor> m_background;
    Shape m_shape;
    QWidget* m_content = nullptr;
    QWidget* m_switcher = nullptr;
    QHBoxLayout* m_row = nullptr;
    QImage m_fill;
    QImage m_border;
    QColor m_drawnFill;
    QPen m_drawnPen;
};

} // namespace orvo
