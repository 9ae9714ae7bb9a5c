/*
 * Maps a call's state to names, icon code points and translation keys, and parses the server's
 * text into it. callStatusFrom folds "created" into unanswered, and callStatusTextKey gives both
 * states one key, so a list shows them alike.
 */
#include "domain/media/call_status.h"

#include "domain/values/enum_names.h"
#include "foundation/errors/argument_error.h"

namespace orvo {
namespace {

// Listed in enum order, since position ties a name to its value: closed is 4 and finds "closed".
constexpr enum_names::Table<8> kCallStatusNames{"incoming", "outgoing", "ongoing",  "unanswered",
                                                "closed",   "created",  "declined", "missed"};

// OrvoIcons code points.
constexpr int kVideoActiveIcon = 59698;
constexpr int kVideoInactiveIcon = 59521;
constexpr int kCallIncomingIcon = 59509;
constexpr int kCallOutgoingIcon = 59508;
constexpr int kCallOngoingIcon = 59510;
constexpr int kCallInactiveIcon = 59511;

} // namespace

QString toName(CallStatus status) {
    return enum_names::name(kCallStatusNames, status);
}

QString toString(CallStatus status) {
    return enum_names::qualified("CallStatus", kCallStatusNames, status);
}

CallStatus callStatusFrom(const QString& text) {
    // The server reports a call nobody answered yet as "created".
    if (text == QLatin1String("created")) {
        return CallStatus::unanswered;
    }
    // The table holds "created" as well, but the check above has already handled it, so this
    // lookup cannot yield CallStatus::created.
    if (const auto status = enum_names::find<CallStatus>(kCallStatusNames, text)) {
        return *status;
    }
    throw ArgumentError(QStringLiteral("The value \"") + text +
                        QStringLiteral("\" can not be converted to CallStatus."));
}

int callStatusGetStatusIcon(std::optional<CallType> type, CallStatus status) {
    // An empty optional never equals a value, so a call of unknown type goes on to the switch
    // below, like the non-video types.
    if (type == CallType::video) {
        const bool active =
            status == CallStatus::incoming || status == CallStatus::outgoing || status == CallStatus::ongoing;
        return active ? kVideoActiveIcon : kVideoInactiveIcon;
    }
    switch (status) {
    case CallStatus::incoming:
        return kCallIncomingIcon;
    case CallStatus::outgoing:
        return kCallOutgoingIcon;
    case CallStatus::ongoing:
        return kCallOngoingIcon;
    // Takes unanswered, closed, created, declined and missed; a newly added status would land here
    // too.
    default:
        return kCallInactiveIcon;
    }
}

QString callStatusTextKey(CallStatus status) {
    switch (status) {
    case CallStatus::incoming:
        return QStringLiteral("cta.incoming");
    case CallStatus::outgoing:
        return QStringLiteral("cta.outgoing");
    case CallStatus::ongoing:
        return QStringLiteral("cta.ongoing");
    case CallStatus::unanswered:
    case CallStatus::created:
        return QStringLiteral("cta.unanswered");
    case CallStatus::closed:
        return QStringLiteral("cta.closed");
    case CallStatus::declined:
        return QStringLiteral("cta.declined");
    case CallStatus::missed:
        return QStringLiteral("cta.missed");
    }
    // Reached just for a value outside the enumerators, as the switch returns for each of them.
    return QStringLiteral("cta.closed");
}

} // namespace orvo
