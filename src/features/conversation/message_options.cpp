/*
 * Decides which options a message's menu offers and how the rows of its status log are ordered,
 * named, worded and drawn. The functions keep no state of their own; apart from the translations,
 * their results rest on what is passed in. For the log, prepareStatusLog filters and orders the
 * rows, statusLogName seeks a name among known contacts, statusLogNeedsLookup tells whether one is
 * still to be found, and statusLogText builds the line with or without it.
 */
#include "features/conversation/message_options.h"

#include "domain/chat/chat_message_status.h"
#include "foundation/i18n/translations.h"
#include "ui/theme/app_icons.h"
#include "ui/widgets/outside_text.h"

#include <algorithm>

namespace orvo {

namespace {

// Without a Translations instance the key itself comes back and the params are dropped, so a name
// does not appear in the text.
QString messageOptionsTranslated(const QString& key, const QMap<QString, QString>& params = {}) {
    if (!Translations::hasInstance()) {
        return key;
    }
    return params.isEmpty() ? Translations::instance()->tr(key) : Translations::instance()->tr(key, params);
}

// A status not listed here stays in the log. A new one therefore also needs a case in
// statusLogText, or its row gets an empty text.
bool isHiddenStatus(MessageStatus status) {
    switch (status) {
    case MessageStatus::none:
    case MessageStatus::pending:
    case MessageStatus::pushNotificationSentByServer:
    case MessageStatus::receivedByAnotherDevice:
    case MessageStatus::textFromServer:
    case MessageStatus::userLoggedOut:
    case MessageStatus::messageTooBig:
        return true;
    default:
        return false;
    }
}

// Only the presence of the name counts: a name that is set but empty still picks the `withName`
// key.
QString named(const QString& withName, const QString& without, const std::optional<QString>& name) {
    if (name) {
        return messageOptionsTranslated(withName, {{QStringLiteral("name"), isolatedText(*name)}});
    }
    return messageOptionsTranslated(without);
}

} // namespace

// These strings end the translation keys built by optionLabelKey, so changing one also changes
// which label is looked up.
QString toName(ChatMessageOption option) {
    switch (option) {
    case ChatMessageOption::copy:
        return QStringLiteral("copy");
    case ChatMessageOption::copySelection:
        return QStringLiteral("copySelection");
    case ChatMessageOption::quote:
        return QStringLiteral("quote");
    case ChatMessageOption::forward:
        return QStringLiteral("forward");
    case ChatMessageOption::quickMessage:
        return QStringLiteral("quickMessage");
    case ChatMessageOption::star:
        return QStringLiteral("star");
    case ChatMessageOption::recall:
        return QStringLiteral("recall");
    case ChatMessageOption::print:
        return QStringLiteral("print");
    case ChatMessageOption::delete_:
        return QStringLiteral("delete");
    }
    return {};
}

QString optionLabelKey(ChatMessageOption option, bool starred) {
    // `starred` matters for the star option alone: star with true gives "unstar", while copy with
    // true stays "copy".
    const QString name =
        option == ChatMessageOption::star && starred ? QStringLiteral("unstar") : toName(option);
    // Text keys:
    // cta.conversation.message_options.{copy,copySelection,quote,forward,quickMessage,star,unstar,recall,print,delete}
    return QStringLiteral("cta.conversation.message_options.") + name;
}

char16_t optionGlyph(ChatMessageOption option) {
    switch (option) {
    case ChatMessageOption::copy:
    case ChatMessageOption::copySelection:
        return OrvoGlyph::copy;
    case ChatMessageOption::quote:
        return OrvoGlyph::quote;
    case ChatMessageOption::forward:
        return OrvoGlyph::forward;
    case ChatMessageOption::quickMessage:
        return OrvoGlyph::quickMessage;
    case ChatMessageOption::star:
        return OrvoGlyph::star;
    case ChatMessageOption::recall:
        return OrvoGlyph::recalled;
    case ChatMessageOption::print:
        return OrvoGlyph::print;
    case ChatMessageOption::delete_:
        return OrvoGlyph::deleteMessage;
    }
    return OrvoGlyph::copy;
}

bool isDestructiveOption(ChatMessageOption option) {
    return option == ChatMessageOption::delete_;
}

// The order of the pushes is the order of the result, and delete is always added, so the list is
// never empty. An unrecalled received message with text gets seven options: copy, quote, forward,
// quickMessage, star, print, delete; a sent one also gets recall.
std::vector<ChatMessageOption> offeredMessageOptions(const ChatMessageEntity& message, bool isSent,
                                                     bool hasSelection) {
    const bool recalled = message.status == ChatMessageStatus::recalled;
    const bool hasText = !message.text.isEmpty();
    // Once recalled, a message's text can be copied only on the sender's side: a sent one offers
    // copy and delete, a received one just delete.
    const bool canCopy = hasText && (!recalled || isSent);
    std::vector<ChatMessageOption> options;
    if (canCopy) {
        options.push_back(hasSelection ? ChatMessageOption::copySelection : ChatMessageOption::copy);
    }
    if (!recalled) {
        options.push_back(ChatMessageOption::quote);
        options.push_back(ChatMessageOption::forward);
        if (hasText) {
            options.push_back(ChatMessageOption::quickMessage);
        }
        options.push_back(ChatMessageOption::star);
        if (isSent) {
            options.push_back(ChatMessageOption::recall);
        }
        options.push_back(ChatMessageOption::print);
    }
    options.push_back(ChatMessageOption::delete_);
    return options;
}

int optionGridColumns(std::size_t options, bool smallPhone) {
    if (options < 3) {
        // One or two options get a column each; the lower bound of 1 keeps an empty list from
        // giving zero columns.
        return static_cast<int>(std::max<std::size_t>(options, 1));
    }
    return smallPhone ? 4 : 3;
}

std::vector<ChatMessageStatusLogEntity> prepareStatusLog(std::vector<ChatMessageStatusLogEntity> rows) {
    std::erase_if(rows,
                  [](const ChatMessageStatusLogEntity& row) { return isHiddenStatus(row.messageStatus); });
    // Times are compared in whole seconds, so statuses logged at 5.100 s and 5.900 s count as
    // simultaneous and compareByPriority decides between them, whatever their milliseconds say.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ChatMessageStatusLogEntity& a, const ChatMessageStatusLogEntity& b) {
                         const qint64 sa = a.timestamp.toSecsSinceEpoch();
                         const qint64 sb = b.timestamp.toSecsSinceEpoch();
                         if (sa != sb) {
                             return sa < sb;
                         }
                         return compareByPriority(a.messageStatus, b.messageStatus) < 0;
                     });
    // Puts the newest second first and, within one second, the status that compares higher. Rows
    // equal in both also swap, so the one that came later in the input leads; a descending stable
    // sort would not do that.
    std::reverse(rows.begin(), rows.end());
    return rows;
}

std::optional<QString> statusLogName(const ChatMessageStatusLogEntity& row, bool isSent,
                                     const std::vector<IndividualEntity>& contacts, ContactsNameOrder order) {
    // Rows of a received message, and rows without an id, never get a name. Otherwise the first
    // contact with the same id wins, and no match gives nullopt.
    if (!isSent || !row.orvoId) {
        return std::nullopt;
    }
    for (const IndividualEntity& contact : contacts) {
        if (contact.orvoId == *row.orvoId) {
            return contact.formatName(order);
        }
    }
    return std::nullopt;
}

bool statusLogNeedsLookup(const ChatMessageStatusLogEntity& row, bool isSent,
                          const std::optional<QString>& knownName) {
    // The id is what a lookup would search by, so a row without one is not worth looking up even
    // when its name is unknown.
    return isSent && !knownName && row.orvoId.has_value();
}

QString statusLogText(const ChatMessageStatusLogEntity& row, const std::optional<QString>& name) {
    switch (row.messageStatus) {
    case MessageStatus::created:
        return messageOptionsTranslated(QStringLiteral("label.created"));
    case MessageStatus::received:
        return messageOptionsTranslated(QStringLiteral("label.received"));
    case MessageStatus::sent:
        return messageOptionsTranslated(QStringLiteral("label.sent"));
    case MessageStatus::delivered:
        return named(QStringLiteral("label.delivered_to_name"), QStringLiteral("label.delivered"), name);
    case MessageStatus::read:
        return named(QStringLiteral("label.read_by_name"), QStringLiteral("label.read"), name);
    case MessageStatus::ackReceived:
    case MessageStatus::ackSynced:
        return named(QStringLiteral("label.other.acknowledged_by_name"),
                     QStringLiteral("label.other.acknowledged"), name);
    case MessageStatus::recalled:
        return messageOptionsTranslated(QStringLiteral("label.recalled"));
    case MessageStatus::synced:
        return messageOptionsTranslated(QStringLiteral("label.synced"));
    case MessageStatus::recipientStatus: {
        // The text comes from the recipient's device and the name from the directory: neither
        // may turn the line around.
        const QString text = isolatedText(row.text.value_or(QString()));
        if (text.isEmpty()) {
            return {};
        }
        // Text and name are isolated separately, which leaves the dash outside both: "Busy" with
        // the name N reads "Busy - N", and without a name just "Busy".
        return name ? text + QStringLiteral(" - ") + isolatedText(*name) : text;
    }
    default:
        return {};
    }
}

char16_t statusLogGlyph(MessageStatus status) {
    switch (status) {
    case MessageStatus::read:
        return OrvoGlyph::read;
    case MessageStatus::ackReceived:
    case MessageStatus::ackSynced:
        return OrvoGlyph::acknowledged;
    case MessageStatus::recalled:
        return OrvoGlyph::recalled;
    case MessageStatus::synced:
        return OrvoGlyph::synced;
    // Created, sent, received and recipientStatus have no glyph of their own and share the
    // delivered one.
    default:
        return OrvoGlyph::delivered;
    }
}

bool statusLogIsPrimary(MessageStatus status) {
    switch (status) {
    case MessageStatus::received:
    case MessageStatus::ackReceived:
    case MessageStatus::read:
    case MessageStatus::ackSynced:
    case MessageStatus::delivered:
        return true;
    default:
        return false;
    }
}

// Gives one entry per row in the same order and filters nothing, so hidden statuses are left out
// only if prepareStatusLog ran first. Milliseconds are kept here, unlike in the sorting.
std::vector<QString> statusLogRouteEntries(const std::vector<ChatMessageStatusLogEntity>& rows) {
    std::vector<QString> entries;
    entries.reserve(rows.size());
    for (const ChatMessageStatusLogEntity& row : rows) {
        entries.push_back(row.timestampLocal().toString(Qt::ISODateWithMs) + QLatin1Char(' ') +
                          toName(row.messageStatus));
    }
    return entries;
}

} // namespace orvo
