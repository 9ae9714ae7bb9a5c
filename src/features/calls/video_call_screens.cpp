/*
 * Builds the full-window pages of a video call and moves them on and off the navigator as the
 * call's state changes. An outgoing call starts in show, which asks the cubit to prepare and then
 * pushes the ringing page; that page places the call and, once the call is ongoing, pushes the
 * running page and removes itself. Both pages send button presses to the shared cubit and redraw
 * from the states it sends back. The cubit also holds the hash of the open call page, which each
 * page writes when built and clears only while it is still its own.
 */
#include "features/calls/video_call_screens.h"

#include "domain/exceptions/typed_exceptions.h"
#include "features/calls/video_call_cubit.h"
#include "features/calls/video_call_views.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/platform_settings.h"
#include "foundation/utils/date_time_util.h"
#include "foundation/utils/string_utils.h"
#include "ui/dialogs/device_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/outside_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace orvo {

namespace {

const QColor kCallBackground(0x20, 0x21, 0x24);

// Finds a route by the identity of its content widget. Null means the screen is not on this
// navigator, for example because it was already removed, and the callers then leave the other
// routes alone.
const Route* routeOf(const Navigator& navigator, const QWidget* screen) {
    for (const RoutePtr& route : navigator.routes()) {
        if (route->content() == screen) {
            return route.get();
        }
    }
    return nullptr;
}

// A call screen cannot be left with the back action: only the call's end closes it.
void refuseBack(Route& route) {
    route.onPopAttempt = [] {};
}

// Takes over buttons that were created with another parent: the row becomes their parent and so
// deletes them with itself. The stretch at both ends keeps the group centred, however many buttons
// are passed.
QWidget* controlRow(QWidget* parent, std::initializer_list<QWidget*> buttons) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addStretch();
    for (QWidget* button : buttons) {
        button->setParent(row);
        layout->addWidget(button);
    }
    layout->addStretch();
    return row;
}

AppLabeledAvatar* calleeAvatar(const QString& name, const IndividualEntity& callee, int size,
                               QWidget* parent) {
    auto* avatar = new AppLabeledAvatar(size, parent);
    avatar->setObjectName(QStringLiteral("calleeAvatar"));
    avatar->setName(name);
    avatar->setImageAddress(avatarPictureAddress(callee.avatar));
    return avatar;
}

QLabel* whiteLabel(const QString& text, int pixels, bool bold, QWidget* parent) {
    // Callee names come from outside: plain and isolated, as every other text here.
    auto* label = outsideLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(pixels);
    f.setBold(bold);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A small rounded pill with white text on a translucent dark background.
class Pill : public QWidget {
public:
    Pill(std::optional<char16_t> icon, QString text, QWidget* parent)
        : QWidget(parent)
        , m_icon(icon)
        , m_text(std::move(text)) {
        // The pill is only a label, so clicks go through it to whatever lies beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Alpha 0x99 is 153 of 255, so 60 percent opaque.
        painter.setBrush(QColor(0, 0, 0, 0x99));
        // A corner radius of half the height turns both ends into half circles.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.setPen(Qt::white);
        QRect textBox = rect();
        if (m_icon) {
            painter.setFont(AppIcons::font(height() * 0.7));
            painter.drawText(QRect(8, 0, height(), height()), Qt::AlignCenter, AppIcons::text(*m_icon));
            // The icon takes a square as wide as the pill is high, starting 8 from the left, and
            // the text is centred in what remains. In a pill 28 high the icon spans 8 to 36 and
            // the text box begins at 36.
            textBox.setLeft(8 + height());
        }
        QFont f = font();
        // Half the height, but at least 10 pixels: a pill 28 high gets 14 and one 20 high gets 10.
        // Anything lower stays at 10.
        f.setPixelSize(std::max(10, height() / 2));
        painter.setFont(f);
        painter.drawText(textBox, Qt::AlignCenter, m_text);
    }

private:
    std::optional<char16_t> m_icon;
    QString m_text;
};

} // namespace

QString VideoCallContext::calleeName(const std::optional<IndividualEntity>& callee) const {
    if (!callee) {
        return {};
    }
    // The name order is an optional callback. While it is unset, the first name comes first.
    return callee->formatName(nameOrder ? nameOrder() : ContactsNameOrder::firstNameLastName);
}

QString VideoCallContext::userInitials() const {
    // Both an unset callback and a missing user end in empty initials.
    const std::optional<AppUserEntity> user = sessionUser ? sessionUser() : std::nullopt;
    return user ? avatarInitials(user->displayName) : QString();
}

// The screen is this object's parent, so the wrapper and its subscription go away with it. The
// starting status comes from the cubit: a page opened while the call is still initial is not
// closed by further initial states, only after the call has left that phase and come back.
VideoCallClosingWrapper::VideoCallClosingWrapper(VideoCallCubit& cubit, Navigator& navigator, QWidget* screen)
    : QObject(screen)
    , m_navigator(navigator)
    , m_screen(screen)
    , m_last(cubit.state().callStatus) {
    m_subscription = cubit.listen([this](const VideoCallState& state) {
        // The new status is stored before anything is closed, so one return to initial closes the
        // screen once, and a repeated initial state does nothing.
        const VideoCallStatus before = std::exchange(m_last, state.callStatus);
        if (before != VideoCallStatus::initial && state.callStatus == VideoCallStatus::initial) {
            popCallScreen();
        }
    });
}

void VideoCallClosingWrapper::popCallScreen() {
    // The last remaining route is never removed, as the navigator would be left with nothing to
    // show.
    if (!m_screen || m_navigator.depth() <= 1) {
        return;
    }
    // Looked up at the moment of closing, since minimising or the change to the running page may
    // have taken the route away earlier.
    const Route* own = routeOf(m_navigator, m_screen);
    if (own == nullptr) {
        return;
    }
    // Every route above the call screen, then the screen itself.
    m_navigator.popUntil([own](const Route& top) { return &top == own; });
    // This has to come after popUntil, which recognises where to stop by this very route. With the
    // route already gone, no route would match and the ones behind the call would be popped too.
    m_navigator.removeRoute(own);
}

// The arguments are taken by value because the coroutine suspends while permissions are checked,
// and references to the caller's objects might not last that long.
Task<> VideoCallOutgoing::show(VideoCallContext context, IndividualEntity callee) {
    // C++ does not allow co_await inside a catch block, so the denial is carried out of the
    // handler in this flag and the dialog is awaited afterwards.
    bool denied = false;
    try {
        co_await context.cubit->prepareForCalling();
    } catch (const PermissionDeniedException&) {
        denied = true;
    } catch (...) {
        // Any other failure to prepare ends the attempt without opening a page.
        co_return;
    }
    if (denied) {
        co_await context.cubit->showPermissionExceptionDialog();
        co_return;
    }
    // The reference names the navigator itself, not the context's pointer to it, so it stays valid
    // when the context is moved into the page below.
    Navigator& navigator = *context.navigator;
    // Read before the factory below moves the callee away.
    const qint64 id = callee.orvoId;
    // The factory captures the locals by reference and moves from them, so it must run at most
    // once and before this function returns.
    navigator.push(
        kRoute.settings(Json{{"contact", id}}),
        [&] { return new VideoCallOutgoing(std::move(context), std::move(callee)); }, RouteKind::page,
        refuseBack);
}

// The order in the body matters: the widgets exist before the first render, and the listeners are
// in place before the call is placed, so the state changes the call causes reach this page.
VideoCallOutgoing::VideoCallOutgoing(VideoCallContext context, IndividualEntity callee, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_callee(std::move(callee))
    , m_lastStatus(m_context.cubit->state().callStatus)
    , m_lastMicrophone(m_context.cubit->state().hasMicrophone)
    , m_hash(reinterpret_cast<qint64>(this)) {
    setObjectName(QStringLiteral("VideoCallOutgoing"));
    VideoCallCubit& cubit = *m_context.cubit;
    m_remote = new VideoFrameView(this);
    m_remote->setObjectName(QStringLiteral("remoteVideo"));
    m_remote->hide();
    const QString name = m_context.calleeName(m_callee);
    m_calling = new QWidget(this);
    auto* column = new QVBoxLayout(m_calling);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(12);
    column->addWidget(calleeAvatar(name, m_callee, 92, m_calling), 0, Qt::AlignHCenter);
    column->addWidget(whiteLabel(uiText(QStringLiteral("cta.calling")), 16, false, m_calling));
    column->addWidget(whiteLabel(name, 24, true, m_calling));
    m_self = new VideoCallSelfView(*m_context.rooms, m_context.userInitials(), this);

    m_microphone = VideoCallButtons::microphone(this);
    m_end = VideoCallButtons::endCall(this);
    m_camera = VideoCallButtons::camera(this);
    m_switch = VideoCallButtons::switchCamera(this);
    m_controls = controlRow(this, {m_microphone, m_end, m_camera, m_switch});
    // Capturing the reference binds to the cubit itself rather than to the constructor's local
    // name, so the handler works after the constructor returns. The cubit has to outlive the page.
    m_microphone->setOnPressed(
        [&cubit] { runDetached(cubit.toggleAudio(), QStringLiteral("Toggling the microphone failed")); });
    m_camera->setOnPressed(
        [&cubit] { runDetached(cubit.toggleCamera(), QStringLiteral("Toggling the camera failed")); });
    m_switch->setOnPressed(
        [&cubit] { runDetached(cubit.switchCamera(), QStringLiteral("Switching the camera failed")); });
    m_end->setOnPressed([&cubit] {
        // Before the room is there the call cannot be ended from here.
        if (cubit.state().status == StateStatus::request) {
            return;
        }
        // The coroutine is a lambda without captures that gets the cubit as a parameter. A capture
        // would live in the temporary lambda object, which is gone once this statement ends, while
        // a parameter is kept in the coroutine's own frame across the await.
        runDetached(
            [](VideoCallCubit& call) -> Task<> {
                try {
                    co_await call.endCall();
                } catch (...) {
                    AppLog::error(QStringLiteral("Error when trying to end call"), std::current_exception());
                }
            }(cubit),
            QStringLiteral("Error when trying to end call"));
    });

    // Created before the call is placed, so it sees the call leave initial and can recognise the
    // return.
    m_closing = new VideoCallClosingWrapper(cubit, *m_context.navigator, this);
    m_subscription = cubit.listen([this](const VideoCallState& state) { render(state); });
    // Fills the widgets from the current state without waiting for a change.
    render(cubit.state());
    runDetached(cubit.callContact(m_callee), QStringLiteral("Calling a contact failed"));
    // The ringing page is a call screen too: while it is open, a message of the conversation
    // behind it is announced as one the person cannot see.
    cubit.setOpenedCallScreen(m_hash);
}

VideoCallOutgoing::~VideoCallOutgoing() {
    // When the call is answered, the running page is built, and writes its own hash, before this
    // page is removed. Without the comparison this destructor would wipe the newer page's mark.
    if (m_context.cubit->state().openedCallScreenHash == m_hash) {
        m_context.cubit->closeOpenedCallScreen(m_hash);
    }
}

void VideoCallOutgoing::render(const VideoCallState& state) {
    // The previous status is kept so that messages and the page change follow a change of status,
    // not every render. A toggled camera, for instance, renders again with the same status and
    // skips that block.
    const VideoCallStatus before = std::exchange(m_lastStatus, state.callStatus);
    // Found as the room connects, while this page still rings: told once, the call goes on.
    if (std::exchange(m_lastMicrophone, state.hasMicrophone) && !state.hasMicrophone) {
        runDetached(showFlushbarVideoCallStatus(*m_context.navigator,
                                                uiText(QStringLiteral("message.video_call.no_microphone"))),
                    QStringLiteral("Showing the call status failed"));
    }
    if (before != state.callStatus) {
        const int index = static_cast<int>(state.callStatus);
        // Indexed by the distance from deniedCall: deniedCall itself gives 0, the declined text,
        // and the next enum value gives 1, the no-answer text. The entries must follow the enum's
        // order, and isNegativeCalleeResponse may accept only these three statuses, or the index
        // leaves the array.
        static const char* const kRefusals[] = {"message.video_call.contact_declined_call",
                                                "message.video_call.no_answer", "message.video_call.busy"};
        if (isNegativeCalleeResponse(state.callStatus)) {
            const QString text =
                uiText(QString::fromLatin1(kRefusals[index - static_cast<int>(VideoCallStatus::deniedCall)]),
                       {{QStringLiteral("value"), m_context.calleeName(state.contact)}});
            runDetached(showFlushbarVideoCallStatus(*m_context.navigator, text),
                        QStringLiteral("Showing the call status failed"));
        } else if (state.callStatus == VideoCallStatus::ongoingCall && !m_replaced) {
            // The ringing page gives way to the running call's page.
            m_replaced = true;
            Navigator& navigator = *m_context.navigator;
            // Pushed before this page is removed, so the page behind the call is not uncovered in
            // between. Context and callee are passed as copies, and this page keeps its own.
            VideoCallOngoing::route(m_context, m_callee);
            if (const Route* own = routeOf(navigator, this)) {
                navigator.removeRoute(own);
            }
            // This page is giving way, so its widgets are not updated any more.
            return;
        }
    }
    // Both conditions are needed for a picture. Otherwise the view is given no track and the
    // calling column with the avatar takes its place.
    const bool remote = state.isRemoteVideoEnabled && state.participantVideoEnabled();
    m_remote->setRemoteTrack(*m_context.rooms, remote ? remoteCameraTrack(state) : nullptr);
    m_remote->setVisible(remote);
    m_calling->setVisible(!remote);
    m_self->render(state);
    m_microphone->setOn(state.isAudioEnabled);
    m_microphone->setEnabled(state.hasMicrophone);
    m_camera->setOn(state.isVideoEnabled);
    m_camera->setEnabled(state.hasCamera);
    m_switch->setEnabled(state.hasCamera);
    // The full red look once the call can be ended.
    m_end->setOn(state.status != StateStatus::request);
    // Runs after the self view has rendered, because the layout reads that view's width and
    // height.
    layoutChildren();
}

void VideoCallOutgoing::resizeEvent(QResizeEvent*) {
    layoutChildren();
}

void VideoCallOutgoing::layoutChildren() {
    m_remote->setGeometry(rect());
    // Keeps 120 pixels free at the bottom for the controls. The lower limit of 0 avoids a negative
    // height in a window shorter than that.
    m_calling->setGeometry(0, 0, width(), std::max(0, height() - 120));
    const int barHeight = 96;
    m_controls->setGeometry(0, height() - barHeight, width(), barHeight);
    // Bottom right, 16 from the edge and 12 above the controls. In a page of 400 by 800, a self
    // view of 100 by 150 lands at 284, 542.
    m_self->move(width() - m_self->width() - 16, height() - barHeight - m_self->height() - 12);
    // The widget raised last ends on top, so the controls stay reachable even where the self view
    // overlaps them.
    m_self->raise();
    m_controls->raise();
}

void VideoCallOutgoing::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), kCallBackground);
}

// Checks no permissions and places no call; the running page only shows what the cubit already
// holds. The factory has the same limits as the one in show: it runs once, before this function
// returns.
void VideoCallOngoing::route(VideoCallContext context, IndividualEntity callee) {
    Navigator& navigator = *context.navigator;
    const qint64 id = callee.orvoId;
    navigator.push(
        kRoute.settings(Json{{"contact", id}}),
        [&] { return new VideoCallOngoing(std::move(context), std::move(callee)); }, RouteKind::page,
        refuseBack);
}

VideoCallOngoing::VideoCallOngoing(VideoCallContext context, IndividualEntity callee, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_callee(std::move(callee))
    , m_hash(reinterpret_cast<qint64>(this)) {
    setObjectName(QStringLiteral("VideoCallOngoing"));
    VideoCallCubit& cubit = *m_context.cubit;
    // Written while the ringing page may still exist. That page's destructor then finds a foreign
    // hash and leaves it in place.
    cubit.setOpenedCallScreen(m_hash);
    const QString name = m_context.calleeName(m_callee);

    m_remote = new VideoFrameView(this);
    m_remote->setObjectName(QStringLiteral("remoteVideo"));
    m_avatar = calleeAvatar(name, m_callee, 126, this);
    m_reconnecting = new Pill(VideoCallIcons::sync, uiText(QStringLiteral("message.reconnecting")), this);
    m_reconnecting->setObjectName(QStringLiteral("reconnectingPill"));

    m_topBar = new QWidget(this);
    auto* top = new QHBoxLayout(m_topBar);
    top->setContentsMargins(16, 8, 16, 8);
    m_title = whiteLabel(name, 20, true, m_topBar);
    m_title->setObjectName(QStringLiteral("callTitle"));
    auto* help = new CallingButton(CallingButton::Look{QColor(255, 255, 255, 0x33), Qt::white,
                                                       AppIcons::text(VideoCallIcons::help), Qt::white,
                                                       kCallBackground, std::nullopt, 18, true},
                                   m_topBar);
    help->setObjectName(QStringLiteral("helpButton"));
    help->setFixedSize(36, 32);
    help->setOnPressed([this] { toggleHelpPanel(); });
    m_help = help;
    // As wide as the help button on the other side, so the title between them stays centred in the
    // page.
    top->addSpacing(36);
    top->addWidget(m_title, 1);
    top->addWidget(help);

    // The handler reaches the panel through the member when an option is chosen, by which time the
    // assignment is complete. The panel closes at once, without waiting for the request to be
    // sent.
    m_helpPanel = new VideoCallHelpActions(
        [this, &cubit](HelpOption option) {
            runDetached(cubit.sendVideoProblem(toName(option)),
                        QStringLiteral("Sending a help request failed"));
            m_helpPanel->hide();
        },
        this);
    m_helpPanel->hide();

    m_muted = new Pill(std::nullopt, uiText(QStringLiteral("label.placeholder.you_are_muted")), this);
    m_muted->setObjectName(QStringLiteral("mutedPill"));
    m_muted->setFixedSize(114, 20);

    m_bottomBar = new QWidget(this);
    auto* bottom = new QVBoxLayout(m_bottomBar);
    bottom->setContentsMargins(0, 8, 0, 12);
    bottom->setSpacing(6);
    m_timer = whiteLabel(QString(), 16, false, m_bottomBar);
    m_timer->setObjectName(QStringLiteral("callTimer"));
    m_timer->setFixedHeight(34);
    bottom->addWidget(m_timer);
    m_minimise = VideoCallButtons::minimise(this);
    m_microphone = VideoCallButtons::microphone(this);
    m_end = VideoCallButtons::endCall(this);
    m_camera = VideoCallButtons::camera(this);
    m_switch = VideoCallButtons::switchCamera(this);
    bottom->addWidget(controlRow(m_bottomBar, {m_minimise, m_microphone, m_end, m_camera, m_switch}));
    m_minimise->setOnPressed([this] { minimise(); });
    m_microphone->setOnPressed(
        [&cubit] { runDetached(cubit.toggleAudio(), QStringLiteral("Toggling the microphone failed")); });
    m_camera->setOnPressed(
        [&cubit] { runDetached(cubit.toggleCamera(), QStringLiteral("Toggling the camera failed")); });
    m_switch->setOnPressed(
        [&cubit] { runDetached(cubit.switchCamera(), QStringLiteral("Switching the camera failed")); });
    // Only asks the cubit to end the call. The page is taken away by the closing wrapper once the
    // status is back at initial.
    m_end->setOnPressed([&cubit] {
        AppLog::info(QStringLiteral("User pressed endCall"));
        runDetached(cubit.endCall(), QStringLiteral("End call error"));
    });
    m_self = new VideoCallSelfView(*m_context.rooms, m_context.userInitials(), this);

    // The timer text has to advance even when no state arrives. The ticker is a member, so it
    // stops with the page.
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, &VideoCallOngoing::tick);
    m_ticker.start();

    m_closing = new VideoCallClosingWrapper(cubit, *m_context.navigator, this);
    m_subscription = cubit.listen([this](const VideoCallState& state) {
        showProblem(state);
        if (state.callStatus == VideoCallStatus::calleeLeftCall) {
            runDetached(showFlushbarVideoCallStatus(
                            *m_context.navigator,
                            uiText(QStringLiteral("message.video_call.contact_leave_call"),
                                   {{QStringLiteral("value"), m_context.calleeName(state.contact)}})),
                        QStringLiteral("Showing the call status failed"));
        }
        render(state);
    });
    // Shows a help request that was already in the state before this page began to listen.
    showProblem(cubit.state());
    render(cubit.state());
}

VideoCallOngoing::~VideoCallOngoing() {
    if (m_context.cubit->state().openedCallScreenHash == m_hash) {
        m_context.cubit->closeOpenedCallScreen(m_hash);
    }
}

void VideoCallOngoing::showProblem(const VideoCallState& state) {
    // A state without a problem returns here and does not hide an overlay that is already showing;
    // its close button does that.
    if (state.videoProblem == HelpOption::none || window() == nullptr) {
        return;
    }
    // The navigator's window is preferred, so the overlay covers the whole window; the page's own
    // window is the fallback.
    QWidget* host = m_context.navigator->window() != nullptr ? m_context.navigator->window() : window();
    m_problem =
        showVideoCallProblem(host, *m_context.cubit, m_context.calleeName(state.contact), state.videoProblem);
}

void VideoCallOngoing::render(const VideoCallState& state) {
    const bool remote = state.isRemoteVideoEnabled && state.participantVideoEnabled();
    m_remote->setRemoteTrack(*m_context.rooms, remote ? remoteCameraTrack(state) : nullptr);
    m_remote->setVisible(remote);
    m_avatar->setVisible(!remote);
    // The pill sits above the avatar, so it appears only while the avatar stands in for the video.
    m_reconnecting->setVisible(!remote && state.isReconnecting);
    m_muted->setVisible(!state.isAudioEnabled);
    m_self->render(state);
    m_microphone->setOn(state.isAudioEnabled);
    m_microphone->setEnabled(state.hasMicrophone);
    m_camera->setOn(state.isVideoEnabled);
    m_camera->setEnabled(state.hasCamera);
    m_switch->setEnabled(state.hasCamera);
    // Updates the timer at once when a state brings the call's start, instead of up to a second
    // later.
    tick();
    layoutChildren();
}

void VideoCallOngoing::tick() {
    // Without a start time the label stays blank. A start later than the local clock would give a
    // negative duration, so it is held at 0; a start 65 seconds ago gives 65000 milliseconds.
    const auto& start = m_context.cubit->state().callStart;
    m_timer->setText(start ? DateTimeUtil::formatDuration(std::chrono::milliseconds(
                                 std::max<qint64>(0, start->msecsTo(QDateTime::currentDateTime()))))
                           : QString());
}

void VideoCallOngoing::toggleHelpPanel() {
    m_helpPanel->setVisible(!m_helpPanel->isVisible());
    m_helpPanel->raise();
}

// Takes the page off the navigator in the same way as the closing wrapper, but leaves the call
// itself untouched. When this is the only route, nothing happens, because no page would remain
// behind it.
void VideoCallOngoing::minimise() {
    Navigator& navigator = *m_context.navigator;
    const Route* own = routeOf(navigator, this);
    if (own == nullptr || navigator.depth() <= 1) {
        return;
    }
    // Routes opened over the call page are closed first; otherwise they would stay on top after
    // the page is gone.
    navigator.popUntil([own](const Route& top) { return &top == own; });
    navigator.removeRoute(own);
    // The floating window takes over as soon as no call screen is named open.
    m_context.cubit->closeOpenedCallScreen(m_hash);
}

void VideoCallOngoing::resizeEvent(QResizeEvent*) {
    layoutChildren();
}

void VideoCallOngoing::layoutChildren() {
    m_remote->setGeometry(rect());
    const int barHeight = 117;
    const QSize avatar = m_avatar->sizeHint();
    // Centred in the area above the bottom bar. In a page of 400 by 817, an avatar of 160 by 200
    // lands at 120, 250.
    m_avatar->setGeometry((width() - avatar.width()) / 2, (height() - barHeight - avatar.height()) / 2,
                          avatar.width(), avatar.height());
    // Placed from the avatar's new position, so it must follow the line above. At 40 above the
    // avatar and 28 high, it leaves a gap of 12.
    m_reconnecting->setGeometry((width() - 150) / 2, m_avatar->y() - 40, 150, 28);
    m_topBar->setGeometry(0, 0, width(), 52);
    m_helpPanel->move(width() - m_helpPanel->width() - 15, 130);
    // The pill's lower edge lies a tenth of the page's height above the bottom: in a page 1000
    // high, the pill, 20 high, starts at 880 and ends at 900.
    m_muted->move((width() - m_muted->width()) / 2, height() - height() / 10 - m_muted->height());
    m_bottomBar->setGeometry(0, height() - barHeight, width(), barHeight);
    m_self->move(width() - m_self->width() - 16, height() - barHeight - m_self->height() - 12);
    // Raised in this order, each widget ends above the earlier ones, with the help panel on top of
    // all. The video, the avatar and the reconnecting pill are not raised and so stay beneath.
    for (QWidget* above : {static_cast<QWidget*>(m_topBar), static_cast<QWidget*>(m_bottomBar), m_muted,
                           static_cast<QWidget*>(m_self), static_cast<QWidget*>(m_helpPanel)}) {
        above->raise();
    }
}

void VideoCallOngoing::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), kCallBackground);
}

VideoCallProblemOverlay* showVideoCallProblem(QWidget* window, VideoCallCubit& cubit,
                                              const QString& calleeName, HelpOption problem) {
    // Searches only the window's direct children, where an earlier call would have put the
    // overlay. This lookup is what keeps it to one overlay for the window.
    auto* overlay = window->findChild<VideoCallProblemOverlay*>(QString(), Qt::FindDirectChildrenOnly);
    if (overlay == nullptr) {
        overlay = new VideoCallProblemOverlay(window, {});
        // Set once, when the overlay is created, so a reused overlay keeps the cubit of the first
        // request, and that cubit must outlive it. Closing hides the overlay instead of deleting
        // it, which lets the next request find it again. The guarded pointer covers the case that
        // the overlay is gone once the request has been cleared.
        overlay->setCloseHandler([&cubit, target = QPointer<VideoCallProblemOverlay>(overlay)] {
            cubit.cleanVideoProblem();
            if (target) {
                target->hide();
            }
        });
    }
    overlay->show(calleeName, problem);
    return overlay;
}

Task<> showVideoCallPermissionDialog(Navigator& navigator) {
    const bool open = co_await showDeviceSettingsDialog(
        navigator, uiText(QStringLiteral("message.permission.video_call_denied.message")),
        uiText(QStringLiteral("message.permission.video_call_denied.title")));
    // Any answer other than opening the settings leaves things as they are.
    if (open) {
        PlatformSettings::instance().openAppSettings();
    }
}

} // namespace orvo
