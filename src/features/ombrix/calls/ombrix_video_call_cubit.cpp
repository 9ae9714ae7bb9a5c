/*
 * Runs the agent's video call from the first request until the room is left. callOmbrixParticipant
 * obtains a session, makes the local tracks, lets connectToRoom join and subscribe, then puts the
 * room into the state; from there room events update the state or run endCall. Each start and each
 * end raises m_generation, so a start that resumes after a wait can tell that it has been
 * overtaken. m_connection carries the room's connected event back to the waiting start, and
 * m_signOutEnd lets several callers wait for one and the same end at sign-out.
 */
#include "features/ombrix/calls/ombrix_video_call_cubit.h"

#include "auth/in_app_lockout_cubit.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QDateTime>
#include <QTimer>
#include <QUuid>

namespace orvo {
namespace {

// One reading of the clock as the service wants it: ISO-8601 UTC with milliseconds, and
// whole epoch seconds.
struct Moment {
    QString iso;
    quint32 epoch;
};

// Both forms come from one reading, so they can't fall on different sides of a second. The
// division drops the milliseconds: 1700000000750 ms becomes 1700000000 s.
Moment now() {
    const QDateTime time = QDateTime::currentDateTimeUtc();
    return {time.toString(Qt::ISODateWithMs), quint32(time.toMSecsSinceEpoch() / 1000)};
}

// An empty list gives an empty track instead of an undefined front(); decltype only names the type
// and evaluates nothing. The track is returned by value, so it outlives the temporary list that
// callers pass in.
template <typename Publication> auto firstTrack(const std::vector<Publication>& publications) {
    return publications.empty() ? decltype(publications.front().track){} : publications.front().track;
}

} // namespace

OmbrixVideoCallCubit::OmbrixVideoCallCubit(VideoRoomLayer& rooms, OmbrixAuthCubit& auth,
                                           InAppLockoutCubit& lockout, OmbrixCallPlatform platform)
    : SensitiveCubit<OmbrixVideoCallState>(OmbrixVideoCallState{})
    , m_rooms(rooms)
    , m_auth(auth)
    , m_lockout(lockout)
    , m_platform(std::move(platform)) {
    // Tested on the member, as `platform` has been moved from. Both functions are called later
    // without another check.
    if (!m_platform.keepScreenAwake || !m_platform.closeTopRoute) {
        throw StateError(QStringLiteral("The agent's video call needs its wake lock and navigator"));
    }
}

OmbrixVideoCallCubit::~OmbrixVideoCallCubit() = default;

UnscopedTask<> OmbrixVideoCallCubit::close() {
    // The listeners go before the room is left, so that an event caused by leaving can't start
    // endCall in a holder that is closing.
    m_roomSubscriptions.clear();
    disconnectReference();
    // Marks the holder closed at once; the wait for its running coroutines follows.
    Task<> closing = SensitiveCubit<OmbrixVideoCallState>::close();
    // The room was left above, and neither a refused end nor the stopped bound would complete
    // a sign-out's wait for it.
    if (m_signOutEnd) {
        m_signOutEnd->complete();
    }
    // A call still waiting for its room ends here, finding the holder closed: nothing
    // completes that wait once the room's listeners are gone.
    if (m_connection && !m_connection->isCompleted()) {
        m_connection->completeError(
            std::make_exception_ptr(StateError(QStringLiteral("The video call closed"))));
    }
    // Awaited only now that both completions are settled: a coroutine still waiting on one of them
    // would keep this wait from finishing.
    co_await std::move(closing);
}

// The number alone isn't enough: a failed connectToRoom puts the phase back to initial without
// raising it. With call 1 running, endCall makes the number 2, and call 1 is outdated even if call
// 3 has already begun.
bool OmbrixVideoCallCubit::isCurrent(quint64 generation) const {
    return generation == m_generation && state().callStatus != OmbrixCallStatus::initial;
}

// Works before state().room is filled, because connectToRoom stores the reference as soon as it
// has a room. It doesn't wait for the disconnect, and it keeps the reference, which the next start
// drops.
void OmbrixVideoCallCubit::disconnectReference() {
    if (m_roomReference) {
        runDetached(m_roomReference->disconnect(), QStringLiteral("Leaving the video room failed"));
    }
}

// The parameters are taken by value because the coroutine uses them after its waits, when the
// caller's objects may be gone.
Task<> OmbrixVideoCallCubit::callOmbrixParticipant(quint32 chatWidgetId, quint32 conversationId,
                                                   QString requestText, pbvc::chat::Participant patient) {
    // Raised before anything else, so an earlier start that is still waiting finds itself outdated
    // at its next check.
    const quint64 generation = ++m_generation;
    std::exception_ptr failure;
    try {
        AppLog::info(QStringLiteral("Calling Ombrix ") + QString::number(conversationId));
        m_lockout.deactivate();
        m_platform.keepScreenAwake(true);
        m_connection.emplace();
        // A local copy to wait on: endCall resets m_connection and a newer call replaces it, while
        // this start must go on waiting for its own room.
        const Completion<std::shared_ptr<Room>> connection = *m_connection;
        m_roomSubscriptions.clear();
        // Without this, a failure before the new room is joined would make disconnectReference
        // address the previous call's room.
        m_roomReference.reset();
        // Built from the initial state and not from the current one, so that nothing of the last
        // call, such as its session, is carried over; copyWith couldn't clear it.
        emit(initialState().copyWith({.status = StateStatus::request,
                                      .callStatus = OmbrixCallStatus::outgoingCall,
                                      .patient = patient,
                                      .conversationId = conversationId,
                                      .chatWidgetId = chatWidgetId}));
        m_localAudio = m_rooms.createAudioTrack(true, QUuid::createUuid().toString(QUuid::WithoutBraces));
        auto session = co_await m_auth.agentChats().virtualConversationsApi().initiateVideoCall(
            conversationId, now().iso);
        // An overtaken start returns without touching the lockout or the wake lock: the end that
        // overtook it has already reset them, or a newer call needs them as they are.
        if (isClosed() || !isCurrent(generation)) {
            co_return;
        }
        emit(state().copyWith({.session = session}));
        const std::vector<CameraSource> sources = co_await m_rooms.cameraSources();
        if (isClosed() || !isCurrent(generation)) {
            co_return;
        }
        // Cleared before the search, so that without a front camera neither connectToRoom
        // publishes the last call's video track nor switchCamera turns its capturer.
        m_capturer.reset();
        m_localVideo.reset();
        for (const CameraSource& source : sources) {
            if (source.isFrontFacing) {
                m_capturer = m_rooms.createCameraCapturer(source);
                m_localVideo = m_rooms.createVideoTrack(true, m_capturer, QString());
                break;
            }
        }
        if (!m_localVideo) {
            // Without a front camera the patient still hears the agent.
            AppLog::warn(QStringLiteral("No front-facing camera: the video call goes audio-only"));
        }
        // False means that connectToRoom has already cleaned up and logged, or that the call was
        // overtaken; either way nothing is left to do here.
        const bool connecting = co_await connectToRoom(generation);
        if (isClosed() || !connecting) {
            co_return;
        }
        // Being joined isn't enough: this waits for the connected event. A connect failure, or
        // close(), completes the wait with an error, which the catch below picks up.
        const std::shared_ptr<Room> room = co_await connection;
        if (isClosed()) {
            co_return;
        }
        // state().room is filled only further down, so an endCall that ran during the wait found
        // no room there to leave. This start leaves it instead.
        if (!isCurrent(generation)) {
            runDetached(room->disconnect(), QStringLiteral("Leaving an ended call's room failed"));
            co_return;
        }
        const Moment moment = now();
        const QString roomId = QString::fromStdString(state().session->data().room_id());
        // The patient is asked only once the agent is connected. The request runs detached, so its
        // failure doesn't end the call. Its data are passed as arguments because captures would
        // live in the temporary lambda, which is gone by the time the coroutine resumes.
        runDetached(
            [](OmbrixAuthCubit* auth, quint32 id, Moment at, QString roomId, QString text) -> Task<> {
                co_await auth->agentChats().virtualConversationsApi().sendVideoRequestToPatient(
                    id, at.iso, at.epoch, roomId, text);
            }(&m_auth, conversationId, moment, roomId, requestText),
            QStringLiteral("Sending the video-chat request failed"));
        const auto local = room->localParticipant();
        const auto audio = local ? firstTrack(local->audioTrackPublications()) : nullptr;
        const auto video = local ? firstTrack(local->videoTrackPublications()) : nullptr;
        // The flags are read from the published tracks, so an audio-only call starts with
        // isVideoEnabled false. Only `status` moves on to success here; callStatus stays
        // outgoingCall.
        emit(state().copyWith({.status = StateStatus::success,
                               .room = room,
                               .isAudioEnabled = audio && audio->isEnabled(),
                               .isVideoEnabled = video && video->isEnabled()}));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !isClosed()) {
        disconnectReference();
        // Only the latest start or end may reset these. If endCall has raised the number from 1 to
        // 2, the failing call 1 leaves lockout, wake lock and state to that end.
        if (generation == m_generation) {
            m_lockout.activate(true);
            m_platform.keepScreenAwake(false);
            emit(initialState());
        }
        AppLog::error(QStringLiteral("Calling conversation ") + QString::number(conversationId) +
                          QStringLiteral(" error"),
                      failure);
    }
}

// Joins the room with the local tracks and subscribes to its events. True means that the listeners
// are in place, not that the connected event has arrived; an exception is handled here and becomes
// false. The session must already be in the state, which the caller sees to.
Task<bool> OmbrixVideoCallCubit::connectToRoom(quint64 generation) {
    // Read up front for the error message, since the failure path returns the state to initial
    // before it logs.
    const QString patientId = state().patient ? QString::number(state().patient->id()) : QString();
    std::exception_ptr failure;
    try {
        const auto& data = state().session->data();
        ConnectOptions options;
        options.accessToken = QString::fromStdString(data.token());
        options.roomName = QString::fromStdString(data.room_id());
        options.audioTracks = {m_localAudio};
        if (m_localVideo) {
            options.videoTracks = {m_localVideo};
        }
        DataTrackOptions track;
        track.ordered = true;
        track.maxPacketLifeTime = -1;
        track.maxRetransmits = -1;
        track.name = m_auth.sessionUserId().value_or(QString());
        options.dataTracks = {m_rooms.createDataTrack(track)};
        std::shared_ptr<Room> room = co_await m_rooms.connect(std::move(options));
        if (isClosed()) {
            co_return false;
        }
        // Stored before the check, because disconnectReference can leave only a room it knows: a
        // call ended during the join is left right here.
        m_roomReference = room;
        if (!isCurrent(generation)) {
            disconnectReference();
            co_return false;
        }
        AppLog::info(QStringLiteral("Connected to room ") + QString::fromStdString(data.room_id()));
        // The events carry the room; listeners hold only the cubit's liveness.
        m_roomSubscriptions.push_back(room->connected().listen([this](const std::shared_ptr<Room>& r) {
            if (isClosed() || !m_connection) {
                return;
            }
            m_connection->complete(r);
            // Takes up a participant who was in the room before the agent; those who come later
            // arrive through participantConnected.
            const auto remotes = r->remoteParticipants();
            if (!remotes.empty()) {
                listenToParticipant(remotes.front());
            }
        }));
        m_roomSubscriptions.push_back(room->connectFailure().listen([this](const RoomErrorEvent& event) {
            if (isClosed()) {
                return;
            }
            // The waiting start gets its error before endCall runs, because endCall may drop
            // m_connection.
            if (m_connection) {
                m_connection->completeError(
                    std::make_exception_ptr(VideoRoomException(event.code, event.message)));
            }
            AppLog::info(QStringLiteral("VideoCall Connection Failure ") + event.message);
            runDetached(endCall(), QStringLiteral("Ending the failed video call failed"));
        }));
        m_roomSubscriptions.push_back(room->participantConnected().listen(
            [this](const std::shared_ptr<RemoteParticipant>& participant) {
                if (isClosed()) {
                    return;
                }
                listenToParticipant(participant);
                AppLog::info(QStringLiteral("Participant connected ") + participant->identity());
                // The count is 0 until the start has put the room into the state, so earlier
                // arrivals don't set `participant`. After that a count of 2 or 4 makes the
                // newcomer the `participant`, while 1 or 3 leaves it as it is.
                const std::size_t count = state().remoteParticipants().size();
                if (count > 0 && count % 2 == 0) {
                    emit(state().copyWith({.participant = toOptional(participant)}));
                }
            }));
        m_roomSubscriptions.push_back(room->participantDisconnected().listen(
            [this](const std::shared_ptr<RemoteParticipant>& participant) {
                if (isClosed()) {
                    return;
                }
                AppLog::info(QStringLiteral("Participant disconnected ") + participant->identity());
                const auto remotes = state().remoteParticipants();
                // With nobody left, the call ends by itself. The same happens when someone leaves
                // before the state has its room.
                if (!state().room || remotes.empty()) {
                    runDetached(endCall(), QStringLiteral("Ending the video call failed"));
                    return;
                }
                // A patient's identity is the id in decimal, so id 42 matches "42". If the patient
                // is first among those who remain, it was the guest who left, and `participant` is
                // cleared.
                if (state().patient &&
                    remotes.front()->identity() == QString::number(state().patient->id())) {
                    emit(state().copyWith({.participant = Optional<std::shared_ptr<RemoteParticipant>>()}));
                }
            }));
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isClosed()) {
        disconnectReference();
        if (generation == m_generation) {
            m_lockout.activate(true);
            m_platform.keepScreenAwake(false);
            emit(initialState());
        }
        AppLog::error(QStringLiteral("Connecting to call from ") + patientId + QStringLiteral(" error"),
                      failure);
    }
    co_return false;
}

// Subscribes to one participant's tracks. The subscriptions join the room's list, so they are
// dropped together when the call ends. Handlers capture the identity as text and thus don't keep
// the participant alive. isRemoteVideoEnabled is a single flag for the room, set by whichever
// event came last.
void OmbrixVideoCallCubit::listenToParticipant(const std::shared_ptr<RemoteParticipant>& participant) {
    const QString identity = participant->identity();
    const auto enabled = [this, identity](const RemoteVideoTrackPublication&) {
        if (!isClosed()) {
            AppLog::info(QStringLiteral("Remote video track enabled ") + identity);
            emit(state().copyWith({.isRemoteVideoEnabled = true}));
        }
    };
    m_roomSubscriptions.push_back(participant->videoTrackEnabled().listen(enabled));
    m_roomSubscriptions.push_back(participant->videoTrackPublished().listen(enabled));
    m_roomSubscriptions.push_back(participant->videoTrackSubscribed().listen(enabled));
    m_roomSubscriptions.push_back(
        participant->videoTrackDisabled().listen([this, identity](const RemoteVideoTrackPublication&) {
            if (!isClosed()) {
                AppLog::info(QStringLiteral("Remote video track disabled ") + identity);
                emit(state().copyWith({.isRemoteVideoEnabled = false}));
            }
        }));
    m_roomSubscriptions.push_back(
        participant->dataTrackSubscribed().listen([this](const RemoteDataTrackPublication& publication) {
            if (!isClosed() && publication.track) {
                // The messages can be listened to only once the track is there, hence a
                // subscription made inside a handler. It goes into the same list and ends with the
                // others.
                m_roomSubscriptions.push_back(
                    publication.track->messages().listen([this](const QString& text) {
                        if (!isClosed()) {
                            onMessage(text);
                        }
                    }));
            }
        }));
}

// Reads a text sent by the other side. Broken JSON, a non-object or an incomplete notice is logged
// and the call goes on; a well-formed object of another type is passed over in silence.
void OmbrixVideoCallCubit::onMessage(const QString& text) {
    try {
        const auto json = OmbrixDataTrack::Json::parse(text.toStdString());
        if (!json.is_object()) {
            throw ArgumentError(QStringLiteral("A data-track message is not a JSON object"));
        }
        // The key is tested first because `json` is const, where operator[] requires it to exist.
        // A "type" that isn't a text simply compares unequal.
        if (json.contains("type") && json["type"] == OmbrixDataTrack::kRefreshLocalTracks.toStdString()) {
            setVideoProblem(OmbrixDataTrack::fromMap(json));
        }
    } catch (...) {
        AppLog::error(QStringLiteral("Uncaught error: a data-track message could not be read"),
                      std::current_exception());
    }
}

Task<> OmbrixVideoCallCubit::toggleAudio() {
    // Holding the pointer here keeps the room alive through the wait, even if the call ends
    // meanwhile.
    const std::shared_ptr<Room> room = state().room;
    if (!room) {
        co_return;
    }
    const auto local = room->localParticipant();
    if (const auto track = local ? firstTrack(local->audioTrackPublications()) : nullptr) {
        co_await track->enable(!track->isEnabled());
    }
    if (isClosed()) {
        co_return;
    }
    // Read anew, since the state may have changed during the wait: if the call has ended there is
    // no room, and the flag becomes false. Otherwise it shows what the track reports, not what was
    // asked for.
    const auto now = state().room ? state().room->localParticipant() : nullptr;
    const auto again = now ? firstTrack(now->audioTrackPublications()) : nullptr;
    emit(state().copyWith({.isAudioEnabled = again && again->isEnabled()}));
}

// Works like toggleAudio, except that without a room it also publishes the camera as off. In an
// audio-only call there is no track to switch, and the flag stays false.
Task<> OmbrixVideoCallCubit::toggleCamera() {
    const std::shared_ptr<Room> room = state().room;
    if (!room) {
        emit(state().copyWith({.isVideoEnabled = false}));
        co_return;
    }
    const auto local = room->localParticipant();
    if (const auto track = local ? firstTrack(local->videoTrackPublications()) : nullptr) {
        co_await track->enable(!track->isEnabled());
    }
    if (isClosed()) {
        co_return;
    }
    const auto now = state().room ? state().room->localParticipant() : nullptr;
    const auto again = now ? firstTrack(now->videoTrackPublications()) : nullptr;
    emit(state().copyWith({.isVideoEnabled = again && again->isEnabled()}));
}

Task<> OmbrixVideoCallCubit::switchCamera() {
    if (!m_capturer) {
        co_return;
    }
    // An own copy, as a new call may reset m_capturer while the cameras are being listed.
    const std::shared_ptr<CameraCapturer> capturer = m_capturer;
    const std::vector<CameraSource> sources = co_await m_rooms.cameraSources();
    const bool fromFront = capturer->source().isFrontFacing;
    for (const CameraSource& source : sources) {
        // From the front camera the first back-facing one is chosen, from any other the first
        // front-facing one. If there is none, the present camera stays in use.
        if (fromFront ? source.isBackFacing : source.isFrontFacing) {
            co_await capturer->switchCamera(source);
            co_return;
        }
    }
}

void OmbrixVideoCallCubit::enablePIP() {
    emit(state().copyWith({.isMinimized = true}));
}

void OmbrixVideoCallCubit::exitPIP() {
    emit(state().copyWith({.isMinimized = false}));
}

void OmbrixVideoCallCubit::setVideoProblem(OmbrixDataTrack problem) {
    emit(state().copyWith({.videoProblem = toOptional(std::move(problem))}));
}

void OmbrixVideoCallCubit::cleanVideoProblem() {
    emit(state().copyWith({.videoProblem = Optional<OmbrixDataTrack>()}));
}

// For UNABLE_TO_SEE and chat user 7 the text is
// {"type":"RefreshLocalTracks","payload":{"message":"1","media":1},"identity":"7:patient"}. A
// missing session or room throws.
Task<> OmbrixVideoCallCubit::sendVideoProblem(VideoCallTroubleShootKey key) {
    const auto& session = m_auth.state().session;
    if (!session) {
        throw StateError(QStringLiteral("A trouble-shooting notice needs the service session"));
    }
    const int number = static_cast<int>(key);
    OmbrixDataTrack notice;
    notice.type = OmbrixDataTrack::kRefreshLocalTracks;
    notice.payload = {number, number};
    notice.identity = QString::number(session->user().chat_user_id()) + QStringLiteral(":patient");
    const std::shared_ptr<Room> room = state().room;
    const auto local = room ? room->localParticipant() : nullptr;
    if (!local) {
        throw StateError(QStringLiteral("A trouble-shooting notice needs a connected room"));
    }
    // Without a published data track nothing is sent, and the caller isn't told.
    if (const auto track = firstTrack(local->dataTrackPublications())) {
        co_await track->send(notice.toJson());
    }
}

Task<HttpResponse> OmbrixVideoCallCubit::sendPhoneInvitation(QString mobileNumber) {
    // Works on a copy of the state, so the three tests and the values sent belong to the same
    // moment. The conversation id is only required, not sent.
    const OmbrixVideoCallState call = state();
    if (!call.patient || !call.session || !call.conversationId) {
        throw StateError(QStringLiteral("A guest is invited only to a started call"));
    }
    co_return co_await m_auth.agentChats().virtualConversationsApi().inviteToVideoCallByMobileNumber(
        call.patientName(), mobileNumber, QString::fromStdString(call.session->data().room_id()));
}

Task<HttpResponse> OmbrixVideoCallCubit::sendEmailInvitation(QString email) {
    const OmbrixVideoCallState call = state();
    if (!call.patient || !call.session || !call.conversationId) {
        throw StateError(QStringLiteral("A guest is invited only to a started call"));
    }
    // The address comes before the patient's name here, whereas the phone invitation takes the
    // name first.
    co_return co_await m_auth.agentChats().virtualConversationsApi().inviteToVideoCallByEmail(
        email, call.patientName(), QString::fromStdString(call.session->data().room_id()));
}

Task<::orvo_protobuf::apps::cw::response::translation_service::Index::Data>
OmbrixVideoCallCubit::getTranslationServicesIndex(quint32 chatWidgetId) {
    co_return co_await m_auth.agentChats().chatWidgetsApi().getTranslationServicesIndex(chatWidgetId);
}

// Throws without a service session. endCall builds its notice inside its try block, so there this
// leads to the failure path and not out of the method.
QString OmbrixVideoCallCubit::sessionUserName() const {
    const auto& session = m_auth.state().session;
    if (!session) {
        throw StateError(
            QStringLiteral("Ombrix is not authorized. Call authorize() method on OmbrixAuthCubit first"));
    }
    return QString::fromStdString(session->user().first_name()) + QLatin1Char(' ') +
           QString::fromStdString(session->user().last_name());
}

// Tells the patient first, then leaves the room, then returns to the initial state. Errors from
// these steps are logged and not passed on, so whoever awaits this learns that the end is over,
// not whether the notice got through.
Task<> OmbrixVideoCallCubit::endCall() {
    // Makes a start that is still waiting outdated before the first wait below, so that it can't
    // put its room into the state afterwards.
    ++m_generation;
    AppLog::info(QStringLiteral("Ending video call"));
    m_lockout.activate(true);
    m_platform.keepScreenAwake(false);
    // Read before the notice: a sign-out returns the state to idle while the notice is on its way.
    const std::shared_ptr<Room> room = state().room;
    const std::optional<quint32> conversationId = state().conversationId;
    std::exception_ptr failure;
    try {
        if (!conversationId) {
            // Caught just below: even without a conversation the failure path leaves the room and
            // resets the state.
            throw StateError(QStringLiteral("No video call was started"));
        }
        const Moment moment = now();
        const QString text = sessionUserName() + QStringLiteral(" has canceled the video call");
        co_await m_auth.agentChats().virtualConversationsApi().notifyPatientAboutCallEnd(
            *conversationId, moment.iso, moment.epoch, text);
        if (isClosed()) {
            co_return;
        }
        if (room) {
            co_await room->disconnect();
        }
        if (isClosed()) {
            co_return;
        }
        m_roomSubscriptions.clear();
        emit(initialState());
        m_connection.reset();
    } catch (...) {
        failure = std::current_exception();
    }
    // A refused notice doesn't keep the agent in the call: the room is left through the stored
    // reference, without waiting, and the state is reset all the same.
    if (failure && !isClosed()) {
        disconnectReference();
        m_roomSubscriptions.clear();
        emit(initialState());
        AppLog::error(QStringLiteral("End call error"), failure);
    }
}

Completion<> OmbrixVideoCallCubit::endForSignOut() {
    // The sign-out gate and onSignOut both come here, in either order. The second one gets the
    // completion of the running end, so the patient isn't notified twice.
    if (m_signOutEnd && !m_signOutEnd->isCompleted()) {
        return *m_signOutEnd;
    }
    Completion<> ended;
    // A closed holder has left its room already, and runs no end.
    if (isClosed() || state().callStatus == OmbrixCallStatus::initial) {
        ended.complete();
        return ended;
    }
    // Stored before endCall starts, so a further request made while it runs finds this completion
    // and doesn't begin another end.
    m_signOutEnd = ended;
    runDetached(
        [](Task<> end, Completion<> done) -> Task<> {
            co_await std::move(end);
            done.complete();
        }(endCall(), ended),
        QStringLiteral("Ending the video call at sign-out failed"));
    // A notice that does not get through in time must not keep the agent in the room, nor the
    // sign-out waiting.
    QTimer::singleShot(m_platform.signOutBound, &m_timers, [this, ended]() mutable {
        // If the end came first, the timer must do nothing, since m_roomReference may by then
        // belong to a newer call.
        if (!isClosed() && !ended.isCompleted()) {
            AppLog::warn(QStringLiteral("The end notice is late: leaving the video room without it"));
            disconnectReference();
            ended.complete();
        }
    });
    return ended;
}

void OmbrixVideoCallCubit::onSignOut() {
    AppLog::info(QStringLiteral("VideoCallCubit sign out."));
    if (state().callStatus == OmbrixCallStatus::initial) {
        AppLog::info(QStringLiteral("Call status is initial"));
        // With no call running there is nothing to end, and only the leftover connection is
        // dropped.
        m_connection.reset();
    } else {
        AppLog::info(QStringLiteral("Call status is ") + toName(state().callStatus));
        // The end runs on by itself (its steps in this holder's scope, a failure logged); the
        // sign-out gate awaits the same completion, so dropping it here loses nothing.
        (void)endForSignOut();
        m_platform.closeTopRoute();
    }
    // Comes last because it returns the state to initial: called earlier, endForSignOut would find
    // no call to end, and endCall no room or conversation id.
    SensitiveCubit<OmbrixVideoCallState>::onSignOut();
}

} // namespace orvo
