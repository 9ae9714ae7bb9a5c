#pragma once

#include "database/entities/individual_entity.h"
#include "foundation/state/cubit.h"

namespace orvo {

// Where a staff-to-staff video call stands.
enum class VideoCallStatus { initial, calling, inCall };

struct VideoCallState {
    VideoCallStatus status = VideoCallStatus::initial;
    bool operator==(const VideoCallState&) const = default;
};

// The video call as the conversation's app bar reads it. No call is ever in progress
// here: the video-call entry points stay hidden while the feature check says no, and
// starting one anyway is an error rather than a silent no-op.
class VideoCallCubit : public Cubit<VideoCallState> {
public:
    VideoCallCubit()
        : Cubit<VideoCallState>(VideoCallState{}) {}

    // Throws StateError: this client places no video calls.
    void startOutgoing(const IndividualEntity& contact);
};

} // namespace orvo
