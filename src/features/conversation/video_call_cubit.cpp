/*
 * Refuses every outgoing video call by throwing, with no state emitted.
 */
#include "features/conversation/video_call_cubit.h"

#include "foundation/errors/argument_error.h"

namespace orvo {

void VideoCallCubit::startOutgoing(const IndividualEntity&) {
    throw StateError(QStringLiteral("Video calls are not available in this client"));
}

} // namespace orvo
