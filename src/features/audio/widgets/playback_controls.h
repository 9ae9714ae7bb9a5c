#pragma once

#include "domain/ui/interface_enums.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;

namespace orvo {

// A rounded button in its colour with a white icon and a bold white label.
class PlaybackButton : public QAbstractButton {
    Q_OBJECT
public:
    PlaybackButton(QColor background, char16_t icon, const QString& labelKey, QWidget* parent = nullptr);
    const QString& labelKey() const { return m_labelKey; }
    const QColor& background() const { return m_background; }
    void setBackground(QColor background);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_background;
    char16_t m_icon;
    QString m_labelKey;
};

// The centred row of buttons for the controls' state: play, pause or resume for a loaded
// recording or file; stop and pause, or stop and resume, while recording; nothing while
// initial or stopped after recording.
class PlaybackControls : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> pause;
        std::function<void()> play;
        std::function<void()> record;
        std::function<void()> stop;
    };

    PlaybackControls(PlaybackControlsState state, Actions actions, QWidget* parent = nullptr);
    void setState(PlaybackControlsState state);
    PlaybackControlsState state() const { return m_state; }
    // The buttons shown now, left to right.
    const std::vector<PlaybackButton*>& buttons() const { return m_buttons; }
    // The shown button of that label key, or null.
    PlaybackButton* button(const QString& labelKey) const;

private:
    void rebuild();
    // The buttons other than stop recording take the theme's plain colour.
    void restyle();

    PlaybackControlsState m_state;
    Actions m_actions;
    QHBoxLayout* m_row;
    std::vector<PlaybackButton*> m_buttons;
};

} // namespace orvo
