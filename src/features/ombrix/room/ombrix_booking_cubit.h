#pragma once

#include "domain/values/state_status.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"
#include "vcclient/proto/common.pb.h"
#include "vcclient/proto/schedule.pb.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace orvo {

class OmbrixAuthCubit;

struct OmbrixBookingState {
    StateStatus status = StateStatus::initial;
    // The appointment of a successful request; none when the reply carried none.
    std::optional<::orvo_protobuf::schedule::Encounter> appointment;
    // The failed request's text.
    QString error;
    bool operator==(const OmbrixBookingState& other) const {
        return status == other.status && error == other.error &&
               appointment.has_value() == other.appointment.has_value() &&
               (!appointment || appointment->SerializeAsString() == other.appointment->SerializeAsString());
    }
};

// The appointment behind a message's booked button, asked for each time its dialog opens.
class OmbrixBookingCubit : public Cubit<OmbrixBookingState> {
public:
    using FetchBooking =
        std::function<Task<std::optional<::orvo_protobuf::schedule::Encounter>>(quint32 bookingId)>;

    // Throws ArgumentError without a fetch.
    explicit OmbrixBookingCubit(FetchBooking fetch);
    // The service's booking request over the signed-in client.
    static FetchBooking serviceBookings(OmbrixAuthCubit& auth);

    Task<> load(quint32 bookingId);

private:
    FetchBooking m_fetch;
};

// The appointment's start in local time and its end after its duration; none when the start
// time does not parse.
struct OmbrixBookingTimes {
    QDateTime start;
    QDateTime end;
};
std::optional<OmbrixBookingTimes> ombrixBookingTimes(const ::orvo_protobuf::schedule::Encounter& appointment);
// "first second, city, state zip", each part only when present; empty for an empty address.
QString ombrixAddressLine(const ::orvo_protobuf::Address& address);

} // namespace orvo
