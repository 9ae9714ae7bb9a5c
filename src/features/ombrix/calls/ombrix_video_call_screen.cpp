/*
 * Draws the running video call and the surfaces around it: the full page, the small floating
 * window it shrinks to, the notice of a reported problem, and the sheets for adding a guest or an
 * interpreter. Presses go to the call cubit, and the page and the floating window redraw from the
 * states that come back on its stream, so the call does not depend on a particular widget.
 * Minimising closes the page's route and puts up the floating window; expanding does the reverse
 * with a new page. Asynchronous work reaches widgets through QPointer, because a route can close
 * before a reply arrives.
 */
#include "features/ombrix/calls/ombrix_video_call_screen.h"

#include "features/ombrix/calls/ombrix_call_controls.h"

#include "domain/ui/interface_enums.h"
#include "features/ombrix/calls/ombrix_video_call_cubit.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/regexp_utils.h"
#include "foundation/utils/string_utils.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/clipboard_service.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

// Private-use code points for AppIcons to draw; in an ordinary text font they have no fixed
// meaning.
constexpr char16_t kCloudDone = 0xE2BF;
constexpr char16_t kTroubleShoot = 0xE887;
constexpr char16_t kMinimise = 0xE8AA;
constexpr char16_t kMenu = 0xE5D2;
constexpr char16_t kMoreVert = 0xE5D4;
constexpr char16_t kMic = 0xE029;
constexpr char16_t kMicOff = 0xE02B;
constexpr char16_t kVideocam = 0xE04B;
constexpr char16_t kVideocamOff = 0xE04C;
constexpr char16_t kOpenInFull = 0xF1CE;

const QColor kPage(0x30, 0x30, 0x30);
// Shares of the desktop's larger text: the bar grows by half, the muted mark by a quarter.
constexpr double kCallBarTextDamping = 0.5;
constexpr double kMutedTextDamping = 0.25;
// The participants get what lies between the two bars: in a window 800 high that is 800 - 117 - 56
// = 627 pixels.
constexpr int kBarHeight = 56;
constexpr int kBottomHeight = 117;

// Without a damping of its own, a label leaves the treatment of larger text to ombrixCallLabel.
QLabel* whiteLabel(const QString& text, int pixels, bool bold, QWidget* parent,
                   std::optional<double> damping = std::nullopt) {
    return ombrixCallLabel(text, pixels, bold, QStringLiteral("white"), parent, damping);
}

// The button is 16 pixels larger than its icon, 8 on each side, so a 24-pixel icon gets a 40-pixel
// press area. The floating window's placement of its expand button counts on this margin.
QToolButton* iconButton(char16_t icon, const QString& name, QWidget* parent, int size = 24) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFixedSize(size + 16, size + 16);
    button->setIconSize(QSize(size, size));
    AppIcons::apply(button, icon, size, Qt::white);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}

QLabel* cloudIcon(QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setPixmap(AppIcons::pixmap(kCloudDone, 24, kOmbrixCallGreen));
    icon->setFixedSize(28, 28);
    icon->setAlignment(Qt::AlignCenter);
    return icon;
}

// A small dark panel of text rows, shown over its window; a row press runs its action and
// closes the panel, a press outside closes it.
class PopUpMenu : public QWidget {
public:
    // The value becomes part of the row's object name ("audio" gives "menu_audio"), while the
    // label is a text key that goes through uiText. An empty action makes a row that just closes
    // the panel.
    struct Item {
        QString value;
        QString label;
        std::function<void()> action;
        bool dividerAbove = false;
    };
    // The panel is a plain child of the window, not a separate popup window, so it takes no grab
    // of the mouse. It learns of presses elsewhere through an event filter on that window.
    PopUpMenu(QWidget* window, const std::vector<Item>& items)
        : QWidget(window) {
        setObjectName(QStringLiteral("ombrixPopUpMenu"));
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("QWidget#ombrixPopUpMenu { background: #202020; border-radius: 8px; }"
                                     "QPushButton { color: white; background: transparent; border: none;"
                                     " text-align: left; padding: 10px 16px; font-size: 15px; }"
                                     "QPushButton:hover { background: #383838; }"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 6, 0, 6);
        layout->setSpacing(0);
        for (const Item& item : items) {
            if (item.dividerAbove) {
                auto* line = new QWidget(this);
                line->setFixedHeight(1);
                line->setStyleSheet(QStringLiteral("background: #555555;"));
                layout->addWidget(line);
            }
            auto* row = new QPushButton(uiText(item.label), this);
            row->setObjectName(QStringLiteral("menu_") + item.value);
            row->setMinimumWidth(220);
            layout->addWidget(row);
            // The panel is hidden before the action runs, so it does not lie over a sheet the
            // action opens. Deletion is deferred because the row that is still delivering its
            // clicked signal is a child of the panel. The action is captured by copy, as the item
            // list belongs to the caller.
            connect(row, &QPushButton::clicked, this, [this, action = item.action] {
                hide();
                deleteLater();
                if (action) {
                    action();
                }
            });
        }
        // No layout manages the panel inside the window, so it takes its size here. Callers read
        // width() and height() right after construction to place it, which would give wrong
        // positions without this call.
        adjustSize();
        window->installEventFilter(this);
        raise();
        show();
    }

protected:
    // The press is noticed, not consumed: the base class returns false, so the window still
    // handles it. Deletion is deferred here too, since the filter is running on the object that is
    // to go.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && watched == parent()) {
            hide();
            deleteLater();
        }
        return QWidget::eventFilter(watched, event);
    }
};

// Keeps the menu inside its parent: a menu 220 wide in a window 400 wide may start between 0 and
// 180, so a wanted x of 300 becomes 180. The inner max keeps the upper bound from dropping below
// 0, which std::clamp does not allow; a menu larger than the window starts at 0.
void placeInside(QWidget* menu, QPoint wanted) {
    const QWidget* window = menu->parentWidget();
    const int x = std::clamp(wanted.x(), 0, std::max(0, window->width() - menu->width()));
    const int y = std::clamp(wanted.y(), 0, std::max(0, window->height() - menu->height()));
    menu->move(x, y);
}

// The result is in the coordinates of the top-level window. That fits the menus, whose parent is
// window(), so the point can go straight to placeInside.
QPoint inWindow(const QWidget* widget, QPoint local) {
    return widget->mapTo(widget->window(), local);
}

// Does nothing when the content is not under a navigator, so closing paths need no check of their
// own.
void removeRouteOf(QWidget* content) {
    if (Navigator* navigator = Navigator::of(content)) {
        navigator->removeRouteOf(content);
    }
}

// Holds the one floating window without owning it; the window belongs to its parent widget.
// QPointer clears itself when the window is destroyed, so current() then gives null and a new one
// can be made.
QPointer<OmbrixVideoCallPip>& pipSlot() {
    static QPointer<OmbrixVideoCallPip> slot;
    return slot;
}

} // namespace

QString ombrixInitials(const QString& name) {
    return avatarInitials(name);
}

// ---- OmbrixVideoView

OmbrixVideoView::OmbrixVideoView(QWidget* parent)
    : QWidget(parent) {
    // Tells Qt not to clear the background first, which avoids flicker between frames. It obliges
    // paintEvent to cover the whole rectangle, which its black fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Passing the view already held changes nothing, so a repeated render keeps the present frame and
// subscription. A null view is allowed and leaves the widget black.
void OmbrixVideoView::setView(std::shared_ptr<VideoView> view) {
    if (view == m_view) {
        return;
    }
    m_view = std::move(view);
    // The last picture of the former view must not stay up under the new one; the widget is black
    // until the first new frame comes.
    m_frame = QImage();
    m_frames = {};
    if (m_view) {
        QPointer<OmbrixVideoView> self(this);
        // The listener stores the frame and asks for a repaint; the drawing itself happens in
        // paintEvent, so several frames before a repaint cost one drawing, of the latest.
        m_frames = m_view->frames().listen([self](const QImage& frame) {
            if (self) {
                self->m_frame = frame;
                self->update();
            }
        });
    }
    update();
}

void OmbrixVideoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_frame.isNull()) {
        return;
    }
    // The frame fills the widget and the excess is cropped evenly. A 640 x 480 frame in a 103 x
    // 154 widget is scaled to 205 x 154 and centred, which cuts 51 pixels from the left and from
    // the right.
    const QSize scaled = m_frame.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    QRect target(QPoint(0, 0), scaled);
    target.moveCenter(rect().center());
    // Asked at each paint and not stored with the frame, so a view that changes its mirroring
    // shows it at the next repaint. The flip is horizontal.
    const bool mirrored = m_view && m_view->isMirrored();
    painter.drawImage(target, mirrored ? m_frame.mirrored(true, false) : m_frame);
}

// ---- VideoCallTroubleShootWidget

VideoCallTroubleShootWidget::VideoCallTroubleShootWidget(OmbrixVideoCallCubit& cubit, QWidget* parent)
    : QWidget(parent)
    , m_cubit(cubit) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = iconButton(kTroubleShoot, QStringLiteral("ombrixTroubleShoot"), this, 20);
    // Replaces the style sheet that iconButton set, so the borderless rule has to be repeated here
    // along with the dark background.
    m_button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 8px; background: rgba(0, 0, 0, 140); }"));
    layout->addWidget(m_button);
    connect(m_button, &QToolButton::clicked, this, [this] { openMenu(); });
}

// Opens the list of notices the agent can send to the patient. While a menu is up, another press
// does not stack a second one.
void VideoCallTroubleShootWidget::openMenu() {
    if (m_menu) {
        return;
    }
    // The menu is a child of the window and can outlive this widget, so its actions hold the cubit
    // and not this widget. The cubit has to outlive an open menu.
    OmbrixVideoCallCubit* cubit = &m_cubit;
    const auto send = [cubit](VideoCallTroubleShootKey key) {
        return [cubit, key] {
            // Sending can throw, for example StateError when there is no room yet. Nobody waits
            // for the task here, so the failure goes to runDetached with this text.
            runDetached(cubit->sendVideoProblem(key),
                        QStringLiteral("Sending a trouble-shooting notice failed"));
        };
    };
    auto* menu = new PopUpMenu(
        window(), {{QStringLiteral("audio"), QStringLiteral("message.video_call.video_problem.audio"),
                    send(VideoCallTroubleShootKey::UNABLE_TO_HEAR)},
                   {QStringLiteral("video"), QStringLiteral("message.video_call.video_problem.video"),
                    send(VideoCallTroubleShootKey::UNABLE_TO_SEE), true},
                   {QStringLiteral("mute"), QStringLiteral("message.video_call.video_problem.mute"),
                    send(VideoCallTroubleShootKey::UNMUTE), true}});
    // Lines up the right edges of menu and button, 4 pixels below the button. With a 36-pixel
    // button and a menu 220 wide, the menu starts 184 pixels left of the button; placeInside then
    // corrects what would leave the window.
    const QPoint below =
        inWindow(m_button, QPoint(m_button->width() - menu->width(), m_button->height() + 4));
    placeInside(menu, below);
    m_menu = menu;
}

// ---- VideoParticipantWidget

VideoParticipantWidget::VideoParticipantWidget(OmbrixVideoCallCubit& cubit, int position, QString name,
                                               bool withMutedLabel, QWidget* parent)
    : QWidget(parent)
    , m_cubit(cubit)
    , m_position(position)
    , m_name(std::move(name)) {
    // The position is an index into the state's remote participants: 0 is the patient's place and
    // 1 the guest's. The widget keeps the index and not a participant, so whoever holds that place
    // at the next render is shown.
    setObjectName(QStringLiteral("ombrixParticipant%1").arg(position));
    m_video = new OmbrixVideoView(this);
    m_video->hide();
    // The guest's place carries its own name row and trouble-shooting button, since the bar at the
    // top of the page names the patient. For position 0 the row stays null, which layoutChildren
    // checks.
    if (position == 1) {
        m_guestRow = new QWidget(this);
        m_guestRow->setObjectName(QStringLiteral("ombrixGuestRow"));
        auto* row = new QHBoxLayout(m_guestRow);
        row->setContentsMargins(12, 4, 12, 4);
        row->addWidget(cloudIcon(m_guestRow));
        row->addWidget(whiteLabel(uiText(QStringLiteral("ombrix.guest")), 15, true, m_guestRow));
        row->addStretch(1);
        row->addWidget(new VideoCallTroubleShootWidget(cubit, m_guestRow));
    }
    if (withMutedLabel) {
        m_muted = whiteLabel(uiText(QStringLiteral("label.placeholder.you_are_muted")), 11, false, this,
                             kMutedTextDamping);
        m_muted->setObjectName(QStringLiteral("ombrixYouAreMuted"));
        m_muted->setAlignment(Qt::AlignCenter);
        m_muted->setFixedSize(114, 20);
        m_muted->setStyleSheet(
            QStringLiteral("color: white; background: rgba(0, 0, 0, 170); border-radius: 10px;"));
        m_muted->hide();
    }
}

// A widget built without the label ignores the call, so the caller need not know which kind it
// has.
void VideoParticipantWidget::setMutedLabelVisible(bool visible) {
    if (m_muted) {
        m_muted->setVisible(visible);
    }
}

// Chooses the track to show for this place. The participant's last publication decides, and it
// must have a track that is enabled; an earlier publication is not tried instead. With one remote
// participant, position 1 lies past the end of the list and falls back to the avatar.
void VideoParticipantWidget::render(const OmbrixVideoCallState& state) {
    const auto remotes = state.remoteParticipants();
    std::shared_ptr<RemoteVideoTrack> track;
    if (m_position < int(remotes.size())) {
        const auto publications = remotes[std::size_t(m_position)]->videoTrackPublications();
        if (!publications.empty() && publications.back().track && publications.back().isTrackEnabled) {
            track = publications.back().track;
        }
    }
    m_showsVideo = track != nullptr;
    // render runs at least twice a second while the page is open, so the room layer is asked for a
    // view just when the track has changed. The stored track is what makes the change visible.
    if (track != m_track) {
        m_track = track;
        m_video->setView(track ? m_cubit.rooms().remoteView(track) : nullptr);
    }
    m_video->setVisible(m_showsVideo);
    layoutChildren();
    update();
}

void VideoParticipantWidget::resizeEvent(QResizeEvent*) {
    layoutChildren();
}

// Places the children by hand, as they overlap and a layout would not allow that. The video covers
// the whole widget, and the row and label are raised above it.
void VideoParticipantWidget::layoutChildren() {
    m_video->setGeometry(rect());
    if (m_guestRow) {
        m_guestRow->setGeometry(0, 0, width(), 44);
        m_guestRow->raise();
    }
    if (m_muted) {
        // The gap below the label is 7 % of the window's height, not of this widget's. In a window
        // 800 high, a tile of 313 puts the label at 313 - 56 - 20 = 237; the 57 is half of its
        // fixed width of 114.
        const int windowHeight = window()->height();
        m_muted->move(width() / 2 - 57, height() - int(windowHeight * 0.07) - m_muted->height());
        m_muted->raise();
    }
}

void VideoParticipantWidget::paintEvent(QPaintEvent*) {
    // The video child covers the whole widget, so there is nothing to paint beneath it.
    if (m_showsVideo) {
        return;
    }
    // The no-video avatar: the name in a grey circle 126 across, centred.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRect circle(0, 0, 126, 126);
    circle.moveCenter(rect().center());
    paintOmbrixInitials(painter, circle, this->font(), 36, ombrixInitials(m_name));
    QFont font = painter.font();
    font.setPixelSize(16);
    painter.setFont(font);
    painter.drawText(QRect(0, circle.bottom() + 8, width(), 24), Qt::AlignHCenter | Qt::AlignTop, m_name);
}

// ---- OmbrixVideoCallScreen

void OmbrixVideoCallScreen::route(OmbrixVideoCallContext context) {
    // Bound before the builder below moves the context away. The builder captures by reference, so
    // push has to call it before this function returns.
    Navigator& navigator = *context.navigator;
    navigator.push(
        RouteSettings{QString::fromLatin1(kRouteName), std::nullopt},
        [&] { return new OmbrixVideoCallScreen(std::move(context)); }, RouteKind::page);
}

OmbrixVideoCallScreen::OmbrixVideoCallScreen(OmbrixVideoCallContext context, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context)) {
    setObjectName(QStringLiteral("OmbrixVideoCallScreen"));
    OmbrixVideoCallCubit& cubit = *m_context.cubit;
    const OmbrixVideoCallState& initial = cubit.state();
    // While the state has no patient yet, a general word stands in. The same text names the
    // patient's avatar in the place below the bar.
    const QString title = initial.patient ? initial.patientName() : uiText(QStringLiteral("ombrix.patient"));

    m_bar = new QWidget(this);
    auto* bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(12, 0, 8, 0);
    bar->addWidget(cloudIcon(m_bar));
    m_title = whiteLabel(title, 18, true, m_bar, kCallBarTextDamping);
    m_title->setObjectName(QStringLiteral("ombrixCallTitle"));
    bar->addWidget(m_title, 1);
    m_troubleShoot = new VideoCallTroubleShootWidget(cubit, m_bar);
    bar->addWidget(m_troubleShoot);
    m_minimise = iconButton(kMinimise, QStringLiteral("ombrixMinimise"), m_bar);
    bar->addWidget(m_minimise);
    // This just changes the call's state. The page is swapped for the floating window in render,
    // when the minimised state comes back, so a minimise from elsewhere takes the same path.
    connect(m_minimise, &QToolButton::clicked, this, [this] { m_context.cubit->enablePIP(); });

    m_patient = new VideoParticipantWidget(cubit, 0, title, false, this);
    m_guest = new VideoParticipantWidget(cubit, 1, uiText(QStringLiteral("ombrix.guest")), true, this);
    m_muted = whiteLabel(uiText(QStringLiteral("label.placeholder.you_are_muted")), 11, false, this,
                         kMutedTextDamping);
    m_muted->setObjectName(QStringLiteral("ombrixYouAreMutedOverBody"));
    m_muted->setAlignment(Qt::AlignCenter);
    m_muted->setFixedSize(114, 20);
    m_muted->setStyleSheet(
        QStringLiteral("color: white; background: rgba(0, 0, 0, 170); border-radius: 10px;"));

    m_self = new QWidget(this);
    m_self->setObjectName(QStringLiteral("ombrixSelfView"));
    m_self->setFixedSize(103, 154);
    m_self->setAttribute(Qt::WA_StyledBackground);
    m_self->setStyleSheet(
        QStringLiteral("QWidget#ombrixSelfView { background: black; border-radius: 10px; }"));
    m_selfVideo = new OmbrixVideoView(m_self);
    m_selfVideo->setGeometry(0, 0, 103, 154);
    // The name source is optional; without it the initials are made from an empty name.
    m_selfInitials =
        whiteLabel(ombrixInitials(m_context.sessionUserName ? m_context.sessionUserName() : QString()), 22,
                   true, m_self);
    m_selfInitials->setAlignment(Qt::AlignCenter);
    // A square of 72 with a corner radius of 36 shows as a circle. It is centred in the 103 x 154
    // box: (103 - 72) / 2 rounds to 16, and (154 - 72) / 2 is 41.
    m_selfInitials->setGeometry(16, 41, 72, 72);
    m_selfInitials->setStyleSheet(QStringLiteral("color: white; background: #757575; border-radius: 36px;"));

    m_bottom = new QWidget(this);
    m_bottom->setObjectName(QStringLiteral("ombrixCallControls"));
    m_bottom->setAttribute(Qt::WA_StyledBackground);
    m_bottom->setStyleSheet(QStringLiteral("QWidget#ombrixCallControls { background: black; }"));
    auto* controls = new QHBoxLayout(m_bottom);
    controls->setContentsMargins(16, 0, 16, 0);
    m_menu = iconButton(kMenu, QStringLiteral("ombrixCallMenu"), m_bottom);
    m_microphone = ombrixCallToggle(kMic, kMicOff, QStringLiteral("ombrixMicrophone"), m_bottom);
    m_end = ombrixEndCallButton(QStringLiteral("ombrixEndCall"), m_bottom);
    m_camera = ombrixCallToggle(kVideocam, kVideocamOff, QStringLiteral("ombrixCamera"), m_bottom);
    m_options = iconButton(kMoreVert, QStringLiteral("ombrixCallOptions"), m_bottom);
    controls->addStretch(1);
    // A stretch before the first control and one after each control spread the five evenly over
    // the width, however wide the window is.
    for (QWidget* control :
         std::initializer_list<QWidget*>{m_menu, m_microphone, m_end, m_camera, m_options}) {
        controls->addWidget(control);
        controls->addStretch(1);
    }
    // The handlers for microphone and camera do not set the buttons themselves. They ask the
    // cubit, and render brings the buttons in line with the state that results.
    m_microphone->setOnPressed([this] {
        runDetached(m_context.cubit->toggleAudio(), QStringLiteral("Toggling the microphone failed"));
    });
    m_camera->setOnPressed([this] {
        runDetached(m_context.cubit->toggleCamera(), QStringLiteral("Toggling the camera failed"));
    });
    m_end->setOnPressed([this] {
        // Set before the call is ended: render takes an initial state for a failed connection, and
        // without this flag a call ended on purpose could show the connection error.
        m_closing = true;
        runDetached(m_context.cubit->endCall(), QStringLiteral("Ending the video call failed"));
        closeSelf();
    });
    connect(m_options, &QToolButton::clicked, this, [this] { openOptions(); });

    QPointer<OmbrixVideoCallScreen> self(this);
    m_subscription = cubit.stream().listen([self](const OmbrixVideoCallState& state) {
        if (self) {
            self->render(state);
        }
    });
    // Minimising is recognised as a change from false to true. Starting from the present value
    // keeps a page opened on a still minimised call from turning into the floating window at once.
    m_wasMinimized = initial.isMinimized;
    // A second participant's tracks arrive inside the room without changing the call's state
    // (its remote-video flag is already set): the places are looked at again twice a second.
    auto* refresh = new QTimer(this);
    refresh->setInterval(500);
    connect(refresh, &QTimer::timeout, this, [this] { render(m_context.cubit->state()); });
    refresh->start();
    render(initial);
}

OmbrixVideoCallScreen::~OmbrixVideoCallScreen() {
    // The menu is a child of the window and not of this page, so it would otherwise stay on screen
    // after the page has gone.
    if (m_optionsMenu) {
        m_optionsMenu->deleteLater();
    }
}

// Reports what is really on screen: isVisible is also false while the page itself is hidden, even
// when the state has the camera on.
bool OmbrixVideoCallScreen::showsSelfVideo() const {
    return m_selfVideo->isVisible();
}

// Removing the route can destroy this page, so it waits until the running click handler or stream
// callback has returned. With this as the timer's context, the removal is dropped if the page has
// gone by then.
void OmbrixVideoCallScreen::closeSelf() {
    QTimer::singleShot(0, this, [this] { removeRouteOf(this); });
}

void OmbrixVideoCallScreen::render(const OmbrixVideoCallState& state) {
    // Once the page is on its way out, the stream and the refresh timer may still call in before
    // the route is removed. This stops them from showing a second toast or a second floating
    // window.
    if (m_closing) {
        return;
    }
    // A problem is looked at first, and the two cases after it are skipped in that pass, while the
    // rest of the page is still refreshed. The refresh timer comes here again every half second;
    // show reuses the notice that is up, so notices do not pile up.
    if (state.videoProblem) {
        OmbrixVideoProblemNotice::show(window(), *m_context.cubit, state.videoProblem->payload.message);
    } else if (state.isMinimized) {
        if (!m_wasMinimized) {
            m_wasMinimized = true;
            m_closing = true;
            // The floating window gets a copy of the context, since this page and its own copy are
            // about to go. It takes the call's states from its own subscription.
            OmbrixVideoCallPip::show(m_context);
            closeSelf();
            return;
        }
    } else if (state.status == StateStatus::initial) {
        // The initial state during a call means that it has no connection. The flag is set before
        // the toast starts, because the refresh timer would otherwise start another one at its
        // next tick.
        m_closing = true;
        // The lambda has no captures on purpose: a coroutine copies its parameters into its frame,
        // but captures live in the lambda object, which is gone after this statement. The page may
        // close while the toast is up, hence the check of self after the wait. The navigator is a
        // plain pointer and must outlive the toast.
        runDetached(
            [](Navigator* navigator, QPointer<OmbrixVideoCallScreen> self) -> Task<> {
                co_await showFlushbarToast(*navigator, FlushbarType::error,
                                           QStringLiteral("ombrix.connection_error"), FlushbarOptions{});
                if (self) {
                    removeRouteOf(self.data());
                }
            }(m_context.navigator, QPointer<OmbrixVideoCallScreen>(this)),
            QStringLiteral("Showing the call's connection error failed"));
        return;
    }
    m_wasMinimized = state.isMinimized;
    // Kept for layoutChildren, which splits the body from two participants on, and for
    // openOptions, which then stops offering to add more.
    m_remoteCount = int(state.remoteParticipants().size());
    m_patient->render(state);
    m_guest->render(state);
    m_guest->setVisible(m_remoteCount >= 2);
    m_guest->setMutedLabelVisible(!state.isAudioEnabled);
    m_muted->setVisible(!state.isAudioEnabled);
    m_microphone->setOn(state.isAudioEnabled);
    m_camera->setOn(state.isVideoEnabled);
    // The agent's own picture needs a joined call, an enabled camera and an existing local track.
    // If one is missing, the initials take its place; the video widget keeps its last view and is
    // just hidden.
    const bool selfVideo = state.status == StateStatus::success && state.isVideoEnabled &&
                           m_context.cubit->localVideoTrack() != nullptr;
    if (selfVideo) {
        m_selfVideo->setView(m_context.cubit->rooms().localView(m_context.cubit->localVideoTrack()));
    }
    m_selfVideo->setVisible(selfVideo);
    m_selfInitials->setVisible(!selfVideo);
    layoutChildren();
}

void OmbrixVideoCallScreen::openOptions() {
    if (m_optionsMenu) {
        return;
    }
    // The menu belongs to the window, so its actions hold the cubit or a copy of the context and
    // not this page.
    OmbrixVideoCallCubit* cubit = m_context.cubit;
    std::vector<PopUpMenu::Item> items{
        {QStringLiteral("camera_swap"), QStringLiteral("ombrix.camera_swap"),
         [cubit] { runDetached(cubit->switchCamera(), QStringLiteral("Switching the camera failed")); }}};
    // Interpreter and guest are offered while the second place is free. With two remote
    // participants the menu is down to the camera switch.
    if (m_remoteCount < 2) {
        // Read when the menu opens and handed to the interpreter sheet, which loads the services
        // for it; 0 is passed when the state has no id.
        const quint32 widget = m_context.cubit->state().chatWidgetId.value_or(0);
        items.push_back(
            {QStringLiteral("interpreter"), QStringLiteral("ombrix.add_interpreter"),
             [context = m_context, widget] { AddInterpreterBottomSheet::show(context, widget); }});
        items.push_back({QStringLiteral("guest"), QStringLiteral("ombrix.add_guest"),
                         [context = m_context] { AddGuestBottomSheet::show(context); }});
    }
    auto* menu = new PopUpMenu(window(), items);
    // Upper limit on how far the menu rises above the button. The three-row menu may rise 220
    // pixels: one 140 high rises 148 and leaves a gap of 8, while one higher than 212 starts at
    // 220 and reaches down towards the button. The right edge ends 30 pixels from the button's
    // left side.
    const int above = m_remoteCount > 1 ? 110 : 220;
    placeInside(menu, inWindow(m_options, QPoint(30 - menu->width(), -std::min(above, menu->height() + 8))));
    m_optionsMenu = menu;
}

void OmbrixVideoCallScreen::resizeEvent(QResizeEvent*) {
    layoutChildren();
}

// Places the parts by hand, because the labels and the agent's picture lie over the participants.
// It runs after a resize and at the end of render, since the number of participants changes the
// split.
void OmbrixVideoCallScreen::layoutChildren() {
    m_bar->setGeometry(0, 0, width(), kBarHeight);
    m_bottom->setGeometry(0, height() - kBottomHeight, width(), kBottomHeight);
    const int bodyTop = kBarHeight;
    // In a window lower than the two bars together, 173 pixels, the body is empty and not
    // negative.
    const int bodyHeight = std::max(0, height() - kBottomHeight - bodyTop);
    if (m_remoteCount >= 2) {
        // 45 % of the window each, or half the body when that would run under the controls.
        const int tile = std::min(int(height() * 0.45), bodyHeight / 2);
        // In a window 800 high, 45 % would be 360, but half the body of 627 is 313, so 313 is
        // taken: the patient's tile starts at 56 and the guest's at 369, ending at 682, just above
        // the controls at 683. The 45 % become the smaller value in windows higher than 1730.
        m_patient->setGeometry(0, bodyTop, width(), tile);
        m_guest->setGeometry(0, bodyTop + tile, width(), tile);
    } else {
        m_patient->setGeometry(0, bodyTop, width(), bodyHeight);
    }
    // In a window 800 high the label sits at 800 - 117 - 56 - 20 = 607, and the agent's picture at
    // 800 - 117 - 110 - 154 = 419, 16 pixels from the right edge.
    m_muted->move(width() / 2 - 57, height() - kBottomHeight - int(height() * 0.07) - m_muted->height());
    m_self->move(width() - m_self->width() - 16, height() - kBottomHeight - 110 - m_self->height());
    // Both lie over the participants' places, so they are kept on top.
    m_muted->raise();
    m_self->raise();
}

void OmbrixVideoCallScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kPage);
}

// ---- OmbrixVideoCallPip

OmbrixVideoCallPip* OmbrixVideoCallPip::current() {
    return pipSlot().data();
}

// One floating window at a time: if one exists it is returned unchanged, and the context passed in
// is dropped. The slot is filled right after construction so that the next call finds it.
OmbrixVideoCallPip* OmbrixVideoCallPip::show(OmbrixVideoCallContext context) {
    if (OmbrixVideoCallPip* existing = current()) {
        return existing;
    }
    // Fetched before the context is moved into the constructor.
    QWidget* window = context.navigator->window();
    auto* pip = new OmbrixVideoCallPip(std::move(context), window);
    pipSlot() = pip;
    return pip;
}

OmbrixVideoCallPip::OmbrixVideoCallPip(OmbrixVideoCallContext context, QWidget* window)
    : QWidget(window)
    , m_context(std::move(context)) {
    setObjectName(QStringLiteral("OmbrixVideoCallPip"));
    setFixedSize(103, 154);
    m_initials = ombrixInitials(m_context.cubit->state().patientName());
    m_video = new OmbrixVideoView(this);
    m_video->setGeometry(rect());
    m_video->hide();
    // Lets presses on the video reach this widget. The video appears as soon as a drag starts, and
    // the pointer then lies over it.
    m_video->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_expand = iconButton(kOpenInFull, QStringLiteral("ombrixPipExpand"), this, 18);
    // The 8 makes up for the margin inside the button, so that the icon itself is 10 pixels from
    // the top and right edges. The button is 18 + 16 = 34 wide, which puts it at x = 103 - 34 - 10
    // + 8 = 67 and y = 2.
    m_expand->move(width() - m_expand->width() - 10 + 8, 10 - 8);
    connect(m_expand, &QToolButton::clicked, this, [this] { expand(); });
    move(int(window->width() * 0.7), 120);
    QPointer<OmbrixVideoCallPip> self(this);
    m_subscription = m_context.cubit->stream().listen([self](const OmbrixVideoCallState& state) {
        if (self) {
            self->render(state);
        }
    });
    render(m_context.cubit->state());
    raise();
    // Qualified because the static show of this class hides the inherited one.
    QWidget::show();
}

// A state that is no longer minimised ends this window, whatever caused the change. The
// subscription goes first, so no further state reaches a widget that is waiting for its deletion.
void OmbrixVideoCallPip::render(const OmbrixVideoCallState& state) {
    if (!state.isMinimized) {
        m_subscription = {};
        hide();
        deleteLater();
        return;
    }
    // While dragged, the remote video of the last participant.
    std::shared_ptr<RemoteVideoTrack> track;
    const auto remotes = state.remoteParticipants();
    // The drag offset doubles as the sign that a drag is under way. Without a drag the track stays
    // null, the video is hidden and the initials painted beneath it show.
    if (m_dragOffset && state.status == StateStatus::success && state.isRemoteVideoEnabled &&
        !remotes.empty()) {
        const auto publications = remotes.back()->videoTrackPublications();
        if (!publications.empty()) {
            track = publications.back().track;
        }
    }
    m_video->setView(track ? m_context.cubit->rooms().remoteView(track) : nullptr);
    m_video->setVisible(track != nullptr);
    // The video covers the whole window, so the expand button has to be kept above it.
    m_expand->raise();
    update();
}

// Goes back to the full page. The subscription is dropped before exitPIP, as the resulting state
// would otherwise run this window's own closing in render as well. exitPIP comes before the new
// page, so that page starts from a state that is no longer minimised.
void OmbrixVideoCallPip::expand() {
    OmbrixVideoCallContext context = m_context;
    m_subscription = {};
    context.cubit->exitPIP();
    hide();
    deleteLater();
    OmbrixVideoCallScreen::route(context);
}

void OmbrixVideoCallPip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Remembers where inside the window it was grabbed, so that it does not jump to the
        // pointer when moved. The render that follows brings up the remote video for the drag.
        m_dragOffset = event->position().toPoint();
        render(m_context.cubit->state());
    }
}

void OmbrixVideoCallPip::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragOffset) {
        // The pointer's place in the parent, less the grab point, is the new top left corner.
        // Grabbed at (20, 30) and with the pointer now at (220, 230), the window goes to (200,
        // 200). The clamp keeps it inside the parent.
        const QPoint target = mapToParent(event->position().toPoint()) - *m_dragOffset;
        const QWidget* window = parentWidget();
        move(std::clamp(target.x(), 0, std::max(0, window->width() - width())),
             std::clamp(target.y(), 0, std::max(0, window->height() - height())));
    }
}

void OmbrixVideoCallPip::mouseReleaseEvent(QMouseEvent*) {
    // Clearing the offset ends the drag, and the render then hides the video again.
    m_dragOffset.reset();
    render(m_context.cubit->state());
}

void OmbrixVideoCallPip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, Qt::black);
    QRect circle(0, 0, 64, 64);
    circle.moveCenter(rect().center());
    paintOmbrixInitials(painter, circle, this->font(), 20, m_initials);
}

// ---- OmbrixVideoProblemNotice

OmbrixVideoProblemNotice* OmbrixVideoProblemNotice::show(QWidget* window, OmbrixVideoCallCubit& cubit,
                                                         int problem) {
    // The object name is the key by which an open notice is found again, so it must match the one
    // set in the constructor. The search is limited to direct children, which the notice is. A
    // notice found this way gets the new text and keeps its cubit.
    auto* notice = window->findChild<OmbrixVideoProblemNotice*>(QStringLiteral("OmbrixVideoProblemNotice"),
                                                                Qt::FindDirectChildrenOnly);
    if (!notice) {
        notice = new OmbrixVideoProblemNotice(window, cubit);
    }
    const QString name = troubleShootKeyName(problem);
    // Text keys: ombrix.video_problem.{UNABLE_TO_HEAR,UNABLE_TO_SEE,UNMUTE}
    notice->m_text->setText(uiText(QStringLiteral("ombrix.video_problem.") + name));
    notice->raise();
    notice->QWidget::show();
    return notice;
}

OmbrixVideoProblemNotice::OmbrixVideoProblemNotice(QWidget* window, OmbrixVideoCallCubit& cubit)
    : QWidget(window)
    , m_cubit(cubit) {
    setObjectName(QStringLiteral("OmbrixVideoProblemNotice"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    m_text = whiteLabel(QString(), 24, true, this, 0.2);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    layout->addWidget(m_text);
    layout->addSpacing(16);
    m_close = new QPushButton(uiText(QStringLiteral("cta.close")), this);
    m_close->setObjectName(QStringLiteral("ombrixProblemClose"));
    m_close->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: #202020; border-radius: 8px; padding: 10px 28px; }"));
    layout->addWidget(m_close, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // The problem is cleared in the cubit as part of closing. While the state still holds it, the
    // page's next render would show the notice again.
    connect(m_close, &QPushButton::clicked, this, [this] {
        m_cubit.cleanVideoProblem();
        hide();
        deleteLater();
    });
    // The notice covers the whole window without being in a layout of it, so it takes the window's
    // size here and follows later resizes through the event filter.
    setGeometry(window->rect());
    window->installEventFilter(this);
}

// The resize is just observed and passed on, so the window still handles it.
bool OmbrixVideoProblemNotice::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void OmbrixVideoProblemNotice::resizeEvent(QResizeEvent*) {}

void OmbrixVideoProblemNotice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The alpha of 0xD0 is 208 of 255, about 82 % opaque, so the call stays faintly visible behind
    // the text.
    painter.fillRect(rect(), QColor(0x19, 0x4B, 0xB8, 0xD0));
}

// ---- AddGuestBottomSheet

void AddGuestBottomSheet::show(OmbrixVideoCallContext context) {
    Navigator& navigator = *context.navigator;
    auto* sheet = new AddGuestBottomSheet(std::move(context));
    RouteSettings settings;
    settings.name = QStringLiteral("AddGuestBottomSheet");
    // The sheet stands at the bottom edge, 90 % of the window high and at most 560 wide. In a
    // window of 1000 x 800 it is 560 x 720, placed at x = 220 and y = 80. The function is given
    // the window size, so the placement is not tied to one fixed size.
    navigator.push(settings, sheet, RouteKind::modalPage, [](Route& route) {
        route.barrierDismissible = true;
        route.barrierColor = QColor(0, 0, 0, 90);
        route.contentGeometry = [](QSize window) {
            const int height = int(window.height() * 0.9);
            const int width = std::min(560, window.width());
            return QRect((window.width() - width) / 2, window.height() - height, width, height);
        };
    });
}

AddGuestBottomSheet::AddGuestBottomSheet(OmbrixVideoCallContext context, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context)) {
    setObjectName(QStringLiteral("AddGuestBottomSheet"));
    setStyleSheet(QStringLiteral(
        "QWidget#AddGuestBottomSheet { background: white; }"
        "QWidget#ombrixLinkBox, QWidget#ombrixInviteBox { border: 1px solid #C8C8C8; border-radius: 10px; }"
        "QLabel { color: #202020; } QPlainTextEdit { border: none; color: #202020; }"
        "QPushButton#ombrixCopyLink, QPushButton#ombrixSendInvite { background: #1E63D6; color: white;"
        " border-radius: 8px; padding: 10px; font-weight: bold; }"
        "QPushButton#ombrixGuestBack { background: transparent; border: none; color: #1E63D6; }"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 12, 20, 20);
    auto* header = new QHBoxLayout;
    m_back = new QPushButton(uiText(QStringLiteral("cta.back")), this);
    m_back->setObjectName(QStringLiteral("ombrixGuestBack"));
    m_back->setFixedWidth(80);
    auto* title = new QLabel(uiText(QStringLiteral("ombrix.add_guest")), this);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPixelSize(17);
    title->setFont(bold);
    title->setAlignment(Qt::AlignCenter);
    header->addWidget(m_back);
    header->addWidget(title, 1);
    // Balances the back button's width of 80, which keeps the title in the middle of the sheet.
    header->addSpacing(80);
    layout->addLayout(header);
    layout->addSpacing(12);

    m_progress = new QLabel(QStringLiteral("…"), this);
    m_progress->setObjectName(QStringLiteral("ombrixGuestProgress"));
    layout->addWidget(m_progress);
    m_linkBox = new QWidget(this);
    m_linkBox->setObjectName(QStringLiteral("ombrixLinkBox"));
    m_linkBox->setAttribute(Qt::WA_StyledBackground);
    m_linkBox->setFixedHeight(198);
    auto* linkLayout = new QVBoxLayout(m_linkBox);
    linkLayout->setContentsMargins(16, 16, 16, 16);
    linkLayout->addWidget(new QLabel(uiText(QStringLiteral("ombrix.copy_link_to_clipboard")), m_linkBox));
    m_link = new QLabel(m_linkBox);
    m_link->setObjectName(QStringLiteral("ombrixInvitationLink"));
    m_link->setWordWrap(true);
    m_link->setStyleSheet(QStringLiteral("color: #1E63D6; border: none;"));
    linkLayout->addWidget(m_link, 1);
    m_copy = new QPushButton(uiText(QStringLiteral("ombrix.copy_invitation_link")), m_linkBox);
    m_copy->setObjectName(QStringLiteral("ombrixCopyLink"));
    linkLayout->addWidget(m_copy);
    layout->addWidget(m_linkBox);
    layout->addSpacing(12);
    auto* orLabel = new QLabel(uiText(QStringLiteral("ombrix.or")), this);
    orLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(orLabel);
    layout->addSpacing(12);
    auto* inviteBox = new QWidget(this);
    inviteBox->setObjectName(QStringLiteral("ombrixInviteBox"));
    inviteBox->setAttribute(Qt::WA_StyledBackground);
    inviteBox->setFixedHeight(198);
    auto* inviteLayout = new QVBoxLayout(inviteBox);
    inviteLayout->setContentsMargins(16, 16, 16, 16);
    inviteLayout->addWidget(new QLabel(uiText(QStringLiteral("ombrix.send_email_sms")), inviteBox));
    m_field = new OrvoTextField(inviteBox);
    m_field->setObjectName(QStringLiteral("ombrixGuestField"));
    m_field->setSingleLine(true);
    // The font has to be set before the margin below, which is worked out from its line height: a
    // line of 20 leaves (56 - 20) / 2 = 18 pixels above and below.
    m_field->setTextFont(m_field->font(), 15);
    // The one line sits in the middle of the 56-pixel box.
    m_field->document()->setDocumentMargin((56 - m_field->fontMetrics().height()) / 2.0);
    m_field->setFixedHeight(56);
    m_field->setPlaceholderText(uiText(QStringLiteral("ombrix.enter_mobile_email")));
    inviteLayout->addWidget(m_field);
    m_send = new QPushButton(uiText(QStringLiteral("ombrix.send")), inviteBox);
    m_send->setObjectName(QStringLiteral("ombrixSendInvite"));
    inviteLayout->addWidget(m_send);
    layout->addWidget(inviteBox);
    layout->addStretch(1);

    connect(m_back, &QPushButton::clicked, this, [this] { removeRouteOf(this); });
    connect(m_copy, &QPushButton::clicked, this, [this] {
        // The label's text is the link itself. The button sits in the box that stays hidden until
        // the session with the link is there.
        ClipboardService::setData(m_link->text(), true);
        runDetached(showFlushbarToast(*m_context.navigator, FlushbarType::info,
                                      QStringLiteral("ombrix.url_copied"), FlushbarOptions{}),
                    QStringLiteral("Showing a toast failed"));
    });
    connect(m_send, &QPushButton::clicked, this, [this] { send(); });
    QPointer<AddGuestBottomSheet> self(this);
    // The sheet can be opened before the service's session exists, so it follows the stream; the
    // direct render afterwards covers a session that is already there.
    m_subscription = m_context.cubit->stream().listen([self](const OmbrixVideoCallState& state) {
        if (self) {
            self->render(state);
        }
    });
    render(m_context.cubit->state());
}

// The progress sign and the link box replace each other. The link is part of the session, so both
// hang on whether there is one.
void AddGuestBottomSheet::render(const OmbrixVideoCallState& state) {
    const bool ready = state.session.has_value();
    m_progress->setVisible(!ready);
    m_linkBox->setVisible(ready);
    if (ready) {
        m_link->setText(QString::fromStdString(state.session->data().invitation_link()));
    }
}

// One field serves both ways of inviting. Text that matches the e-mail pattern goes out by e-mail;
// other text counts as a phone number if it passes containsNumber. What passes neither test is
// reported and not sent.
void AddGuestBottomSheet::send() {
    const QString text = m_field->toPlainText().trimmed();
    const bool email = emailAddressRegex().hasMatch(text);
    if (!email && !StringUtils::containsNumber(text)) {
        runDetached(showFlushbarToast(*m_context.navigator, FlushbarType::error,
                                      QStringLiteral("message.invalid_email_phone"), FlushbarOptions{}),
                    QStringLiteral("Showing a toast failed"));
        return;
    }
    // The text is handed over by value, so the request does not depend on the field or the sheet,
    // and closing the sheet does not stop it.
    runDetached(
        [](OmbrixVideoCallCubit* cubit, Navigator* navigator, QPointer<AddGuestBottomSheet> self, bool email,
           QString text) -> Task<> {
            HttpResponse response;
            if (email) {
                response = co_await cubit->sendEmailInvitation(text);
            } else {
                response = co_await cubit->sendPhoneInvitation(text);
            }
            // The cubit returns the service's raw reply, so a refusal arrives as an ordinary
            // value. Throwing turns it into a failure for runDetached and skips the confirmation.
            if (!response.isSuccess()) {
                throw StateError(
                    QStringLiteral("The service refused the invitation (%1)").arg(response.statusCode));
            }
            // If the sheet was closed while the request ran, the confirmation is left out.
            if (self) {
                co_await showFlushbarToast(*navigator, FlushbarType::info,
                                           QStringLiteral("ombrix.invite_sent"), FlushbarOptions{});
            }
        }(m_context.cubit, m_context.navigator, QPointer<AddGuestBottomSheet>(this), email, text),
        QStringLiteral("Uncaught error: the guest invitation failed"));
}

void AddGuestBottomSheet::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
}

// ---- the interpreter sheets

namespace {

constexpr char16_t kChevron = 0xE5CC;
constexpr char16_t kCheck = 0xE5CA;

// Uses the same barrier and placement as the guest sheet, which sets them itself; a change to one
// has to be made in the other for the sheets to stay alike.
void pushSheet(Navigator& navigator, const QString& name, QWidget* sheet) {
    RouteSettings settings;
    settings.name = name;
    navigator.push(settings, sheet, RouteKind::modalPage, [](Route& route) {
        route.barrierDismissible = true;
        route.barrierColor = QColor(0, 0, 0, 90);
        route.contentGeometry = [](QSize window) {
            const int height = int(window.height() * 0.9);
            const int width = std::min(560, window.width());
            return QRect((window.width() - width) / 2, window.height() - height, width, height);
        };
    });
}

// The white page, centred title and leading and trailing text buttons of the sheets.
QVBoxLayout* sheetFrame(QWidget* sheet, const QString& titleKey, QPushButton*& leading,
                        const QString& leadingKey, QPushButton** trailing, const QString& trailingKey) {
    sheet->setAttribute(Qt::WA_StyledBackground);
    // The sheet's object name goes into the selector, so callers have to set it before calling
    // sheetFrame; without it the white background would not apply.
    sheet->setStyleSheet(
        QStringLiteral("QWidget#%1 { background: white; } QLabel { color: #202020; }"
                       "QPushButton[sheetAction=\"true\"] { background: transparent; border: none;"
                       " color: #1E63D6; }"
                       "QPushButton[pickerRow=\"true\"] { background: white; border: none;"
                       " border-bottom: 1px solid #E0E0E0; color: #202020; text-align: left;"
                       " padding: 12px; }")
            .arg(sheet->objectName()));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 12, 20, 20);
    auto* header = new QHBoxLayout;
    leading = new QPushButton(uiText(leadingKey), sheet);
    // The property picks the matching rule of the style sheet above. It is set before the button
    // is first shown; Qt does not restyle a widget by itself when such a property changes later.
    leading->setProperty("sheetAction", true);
    leading->setFixedWidth(80);
    auto* title = new QLabel(uiText(titleKey), sheet);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPixelSize(17);
    title->setFont(bold);
    title->setAlignment(Qt::AlignCenter);
    header->addWidget(leading);
    header->addWidget(title, 1);
    if (trailing) {
        *trailing = new QPushButton(uiText(trailingKey), sheet);
        (*trailing)->setProperty("sheetAction", true);
        (*trailing)->setFixedWidth(80);
        header->addWidget(*trailing);
    } else {
        // Without a trailing button, a space of the leading button's width keeps the title
        // centred.
        header->addSpacing(80);
    }
    layout->addLayout(header);
    layout->addSpacing(8);
    return layout;
}

} // namespace

AddInterpreterListTile::AddInterpreterListTile(Options options, QWidget* parent)
    : QWidget(parent)
    , m_onTap(std::move(options.onTap)) {
    setObjectName(QStringLiteral("interpreterRow"));
    // Lets the sheet's row() find the tile by its displayed title, since the tiles share one
    // object name.
    setProperty("titleText", options.title);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#interpreterRow { border-bottom: 1px solid #E0E0E0; }"));
    setMinimumHeight(48);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(new QLabel(options.title, this), 1);
    // A row without a value gets no label, and m_value is not set here.
    if (options.value) {
        m_value = new QLabel(*options.value, this);
        m_value->setStyleSheet(
            QStringLiteral("color: %1;")
                .arg(options.highlighted ? QStringLiteral("#1E63D6") : QStringLiteral("#7A7A7A")));
        m_value->setMaximumWidth(260);
        layout->addWidget(m_value);
    }
    if (options.arrow) {
        auto* arrow = new QLabel(this);
        arrow->setPixmap(AppIcons::pixmap(kChevron, 20, QColor(0x9A, 0x9A, 0x9A)));
        layout->addWidget(arrow);
    }
    if (options.trailingIcon) {
        auto* icon = new QLabel(this);
        icon->setPixmap(AppIcons::pixmap(*options.trailingIcon, 20, QColor(0x1E, 0x63, 0xD6)));
        layout->addWidget(icon);
    }
}

void AddInterpreterListTile::mousePressEvent(QMouseEvent* event) {
    // Taken here, so that the release comes back to the row.
    event->accept();
}

// The action runs on release, and just when the pointer is still inside the row, so a press can be
// called off by sliding away. Rows without an action ignore the tap.
void AddInterpreterListTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) {
        m_onTap();
    }
}

// The load starts before the sheet is pushed, and the two do not wait for each other: the sheet
// shows its progress sign until setReply. If it was closed in the meantime, target is null and the
// reply is dropped.
void AddInterpreterBottomSheet::show(OmbrixVideoCallContext context, quint32 chatWidgetId) {
    auto* sheet = new AddInterpreterBottomSheet(context);
    QPointer<AddInterpreterBottomSheet> target(sheet);
    runDetached(
        [](OmbrixVideoCallCubit* cubit, quint32 widget,
           QPointer<AddInterpreterBottomSheet> target) -> Task<> {
            // A failed load leaves the progress indicator.
            auto reply = co_await cubit->getTranslationServicesIndex(widget);
            if (target) {
                target->setReply(std::move(reply));
            }
        }(context.cubit, chatWidgetId, target),
        QStringLiteral("Uncaught error: loading the interpreter services failed"));
    pushSheet(*context.navigator, QStringLiteral("AddInterpreterBottomSheet"), sheet);
}

AddInterpreterBottomSheet::AddInterpreterBottomSheet(OmbrixVideoCallContext context, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context)) {
    setObjectName(QStringLiteral("AddInterpreterBottomSheet"));
    QPushButton* invite = nullptr;
    QVBoxLayout* layout = sheetFrame(this, QStringLiteral("ombrix.adding_interpreter"), m_cancel,
                                     QStringLiteral("cta.cancel"), &invite, QStringLiteral("ombrix.invite"));
    // The service client has no interpreter invitation: the action does nothing.
    invite->setObjectName(QStringLiteral("ombrixInterpreterInvite"));
    m_progress = new QLabel(QStringLiteral("…"), this);
    layout->addWidget(m_progress);
    m_rows = new QWidget(this);
    // The layout installs itself on m_rows, which then owns it; the code reaches it again through
    // layout().
    new QVBoxLayout(m_rows);
    m_rows->layout()->setContentsMargins(0, 0, 0, 0);
    m_rows->layout()->setSpacing(0);
    layout->addWidget(m_rows);
    layout->addStretch(1);
    connect(m_cancel, &QPushButton::clicked, this, [this] { removeRouteOf(this); });
}

void AddInterpreterBottomSheet::setReply(Data reply) {
    m_reply = std::move(reply);
    m_progress->hide();
    rebuild();
}

// Compares the displayed text and not the key, so it works in the language in use. Gives null
// before the reply has come or when no row has that title.
AddInterpreterListTile* AddInterpreterBottomSheet::row(const QString& titleKey) const {
    for (auto* tile : findChildren<AddInterpreterListTile*>()) {
        if (tile->property("titleText").toString() == uiText(titleKey)) {
            return tile;
        }
    }
    return nullptr;
}

// Builds the rows afresh from the reply and the two chosen indexes, so a change of service or
// language needs no row-by-row update.
void AddInterpreterBottomSheet::rebuild() {
    QLayoutItem* item = nullptr;
    while ((item = m_rows->layout()->takeAt(0)) != nullptr) {
        // The old rows are deleted at once, so row() cannot find one of them afterwards. For that
        // reason rebuild must not run inside a handler of one of these rows; it is called from
        // setReply and from the picker's callback.
        delete item->widget();
        delete item;
    }
    // Without services there is nothing to index, and the clamp below would get an upper bound of
    // -1.
    if (!m_reply || m_reply->translation_services_size() == 0) {
        return;
    }
    const auto& service =
        m_reply->translation_services(std::clamp(m_service, 0, m_reply->translation_services_size() - 1));
    // A language index past this service's languages (after a change of service) shows none.
    const QString language = m_language < service.languages_size()
                                 ? QString::fromStdString(service.languages(m_language))
                                 : QString();
    // The rows for language and service come with an action that opens a picker. The plain detail
    // rows pass an empty one and so do not react to taps.
    const auto add = [this](AddInterpreterListTile::Options options) {
        m_rows->layout()->addWidget(new AddInterpreterListTile(std::move(options), m_rows));
    };
    add({uiText(QStringLiteral("ombrix.language")), language, false, true, [this] { pick(false); }, {}});
    add({uiText(QStringLiteral("ombrix.service")),
         QString::fromStdString(service.name()),
         false,
         true,
         [this] { pick(true); },
         {}});
    auto* details = new QLabel(uiText(QStringLiteral("ombrix.service_details"),
                                      {{QStringLiteral("language"), QString::fromStdString(service.name())},
                                       {QStringLiteral("email"), QString::fromStdString(service.email())}}),
                               m_rows);
    details->setObjectName(QStringLiteral("ombrixServiceDetails"));
    details->setWordWrap(true);
    details->setFixedHeight(78);
    details->setStyleSheet(QStringLiteral("background: #E6F0FF; padding: 8px; border-radius: 6px;"));
    m_rows->layout()->addWidget(details);
    auto* section = new QLabel(uiText(QStringLiteral("ombrix.details")).toUpper(), m_rows);
    section->setStyleSheet(QStringLiteral("color: #7A7A7A; padding-top: 12px;"));
    m_rows->layout()->addWidget(section);
    // The names come from the agent's signed-in session; without one both rows stay and show empty
    // values.
    const auto& session = m_context.cubit->auth().state().session;
    const QString first = session ? QString::fromStdString(session->user().first_name()) : QString();
    const QString last = session ? QString::fromStdString(session->user().last_name()) : QString();
    add({uiText(QStringLiteral("ombrix.facility_name")),
         QString::fromStdString(m_reply->facility_name()),
         false,
         false,
         {},
         {}});
    add({uiText(QStringLiteral("ombrix.provider_first_name")), first, false, false, {}, {}});
    add({uiText(QStringLiteral("ombrix.provider_last_name")), last, false, false, {}, {}});
    add({uiText(QStringLiteral("ombrix.language_requested")), language, false, false, {}, {}});
    add({uiText(QStringLiteral("ombrix.conversation_link")),
         uiText(QStringLiteral("ombrix.copy_link")),
         true,
         false,
         [this] {
             // Read at the tap and not when the row was built, so the link is that of the session
             // present at that moment.
             const auto& session = m_context.cubit->state().session;
             ClipboardService::setData(
                 session ? QString::fromStdString(session->data().invitation_link()) : QString(), true);
             runDetached(showFlushbarToast(*m_context.navigator, FlushbarType::info,
                                           QStringLiteral("ombrix.url_copied"), FlushbarOptions{}),
                         QStringLiteral("Showing a toast failed"));
         },
         {}});
}

// One picker serves both lists: true offers the services, false the languages of the chosen
// service. The entries keep the order of the reply, so the index that comes back can be used on it
// directly.
void AddInterpreterBottomSheet::pick(bool services) {
    if (!m_reply) {
        return;
    }
    QStringList entries;
    if (services) {
        for (const auto& service : m_reply->translation_services()) {
            entries << QString::fromStdString(service.name());
        }
    } else {
        const auto& service =
            m_reply->translation_services(std::clamp(m_service, 0, m_reply->translation_services_size() - 1));
        for (const std::string& language : service.languages()) {
            entries << QString::fromStdString(language);
        }
    }
    QPointer<AddInterpreterBottomSheet> self(this);
    auto* picker = new SelectLanguageBottomSheet(
        entries, services ? m_service : m_language, [self, services](int index) {
            // The interpreter sheet may have gone while the picker was open, hence the check.
            // Otherwise the index is stored and the rows beneath the picker are renewed at once.
            if (self) {
                (services ? self->m_service : self->m_language) = index;
                self->rebuild();
            }
        });
    pushSheet(*m_context.navigator, QStringLiteral("SelectLanguageBottomSheet"), picker);
}

// A choice takes effect when the row is pressed, through onSelect. Back and the trailing button
// both just close the picker, so neither confirms nor takes back the choice.
SelectLanguageBottomSheet::SelectLanguageBottomSheet(QStringList entries, int selected,
                                                     std::function<void(int)> onSelect, QWidget* parent)
    : QWidget(parent)
    , m_onSelect(std::move(onSelect))
    , m_selected(selected) {
    setObjectName(QStringLiteral("SelectLanguageBottomSheet"));
    QPushButton* back = nullptr;
    QVBoxLayout* layout = sheetFrame(this, QStringLiteral("ombrix.select_language"), back,
                                     QStringLiteral("cta.back"), &m_next, QStringLiteral("ombrix.next"));
    for (int i = 0; i < entries.size(); ++i) {
        auto* row = new QPushButton(entries[i], this);
        row->setObjectName(QStringLiteral("pickerRow%1").arg(i));
        row->setProperty("pickerRow", true);
        // Reversed so that the tick set in render stands on the far side of the text and not
        // before it.
        row->setLayoutDirection(Qt::RightToLeft);
        layout->addWidget(row);
        m_entries.push_back(row);
        // The index is captured by value, as the loop variable is gone by the time of a press. The
        // new choice is stored before the callback and the redraw, so both see the same selection.
        connect(row, &QPushButton::clicked, this, [this, i] {
            m_selected = i;
            if (m_onSelect) {
                m_onSelect(i);
            }
            render();
        });
    }
    layout->addStretch(1);
    connect(back, &QPushButton::clicked, this, [this] { removeRouteOf(this); });
    connect(m_next, &QPushButton::clicked, this, [this] { removeRouteOf(this); });
    render();
}

// An index outside the list gives null and is no error.
QPushButton* SelectLanguageBottomSheet::entry(int index) const {
    return index >= 0 && index < int(m_entries.size()) ? m_entries[std::size_t(index)] : nullptr;
}

// Gives the tick to the selected row and an empty icon to the others, which removes an earlier
// tick. A selection past the end, such as language 4 kept from a former service when this one has
// 2, leaves the list without a tick.
void SelectLanguageBottomSheet::render() {
    for (int i = 0; i < int(m_entries.size()); ++i) {
        m_entries[std::size_t(i)]->setIcon(
            i == m_selected ? AppIcons::icon(kCheck, 20, QColor(0x1E, 0x63, 0xD6)) : QIcon());
    }
}

} // namespace orvo
