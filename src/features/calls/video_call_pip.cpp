/*
 * Keeps an ongoing call on screen as a small draggable widget laid over the window while no call
 * screen is open. PipOverlayHandler watches the cubit's state and asks VideoCallPipOverlay::show
 * for the widget when the opened-screen hash goes away during the call. The overlay owns position,
 * drag, size and the border, and passes each new state to its inner VideoCallPip, which draws the
 * video or avatar and the buttons. A static slot holds the current overlay, and closing goes
 * through its entry hash. Changes of position or size set m_position first, pull it into bounds()
 * where needed, and then call place() to apply it.
 */
#include "features/calls/video_call_pip.h"

#include "features/calls/video_call_cubit.h"
#include "features/calls/video_call_views.h"
#include "features/shell/in_app_notification_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/kit_buttons.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>

namespace orvo {

namespace {

// The slot does not own the overlay. Its parent window may destroy it, and the QPointer then turns
// null by itself, so current() never returns a dangling pointer.
QPointer<VideoCallPipOverlay>& currentSlot() {
    static QPointer<VideoCallPipOverlay> slot;
    return slot;
}

// A press that moves less than this is a tap.
constexpr int kDragThreshold = 4;

// Mouse events pass through the badge, so a drag or a tap can begin on top of it.
class MutedBadge : public QWidget {
public:
    explicit MutedBadge(QWidget* parent)
        : QWidget(parent) {
        setFixedSize(28, 28);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Alpha 0x99 is 153 of 255, so the black circle is 60 percent opaque and the video shows
        // through.
        painter.setBrush(QColor(0, 0, 0, 0x99));
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(Qt::white);
        painter.setFont(AppIcons::font(18));
        painter.drawText(rect(), Qt::AlignCenter, AppIcons::text(VideoCallIcons::micOff));
    }
};

} // namespace

VideoCallPip::VideoCallPip(const VideoCallContext& context, std::optional<IndividualEntity> callee,
                           QWidget* parent)
    : QWidget(parent)
    , m_context(context) {
    setObjectName(QStringLiteral("VideoCallPip"));
    m_remote = new VideoFrameView(this);
    m_remote->setObjectName(QStringLiteral("pipRemoteVideo"));
    // Presses fall through the picture, and likewise the avatar, to the overlay, which turns them
    // into drags and taps.
    m_remote->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The cast cuts the 90 percent product before 16 is taken off: a collapsed width of 115 would
    // give 103.5, then 103, then 87.
    m_avatar =
        new AppLabeledAvatar(static_cast<int>(VideoCallPipOverlay::kCollapsed.width() * 0.9) - 16, this);
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The callee is read once, here; without one the avatar gets neither name nor picture, and
    // render() does not fill them in later.
    if (callee) {
        m_avatar->setName(context.calleeName(callee));
        m_avatar->setImageAddress(avatarPictureAddress(callee->avatar));
    }
    m_muted = new MutedBadge(this);
    m_muted->setObjectName(QStringLiteral("pipMutedBadge"));
    m_row = new QWidget(this);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    m_microphone = VideoCallButtons::microphone(m_row, 22);
    m_end = VideoCallButtons::endCall(m_row, 22);
    for (CallingButton* button : {m_microphone, m_end}) {
        button->setFixedSize(40, 34);
        row->addWidget(button);
    }
    // Both button handlers capture the cubit by reference, so it has to outlive this widget.
    VideoCallCubit& cubit = *context.cubit;
    m_microphone->setOnPressed(
        [&cubit] { runDetached(cubit.toggleAudio(), QStringLiteral("Toggling the microphone failed")); });
    m_end->setOnPressed([&cubit] {
        AppLog::info(QStringLiteral("User pressed endCall on PIP"));
        runDetached(cubit.endCall(), QStringLiteral("End call error"));
    });
    // Must stay last: it lays out the children and sets their visibility, so the picture, avatar,
    // badge and button row all have to exist.
    setExpanded(false);
}

void VideoCallPip::setExpanded(bool expanded) {
    // Announcements wait only while the view is expanded: then the call's own controls
    // are in front of the user.
    if (expanded && !m_blocker) {
        m_blocker = DisableSipNotifications::attach(this, InAppNotificationsBlockerCubit::instance());
    } else if (!expanded && m_blocker) {
        delete m_blocker.data();
    }
    m_expanded = expanded;
    m_row->setVisible(expanded);
    // The badge stands in for the microphone button while the row is hidden; once expanded, the
    // button itself shows whether audio is on.
    m_muted->setVisible(!expanded && !m_audio);
    layoutChildren();
}

void VideoCallPip::render(const VideoCallState& state) {
    m_audio = state.isAudioEnabled;
    // Three conditions must hold together for video. If one fails, the view is given a null track
    // and hidden, and the avatar takes its place, so exactly one of the two is shown.
    const bool remote =
        state.status == StateStatus::success && state.isRemoteVideoEnabled && state.participantVideoEnabled();
    m_remote->setRemoteTrack(*m_context.rooms, remote ? remoteCameraTrack(state) : nullptr);
    m_remote->setVisible(remote);
    m_avatar->setVisible(!remote);
    m_microphone->setOn(state.isAudioEnabled);
    m_microphone->setEnabled(state.hasMicrophone);
    // Applies the new m_audio to the badge. The expanded flag stays the same, so a blocker already
    // attached is kept rather than attached twice.
    setExpanded(m_expanded);
}

void VideoCallPip::resizeEvent(QResizeEvent*) {
    layoutChildren();
}

void VideoCallPip::layoutChildren() {
    m_remote->setGeometry(rect());
    const QSize avatar = m_avatar->sizeHint();
    // Centred, then lifted by 8 pixels: an avatar 92 high in a view 200 high starts at 54 - 8 =
    // 46.
    m_avatar->setGeometry((width() - avatar.width()) / 2, (height() - avatar.height()) / 2 - 8,
                          avatar.width(), avatar.height());
    m_muted->move((width() - m_muted->width()) / 2, height() - m_muted->height() - 8);
    const QSize row = m_row->sizeHint();
    m_row->setGeometry((width() - row.width()) / 2, height() - row.height() - 8, row.width(), row.height());
}

// Closes the present overlay at once but builds the new one on a later turn of the event loop, so
// current() is still null when this returns.
void VideoCallPipOverlay::show(VideoCallContext context, QWidget* window) {
    if (VideoCallPipOverlay* shown = current()) {
        closeOverlay(shown->entryHash());
    }
    QPointer<QWidget> target(window);
    QTimer::singleShot(0, window, [context = std::move(context), target]() mutable {
        if (!target) {
            return;
        }
        AppLog::info(QStringLiteral("Showing VideoCallPipOverlay"));
        // Only a starting point: in a window 1000 wide the left edge lands at 700, and the queued
        // normalizePosition() corrects whatever sticks out.
        const QPoint initial(static_cast<int>(target->width() * 0.7), 120);
        auto* overlay = new VideoCallPipOverlay(std::move(context), target, initial);
        currentSlot() = overlay;
        // The static show(context, window) hides the inherited one, so the base class has to be
        // named here.
        overlay->QWidget::show();
        overlay->raise();
        // Into the bounds once it is on screen.
        QTimer::singleShot(0, overlay, [overlay] { overlay->normalizePosition(); });
    });
}

VideoCallPipOverlay* VideoCallPipOverlay::current() {
    return currentSlot().data();
}

// The hash ties a request to one overlay, so a late close meant for an earlier one leaves its
// successor alone.
void VideoCallPipOverlay::closeOverlay(qint64 hash) {
    VideoCallPipOverlay* shown = current();
    if (shown == nullptr || shown->entryHash() != hash) {
        AppLog::warn(QStringLiteral("Overlay hash mismatch. Skipping"));
        return;
    }
    currentSlot() = nullptr;
    shown->hide();
    // Deferred because closeSelf() runs inside the overlay's own state listener; deleting at once
    // would destroy the object whose callback is still running.
    shown->deleteLater();
}

VideoCallPipOverlay::VideoCallPipOverlay(VideoCallContext context, QWidget* window, QPoint initial)
    : QWidget(window)
    , m_context(std::move(context))
    , m_position(initial)
    , m_entryHash(reinterpret_cast<qint64>(this)) {
    setObjectName(QStringLiteral("VideoCallPipOverlay"));
    VideoCallCubit& cubit = *m_context.cubit;
    m_pip = new VideoCallPip(m_context, cubit.state().contact, this);
    auto* open = new CallingButton(
        CallingButton::Look{QColor(0, 0, 0, 0x80), Qt::white, AppIcons::text(VideoCallIcons::openInFull),
                            QColor(0, 0, 0, 0x80), Qt::white, std::nullopt, 14, true},
        this);
    open->setObjectName(QStringLiteral("pipOpenButton"));
    open->setFixedSize(26, 26);
    // Opening the route does not close the overlay here. That happens in the state listener, once
    // the state carries an opened screen's hash.
    open->setOnPressed([this] {
        const std::optional<IndividualEntity> callee = m_context.cubit->state().contact;
        if (callee) {
            VideoCallOngoing::route(m_context, *callee);
        }
    });
    m_open = open;
    // Animating the geometry property moves and resizes the overlay in one step.
    m_animation = new QPropertyAnimation(this, "geometry", this);
    m_animation->setDuration(100);
    m_keyboard = connect(QGuiApplication::inputMethod(), &QInputMethod::visibleChanged, this,
                         [this] { normalizePosition(QGuiApplication::inputMethod()->isVisible()); });
    // The overlay gets no event of its own when the window changes size, so it watches the window
    // through eventFilter().
    window->installEventFilter(this);
    // Every state is rendered, but closing is considered only when the pair of screen hash and
    // call status differs from the last one seen. Toggling the microphone, for example, redraws
    // and goes no further.
    m_subscription =
        cubit.listen([this, last = std::make_shared<std::pair<std::optional<qint64>, VideoCallStatus>>(
                                cubit.state().openedCallScreenHash, cubit.state().callStatus)](
                         const VideoCallState& state) {
            m_pip->render(state);
            const auto now = std::pair{state.openedCallScreenHash, state.callStatus};
            if (now == *last) {
                return;
            }
            *last = now;
            if (state.openedCallScreenHash || state.callStatus != VideoCallStatus::ongoingCall) {
                closeSelf();
            }
        });
    // Draws the state the cubit already holds, so the first picture does not depend on a later
    // change.
    m_pip->render(cubit.state());
    place(false);
}

VideoCallPipOverlay::~VideoCallPipOverlay() {
    // A closed overlay is destroyed later, when the slot may already hold its successor; the
    // comparison keeps that entry intact.
    if (currentSlot() == this) {
        currentSlot() = nullptr;
    }
}

void VideoCallPipOverlay::closeSelf() {
    closeOverlay(m_entryHash);
}

namespace {
std::optional<int>& keyboardStandIn() {
    static std::optional<int> height;
    return height;
}
} // namespace

// Takes the same path as a real keyboard change: a height counts as shown, nullopt as hidden. The
// overlay therefore moves only after the settle delay.
void VideoCallPipOverlay::setKeyboardForTesting(std::optional<int> height) {
    keyboardStandIn() = height;
    if (VideoCallPipOverlay* shown = current()) {
        shown->normalizePosition(height.has_value());
    }
}

QRect VideoCallPipOverlay::bounds() const {
    const QWidget* window = parentWidget();
    int keyboard = keyboardStandIn().value_or(0);
    if (QInputMethod* input = QGuiApplication::inputMethod(); input != nullptr && input->isVisible()) {
        keyboard = static_cast<int>(input->keyboardRectangle().height());
    }
    const int left = kInset;
    const int top = kInset;
    const int right = window->width() - (kInset + kInset) / 2;
    const int bottom = window->height() - (kInset + kInset + keyboard);
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Pulls m_position into the bounds and returns whether it changed. The four edge tests read the
// position as it was on entry; right and bottom come later, so they win when the overlay crosses
// opposite edges.
bool VideoCallPipOverlay::normalize(bool forceBottom) {
    const QRect area = bounds();
    const QSize size = currentSize();
    const QPoint end = m_position + QPoint(size.width(), size.height());
    QPoint next = m_position;
    if (area.left() > next.x()) {
        next.setX(area.left());
    }
    if (area.top() > next.y()) {
        next.setY(area.top());
    }
    if (area.right() < end.x()) {
        next.setX(area.right() - size.width());
    }
    if (area.bottom() < end.y()) {
        next.setY(area.bottom() - size.height());
    }
    if (forceBottom) {
        next.setY(area.bottom() - size.height());
    }
    const bool moved = next != m_position;
    m_position = next;
    return moved;
}

void VideoCallPipOverlay::normalizePosition(std::optional<bool> keyboardVisible) {
    // Without a value the correction is immediate, and it is not animated during a drag, where the
    // widget has to follow the pointer.
    if (!keyboardVisible) {
        normalize();
        place(!m_dragging);
        return;
    }
    const bool visible = *keyboardVisible;
    // The bounds are read after the delay, not when the signal arrives, so they use the keyboard
    // height of that later moment.
    QTimer::singleShot(kKeyboardSettle, this, [this, visible] {
        if (visible) {
            if (normalize()) {
                m_keyboardPushed = m_position;
            }
        } else if (m_keyboardPushed && *m_keyboardPushed == m_position) {
            // Reached only if the overlay still sits where the keyboard pushed it; one moved since
            // stays put. It drops to the bottom edge, not to its old place. With a bottom bound of
            // 780, or 480 above the keyboard, an overlay 100 high at y 600 is pushed to 380 and
            // then lands at 680.
            normalize(true);
            m_keyboardPushed.reset();
        }
        place(true);
    });
}

void VideoCallPipOverlay::expandPip() {
    m_expanded = true;
    m_pip->setExpanded(true);
    normalizePosition();
    // Three seconds after the last tap, never early (the timer is a precise one).
    m_collapse.startSingleShot(kCollapseAfter, [this] {
        m_expanded = false;
        m_pip->setExpanded(false);
        normalizeSizeReduction();
        place(true);
    });
}

void VideoCallPipOverlay::normalizeSizeReduction() {
    // A window docked at the right edge stays docked after it shrinks.
    const QRect area = bounds();
    // Within 5 pixels counts as docked. With a right bound of 390 and widths of 200 expanded and
    // 120 collapsed, x 187 reaches 392 and moves to 270, while x 180 reaches 385 and stays.
    if (area.right() <= m_position.x() + kExpanded.width() + 5) {
        m_position.setX(area.right() - kCollapsed.width());
    }
    normalize();
}

void VideoCallPipOverlay::place(bool animate) {
    const QRect target(m_position, currentSize());
    // A running animation would keep writing its own geometry over the one set below.
    m_animation->stop();
    if (animate && isVisible() && geometry() != target) {
        m_animation->setStartValue(geometry());
        m_animation->setEndValue(target);
        m_animation->start();
    } else {
        setGeometry(target);
    }
    // The children and the mask take the target size at once, even while the frame is still being
    // animated towards it.
    m_open->move(target.width() - m_open->width() - 10, 10);
    // Inside the border, with the frame's rounded corners.
    m_pip->setGeometry(QRect(QPoint(2, 2), target.size() - QSize(4, 4)));
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(target.size())), 10, 10);
    // Clips the widget to the same 10 pixel radius that paintEvent() draws, so the square corners
    // neither show nor take clicks.
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    m_open->raise();
    raise();
}

void VideoCallPipOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return QWidget::mousePressEvent(event);
    }
    // Global coordinates, because the widget moves under the pointer and local ones would shift
    // with it.
    m_pressAt = event->globalPosition().toPoint();
    m_pressPosition = m_position;
}

void VideoCallPipOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressAt) {
        return;
    }
    const QPoint moved = event->globalPosition().toPoint() - *m_pressAt;
    // The distance is the sum of both axes: 2 across and 1 down is still a tap, 2 and 2 starts a
    // drag. Once dragging, smaller distances count too, so the overlay can return to its start.
    if (!m_dragging && moved.manhattanLength() < kDragThreshold) {
        return;
    }
    m_dragging = true;
    // Computed from the position at the press, so rounding or skipped events do not add up. The
    // bounds are not applied until the release.
    m_position = m_pressPosition + moved;
    place(false);
}

void VideoCallPipOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressAt) {
        return QWidget::mouseReleaseEvent(event);
    }
    m_pressAt.reset();
    if (m_dragging) {
        // Dropped nowhere in particular: back into the bounds.
        m_dragging = false;
        // The drag flag is already cleared, so the way back into the bounds is animated.
        normalizePosition();
        return;
    }
    expandPip();
}

void VideoCallPipOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(currentTheme().primaryColor, 2));
    painter.setBrush(QColor(0x20, 0x21, 0x24));
    painter.drawRoundedRect(box, 10, 10);
}

bool VideoCallPipOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        normalizePosition();
    }
    // The resize is only observed; the window still receives it.
    return QWidget::eventFilter(watched, event);
}

// Starts from the hash held at creation, so a call screen that is already open counts as open, and
// closing it brings up the overlay.
PipOverlayHandler::PipOverlayHandler(VideoCallContext context, QWidget* host)
    : QObject(host)
    , m_context(std::move(context))
    , m_host(host)
    , m_lastHash(m_context.cubit->state().openedCallScreenHash) {
    m_subscription = m_context.cubit->listen([this](const VideoCallState& state) {
        if (state.openedCallScreenHash == m_lastHash) {
            return;
        }
        // Stored before the other conditions are checked, so a hash that vanished after the call
        // ended is not taken for a fresh change later.
        m_lastHash = state.openedCallScreenHash;
        // Only the step from a hash to none during an ongoing call shows the overlay: 7 to none
        // does, none to 7 or 7 to 8 does not.
        if (state.callStatus == VideoCallStatus::ongoingCall && !state.openedCallScreenHash &&
            VideoCallPipOverlay::current() == nullptr && m_host) {
            // The navigator's window comes first; the host's own window is the fallback when there
            // is no navigator or it has no window.
            QWidget* window = m_context.navigator != nullptr && m_context.navigator->window() != nullptr
                                  ? m_context.navigator->window()
                                  : m_host->window();
            VideoCallPipOverlay::show(m_context, window);
        }
    });
}

} // namespace orvo
