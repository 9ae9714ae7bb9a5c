#pragma once

#include "database/entities/individual_entity.h"
#include "domain/device/twilio_token.h"
#include "domain/ui/interface_enums.h"
#include "domain/values/state_status.h"
#include "foundation/platform/video_room_layer.h"

#include <QDateTime>

#include <memory>
#include <optional>

namespace orvo {

// The phase of a call. The three refusals stay consecutive: screens pick their texts by index.
enum class VideoCallStatus {
    initial,
    incomingCall,
    outgoingCall,
    ongoingCall,
    deniedCall,
    timeout,
    caleeBusy,
    calleeLeftCall,
    joiningCall,
};

QString toName(VideoCallStatus status);

inline bool canBeEndedWhenParticipantLeave(VideoCallStatus s) {
    return s == VideoCallStatus::ongoingCall || s == VideoCallStatus::incomingCall ||
           s == VideoCallStatus::joiningCall || s == VideoCallStatus::calleeLeftCall ||
           s == VideoCallStatus::outgoingCall;
}
inline bool isNegativeCalleeResponse(VideoCallStatus s) {
    return s == VideoCallStatus::timeout || s == VideoCallStatus::deniedCall ||
           s == VideoCallStatus::caleeBusy;
}
// Another call is in progress: a new invitation is declined as busy.
inline bool isBusyForInvitation(VideoCallStatus s) {
    return s == VideoCallStatus::incomingCall || s == VideoCallStatus::outgoingCall ||
           s == VideoCallStatus::ongoingCall || s == VideoCallStatus::joiningCall;
}

struct VideoCallState {
    StateStatus status = StateStatus::initial;
    VideoCallStatus callStatus = VideoCallStatus::initial;
    std::shared_ptr<Room> room;
    std::optional<QString> sessionId;
    std::optional<TwilioToken> token;
    bool isAudioEnabled = false;
    bool isVideoEnabled = false;
    std::shared_ptr<CameraCapturer> cameraCapturer;
    std::optional<IndividualEntity> contact;
    std::optional<QDateTime> callStart;
    HelpOption videoProblem = HelpOption::none;
    bool isRemoteVideoEnabled = false;
    bool isPlatformPictureInPictureMode = false;
    bool isReconnecting = false;
    std::optional<qint64> openedCallScreenHash;
    // Whether the call has a camera; without one it runs audio-only.
    bool hasCamera = true;
    // Whether the call's sound comes from a microphone; without one it sends silence.
    bool hasMicrophone = true;

    bool operator==(const VideoCallState&) const = default;

    // The first remote participant's first video track is enabled.
    bool participantVideoEnabled() const;
};

} // namespace orvo
