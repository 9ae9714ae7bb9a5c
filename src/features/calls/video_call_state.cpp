/*
 * Gives a call status its text name and reads the room to tell whether the other side's camera is
 * showing.
 */
#include "features/calls/video_call_state.h"

namespace orvo {

QString toName(VideoCallStatus status) {
    switch (status) {
    case VideoCallStatus::initial:
        return QStringLiteral("initial");
    case VideoCallStatus::incomingCall:
        return QStringLiteral("incomingCall");
    case VideoCallStatus::outgoingCall:
        return QStringLiteral("outgoingCall");
    case VideoCallStatus::ongoingCall:
        return QStringLiteral("ongoingCall");
    case VideoCallStatus::deniedCall:
        return QStringLiteral("deniedCall");
    case VideoCallStatus::timeout:
        return QStringLiteral("timeout");
    case VideoCallStatus::caleeBusy:
        return QStringLiteral("caleeBusy");
    case VideoCallStatus::calleeLeftCall:
        return QStringLiteral("calleeLeftCall");
    case VideoCallStatus::joiningCall:
        return QStringLiteral("joiningCall");
    }
    // Every enumerator returns above, so only a value cast from outside the enum gets here and
    // yields a null string.
    return {};
}

bool VideoCallState::participantVideoEnabled() const {
    if (!room) {
        return false;
    }
    const auto remotes = room->remoteParticipants();
    if (remotes.empty()) {
        return false;
    }
    // Only the front remote and its front publication are looked at; a publication without a track
    // counts as off.
    const auto publications = remotes.front()->videoTrackPublications();
    return !publications.empty() && publications.front().track && publications.front().isTrackEnabled;
}

} // namespace orvo
