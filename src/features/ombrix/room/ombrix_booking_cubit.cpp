/*
 * Loads one booking through a supplied fetch function and derives display values from its record.
 * load emits the request state, waits for the fetch and emits success or failure, where a success
 * may carry no appointment. The free functions work on the record alone: one computes local start
 * and end times, the other joins the address.
 */
#include "features/ombrix/room/ombrix_booking_cubit.h"

#include "features/ombrix/ombrix_auth_cubit.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/date_time_util.h"

namespace orvo {

namespace pb = ::orvo_protobuf;

OmbrixBookingCubit::OmbrixBookingCubit(FetchBooking fetch)
    : Cubit<OmbrixBookingState>(OmbrixBookingState{})
    , m_fetch(std::move(fetch)) {
    if (!m_fetch) {
        throw ArgumentError(QStringLiteral("OmbrixBookingCubit needs a booking request."));
    }
}

OmbrixBookingCubit::FetchBooking OmbrixBookingCubit::serviceBookings(OmbrixAuthCubit& auth) {
    // The closure holds a reference, so auth must outlive the returned function and the requests
    // it starts. The client is asked for again at each call.
    return [&auth](quint32 bookingId) -> Task<std::optional<pb::schedule::Encounter>> {
        const auto reply = co_await auth.agentChats().virtualConversationsApi().getBookingById(bookingId);
        if (!reply.has_data()) {
            co_return std::nullopt;
        }
        co_return reply.data();
    };
}

Task<> OmbrixBookingCubit::load(quint32 bookingId) {
    emit(OmbrixBookingState{StateStatus::request, std::nullopt, {}});
    try {
        auto appointment = co_await m_fetch(bookingId);
        // The cubit may be closed while the request runs, and a late reply is then dropped.
        if (!isClosed()) {
            emit(OmbrixBookingState{StateStatus::success, std::move(appointment), {}});
        }
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Error loading booking ") + QString::number(bookingId), error);
        if (!isClosed()) {
            emit(OmbrixBookingState{StateStatus::failure, std::nullopt, QString::fromUtf8(error.what())});
        }
    }
}

std::optional<OmbrixBookingTimes> ombrixBookingTimes(const pb::schedule::Encounter& appointment) {
    QDateTime start;
    try {
        start = DateTimeUtil::parse(QString::fromStdString(appointment.start_time())).toLocalTime();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!start.isValid()) {
        return std::nullopt;
    }
    // Widened to 64 bits before multiplying; 45 minutes become 2700 seconds.
    return OmbrixBookingTimes{start, start.addSecs(qint64(appointment.duration_minutes()) * 60)};
}

// For "1 Main St", "Apt 2", "Springfield", "IL" and "62701" the parts give "1 Main St Apt 2,
// Springfield, IL 62701". Without a city the separator goes with it: "1 Main St Apt 2, IL 62701".
QString ombrixAddressLine(const pb::Address& address) {
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
    QStringList parts;
    if (!address.first_line().empty() || !address.second_line().empty()) {
        QString line = text(address.first_line());
        if (!address.second_line().empty()) {
            line += QLatin1Char(' ') + text(address.second_line());
        }
        parts.append(line);
    }
    if (!address.city().empty()) {
        parts.append(text(address.city()));
    }
    if (!address.state_code().empty() || !address.zip().empty()) {
        QString line = text(address.state_code());
        if (!address.zip().empty()) {
            line += QLatin1Char(' ') + text(address.zip());
        }
        parts.append(line);
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace orvo
