#pragma once

#include "domain/values/optional.h"
#include "domain/values/state_status.h"
#include "foundation/platform/video_room_layer.h"
#include "vcclient/proto/apps/vc/response/chat_widget.pb.h"
#include "vcclient/proto/apps/vc/response/twilio.pb.h"
#include "vcclient/proto/chat.pb.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace orvo {

// The phase of an agent's call: the values of the staff calls' phase that the agent's calls use.
enum class OmbrixCallStatus { initial, outgoingCall, ongoingCall };
QString toName(OmbrixCallStatus status);

// The service's trouble-shooting problems, by number.
enum class VideoCallTroubleShootKey { UNABLE_TO_HEAR = 0, UNABLE_TO_SEE = 1, UNMUTE = 2 };
// "UNABLE_TO_HEAR", ...; empty for a number that is none of them.
QString troubleShootKeyName(int number);

struct OmbrixDataTrackProblem {
    int message = 0;
    int media = 0;
    bool operator==(const OmbrixDataTrackProblem&) const = default;
};

// A trouble-shooting notice on the room's data track:
// {"type", "payload": {"message": "<decimal text>", "media": <number>}, "identity"}.
struct OmbrixDataTrack {
    using Json = nlohmann::ordered_json;
    static inline const QString kRefreshLocalTracks = QStringLiteral("RefreshLocalTracks");

    QString type;
    OmbrixDataTrackProblem payload;
    QString identity;
    bool operator==(const OmbrixDataTrack&) const = default;

    Json toMap() const;
    // Throws FormatException when a member is missing or has another type; a "message"
    // that is not a decimal number reads as -1.
    static OmbrixDataTrack fromMap(const Json& map);
    // The compact JSON text, members in the order above.
    QString toJson() const;
};

namespace pbvc = ::orvo_protobuf;

// The agent's video call with a patient; `room` and `participant` compare by identity.
struct OmbrixVideoCallState {
    StateStatus status = StateStatus::initial;
    OmbrixCallStatus callStatus = OmbrixCallStatus::initial;
    std::shared_ptr<Room> room;
    bool isAudioEnabled = false;
    bool isVideoEnabled = false;
    std::optional<pbvc::chat::Participant> patient;
    std::shared_ptr<RemoteParticipant> participant; // the guest
    bool isMinimized = false;
    std::optional<OmbrixDataTrack> videoProblem;
    bool isRemoteVideoEnabled = false;
    std::optional<pbvc::apps::vc::response::twilio::Session> session;
    std::optional<quint32> conversationId;
    std::optional<quint32> chatWidgetId;

    struct Changes {
        std::optional<StateStatus> status;
        std::optional<OmbrixCallStatus> callStatus;
        std::optional<std::shared_ptr<Room>> room;
        std::optional<bool> isAudioEnabled;
        std::optional<bool> isVideoEnabled;
        std::optional<pbvc::chat::Participant> patient;
        std::optional<Optional<std::shared_ptr<RemoteParticipant>>> participant;
        std::optional<bool> isMinimized;
        std::optional<Optional<OmbrixDataTrack>> videoProblem;
        std::optional<bool> isRemoteVideoEnabled;
        std::optional<pbvc::apps::vc::response::twilio::Session> session;
        std::optional<quint32> conversationId;
        std::optional<quint32> chatWidgetId;
    };
    OmbrixVideoCallState copyWith(const Changes& changes) const;
    bool operator==(const OmbrixVideoCallState& other) const;

    // The patient's first and last name joined by a blank (a single blank when both are empty).
    QString patientName() const;
    // The remote participants of the room; none without a room.
    std::vector<std::shared_ptr<RemoteParticipant>> remoteParticipants() const;
};

// The agent's telephone call to a patient.
struct OmbrixVoiceCallState {
    StateStatus status = StateStatus::initial;
    OmbrixCallStatus callStatus = OmbrixCallStatus::initial;
    std::optional<pbvc::chat::Participant> participant;
    std::optional<quint32> conversationId;
    QString toNumber;
    std::optional<pbvc::apps::vc::response::chat_widget::Item> chatWidget;
    QStringList providerNumbers;

    bool operator==(const OmbrixVoiceCallState& other) const;
};

// The non-empty ones of first and last name joined by ", ".
QString ombrixFormattedName(const pbvc::chat::Participant& participant);

} // namespace orvo
