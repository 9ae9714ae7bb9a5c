/*
 * Maps each processing outcome to text that matches its enumerator's spelling.
 */
#include "messaging/session/orvo_sip_packet_processing_result.h"

namespace orvo {

QString toName(OrvoSipPacketProcessingResultType type) {
    switch (type) {
    case OrvoSipPacketProcessingResultType::success:
        return QStringLiteral("success");
    case OrvoSipPacketProcessingResultType::failedContact:
        return QStringLiteral("failedContact");
    case OrvoSipPacketProcessingResultType::failedKeyPair:
        return QStringLiteral("failedKeyPair");
    case OrvoSipPacketProcessingResultType::failedDecryption:
        return QStringLiteral("failedDecryption");
    }
    // Reached only by a value outside the enumerators, such as one cast from 7, which then reads
    // as a success.
    return QStringLiteral("success");
}

} // namespace orvo
