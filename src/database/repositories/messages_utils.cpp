/*
 * Builds the sentence shown for a membership event from its JSON text. All phrases are translated
 * up front into a map, which then travels by value through the coroutines. `buildEventText` parses
 * the event, names the originator and appends a clause for the added and one for the removed
 * members, whose names come from `_orvoIdListToNameString`. An exception thrown anywhere on that
 * path ends in its single catch block, which logs the kind of failure and leads to the fallback
 * phrase.
 */
#include "database/repositories/messages_utils.h"

#include "database/entities/contact_utils.h"
#include "database/repositories/contacts_repository.h"
#include "database/service/database_service.h"
#include "domain/json/json.h"
#include "foundation/errors/argument_error.h"
#include "foundation/errors/error_text.h"
#include "foundation/log/app_log.h"

namespace orvo {
namespace {

// An id text of the event; the text itself stays out of the error, which is logged.
std::int64_t parseId(const std::optional<QString>& text) {
    // Stays false when there is no text, so a missing id fails in the same way as "12a" or a
    // number too large for 64 bits.
    bool ok = false;
    const std::int64_t id = text ? text->toLongLong(&ok) : 0;
    if (!ok) {
        throw ArgumentError(QStringLiteral("an id of the event is not a number"));
    }
    return id;
}

// No list and an empty list remain distinct here, though the caller treats both as nothing to
// report. One element that is not a text, such as a bare 42, rejects the whole list.
std::optional<QStringList> optionalIdList(const Json& map, std::string_view key) {
    const Json* list = json::optionalArray(map, key);
    if (!list) {
        return std::nullopt;
    }
    QStringList ids;
    for (const Json& id : *list) {
        if (!id.is_string()) {
            // A string view need not end in a zero byte, so its length is passed along. The error
            // names the key and not the offending value.
            throw JsonReadError(QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size())),
                                QStringLiteral("expected a list of id texts"));
        }
        ids << json::toQString(id);
    }
    return ids;
}

// Makes a missing key equal to an explicit null, so two recipients can be compared without
// checking for presence first.
Json valueOrNull(const Json& map, const char* key) {
    const auto found = map.find(key);
    return found == map.end() ? Json(nullptr) : *found;
}

// The failure's kind for the log; the event JSON is message text and stays out.
QString describeFailure(const std::exception_ptr& failure) {
    // Rethrowing is the way to tell the types apart. For standard exceptions only the type name is
    // logged, since their message may quote the input.
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return typeNameOf(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The parameters are taken by value because the coroutine can suspend during a name lookup, after
// the caller's own objects are gone. If user 5 added only member 7 and the recipient did not
// change, the text is built from `youHave`, `added`, the name of 7 and `toGroup`, with a full
// stop.
Task<QString> buildEventText(EventMessageParts parts, QString eventJson, ContactsNameOrder nameOrder,
                             std::int64_t userId) {
    try {
        const Json map = json::requireObjectValue(json::parse(eventJson), "event");
        const std::optional<QString> originator = json::optionalString(map, "originatorOrvoId");
        const Json recipientBefore = valueOrNull(map, "recipient_orvo_id_before");
        const Json recipientAfter = valueOrNull(map, "recipient_orvo_id_after");
        const std::optional<QStringList> added = optionalIdList(map, "added");
        const std::optional<QStringList> removed = optionalIdList(map, "removed");
        const bool hasAdded = added && !added->isEmpty();
        const bool hasRemoved = removed && !removed->isEmpty();
        const QString space = QStringLiteral(" ");

        // "You have added ..." but "Ann Lee has added ...".
        QString text;
        // A missing originator never equals the user's id. It goes to the other branch, where
        // `parseId` throws, so `*originator` is read there only when it is set.
        if (originator == QString::number(userId)) {
            text += parts[EventMessagePart::youHave];
        } else {
            const std::optional<IndividualEntity> individual =
                co_await ContactsRepository::getIndividual(parseId(originator));
            // The name order applies to the originator alone; the listed members are formatted
            // without it. An unknown contact is shown with the id in brackets.
            text += individual ? individual->formatName(nameOrder)
                               : parts[EventMessagePart::unknown] + QStringLiteral(" (") + *originator +
                                     QStringLiteral(")");
            text += space + parts[EventMessagePart::has];
        }

        if (hasAdded) {
            const QString names =
                co_await MessagesUtils::_orvoIdListToNameString(*added, originator, parts, userId);
            text += space + parts[EventMessagePart::added] + space + names;
            // With removals to follow, the target and the full stop are left out and the removal
            // clause ends the sentence.
            if (!hasRemoved) {
                // An unchanged recipient means the group stayed the same, and two missing ones
                // count as unchanged. Differing ids select the conversation wording.
                const EventMessagePart target = recipientAfter == recipientBefore
                                                    ? EventMessagePart::toGroup
                                                    : EventMessagePart::toConversation;
                text += space + parts[target] + QStringLiteral(".");
            }
        }
        if (hasRemoved) {
            if (hasAdded) {
                text += space + parts[EventMessagePart::and_];
            }
            const QString names =
                co_await MessagesUtils::_orvoIdListToNameString(*removed, originator, parts, userId);
            text += space + parts[EventMessagePart::removed] + space + names + space +
                    parts[EventMessagePart::fromGroup] + QStringLiteral(".");
        }
        co_return text;
    } catch (...) {
        AppLog::warn(QStringLiteral("Failed to generate event message"),
                     LogError::fromText(describeFailure(std::current_exception())));
    }
    // Reached only after the catch block. The name lookups above were given copies of `parts`,
    // never moved from it, because this line still needs the map.
    co_return parts[EventMessagePart::generationFailed];
}

} // namespace

Task<QString> MessagesUtils::chatEventToDisplayText(const Translations& context, QString eventJson,
                                                    ContactsNameOrder nameOrder, std::int64_t userId) {
    // Not a coroutine itself: the parts are translated now, so the context need not
    // outlive the call.
    return buildEventText(_eventMessageLocalizedParts(context), std::move(eventJson), nameOrder, userId);
}

Task<QString> MessagesUtils::_orvoIdListToNameString(QStringList orvoIds, std::optional<QString> originatorId,
                                                     EventMessageParts parts, std::int64_t userId) {
    const QString me = QString::number(userId);
    const bool listsOriginator = originatorId && orvoIds.contains(*originatorId);
    QStringList names;
    for (const QString& id : orvoIds) {
        // Tested before the originator, so a user who is both reads `yourself` and not `oneself`.
        // Ids are compared as text, without parsing.
        if (id == me) {
            names << (listsOriginator ? parts[EventMessagePart::yourself] : parts[EventMessagePart::you]);
        } else if (listsOriginator && id == *originatorId) {
            names << parts[EventMessagePart::oneself];
        } else {
            // Fetched only for members who need a lookup, and held across the await.
            std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
            const std::optional<IndividualEntity> individual =
                co_await database->individualsDao().findById(parseId(id));
            names << (individual ? ContactUtils::assembleContactName(
                                       individual->firstName, individual->orvoId,
                                       {.lastName = individual->lastName, .email = individual->email})
                                 : parts[EventMessagePart::unknown] + QStringLiteral(" (") + id +
                                       QStringLiteral(")"));
        }
    }
    QString joined;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // The last name is joined with the `and_` phrase, earlier ones with a comma. Two names
            // give "a and b", a single one stands alone, and an empty list gives an empty text.
            joined += i == names.size() - 1
                          ? QStringLiteral(" ") + parts[EventMessagePart::and_] + QStringLiteral(" ")
                          : QStringLiteral(", ");
        }
        joined += names[i];
    }
    co_return joined;
}

EventMessageParts MessagesUtils::_eventMessageLocalizedParts(const Translations& context) {
    EventMessageParts parts;
    // Relies on the enumerators running from 0 without gaps up to the count. A part left out of
    // this range would be read through `operator[]` as an empty text, with no error.
    for (int i = 0; i < kEventMessagePartCount; ++i) {
        const auto part = static_cast<EventMessagePart>(i);
        parts.emplace(part, context.tr(translationKey(part)));
    }
    return parts;
}

} // namespace orvo
