/*
 * Runs one video call at a time, from dialling or an invitation to the reset of the state.
 * callContact() starts an outgoing call, while change notifications and room events bring
 * invitations, refusals and departures; they all work on the emitted VideoCallState, which holds
 * the session, token and room. A new call raises m_generation, and work left over from an earlier
 * call compares its saved number to find out that it is stale. Endings go through clearState(), at
 * once or after a delay. prepareForCalling() belongs before callContact(), and coroutines check
 * isClosed() after an await before touching the state.
 */
#include "features/calls/video_call_cubit.h"

#include "api/apis/calls_api.h"
#include "auth/in_app_lockout_cubit.h"
#include "database/repositories/contacts_repository.h"
#include "domain/exceptions/typed_exceptions.h"
#include "engine/change_notifications/change_notification_listener.h"
#include "features/calls/calls_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace orvo {

namespace {

QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Only busy and declined have a status of their own; any other reason, including one added to the
// enum later, is shown as a timeout.
VideoCallStatus statusOf(CallDeniedReason reason) {
    switch (reason) {
    case CallDeniedReason::busy:
        return VideoCallStatus::caleeBusy;
    case CallDeniedReason::declined:
        return VideoCallStatus::deniedCall;
    default:
        return VideoCallStatus::timeout;
    }
}

// Gives control back to the event loop once: a zero timer fires on a later pass, so coroutines
// that were just released get a chance to run before the caller goes on.
Task<> nextTurn() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

// Builds the data for the incoming-call notice. Without a stored contact just the id, the app name
// and `extra` are filled, so the notice can still be shown for an unknown caller. The id is new
// for each notice and is not the session id, which travels in `extra`.
IncomingCallParams videoCallParams(const std::optional<IndividualEntity>& caller, Json extra) {
    AppLog::info(QStringLiteral("Getting video call params for contact:") +
                 (caller ? QString::number(caller->orvoId) : QStringLiteral("null")));
    IncomingCallParams params;
    params.id = newUuid();
    params.appName = QStringLiteral("VivaDODU");
    params.extra = std::move(extra);
    if (caller) {
        params.callerName = caller->formattedName();
        if (caller->avatar) {
            // The thumbnail is preferred; the full picture's address is used when there is none.
            params.avatar = caller->avatar->thumbnailUrl.value_or(caller->avatar->url);
        }
        // An empty email counts as missing. A caller with email "" and a phone number gets the
        // phone number as handle; with neither, the handle keeps its default.
        if (caller->email && !caller->email->isEmpty()) {
            params.handle = *caller->email;
        } else if (caller->phone) {
            params.handle = *caller->phone;
        }
    }
    return params;
}

} // namespace

VideoCallCubit::VideoCallCubit(VideoRoomLayer& rooms, InAppLockoutCubit& lockout, VideoCallPlatform platform,
                               CallsCubit* calls)
    : SensitiveCubit<VideoCallState>(VideoCallState{})
    , m_rooms(rooms)
    , m_lockout(lockout)
    , m_platform(std::move(platform))
    , m_calls(calls) {
    // The hooks capture `this`, so they must be unsubscribed before the holder goes away; close()
    // does that first. Each one forwards to an on... method that starts a coroutine.
    m_changeNotifications = std::make_unique<ChangeNotificationListener>(ChangeNotificationHooks{
        .joinCall = [this](qint64 callerId, const QString& sessionId) { onJoinCall(callerId, sessionId); },
        .leaveCall = [this](const QString& sessionId,
                            qint64 leaveOrvoId) { onLeaveCall(sessionId, leaveOrvoId); },
        .declinedCall = [this](const CNEventDeclinedCall& event) { onDeclinedCall(event); },
        .joinedCallOnAnotherDevice = [this](qint64 orvoId) { onJoinedCallOnAnotherDevice(orvoId); },
    });
    m_changeNotifications->subscribe();
    subscribeToLifecycleEvents();
}

VideoCallCubit::~VideoCallCubit() = default;

// Shuts down in a fixed order: first the sources of new events, then the waits. A clear still held
// back by its timer is released here, so that the wait for running coroutines does not last for
// the rest of the delay.
UnscopedTask<> VideoCallCubit::close() {
    m_changeNotifications->unsubscribe();
    if (m_pendingClear && !m_pendingClear->isCompleted()) {
        m_pendingClear->complete();
    }
    m_roomSubscriptions.clear();
    cancelLifecycleEventsSubscription();
    // Marks the holder closed at once; the wait for its running coroutines follows.
    Task<> closing = SensitiveCubit<VideoCallState>::close();
    // An ending that waits for the permission dialog's answer stops waiting, finding the
    // holder closed.
    if (m_permissionAnswer) {
        m_permissionAnswer->complete();
    }
    co_await std::move(closing);
}

void VideoCallCubit::onSignIn(const AuthorizationSignInEvent& event) {
    m_userId = event.orvoId;
}

void VideoCallCubit::onSignOut() {
    cancelLifecycleEventsSubscription();
    // The event handler itself cannot wait, so the ending runs as a coroutine of its own.
    runHandler(signOutCall(), QStringLiteral("Ending the call on sign-out failed"));
}

void VideoCallCubit::onResumed() {
    // The holder is passed as a parameter and not captured: the lambda is a temporary that is gone
    // after this statement, while parameters live in the coroutine's frame until it finishes.
    runHandler(
        [](VideoCallCubit* self) -> Task<> {
            const std::optional<qint64> me = co_await self->signedUserOrvoId();
            if (!self->isClosed()) {
                self->m_userId = me;
            }
        }(this),
        QStringLiteral("Reading the signed-in user on resume failed"));
}

// Ends a running call before the user is forgotten and the base class handles the sign-out. With
// the status at initial there is no call, so neither endCall() nor the closing of the top route
// takes place.
Task<> VideoCallCubit::signOutCall() {
    AppLog::info(QStringLiteral("Setting initial state on sign-out."));
    if (state().callStatus != VideoCallStatus::initial) {
        AppLog::info(QStringLiteral("Call status is ") + toName(state().callStatus) +
                     QStringLiteral(". Ending on sign-out"));
        // No permission dialog and no reload of the recent calls, since the user is leaving.
        co_await endCall(false, false);
        if (isClosed()) {
            co_return;
        }
        if (m_platform.closeTopRoute) {
            m_platform.closeTopRoute();
        }
    }
    m_userId.reset();
    SensitiveCubit<VideoCallState>::onSignOut();
}

// Counterpart of the deactivate() calls made when a call starts: the lockout is off during a call
// and has to come back on at each ending. A lockout that is already lockedStopped is left as it
// is. Endings can overlap, so this may run more than once for the same call.
void VideoCallCubit::activateLock() {
    if (m_lockout.state().status != InAppLockoutStatus::lockedStopped) {
        m_lockout.activate(true);
    }
}

void VideoCallCubit::keepAwake(bool on) {
    if (m_platform.keepScreenAwake) {
        m_platform.keepScreenAwake(on);
    }
}

Task<> VideoCallCubit::endAllIncoming() {
    if (m_platform.endAllIncomingCalls) {
        co_await m_platform.endAllIncomingCalls();
    }
}

void VideoCallCubit::updateRecentCalls() {
    // Skips the reload while one is already running, and when the holder was built without a calls
    // list.
    if (m_calls != nullptr && m_calls->state().status != StateStatus::request) {
        runDetached(m_calls->load(), QStringLiteral("Reloading calls failed"));
    }
}

// Has to finish before callContact(), which does not check permissions or wait for a delayed
// clear. If callContact() ran first, its new generation would make the old clear give up, and the
// token and room of the ended call would remain in the state. Throws PermissionDeniedException
// when the platform reports a permanent denial; without that hook the check is passed over.
Task<> VideoCallCubit::prepareForCalling() {
    if (m_platform.permanentlyDenied) {
        const bool denied = co_await m_platform.permanentlyDenied();
        if (denied) {
            throw PermissionDeniedException(
                QStringLiteral("One or some of required permissions are permanently denied -> "
                               "{microphone: permanentlyDenied or camera: permanentlyDenied}"));
        }
    }
    co_await ensureNoPendingStateClearing();
}

// Dials a contact: creates the local tracks, asks for a session token, connects the room and
// starts listening to it. Each await is a point where the call may have been ended, replaced or
// closed, so the checks after them decide whether to go on. The early returns skip endCall(),
// because whatever made this call stale is in charge of the state by then.
Task<> VideoCallCubit::callContact(IndividualEntity contact) {
    const quint64 generation = ++m_generation;
    AppLog::info(QStringLiteral("Calling ") + QString::number(contact.orvoId));
    VideoCallState calling = state();
    calling.status = StateStatus::request;
    calling.callStatus = VideoCallStatus::outgoingCall;
    calling.contact = contact;
    // Emitted before the first await, so the call counts as outgoing while devices and token are
    // still being prepared. The later checks rely on this status.
    emit(calling);
    m_lockout.deactivate();
    keepAwake(true);
    // Carries the error out of the handler, since C++ does not allow co_await inside a catch block
    // and endCall() has to be awaited.
    std::exception_ptr failure;
    try {
        auto audio = m_rooms.createAudioTrack(true, newUuid());
        const std::vector<CameraSource> sources = co_await m_rooms.cameraSources();
        if (isClosed()) {
            co_return;
        }
        std::shared_ptr<CameraCapturer> capturer;
        std::shared_ptr<LocalVideoTrack> video;
        // Takes the first front-facing camera. If there is none, capturer and video stay null,
        // hasCamera becomes false and the call goes on with sound alone.
        for (const CameraSource& source : sources) {
            if (source.isFrontFacing) {
                capturer = m_rooms.createCameraCapturer(source);
                video = m_rooms.createVideoTrack(true, capturer, QString());
                break;
            }
        }
        const TwilioToken token = co_await CallsAPI::getTwilioToken(contact.orvoId);
        // For example, the user hangs up while the token is being fetched: endCall() finds no
        // token and so cannot leave the session. The status is no longer outgoingCall when the
        // token arrives, and the session is left here instead.
        if (isClosed() || generation != m_generation || state().callStatus != VideoCallStatus::outgoingCall) {
            // Ended or replaced while waiting for the session: leave it at once.
            if (!isClosed()) {
                runDetached(CallsAPI::leaveVideoCall(token.sessionId),
                            QStringLiteral("Leaving a call failed"));
            }
            co_return;
        }
        VideoCallState withToken = state();
        // Token and session id are set together, from the same reply. handleLeaveCall() compares a
        // reported session with both.
        withToken.token = token;
        withToken.sessionId = token.sessionId;
        withToken.cameraCapturer = capturer;
        withToken.hasCamera = video != nullptr;
        emit(withToken);

        AppLog::info(QStringLiteral("Connecting to room ") + token.sessionId);
        const std::optional<qint64> me = co_await signedUserOrvoId();
        if (isClosed()) {
            co_return;
        }
        ConnectOptions options;
        options.accessToken = token.tokenId;
        options.roomName = token.roomName;
        options.audioTracks = {audio};
        if (video) {
            options.videoTracks = {video};
        }
        DataTrackOptions data;
        // The data track is named after the signed-in user's id, or "0" when no user is known.
        data.name = QString::number(me.value_or(0));
        options.dataTracks = {m_rooms.createDataTrack(data)};
        std::shared_ptr<Room> room = co_await m_rooms.connect(std::move(options));
        if (isClosed()) {
            co_return;
        }
        // Less strict than the check after the token. A call that was declined but not yet cleared
        // still stores its room, and the pending clear then disconnects and disposes it. Once the
        // clear has run, the status is initial and the room is disconnected here.
        if (generation != m_generation || state().callStatus == VideoCallStatus::initial) {
            runDetached(room->disconnect(), QStringLiteral("Disconnecting a stale room failed"));
            co_return;
        }
        AppLog::info(QStringLiteral("Room created - ") + token.roomName);
        VideoCallState connected = state();
        connected.status = StateStatus::success;
        connected.room = room;
        emit(connected);
        listenToRoom();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !isClosed()) {
        AppLog::error(QStringLiteral("Calling contact ") + QString::number(contact.orvoId) +
                          QStringLiteral(" error"),
                      failure);
        // The error is thrown again just to sort it by type: only a denied permission makes
        // endCall() show the dialog.
        bool permission = false;
        try {
            std::rethrow_exception(failure);
        } catch (const PermissionDeniedException&) {
            permission = true;
        } catch (...) {
        }
        co_await endCall(permission, true);
    }
}

// Subscribes to the events of the room in the state. Must run after the room has been emitted,
// because both this method and the `current` check read it from there.
void VideoCallCubit::listenToRoom() {
    const std::shared_ptr<Room> room = state().room;
    if (!room) {
        AppLog::warn(QStringLiteral("Room is null, returning"));
        return;
    }
    AppLog::info(QStringLiteral("Listening to room events"));
    // Drops the listeners of an earlier room, so a second call of this method does not leave two
    // sets behind.
    m_roomSubscriptions.clear();
    const quint64 generation = m_generation;
    // An event counts only while both the call and its room are current. The generation alone is
    // not enough: clearState() empties the state without raising it, and the room comparison
    // catches that case.
    const auto current = [this, generation, room] {
        return generation == m_generation && state().room == room;
    };
    m_roomSubscriptions.push_back(room->connected().listen([this, current](const std::shared_ptr<Room>&) {
        if (current()) {
            onConnected();
        }
    }));
    m_roomSubscriptions.push_back(room->reconnecting().listen([this, current](const RoomErrorEvent&) {
        if (!current()) {
            return;
        }
        VideoCallState next = state();
        next.isReconnecting = true;
        // The remote picture is treated as gone during a reconnect; the reconnected handler turns
        // it on again if the track is enabled.
        next.isRemoteVideoEnabled = false;
        emit(next);
        AppLog::info(QStringLiteral("Reconnecting to call "));
    }));
    m_roomSubscriptions.push_back(room->reconnected().listen([this, current](const std::shared_ptr<Room>& r) {
        if (!current()) {
            return;
        }
        // Looks at the first publication of the first remote participant. With no participant, no
        // publication or a disabled track the flag is not touched, so it keeps the false set when
        // the reconnect began.
        bool enabled = false;
        const auto remotes = r->remoteParticipants();
        if (!remotes.empty()) {
            const auto publications = remotes.front()->videoTrackPublications();
            enabled = !publications.empty() && publications.front().isTrackEnabled;
        }
        VideoCallState next = state();
        next.isReconnecting = false;
        if (enabled) {
            next.isRemoteVideoEnabled = true;
            AppLog::info(QStringLiteral("Reconnected to call "));
        } else {
            AppLog::info(QStringLiteral("Reconnected to call  without video"));
        }
        emit(next);
    }));
    m_roomSubscriptions.push_back(room->connectFailure().listen([this, current](const RoomErrorEvent& error) {
        if (!current()) {
            return;
        }
        AppLog::info(QStringLiteral("VideoCall Connection Failure ") + error.message);
        runDetached(endCall(), QStringLiteral("End call error"));
    }));
    m_roomSubscriptions.push_back(
        room->participantConnected().listen([this, current](const std::shared_ptr<RemoteParticipant>& p) {
            if (!current()) {
                return;
            }
            AppLog::info(QStringLiteral("Participant connected ") + p->identity());
            listenToParticipant(p);
            setCallStart();
        }));
    m_roomSubscriptions.push_back(
        room->participantDisconnected().listen([this, current](const std::shared_ptr<RemoteParticipant>&) {
            if (!current()) {
                return;
            }
            AppLog::info(QStringLiteral("Participant Disconnected from call "));
            if (!state().sessionId) {
                AppLog::warn(QStringLiteral("SessionId is null, returning"));
                return;
            }
            // The room does not pass on who left as a user id, hence nullopt, which skips the test
            // for the current user in handleLeaveCall(). The same departure may also arrive as a
            // change notification.
            runDetached(handleLeaveCall(*state().sessionId, std::nullopt),
                        QStringLiteral("OnLeaveCall error"));
        }));
}

// Copies the real state of the local tracks into the emitted state, then picks up a participant
// who was in the room before this side connected. If nobody is there yet, the participantConnected
// listener takes over that part.
void VideoCallCubit::onConnected() {
    const std::shared_ptr<Room> room = state().room;
    if (!room) {
        AppLog::warn(QStringLiteral("Room is null, returning"));
        return;
    }
    AppLog::info(QStringLiteral("onConnected room event. Connected to ") + room->sid());
    VideoCallState next = state();
    const auto local = room->localParticipant();
    // Both flags start at false, so a missing participant, publication or track reads as switched
    // off.
    next.isAudioEnabled = false;
    next.isVideoEnabled = false;
    if (local) {
        const auto audio = local->audioTrackPublications();
        // Without an audio track nothing is known about the microphone, so it is assumed to be
        // present and no lack of one is reported.
        next.isAudioEnabled = !audio.empty() && audio.front().track && audio.front().track->isEnabled();
        // Known once the room has connected: it joins only after its sound source is chosen.
        next.hasMicrophone = audio.empty() || !audio.front().track || audio.front().track->hasMicrophone();
        const auto video = local->videoTrackPublications();
        next.isVideoEnabled = !video.empty() && video.front().track && video.front().track->isEnabled();
    }
    emit(next);
    const auto remotes = room->remoteParticipants();
    if (remotes.empty()) {
        AppLog::warn(QStringLiteral("Remote participants is empty"));
        return;
    }
    listenToParticipant(remotes.front());
    setCallStart();
}

// Marks the moment when both sides are in the room. It is reached from onConnected() and from the
// participantConnected listener; the status test lets the first one through and stops the later
// ones, so callStart is not reset in the middle of a call.
void VideoCallCubit::setCallStart() {
    const VideoCallStatus status = state().callStatus;
    if (status != VideoCallStatus::joiningCall && status != VideoCallStatus::outgoingCall) {
        AppLog::warn(QStringLiteral("Call status is ") + toName(status) + QStringLiteral(", returning"));
        return;
    }
    if (!state().room) {
        AppLog::warn(QStringLiteral("Room is null, returning"));
        return;
    }
    AppLog::info(QStringLiteral("Changing call status to ongoing call"));
    VideoCallState next = state();
    next.callStart = QDateTime::currentDateTime();
    next.callStatus = VideoCallStatus::ongoingCall;
    emit(next);
}

// Follows the remote video and data tracks of one participant. The subscriptions join
// m_roomSubscriptions and end together with those of the room. The listeners compare the
// generation, so an event of an earlier call cannot change the current one.
void VideoCallCubit::listenToParticipant(const std::shared_ptr<RemoteParticipant>& participant) {
    const quint64 generation = m_generation;
    const QString identity = participant->identity();
    const auto setRemoteVideo = [this, generation, identity](bool enabled) {
        if (generation != m_generation) {
            return;
        }
        AppLog::info((enabled ? QStringLiteral("Remote video track enabled ")
                              : QStringLiteral("Remote video track disabled ")) +
                     identity);
        VideoCallState next = state();
        next.isRemoteVideoEnabled = enabled;
        emit(next);
    };
    m_roomSubscriptions.push_back(participant->videoTrackDisabled().listen(
        [setRemoteVideo](const RemoteVideoTrackPublication&) { setRemoteVideo(false); }));
    // Enabled, published and subscribed all lead to the same flag, whichever arrives first. The
    // loop goes over pointers so that the participant's own streams are listened to and not
    // copies.
    for (auto* stream : {&participant->videoTrackEnabled(), &participant->videoTrackPublished(),
                         &participant->videoTrackSubscribed()}) {
        m_roomSubscriptions.push_back(
            stream->listen([setRemoteVideo](const RemoteVideoTrackPublication&) { setRemoteVideo(true); }));
    }
    // Messages can be listened to only once the data track is subscribed, so that listener is
    // added from inside this one. Each text received goes to setVideoProblem().
    m_roomSubscriptions.push_back(participant->dataTrackSubscribed().listen(
        [this, generation](const RemoteDataTrackPublication& publication) {
            if (generation != m_generation || !publication.track) {
                return;
            }
            m_roomSubscriptions.push_back(
                publication.track->messages().listen([this, generation](const QString& text) {
                    if (generation == m_generation) {
                        setVideoProblem(text);
                    }
                }));
        }));
}

void VideoCallCubit::setVideoProblem(const QString& text) {
    VideoCallState next = state();
    next.videoProblem = helpOptionFromName(text);
    emit(next);
}

void VideoCallCubit::cleanVideoProblem() {
    VideoCallState next = state();
    next.videoProblem = HelpOption::none;
    emit(next);
}

// Sends the text over the first local data track. A missing room or local participant throws,
// whereas a participant without a data track makes this return without sending.
Task<> VideoCallCubit::sendVideoProblem(QString option) {
    const auto room = state().room;
    if (!room || !room->localParticipant()) {
        throw StateError(QStringLiteral("No connected room to send a help request in"));
    }
    const auto data = room->localParticipant()->dataTrackPublications();
    if (!data.empty() && data.front().track) {
        co_await data.front().track->send(option);
    }
}

// Flips the first local audio track. Does nothing outside a room, and throws when the room has no
// local audio track.
Task<> VideoCallCubit::toggleAudio() {
    const auto room = state().room;
    if (!room || !room->localParticipant()) {
        co_return;
    }
    const auto audio = room->localParticipant()->audioTrackPublications();
    if (audio.empty() || !audio.front().track) {
        throw StateError(QStringLiteral("No local audio track"));
    }
    co_await audio.front().track->enable(!audio.front().track->isEnabled());
    // The call may have ended or changed its room during the wait; the result must not be written
    // into another call's state.
    if (isClosed() || state().room != room) {
        co_return;
    }
    // The flag is read back from the track and not computed from the old value, so the state shows
    // what the track really reports. If it was on and enable(false) had no effect, isAudioEnabled
    // stays true.
    const auto again = room->localParticipant()->audioTrackPublications();
    VideoCallState next = state();
    next.isAudioEnabled = !again.empty() && again.front().track && again.front().track->isEnabled();
    emit(next);
}

// Works as toggleAudio() does, on the first local video track; a call started without a front
// camera has no such track and throws here.
Task<> VideoCallCubit::toggleCamera() {
    const auto room = state().room;
    if (!room || !room->localParticipant()) {
        co_return;
    }
    const auto video = room->localParticipant()->videoTrackPublications();
    if (video.empty() || !video.front().track) {
        throw StateError(QStringLiteral("No local video track"));
    }
    co_await video.front().track->enable(!video.front().track->isEnabled());
    if (isClosed() || state().room != room) {
        co_return;
    }
    const auto again = room->localParticipant()->videoTrackPublications();
    VideoCallState next = state();
    next.isVideoEnabled = !again.empty() && again.front().track && again.front().track->isEnabled();
    emit(next);
}

// Changes between front and back: from a front-facing camera to the first back-facing one, and
// from any other camera to the first front-facing one. Throws when the list holds no match. The
// state is not touched after the awaits, so no closed check is needed.
Task<> VideoCallCubit::switchCamera() {
    const auto capturer = state().cameraCapturer;
    if (!capturer) {
        AppLog::warn(QStringLiteral("Cannot switch camera - camera capturer is null"));
        co_return;
    }
    const std::vector<CameraSource> sources = co_await m_rooms.cameraSources();
    const bool front = capturer->source().isFrontFacing;
    const auto next = std::find_if(sources.begin(), sources.end(), [front](const CameraSource& source) {
        return front ? source.isBackFacing : source.isFrontFacing;
    });
    if (next == sources.end()) {
        throw StateError(QStringLiteral("No camera to switch to"));
    }
    const CameraSource target = *next;
    co_await capturer->switchCamera(target);
}

void VideoCallCubit::setOpenedCallScreen(qint64 id) {
    VideoCallState next = state();
    next.openedCallScreenHash = id;
    emit(next);
    AppLog::info(QStringLiteral("Opened call screen with hash ") + QString::number(id));
}

// Only the screen that was opened last may clear the entry. If screen 7 is followed by screen 9
// and 7 closes late, the ids differ and 9 stays recorded as open.
void VideoCallCubit::closeOpenedCallScreen(qint64 id) {
    if (state().openedCallScreenHash != id) {
        AppLog::warn(QStringLiteral("Screen hash is not equal to current. Skip closing"));
        return;
    }
    VideoCallState next = state();
    next.openedCallScreenHash.reset();
    emit(next);
    AppLog::info(QStringLiteral("Closed call screen with hash ") + QString::number(id));
}

// Not a coroutine of the holder: the dialog may stay open while the holder closes.
Task<> VideoCallCubit::showPermissionExceptionDialog() {
    if (m_platform.showPermissionDialog) {
        return m_platform.showPermissionDialog();
    }
    // Without a dialog hook an empty task takes its place, so endCall() does not wait for an
    // answer that nobody can give.
    return []() -> Task<> { co_return; }();
}

void VideoCallCubit::checkIncomingCalls() {
    AppLog::info(QStringLiteral("Checking incoming calls"));
    AppLog::info(QStringLiteral("Skipping check for incoming calls on desktop"));
}

// This and the three methods below it are the plain entry points of the notification hooks. The
// handlers take the session id by value, because the references received here may no longer be
// valid once a coroutine has been suspended.
void VideoCallCubit::onJoinCall(qint64 callerId, const QString& sessionId) {
    runHandler(handleJoinCall(callerId, sessionId), QStringLiteral("onJoinCall error"));
}
void VideoCallCubit::onDeclinedCall(const CNEventDeclinedCall& event) {
    runHandler(handleDeclinedCall(event.reason, event.sessionId), QStringLiteral("OnDeclinedCall error"));
}
void VideoCallCubit::onLeaveCall(const QString& sessionId, qint64 leaveOrvoId) {
    runHandler(handleLeaveCall(sessionId, leaveOrvoId), QStringLiteral("OnLeaveCall error"));
}
void VideoCallCubit::onJoinedCallOnAnotherDevice(qint64 orvoId) {
    runHandler(handleJoinedCallOnAnotherDevice(orvoId), QStringLiteral("onJoinedCallOnAnotherDevice error"));
}

// Marks the state as failed but leaves callStatus, room and token alone; it does not end the call.
void VideoCallCubit::onError(std::exception_ptr error, const QString& stackTrace) {
    AppLog::error(QStringLiteral("VideoCallCubit error."), error, stackTrace);
    VideoCallState failed = state();
    failed.status = StateStatus::failure;
    emit(failed);
}

// Handles an invitation: refuses it if it comes from the user's own account or another call is in
// progress, otherwise records it as the current call and shows the notice.
Task<> VideoCallCubit::handleJoinCall(qint64 callerId, QString sessionId) {
    AppLog::info(QStringLiteral("Received call invitation from ") + QString::number(callerId) +
                 QStringLiteral(", sessionId - ") + sessionId + QStringLiteral(" "));
    try {
        const std::optional<qint64> me = co_await signedUserOrvoId();
        if (isClosed()) {
            co_return;
        }
        bool accepted = true;
        // With nobody signed in, `me` is empty and equals no caller id, so the invitation goes on
        // to the busy test. The user's own invitation is ignored without a decline being sent.
        if (me == callerId) {
            AppLog::info(QStringLiteral("Received call from themselves"));
            accepted = false;
        } else if (isBusyForInvitation(state().callStatus)) {
            AppLog::warn(QStringLiteral("Other call in progress. SessionId - ") +
                         state().sessionId.value_or(QString()) + QStringLiteral(". Status - ") +
                         toName(state().callStatus) +
                         QStringLiteral(". Declining received invitation with \"busy\" reason"));
            // The decline names the session of the new invitation, not that of the running call,
            // which goes on unchanged.
            runDetached(CallsAPI::declineVideoCall(sessionId), QStringLiteral("Declining a call failed"));
            accepted = false;
        }
        if (!accepted) {
            AppLog::warn(QStringLiteral("Cannot join invitation from ") + QString::number(callerId) +
                         QStringLiteral(" to call ") + sessionId);
            co_return;
        }
        // Must come before the generation is raised. A clear of the previous call that is still
        // waiting would otherwise find a newer number, give up and never dispose its room.
        co_await ensureNoPendingStateClearing();
        if (isClosed()) {
            co_return;
        }
        ++m_generation;
        if (m_lockout.state().status == InAppLockoutStatus::running) {
            m_lockout.deactivate();
        }
        VideoCallState next = state();
        next.status = StateStatus::request;
        // Recorded before the contact is looked up, so a caller who gives up during the lookup is
        // already matched by handleLeaveCall(). No token is set at this stage, which is how that
        // method recognises an unaccepted call.
        next.sessionId = sessionId;
        next.callStatus = VideoCallStatus::incomingCall;
        emit(next);
        const std::optional<IndividualEntity> caller = co_await ContactsRepository::getIndividual(callerId);
        if (isClosed()) {
            co_return;
        }
        // Both ids go in as strings: caller 42 and session abc become caller_orvo_id "42" and
        // session_id "abc".
        IncomingCallParams params =
            videoCallParams(caller, Json{{"caller_orvo_id", QString::number(callerId).toStdString()},
                                         {"session_id", sessionId.toStdString()}});
        AppLog::info(QStringLiteral("Showing callKit"));
        if (m_platform.showIncomingCall) {
            m_platform.showIncomingCall(std::move(params));
        }
    } catch (...) {
        AppLog::error(QStringLiteral("onJoinCall error"), std::current_exception());
        if (!isClosed()) {
            fallbackCleanup();
        }
    }
}

Task<> VideoCallCubit::handleDeclinedCall(CallDeniedReason reason, QString sessionId) {
    AppLog::info(QStringLiteral("Callee declined video call. SessionId - ") + sessionId +
                 QStringLiteral(". Reason: ") + toName(reason));
    try {
        // The list is reloaded even when the refusal turns out to concern no current call.
        updateRecentCalls();
        // An empty sessionId in the state differs from any received one, so a refusal arriving
        // before the session is known is skipped as well.
        if (state().callStatus == VideoCallStatus::initial || state().sessionId != sessionId) {
            AppLog::info(QStringLiteral("Skipping. CallStatus is ") + toName(state().callStatus) +
                         QStringLiteral(", current sessionId - ") + state().sessionId.value_or(QString()));
            co_return;
        }
        if (isNegativeCalleeResponse(state().callStatus)) {
            AppLog::warn(QStringLiteral("Call is already declined or timed out"));
            co_return;
        }
        // Remembered across the disconnect: if a new call starts during that wait, the refusal's
        // status, lock and clear must not land on it.
        const quint64 generation = m_generation;
        if (const auto room = state().room) {
            co_await room->disconnect();
            if (isClosed() || generation != m_generation) {
                co_return;
            }
        }
        VideoCallState next = state();
        next.callStatus = statusOf(reason);
        emit(next);
        activateLock();
        keepAwake(false);
        // The delay leaves the reason for the refusal in the state for a while before it is reset.
        // Detached, so the handler does not last as long as the delay.
        runDetached(clearState(kClearDelay), QStringLiteral("Clearing the call failed"));
    } catch (...) {
        AppLog::error(QStringLiteral("OnDeclinedCall error"), std::current_exception());
        if (!isClosed()) {
            fallbackCleanup();
        }
    }
}

// Handles someone leaving the session, reported by a notification with the user's id or by the
// room without one. Two early exits drop other sessions and repeats; the rest depends on the
// token. No token means the call never got as far as a room, and endCall() clears it at once. With
// a matching token the call is shown as left and cleared after a delay.
Task<> VideoCallCubit::handleLeaveCall(QString sessionId, std::optional<qint64> leaveOrvoId) {
    AppLog::info(QStringLiteral("Participant (") +
                 (leaveOrvoId ? QString::number(*leaveOrvoId) : QStringLiteral("null")) +
                 QStringLiteral(") left session ") + sessionId);
    if (state().sessionId != sessionId) {
        AppLog::info(QStringLiteral("SessionId is not equal to current. Current is ") +
                     state().sessionId.value_or(QStringLiteral("null")));
        co_return;
    }
    if (state().callStatus == VideoCallStatus::calleeLeftCall) {
        AppLog::info(QStringLiteral("Callee left event is already handled"));
        co_return;
    }
    // A flag, because endCall() is awaited below and C++ forbids co_await inside a catch block.
    bool failed = false;
    try {
        const std::optional<qint64> me = co_await signedUserOrvoId();
        if (isClosed()) {
            co_return;
        }
        const std::optional<TwilioToken> token = state().token;
        // The user's own departure needs no ending here, yet it still reaches the reload of the
        // recent calls at the bottom.
        if (leaveOrvoId && leaveOrvoId == me) {
            AppLog::info(QStringLiteral("Current user, returning"));
        } else if (!token && state().callStatus == VideoCallStatus::incomingCall) {
            AppLog::info(QStringLiteral("Incoming call was ended by caller before it was accepted"));
            co_await endCall(false, false);
        } else if (token && token->sessionId == sessionId) {
            if (canBeEndedWhenParticipantLeave(state().callStatus)) {
                const quint64 generation = m_generation;
                VideoCallState next = state();
                // Set before the disconnect is awaited, so a second report of the same departure
                // during that wait stops at the calleeLeftCall test above.
                next.callStatus = VideoCallStatus::calleeLeftCall;
                next.isRemoteVideoEnabled = false;
                emit(next);
                runDetached(endAllIncoming(), QStringLiteral("Ending incoming-call notices failed"));
                runDetached(CallsAPI::leaveVideoCall(token->sessionId),
                            QStringLiteral("Leaving a call failed"));
                if (const auto room = state().room) {
                    co_await room->disconnect();
                    if (isClosed()) {
                        co_return;
                    }
                }
                // A call that started during the disconnect has switched the lockout off and may
                // be keeping the screen awake; an older ending must not reverse that.
                if (generation == m_generation) {
                    activateLock();
                    keepAwake(false);
                    runDetached(clearState(kClearDelay), QStringLiteral("Clearing the call failed"));
                }
            } else {
                AppLog::info(QStringLiteral("CallStatus is ") + toName(state().callStatus) +
                             QStringLiteral(", returning"));
            }
        } else if (!token) {
            AppLog::info(QStringLiteral("Call was not started. Calling endCall() to clear state"));
            co_await endCall(false, false);
        } else {
            AppLog::info(QStringLiteral("Wrong session, current is ") + token->sessionId +
                         QStringLiteral(". Returning"));
        }
    } catch (...) {
        AppLog::error(QStringLiteral("OnLeaveCall error"), std::current_exception());
        failed = true;
    }
    if (isClosed()) {
        co_return;
    }
    if (failed) {
        co_await endCall(false, false);
        if (isClosed()) {
            co_return;
        }
    }
    updateRecentCalls();
}

// Stops the ringing here when the user has picked up elsewhere. No leave request is sent for the
// session, because the call goes on at the other device.
Task<> VideoCallCubit::handleJoinedCallOnAnotherDevice(qint64 orvoId) {
    AppLog::info(QStringLiteral("Checking if joined call on other device"));
    try {
        const std::optional<qint64> me = co_await signedUserOrvoId();
        if (isClosed()) {
            co_return;
        }
        const std::optional<IndividualEntity> individual = co_await ContactsRepository::getIndividual(orvoId);
        if (isClosed()) {
            co_return;
        }
        // Tested after both lookups, since the call may have been accepted or ended while they
        // ran. An individual that is not stored never matches.
        if (state().callStatus == VideoCallStatus::incomingCall && individual && individual->orvoId == me) {
            runDetached(endAllIncoming(), QStringLiteral("Ending incoming-call notices failed"));
            activateLock();
            keepAwake(false);
            runDetached(clearState(), QStringLiteral("Clearing the call failed"));
            AppLog::info(QStringLiteral("Joined call on other device"));
        } else {
            AppLog::info(QStringLiteral("Not joined call on other device"));
        }
    } catch (...) {
        AppLog::error(QStringLiteral("onJoinedCallOnAnotherDevice error"), std::current_exception());
        if (!isClosed()) {
            fallbackCleanup();
        }
    }
}

// Ends the current call from this side: lock and screen first, then the incoming-call notices, the
// session and the room, and at last the state. It does not raise m_generation, so a callContact()
// still waiting notices the end by the changed status. Errors are caught here and lead to
// fallbackCleanup().
Task<> VideoCallCubit::endCall(bool showPermissionDeniedDialog, bool updateRecentCallsAfter) {
    AppLog::info(QStringLiteral("Ending video call"));
    try {
        activateLock();
        keepAwake(false);
        // Token and room are copied before the first await, so this ending keeps to the call it
        // began with even if the state changes meanwhile.
        const std::optional<TwilioToken> token = state().token;
        const std::shared_ptr<Room> room = state().room;
        AppLog::info(QStringLiteral("Ending call session: ") + (token ? token->sessionId : QString()));
        co_await endAllIncoming();
        if (isClosed()) {
            co_return;
        }
        if (token && !token->sessionId.isEmpty()) {
            // Leaving and disconnecting are started without waiting for them, so a slow network
            // does not hold up the reset.
            runDetached(CallsAPI::leaveVideoCall(token->sessionId), QStringLiteral("Leaving a call failed"));
        }
        if (room) {
            runDetached(room->disconnect(), QStringLiteral("Disconnecting the room failed"));
        }
        if (updateRecentCallsAfter) {
            updateRecentCalls();
        }
        if (showPermissionDeniedDialog) {
            // The person may leave the dialog open for as long as they like: the close
            // does not wait for their answer, it ends this wait itself.
            Completion<> answered;
            m_permissionAnswer = answered;
            // Dialog and completion are handed over as parameters, which the coroutine's frame
            // keeps after this temporary lambda is gone.
            runDetached(
                [](Task<> dialog, Completion<> done) -> Task<> {
                    co_await std::move(dialog);
                    done.complete();
                }(showPermissionExceptionDialog(), answered),
                QStringLiteral("Showing the permission dialog failed"));
            co_await answered;
            if (isClosed()) {
                co_return;
            }
        }
        // Comes after the dialog's answer, so the call's status stays in place while the dialog is
        // open.
        runDetached(clearState(), QStringLiteral("Clearing the call failed"));
    } catch (...) {
        AppLog::error(QStringLiteral("End call error"), std::current_exception());
        if (!isClosed()) {
            fallbackCleanup();
        }
    }
}

// The short way to a cleared state after an error. It is a plain function that starts its
// coroutines detached, so it can be called from catch blocks, where co_await is not allowed.
void VideoCallCubit::fallbackCleanup() {
    runDetached(endAllIncoming(), QStringLiteral("Ending incoming-call notices failed"));
    keepAwake(false);
    activateLock();
    runDetached(clearState(), QStringLiteral("Clearing the call failed"));
}

// Resets the holder to an empty state, at once or after `delay`. An earlier clear that is still
// waiting is completed first, so at most one delayed clear is kept in m_pendingClear.
Task<> VideoCallCubit::clearState(std::optional<std::chrono::milliseconds> delay) {
    co_await ensureNoPendingStateClearing();
    if (isClosed()) {
        co_return;
    }
    // Read after the wait above and before the delay, so it names the call this clearing belongs
    // to.
    const quint64 generation = m_generation;
    if (delay) {
        Completion<> pending;
        // The timer, m_pendingClear and the wait below share one completion, so either the timer
        // or ensureNoPendingStateClearing() can end the delay. m_timers is the timer's context
        // object: Qt drops the callback when it is destroyed.
        m_pendingClear = pending;
        QTimer::singleShot(*delay, &m_timers, [pending]() mutable {
            // Happens when the delay was cut short: the timer still fires later and has nothing
            // left to do.
            if (pending.isCompleted()) {
                AppLog::warn(QStringLiteral("Clean state completer is already completed"));
                return;
            }
            pending.complete();
        });
        co_await pending;
        if (isClosed()) {
            co_return;
        }
    }
    if (generation != m_generation) {
        // A newer call started meanwhile; this clearing belonged to the earlier one.
        co_return;
    }
    AppLog::error(QStringLiteral("Cleaning video call cubit state"));
    // The listeners go before the disconnect, so the events it causes are not taken for the other
    // side leaving.
    m_roomSubscriptions.clear();
    if (const auto room = state().room) {
        runDetached(room->disconnect(), QStringLiteral("Disconnecting the room failed"));
        room->dispose();
    }
    // Replaces the whole state, which also lets go of its references to the room and the camera
    // capturer.
    emit(VideoCallState{});
}

// Makes a delayed clear happen now, so that a new call starts from an empty state. Without a
// pending clear it returns straight away.
Task<> VideoCallCubit::ensureNoPendingStateClearing() {
    if (m_pendingClear && !m_pendingClear->isCompleted()) {
        AppLog::info(
            QStringLiteral("State reset was delayed. Enforce clear state completer done without delay"));
        m_pendingClear->complete();
        // Completing only releases the waiting clearState(); this extra turn lets it do its reset
        // before the caller raises the generation or emits a new state.
        co_await nextTurn();
    }
}

} // namespace orvo
