#pragma once

#include "database/entities/event_message_part.h"
#include "domain/settings/contacts_name_order.h"
#include "foundation/async/task.h"
#include "foundation/i18n/translations.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>

namespace orvo {

// Every event part with its translation.
using EventMessageParts = std::map<EventMessagePart, QString>;

// Turns the JSON text of a group-membership event message into a sentence, with
// the names read from the signed-in user's contacts.
class MessagesUtils {
public:
    // Who added or removed whom, to or from the group or conversation. Never fails:
    // any failure (bad JSON, an id that is not a number, a closed user database)
    // gives the generation-failed text and logs a warning that carries no message
    // text. The translations are read before the call returns.
    static Task<QString> chatEventToDisplayText(const Translations& context, QString eventJson,
                                                ContactsNameOrder nameOrder, std::int64_t userId);

    // The names of the listed members in order: "a, b and c". Throws when an id is
    // not a number or no user database is open.
    static Task<QString> _orvoIdListToNameString(QStringList orvoIds, std::optional<QString> originatorId,
                                                 EventMessageParts parts, std::int64_t userId);

    static EventMessageParts _eventMessageLocalizedParts(const Translations& context);
};

} // namespace orvo
