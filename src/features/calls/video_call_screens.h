#pragma once

#include "database/app/app_user_entity.h"
#include "database/entities/individual_entity.h"
#include "domain/settings/contacts_name_order.h"
#include "features/calls/video_call_state.h"
#include "foundation/async/broadcast.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace orvo {

class CallingButton;
class Navigator;
class Route;
class VideoCallCubit;
class VideoCallHelpActions;
class VideoCallProblemOverlay;
class VideoCallSelfView;
class VideoCalleeName;
class VideoFrameView;
class AppLabeledAvatar;

// What the call screens read: the window's navigator, the one call, the room service
// that turns its tracks into pictures, the signed-in user and the name order.
struct VideoCallContext {
    Navigator* navigator = nullptr;
    VideoCallCubit* cubit = nullptr;
    VideoRoomLayer* rooms = nullptr;
    std::function<std::optional<AppUserEntity>()> sessionUser;
    std::function<ContactsNameOrder()> nameOrder;

    QString calleeName(const std::optional<IndividualEntity>& callee) const;
    // The signed-in user's initials for the self view.
    QString userInitials() const;
};

// Closes a call screen's route, and every route above it, when the call returns to
// initial from any other phase.
class VideoCallClosingWrapper : public QObject {
public:
    VideoCallClosingWrapper(VideoCallCubit& cubit, Navigator& navigator, QWidget* screen);
    void popCallScreen();

private:
    Navigator& m_navigator;
    QPointer<QWidget> m_screen;
    VideoCallStatus m_last;
    Subscription m_subscription;
};

// The ringing screen of an outgoing call; it places the call when it opens.
class VideoCallOutgoing : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"OutgoingCall"};

    // Checks the permissions, then opens the screen for `callee`; a permanent denial
    // shows the permission dialog instead.
    static Task<> show(VideoCallContext context, IndividualEntity callee);

    VideoCallOutgoing(VideoCallContext context, IndividualEntity callee, QWidget* parent = nullptr);
    ~VideoCallOutgoing() override;

    CallingButton* microphoneButton() const { return m_microphone; }
    CallingButton* endCallButton() const { return m_end; }
    CallingButton* cameraButton() const { return m_camera; }
    CallingButton* switchCameraButton() const { return m_switch; }
    VideoFrameView* remoteVideo() const { return m_remote; }
    VideoCallSelfView* selfView() const { return m_self; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void render(const VideoCallState& state);
    void layoutChildren();

    VideoCallContext m_context;
    IndividualEntity m_callee;
    VideoCallStatus m_lastStatus;
    bool m_lastMicrophone;
    qint64 m_hash;
    bool m_replaced = false;
    VideoFrameView* m_remote;
    QWidget* m_calling;
    VideoCallSelfView* m_self;
    QWidget* m_controls;
    CallingButton* m_microphone;
    CallingButton* m_end;
    CallingButton* m_camera;
    CallingButton* m_switch;
    VideoCallClosingWrapper* m_closing = nullptr;
    Subscription m_subscription;
};

// The screen of a running call: the other party's video or avatar, the help panel,
// the timer and the controls; minimising leaves the call running in the floating window.
class VideoCallOngoing : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"VideoCallOngoing"};

    // Pushes the screen for `callee` on the context's navigator.
    static void route(VideoCallContext context, IndividualEntity callee);

    VideoCallOngoing(VideoCallContext context, IndividualEntity callee, QWidget* parent = nullptr);
    ~VideoCallOngoing() override;

    qint64 screenHash() const { return reinterpret_cast<qint64>(this); }
    CallingButton* minimiseButton() const { return m_minimise; }
    CallingButton* microphoneButton() const { return m_microphone; }
    CallingButton* endCallButton() const { return m_end; }
    CallingButton* cameraButton() const { return m_camera; }
    CallingButton* switchCameraButton() const { return m_switch; }
    QWidget* helpButton() const { return m_help; }
    VideoCallHelpActions* helpPanel() const { return m_helpPanel; }
    VideoCallProblemOverlay* problemOverlay() const { return m_problem.data(); }
    VideoFrameView* remoteVideo() const { return m_remote; }
    QLabel* timer() const { return m_timer; }
    QWidget* mutedPill() const { return m_muted; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void render(const VideoCallState& state);
    void showProblem(const VideoCallState& state);
    void toggleHelpPanel();
    void minimise();
    void tick();
    void layoutChildren();

    VideoCallContext m_context;
    IndividualEntity m_callee;
    qint64 m_hash;
    VideoFrameView* m_remote;
    AppLabeledAvatar* m_avatar;
    QWidget* m_reconnecting;
    QWidget* m_topBar;
    QLabel* m_title;
    QWidget* m_help;
    VideoCallHelpActions* m_helpPanel;
    QWidget* m_muted;
    QWidget* m_bottomBar;
    QLabel* m_timer;
    CallingButton* m_minimise;
    CallingButton* m_microphone;
    CallingButton* m_end;
    CallingButton* m_camera;
    CallingButton* m_switch;
    VideoCallSelfView* m_self;
    QPointer<VideoCallProblemOverlay> m_problem;
    QTimer m_ticker;
    VideoCallClosingWrapper* m_closing = nullptr;
    Subscription m_subscription;
};

// Shows the other party's help request over the whole window: one overlay for the
// window, whose text a newer request replaces; its close button clears the request.
VideoCallProblemOverlay* showVideoCallProblem(QWidget* window, VideoCallCubit& cubit,
                                              const QString& calleeName, HelpOption problem);

// The device-settings question a call asks when the camera or the microphone is refused for
// good, in the person's language; opens the application's settings when they choose to.
Task<> showVideoCallPermissionDialog(Navigator& navigator);

} // namespace orvo
