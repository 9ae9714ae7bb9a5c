#pragma once

#include "features/calls/video_call_screens.h"
#include "foundation/time/clock.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QPropertyAnimation;

namespace orvo {

class AppLabeledAvatar;
class CallingButton;
class DisableSipNotifications;
class VideoFrameView;

// The call inside the floating window: the other party's video or avatar, and at the
// bottom a muted badge (collapsed, microphone off) or the microphone and end-call
// buttons, which take taps only while the window is expanded.
class VideoCallPip : public QWidget {
    Q_OBJECT
public:
    VideoCallPip(const VideoCallContext& context, std::optional<IndividualEntity> callee, QWidget* parent);
    void setExpanded(bool expanded);
    void render(const VideoCallState& state);
    CallingButton* microphoneButton() const { return m_microphone; }
    CallingButton* endCallButton() const { return m_end; }
    QWidget* mutedBadge() const { return m_muted; }
    QWidget* buttonRow() const { return m_row; }
    VideoFrameView* remoteVideo() const { return m_remote; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();
    const VideoCallContext& m_context;
    bool m_expanded = false;
    bool m_audio = false;
    VideoFrameView* m_remote;
    AppLabeledAvatar* m_avatar;
    QWidget* m_muted;
    QWidget* m_row;
    CallingButton* m_microphone;
    CallingButton* m_end;
    // The in-app announcements' blocker, held while expanded.
    QPointer<DisableSipNotifications> m_blocker;
};

// The floating, draggable window of a minimised call over the main window. One at a
// time in the process; an older frame never removes a newer one.
class VideoCallPipOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kCollapsed{103, 154};
    // 1.3 times the collapsed size.
    static constexpr QSize kExpanded{134, 200};
    static constexpr int kInset = 8;
    static constexpr std::chrono::milliseconds kCollapseAfter{3000};
    static constexpr std::chrono::milliseconds kKeyboardSettle{1000};

    // Replaces any shown frame by a new one at 0.7 of the window's width and 120 from
    // the top, after the current turn of the event loop.
    static void show(VideoCallContext context, QWidget* window);
    // The shown frame, or null.
    static VideoCallPipOverlay* current();
    // Removes the shown frame when `hash` names it; otherwise only logs.
    static void closeOverlay(qint64 hash);

    VideoCallPipOverlay(VideoCallContext context, QWidget* window, QPoint initial);
    ~VideoCallPipOverlay() override;

    qint64 entryHash() const { return m_entryHash; }
    QPoint position() const { return m_position; }
    bool isExpanded() const { return m_expanded; }
    bool isDragging() const { return m_dragging; }
    VideoCallPip* pip() const { return m_pip; }
    QWidget* openButton() const { return m_open; }

    // Tests only, where no input method exists: stands for the input method showing a keyboard of
    // that height (empty: hidden) and tells the shown frame as its visibility change would.
    static void setKeyboardForTesting(std::optional<int> height);

    // The available area: 8 inside every edge, less the on-screen keyboard.
    QRect bounds() const;
    // Moves the frame into the bounds (with `forceBottom`, onto the bottom bound);
    // true when it moved.
    bool normalize(bool forceBottom = false);
    void normalizePosition(std::optional<bool> keyboardVisible = std::nullopt);
    void expandPip();
    void normalizeSizeReduction();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSize currentSize() const { return m_expanded ? kExpanded : kCollapsed; }
    void place(bool animate);
    void closeSelf();

    VideoCallContext m_context;
    QPoint m_position;
    bool m_dragging = false;
    bool m_expanded = false;
    std::optional<QPoint> m_pressAt;
    QPoint m_pressPosition;
    std::optional<QPoint> m_keyboardPushed;
    qint64 m_entryHash;
    Timer m_collapse;
    VideoCallPip* m_pip;
    QWidget* m_open;
    QPropertyAnimation* m_animation;
    Subscription m_subscription;
    QMetaObject::Connection m_keyboard;
};

// Watches the call for the moment its ongoing screen closes while the call goes on,
// and shows the floating window over `host`'s window then.
class PipOverlayHandler : public QObject {
public:
    PipOverlayHandler(VideoCallContext context, QWidget* host);

private:
    VideoCallContext m_context;
    QPointer<QWidget> m_host;
    std::optional<qint64> m_lastHash;
    Subscription m_subscription;
};

} // namespace orvo
