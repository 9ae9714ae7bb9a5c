/*
 * Gives the call states their behaviour: comparison, copying with changes, display names and the
 * JSON form of trouble-shooting notices. An incoming notice runs from fromMap through member and
 * textMember, which throw on a wrong shape, so a notice that is returned has its members filled
 * in; toJson goes the other way through toMap. copyWith derives the next video state from the
 * current one without altering it. Equality compares protobuf messages by content, but rooms and
 * remote participants by pointer.
 */
#include "features/ombrix/calls/ombrix_call_state.h"

#include "foundation/errors/argument_error.h"

namespace orvo {
namespace {

using Json = OmbrixDataTrack::Json;

// Generated protobuf classes have no operator==, so two messages count as equal when their
// serialized bytes match. Past the first test the pointers are either both null, which is equal,
// or both usable.
bool sameMessage(const google::protobuf::Message* a, const google::protobuf::Message* b) {
    if ((a == nullptr) != (b == nullptr)) {
        return false;
    }
    return a == nullptr || a->SerializeAsString() == b->SerializeAsString();
}

// An absent message differs from a present but empty one: std::nullopt against a default
// Participant is unequal, although the latter serializes to no bytes.
template <typename T> bool sameOptional(const std::optional<T>& a, const std::optional<T>& b) {
    return sameMessage(a ? &*a : nullptr, b ? &*b : nullptr);
}

// The contains test has to come first, as operator[] on a const JSON object requires the key to
// exist. The result points into `map`, which must outlive it.
const Json& member(const Json& map, const char* key) {
    if (!map.is_object() || !map.contains(key)) {
        throw ArgumentError(QStringLiteral("The notice has no \"%1\"").arg(QLatin1String(key)));
    }
    return map[key];
}

QString textMember(const Json& map, const char* key) {
    const Json& value = member(map, key);
    if (!value.is_string()) {
        throw ArgumentError(QStringLiteral("The notice's \"%1\" is not a text").arg(QLatin1String(key)));
    }
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

QString toName(OmbrixCallStatus status) {
    switch (status) {
    case OmbrixCallStatus::initial:
        return QStringLiteral("initial");
    case OmbrixCallStatus::outgoingCall:
        return QStringLiteral("outgoingCall");
    case OmbrixCallStatus::ongoingCall:
        return QStringLiteral("ongoingCall");
    }
    // Reached only by a value outside the enumerators. With no default case above, a compiler can
    // still warn about an enumerator that was left out.
    return QStringLiteral("initial");
}

QString troubleShootKeyName(int number) {
    switch (number) {
    case 0:
        return QStringLiteral("UNABLE_TO_HEAR");
    case 1:
        return QStringLiteral("UNABLE_TO_SEE");
    case 2:
        return QStringLiteral("UNMUTE");
    default:
        return {};
    }
}

// The same kind of number is written in two ways, "message" as text and "media" as a number, and
// fromMap insists on exactly that: {1, 1} becomes {"message": "1", "media": 1}.
Json OmbrixDataTrack::toMap() const {
    return Json{{"type", type.toStdString()},
                {"payload", {{"message", std::to_string(payload.message)}, {"media", payload.media}}},
                {"identity", identity.toStdString()}};
}

OmbrixDataTrack OmbrixDataTrack::fromMap(const Json& map) {
    OmbrixDataTrack track;
    track.type = textMember(map, "type");
    track.identity = textMember(map, "identity");
    const Json& payload = member(map, "payload");
    if (!payload.is_object()) {
        throw ArgumentError(QStringLiteral("The notice's \"payload\" is not an object"));
    }
    const Json& media = member(payload, "media");
    if (!media.is_number_integer()) {
        throw ArgumentError(QStringLiteral("The notice's \"media\" is not an integer"));
    }
    track.payload.media = media.get<int>();
    bool ok = false;
    // The member must be a text, but its content may be anything: "2" gives 2, while "", "x" or a
    // number too large for an int gives -1, for which troubleShootKeyName has no name.
    const int message = textMember(payload, "message").toInt(&ok, 10);
    track.payload.message = ok ? message : -1;
    return track;
}

QString OmbrixDataTrack::toJson() const {
    return QString::fromStdString(toMap().dump());
}

// A field left unset in `changes` keeps its value. Patient, session and the two ids can be
// replaced but not cleared this way; going back to none takes a fresh state.
OmbrixVideoCallState OmbrixVideoCallState::copyWith(const Changes& changes) const {
    OmbrixVideoCallState copy = *this;
    copy.status = changes.status.value_or(status);
    copy.callStatus = changes.callStatus.value_or(callStatus);
    copy.room = changes.room.value_or(room);
    copy.isAudioEnabled = changes.isAudioEnabled.value_or(isAudioEnabled);
    copy.isVideoEnabled = changes.isVideoEnabled.value_or(isVideoEnabled);
    if (changes.patient) {
        copy.patient = changes.patient;
    }
    // Two layers tell three cases apart: unset keeps the participant, a set but empty Optional
    // clears it to null, and a filled one replaces it.
    if (changes.participant) {
        copy.participant = changes.participant->value().value_or(nullptr);
    }
    copy.isMinimized = changes.isMinimized.value_or(isMinimized);
    copy.videoProblem = Optional<OmbrixDataTrack>::apply(changes.videoProblem, videoProblem);
    copy.isRemoteVideoEnabled = changes.isRemoteVideoEnabled.value_or(isRemoteVideoEnabled);
    if (changes.session) {
        copy.session = changes.session;
    }
    if (changes.conversationId) {
        copy.conversationId = changes.conversationId;
    }
    if (changes.chatWidgetId) {
        copy.chatWidgetId = changes.chatWidgetId;
    }
    return copy;
}

// Since `room` compares by pointer, a change inside the same room, such as a muted track, makes
// two states differ only through fields like isAudioEnabled.
bool OmbrixVideoCallState::operator==(const OmbrixVideoCallState& other) const {
    return status == other.status && callStatus == other.callStatus && room == other.room &&
           isAudioEnabled == other.isAudioEnabled && isVideoEnabled == other.isVideoEnabled &&
           isMinimized == other.isMinimized && videoProblem == other.videoProblem &&
           isRemoteVideoEnabled == other.isRemoteVideoEnabled && sameOptional(patient, other.patient) &&
           participant == other.participant && sameOptional(session, other.session) &&
           conversationId == other.conversationId && chatWidgetId == other.chatWidgetId;
}

QString OmbrixVideoCallState::patientName() const {
    if (!patient) {
        return {};
    }
    return QString::fromStdString(patient->first_name()) + QLatin1Char(' ') +
           QString::fromStdString(patient->last_name());
}

std::vector<std::shared_ptr<RemoteParticipant>> OmbrixVideoCallState::remoteParticipants() const {
    return room ? room->remoteParticipants() : std::vector<std::shared_ptr<RemoteParticipant>>{};
}

bool OmbrixVoiceCallState::operator==(const OmbrixVoiceCallState& other) const {
    return status == other.status && callStatus == other.callStatus &&
           sameOptional(participant, other.participant) && conversationId == other.conversationId &&
           toNumber == other.toNumber && sameOptional(chatWidget, other.chatWidget) &&
           providerNumbers == other.providerNumbers;
}

// "Ann" and "Lee" give "Ann, Lee"; with an empty last name the result is "Ann", without a
// separator.
QString ombrixFormattedName(const pbvc::chat::Participant& participant) {
    QStringList parts;
    for (const std::string& part : {participant.first_name(), participant.last_name()}) {
        if (!part.empty()) {
            parts << QString::fromStdString(part);
        }
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace orvo
