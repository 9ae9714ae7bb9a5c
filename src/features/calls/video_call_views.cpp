/*
 * Draws the pieces of a call screen: a track's video, the self view, the help panel, the help
 * request overlay and the call controls. Video goes from a VideoCallState through localCameraTrack
 * or remoteCameraTrack to a track, from the VideoRoomLayer to that track's view, and from the
 * view's frame stream into VideoFrameView, which keeps just the latest image. Taps leave through
 * std::function callbacks, so nothing here changes the call itself.
 */
#include "features/calls/video_call_views.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/outside_text.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace orvo {

namespace {

const QColor kGreyCircle(0x5F, 0x63, 0x68);
const QColor kControlOff(0xFF, 0xFF, 0xFF, 0x33);
const QColor kEndRed(0xE5, 0x39, 0x35);

// A text button with a white outline, drawn as the help panel's send and the
// overlay's close buttons are.
class OutlineTextButton : public KitButton {
public:
    OutlineTextButton(QString text, QWidget* parent)
        : KitButton(parent)
        , m_text(std::move(text)) {
        setCursor(Qt::PointingHandCursor);
    }
    void setFaded(bool faded) {
        m_faded = faded;
        update();
    }
    bool isFaded() const { return m_faded; }
    QSize sizeHint() const override {
        // Has to be the same font as in paintEvent, or the measured width no longer fits the drawn
        // text. The 40 leaves 20 on each side: a text 38 wide asks for 78 by 36.
        QFont f = font();
        f.setPixelSize(15);
        f.setBold(true);
        return {QFontMetrics(f).horizontalAdvance(m_text) + 40, 36};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = m_faded ? QColor(255, 255, 255, 26) : QColor(Qt::white);
        painter.setPen(QPen(colour, 1.5));
        painter.setBrush(Qt::NoBrush);
        // The 1.5 pen straddles the box edge and reaches 0.75 outwards, so the inset of 1 keeps
        // the outline from being cut at the widget's border. At 36 high the box is 34 and the
        // radius 17, which makes the ends half circles.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        QFont f = font();
        f.setPixelSize(15);
        f.setBold(true);
        painter.setFont(f);
        painter.drawText(box, Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    bool m_faded = false;
};

} // namespace

VideoFrameView::VideoFrameView(QWidget* parent)
    : QWidget(parent) {
    // Tells Qt not to clear the background before painting. That holds only while paintEvent
    // covers the whole rect itself, which its black fill does before it can return.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoFrameView::setView(std::shared_ptr<VideoView> view) {
    if (view == m_view) {
        return;
    }
    m_view = std::move(view);
    // Without this the last picture of the former view would stay up until the new view sends one,
    // or for good when there is none.
    m_frame = QImage();
    // A null view sets up no new subscription below, so the old one has to be ended here or its
    // frames would bring the picture back.
    m_frames.cancel();
    if (m_view) {
        // The callback holds a QPointer, so a frame arriving after the widget is gone does
        // nothing. It only stores the image and asks for a repaint; Qt merges pending updates, so
        // several frames may be counted in m_framesShown for a single paint.
        m_frames = m_view->frames().listen([self = QPointer<VideoFrameView>(this)](const QImage& frame) {
            if (self) {
                self->m_frame = frame;
                ++self->m_framesShown;
                self->update();
            }
        });
    }
    update();
}

void VideoFrameView::setRemoteTrack(VideoRoomLayer& rooms, const std::shared_ptr<RemoteVideoTrack>& track) {
    // m_track is a shared_ptr<void>, so it can hold a local or a remote track and is compared by
    // address. Owning the track keeps that address from being reused while it is remembered.
    if (track == m_track) {
        return;
    }
    m_track = track;
    setView(track ? rooms.remoteView(track) : nullptr);
}

void VideoFrameView::setLocalTrack(VideoRoomLayer& rooms, const std::shared_ptr<LocalVideoTrack>& track) {
    if (track == m_track) {
        return;
    }
    m_track = track;
    setView(track ? rooms.localView(track) : nullptr);
}

void VideoFrameView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // A null image has size 0 by 0, which would divide by zero in the scale below.
    if (m_frame.isNull()) {
        return;
    }
    // Cropped to fill: the frame's shorter side meets the widget, centred.
    const QSizeF frame = m_frame.size();
    // The larger ratio wins, so no black bars are left. A 640 by 480 frame in a 300 by 600 widget
    // has the ratios 0.47 and 1.25; at 1.25 it is drawn 800 by 600 with its left edge at (300 -
    // 800) / 2 = -250, and 250 is cut on each side.
    const double scale = std::max(width() / frame.width(), height() / frame.height());
    const QSizeF drawn = frame * scale;
    const QRectF target((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(),
                        drawn.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The two transforms together send x to width() - x, so 0 lands on the right edge. As the
    // target is centred, the crop stays balanced either way.
    if (m_view && m_view->isMirrored()) {
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    painter.drawImage(target, m_frame);
}

std::shared_ptr<LocalVideoTrack> localCameraTrack(const VideoCallState& state) {
    if (!state.room || !state.room->localParticipant()) {
        return nullptr;
    }
    const auto videos = state.room->localParticipant()->videoTrackPublications();
    if (videos.empty() || !videos.front().track) {
        return nullptr;
    }
    return videos.front().track;
}

std::shared_ptr<RemoteVideoTrack> remoteCameraTrack(const VideoCallState& state) {
    if (!state.room) {
        return nullptr;
    }
    const auto remotes = state.room->remoteParticipants();
    if (remotes.empty()) {
        return nullptr;
    }
    const auto videos = remotes.front()->videoTrackPublications();
    // isTrackEnabled is not asked here, unlike in participantVideoEnabled: a track that is
    // published but disabled is still returned.
    if (videos.empty() || !videos.front().track) {
        return nullptr;
    }
    return videos.front().track;
}

VideoCalleeName::VideoCalleeName(QString text, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VideoCalleeName::setText(const QString& text) {
    m_text = text;
    updateGeometry();
    update();
}

QSize VideoCalleeName::sizeHint() const {
    QFont f = font();
    f.setPixelSize(20);
    f.setBold(true);
    const QFontMetrics metrics(f);
    // The side is the circle's diameter. Taking the larger of width and height keeps a narrow
    // letter from getting a circle too low for its line: a text 12 wide and 24 high gives 64 by
    // 64.
    const int side = std::max(metrics.horizontalAdvance(m_text), metrics.height()) + 40;
    return {side, side};
}

void VideoCalleeName::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height());
    const QRectF circle((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kGreyCircle);
    painter.drawEllipse(circle);
    QFont f = font();
    f.setPixelSize(20);
    f.setBold(true);
    painter.setFont(f);
    painter.setPen(Qt::white);
    painter.drawText(circle, Qt::AlignCenter, m_text);
}

VideoCalleeRect::VideoCalleeRect(QString text, QWidget* parent)
    : QWidget(parent)
    , m_name(new VideoCalleeName(std::move(text), this)) {}

void VideoCalleeRect::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

void VideoCalleeRect::resizeEvent(QResizeEvent*) {
    // No layout is used, so the name is placed by hand. boundedTo cuts a hint larger than the box,
    // say 160 by 160 to 103 by 154; the name then draws a circle 103 across while its text keeps
    // its size.
    const QSize hint = m_name->sizeHint().boundedTo(size());
    m_name->setGeometry(QRect(QPoint((width() - hint.width()) / 2, (height() - hint.height()) / 2), hint));
}

VideoCallSelfView::VideoCallSelfView(VideoRoomLayer& rooms, QString initials, QWidget* parent)
    : QWidget(parent)
    , m_rooms(rooms)
    , m_camera(new VideoFrameView(this))
    , m_initials(new VideoCalleeRect(std::move(initials), this)) {
    setObjectName(QStringLiteral("videoCallSelfView"));
    setFixedSize(103, 154);
    m_camera->hide();
}

void VideoCallSelfView::render(const VideoCallState& state) {
    const bool camera = state.status == StateStatus::success && state.isVideoEnabled;
    // With the camera off the null track makes the frame view drop its subscription and last
    // image, so no frames keep coming in behind the initials.
    m_camera->setLocalTrack(m_rooms, camera ? localCameraTrack(state) : nullptr);
    m_camera->setVisible(camera && m_camera->view());
    m_initials->setVisible(!m_camera->isVisible());
}

bool VideoCallSelfView::showsCamera() const {
    return m_camera->isVisible();
}

void VideoCallSelfView::paintEvent(QPaintEvent*) {}

void VideoCallSelfView::resizeEvent(QResizeEvent*) {
    m_camera->setGeometry(rect());
    m_initials->setGeometry(rect());
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 10, 10);
    // The frame view paints square corners, so the rounding has to come from a mask on the parent,
    // which clips the children too. It is rebuilt here because it is tied to the size.
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

HelpOptionWidget::HelpOptionWidget(char16_t icon, QString text, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_text(std::move(text)) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(34);
}

void HelpOptionWidget::setSelected(bool selected) {
    m_selected = selected;
    update();
}

QSize HelpOptionWidget::sizeHint() const {
    return {250, 34};
}

void HelpOptionWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = m_selected ? QColor(0x1F, 0x1F, 0x1F) : QColor(Qt::white);
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    painter.setPen(ink);
    painter.setFont(AppIcons::font(18));
    painter.drawText(QRect(10, 0, 22, height()), Qt::AlignCenter, AppIcons::text(m_icon));
    QFont f = font();
    f.setPixelSize(17);
    painter.setFont(f);
    // Starts 8 after the icon's column, which runs from 10 to 32, and leaves 8 free at the right.
    // In the help panel a row is 286 - 14 - 14 = 258 wide, so the text gets 210.
    painter.drawText(QRect(40, 0, width() - 48, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

void HelpOptionWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap) {
        onTap();
    }
}

VideoCallHelpActions::VideoCallHelpActions(std::function<void(HelpOption)> onSend, QWidget* parent)
    : QWidget(parent)
    , m_onSend(std::move(onSend)) {
    setObjectName(QStringLiteral("videoCallHelpActions"));
    setFixedSize(286, 187);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(4);
    m_audio = new HelpOptionWidget(VideoCallIcons::hearing,
                                   uiText(QStringLiteral("message.video_call.video_problem.audio")), this);
    m_video = new HelpOptionWidget(VideoCallIcons::videocamOff,
                                   uiText(QStringLiteral("message.video_call.video_problem.video")), this);
    m_mute = new HelpOptionWidget(VideoCallIcons::micOff,
                                  uiText(QStringLiteral("message.video_call.video_problem.mute")), this);
    for (auto [row, option] : {std::pair{m_audio, HelpOption::audio}, std::pair{m_video, HelpOption::video},
                               std::pair{m_mute, HelpOption::mute}}) {
        row->onTap = [this, option = option] { choose(option); };
        column->addWidget(row);
    }
    column->addStretch();
    auto* send = new OutlineTextButton(uiText(QStringLiteral("cta.send")), this);
    send->setObjectName(QStringLiteral("helpSendButton"));
    send->setFaded(true);
    send->setOnPressed([this] {
        if (m_onSend) {
            // Passes HelpOption::none when nothing is selected, so the receiver has to handle it.
            // The panel keeps its choice afterwards and does not hide itself.
            m_onSend(m_choice);
        }
    });
    m_send = send;
    column->addWidget(send, 0, Qt::AlignHCenter);
}

HelpOptionWidget* VideoCallHelpActions::row(HelpOption option) const {
    switch (option) {
    case HelpOption::audio:
        return m_audio;
    case HelpOption::video:
        return m_video;
    case HelpOption::mute:
        return m_mute;
    default:
        return nullptr;
    }
}

void VideoCallHelpActions::choose(HelpOption option) {
    // Picking the selected row again clears it: audio from none gives audio, audio again gives
    // none, while video after audio moves straight to video.
    m_choice = m_choice == option ? HelpOption::none : option;
    for (HelpOption each : {HelpOption::audio, HelpOption::video, HelpOption::mute}) {
        row(each)->setSelected(each == m_choice);
    }
    // m_send is declared as a plain QWidget because the button's class is local to this source;
    // the cast holds as long as the constructor puts nothing else there.
    static_cast<OutlineTextButton*>(m_send)->setFaded(m_choice == HelpOption::none);
}

void VideoCallHelpActions::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x20, 0x21, 0x24, 0xE6));
    painter.drawRoundedRect(QRectF(rect()), 16, 16);
}

VideoCallProblemOverlay::VideoCallProblemOverlay(QWidget* window, std::function<void()> onClose)
    : QWidget(window) {
    setObjectName(QStringLiteral("videoCallProblemOverlay"));
    auto* column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(16);
    auto* avatar = new AppLabeledAvatar(126, this);
    m_avatar = avatar;
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("problemCalleeName"));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("problemText"));
    for (QLabel* label : {m_name, m_text}) {
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: white;"));
        QFont f = label->font();
        f.setPixelSize(label == m_name ? 22 : 18);
        f.setBold(label == m_name);
        label->setFont(f);
        column->addWidget(label);
    }
    auto* close = new OutlineTextButton(uiText(QStringLiteral("cta.close")), this);
    close->setObjectName(QStringLiteral("problemCloseButton"));
    // This class does not hide itself on close, so taking the overlay away is up to the handler.
    close->setOnPressed(std::move(onClose));
    m_close = close;
    column->addSpacing(12);
    column->addWidget(close, 0, Qt::AlignHCenter);
    // The overlay is not put into a layout here, so it watches the window's resizes to keep
    // covering it.
    window->installEventFilter(this);
    setGeometry(window->rect());
    // Without this the overlay would appear together with the window when that is first shown.
    hide();
}

void VideoCallProblemOverlay::setCloseHandler(std::function<void()> onClose) {
    static_cast<OutlineTextButton*>(m_close)->setOnPressed(std::move(onClose));
}

void VideoCallProblemOverlay::show(const QString& calleeName, HelpOption problem) {
    m_problem = problem;
    static_cast<AppLabeledAvatar*>(m_avatar)->setName(calleeName);
    setOutsideText(m_name, calleeName);
    // Text keys: message.video_call.video_problem.{audio,video,mute}
    m_text->setText(uiText(QStringLiteral("message.video_call.video_problem.") + toName(problem)));
    setGeometry(parentWidget()->rect());
    QWidget::show();
    // Siblings created after the overlay would otherwise lie above it.
    raise();
}

bool VideoCallProblemOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // The resize is only observed, not consumed, so the window still handles it.
    return QWidget::eventFilter(watched, event);
}

void VideoCallProblemOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x09, 0x55, 0xFA, 0xD9));
}

namespace VideoCallButtons {

CallingButton* microphone(QWidget* parent, int iconSize) {
    auto* button = new CallingButton(
        CallingButton::Look{kControlOff, Qt::white, AppIcons::text(VideoCallIcons::micOff), Qt::white,
                            QColor(0x20, 0x21, 0x24), AppIcons::text(VideoCallIcons::mic), iconSize, false},
        parent);
    button->setObjectName(QStringLiteral("microphoneButton"));
    return button;
}

CallingButton* camera(QWidget* parent) {
    auto* button = new CallingButton(
        CallingButton::Look{kControlOff, Qt::white, AppIcons::text(VideoCallIcons::videocamOff), Qt::white,
                            QColor(0x20, 0x21, 0x24), AppIcons::text(VideoCallIcons::videocam), 24, false},
        parent);
    button->setObjectName(QStringLiteral("cameraButton"));
    return button;
}

CallingButton* switchCamera(QWidget* parent) {
    auto* button = new CallingButton(CallingButton::Look{kControlOff, Qt::white,
                                                         AppIcons::text(VideoCallIcons::switchCamera),
                                                         kControlOff, Qt::white, std::nullopt, 24, false},
                                     parent);
    button->setObjectName(QStringLiteral("switchCameraButton"));
    return button;
}

CallingButton* endCall(QWidget* parent, int iconSize) {
    auto* button = new CallingButton(
        CallingButton::Look{QColor(kEndRed.red(), kEndRed.green(), kEndRed.blue(), 0x66),
                            QColor(255, 255, 255, 0x99), AppIcons::text(VideoCallIcons::callEnd), kEndRed,
                            Qt::white, std::nullopt, iconSize, false},
        parent);
    button->setObjectName(QStringLiteral("endCallButton"));
    // Starts switched on, unlike the other controls, which are returned as constructed.
    button->setOn(true);
    return button;
}

CallingButton* minimise(QWidget* parent) {
    auto* button = new CallingButton(CallingButton::Look{kControlOff, Qt::white,
                                                         AppIcons::text(VideoCallIcons::pictureInPicture),
                                                         kControlOff, Qt::white, std::nullopt, 24, false},
                                     parent);
    button->setObjectName(QStringLiteral("minimiseButton"));
    return button;
}

} // namespace VideoCallButtons

} // namespace orvo
