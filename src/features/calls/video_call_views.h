#pragma once

#include "features/calls/video_call_state.h"
#include "foundation/async/broadcast.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace orvo {

class CallingButton;
class VideoCallCubit;

// Paints the latest frame of one video track, cropped to fill the widget and centred;
// a mirrored view is flipped left to right.
class VideoFrameView : public QWidget {
    Q_OBJECT
public:
    explicit VideoFrameView(QWidget* parent = nullptr);
    // Follows `view` (none: paints black); the same view again changes nothing.
    void setView(std::shared_ptr<VideoView> view);
    // Follows a track's view, asked of `rooms` only when the track changes.
    void setRemoteTrack(VideoRoomLayer& rooms, const std::shared_ptr<RemoteVideoTrack>& track);
    void setLocalTrack(VideoRoomLayer& rooms, const std::shared_ptr<LocalVideoTrack>& track);
    const std::shared_ptr<VideoView>& view() const { return m_view; }
    bool hasFrame() const { return !m_frame.isNull(); }
    int framesShown() const { return m_framesShown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<VideoView> m_view;
    std::shared_ptr<void> m_track;
    Subscription m_frames;
    QImage m_frame;
    int m_framesShown = 0;
};

// The local camera of the call's connected room; none before the room or without a camera.
std::shared_ptr<LocalVideoTrack> localCameraTrack(const VideoCallState& state);
// The first remote participant's first subscribed video track; none without it.
std::shared_ptr<RemoteVideoTrack> remoteCameraTrack(const VideoCallState& state);

// A name, bold 20, in a grey circle with 20 of padding.
class VideoCalleeName : public QWidget {
    Q_OBJECT
public:
    explicit VideoCalleeName(QString text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

// A 103 by 154 black box with rounded corners holding a VideoCalleeName.
class VideoCalleeRect : public QWidget {
    Q_OBJECT
public:
    explicit VideoCalleeRect(QString text, QWidget* parent = nullptr);
    VideoCalleeName* name() const { return m_name; }
    QSize sizeHint() const override { return {103, 154}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    VideoCalleeName* m_name;
};

// The self view of the call screens: the local camera while the room is connected and
// the camera is on, else the user's initials in a grey circle.
class VideoCallSelfView : public QWidget {
    Q_OBJECT
public:
    VideoCallSelfView(VideoRoomLayer& rooms, QString initials, QWidget* parent = nullptr);
    void render(const VideoCallState& state);
    bool showsCamera() const;
    QSize sizeHint() const override { return {103, 154}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    VideoRoomLayer& m_rooms;
    VideoFrameView* m_camera;
    VideoCalleeRect* m_initials;
};

// A row of the help panel: an 18-point icon and a 17-point text, white on a
// transparent row, dark on white when selected.
class HelpOptionWidget : public QWidget {
    Q_OBJECT
public:
    HelpOptionWidget(char16_t icon, QString text, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    std::function<void()> onTap;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    char16_t m_icon;
    QString m_text;
    bool m_selected = false;
};

// The help panel: three options, one selected at most, and a send button that always
// hands over the current choice.
class VideoCallHelpActions : public QWidget {
    Q_OBJECT
public:
    explicit VideoCallHelpActions(std::function<void(HelpOption)> onSend, QWidget* parent = nullptr);
    HelpOption choice() const { return m_choice; }
    HelpOptionWidget* row(HelpOption option) const;
    QWidget* sendButton() const { return m_send; }
    QSize sizeHint() const override { return {286, 187}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void choose(HelpOption option);
    std::function<void(HelpOption)> m_onSend;
    HelpOption m_choice = HelpOption::none;
    HelpOptionWidget* m_audio;
    HelpOptionWidget* m_video;
    HelpOptionWidget* m_mute;
    QWidget* m_send;
};

// The other party's help request over the whole window: their avatar and name, the
// request's text and a close button. One at a time: a newer request replaces the text.
class VideoCallProblemOverlay : public QWidget {
    Q_OBJECT
public:
    VideoCallProblemOverlay(QWidget* window, std::function<void()> onClose);
    void show(const QString& calleeName, HelpOption problem);
    void setCloseHandler(std::function<void()> onClose);
    HelpOption problem() const { return m_problem; }
    QWidget* closeButton() const { return m_close; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    HelpOption m_problem = HelpOption::none;
    QWidget* m_avatar;
    QLabel* m_name;
    QLabel* m_text;
    QWidget* m_close;
};

// The looks of the call controls.
namespace VideoCallButtons {
CallingButton* microphone(QWidget* parent, int iconSize = 24);
CallingButton* camera(QWidget* parent);
CallingButton* switchCamera(QWidget* parent);
CallingButton* endCall(QWidget* parent, int iconSize = 24);
CallingButton* minimise(QWidget* parent);
} // namespace VideoCallButtons

// Material code points of the call controls.
namespace VideoCallIcons {
inline constexpr char16_t mic = 0xE029;
inline constexpr char16_t micOff = 0xE02B;
inline constexpr char16_t videocam = 0xE04B;
inline constexpr char16_t videocamOff = 0xE04C;
inline constexpr char16_t callEnd = 0xE0B1;
inline constexpr char16_t switchCamera = 0xE41E;
inline constexpr char16_t pictureInPicture = 0xE8AA;
inline constexpr char16_t openInFull = 0xF1CE;
inline constexpr char16_t hearing = 0xE023;
inline constexpr char16_t sync = 0xE627;
inline constexpr char16_t help = 0xE887;
} // namespace VideoCallIcons

} // namespace orvo
