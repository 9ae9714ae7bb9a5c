/*
 * Decides whether a user may reply in a room, keeps the room's messages in order and turns service
 * data into display text. A plain vector is sorted and freed of duplicates, then cut into pages;
 * single messages enter through `addOrReplaceMessage`, which bisects the list and so needs it
 * sorted already. Inserting and removing never write into an existing page: they copy the page
 * they touch and return a new list, so older copies of the state keep their rows.
 */
#include "features/ombrix/room/ombrix_chat_room_state.h"

#include "foundation/utils/localization_service.h"
#include "foundation/utils/string_utils.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <numeric>
#include <optional>
#include <set>

namespace orvo {
namespace {

namespace pb = ::orvo_protobuf;

// Gives milliseconds since the epoch, so times with different offsets compare as instants: 10:00
// at +02:00 and 08:00 UTC give the same value. Empty and unparsable texts both give no value and
// are ordered alike as timeless.
std::optional<qint64> instantOf(const std::string& createdAt) {
    if (createdAt.empty()) {
        return std::nullopt;
    }
    const QDateTime time = QDateTime::fromString(QString::fromStdString(createdAt), Qt::ISODateWithMs);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time.toMSecsSinceEpoch();
}

} // namespace

// The order of the checks decides: a closed conversation reads as closed even when a bot or this
// user holds it, and the bot state wins over the assignee.
OmbrixChatRoomStatus OmbrixChatRoomState::chatRoomStatus(const QString& currentUserId) const {
    if (conversation.status() == pb::chat::CLOSE) {
        return OmbrixChatRoomStatus::closed;
    }
    if (conversation.status() == pb::chat::ASSIGNED_TO_BOT) {
        return OmbrixChatRoomStatus::assignedToBot;
    }
    // The ids are compared as decimal text, so the caller must pass plain digits: 42 matches "42"
    // but not "042".
    if (QString::number(conversation.assignee().id()) == currentUserId) {
        return OmbrixChatRoomStatus::normal;
    }
    return OmbrixChatRoomStatus::anotherAssignee;
}

// Walks the list from the newest entry and returns a pointer into it, so the pointer must not be
// kept across a change of `messages` or beyond the state's life. Null means no service message has
// the id; pending entries are passed over.
const OmbrixRoomMessage* OmbrixChatRoomState::findById(quint32 id) const {
    for (const OmbrixRoomMessage& entry : messages) {
        if (!entry.isPending() && entry.message.id() == id) {
            return &entry;
        }
    }
    return nullptr;
}

// A three-way comparison, negative when `a` goes first. With `a` at 2000 ms and `b` at 1000 ms it
// gives -1, the newer one leading; swapped, it gives 1.
int ombrixMessagesSort(const VcMessage& a, const VcMessage& b) {
    const std::optional<qint64> ta = instantOf(a.created_at());
    const std::optional<qint64> tb = instantOf(b.created_at());
    if (!ta || !tb) {
        // Timeless entries lead; among themselves they are equal.
        return ta ? 1 : (tb ? -1 : 0);
    }
    return *tb < *ta ? -1 : (*ta < *tb ? 1 : 0);
}

void sortNewestFirst(std::vector<OmbrixRoomMessage>& messages) {
    // Each time is parsed once; the stable sort keeps equal entries in their order.
    std::vector<std::optional<qint64>> keys;
    keys.reserve(messages.size());
    for (const auto& entry : messages) {
        keys.push_back(instantOf(entry.message.created_at()));
    }
    // Indices are sorted instead of the entries, so `keys` stays lined up with `messages` and each
    // entry is moved just once. Keys of 1000, none and 3000 give the order 1, 2, 0.
    std::vector<std::size_t> order(messages.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        const auto& kx = keys[x];
        const auto& ky = keys[y];
        // Two timeless entries must compare false both ways, as `std::stable_sort` needs a strict
        // order; the stable sort then leaves them as they were.
        if (!kx || !ky) {
            return !kx && ky.has_value();
        }
        return *kx > *ky;
    });
    std::vector<OmbrixRoomMessage> sorted;
    sorted.reserve(messages.size());
    for (std::size_t index : order) {
        sorted.push_back(std::move(messages[index]));
    }
    messages = std::move(sorted);
}

namespace {

// A stable sort newest first puts `a` before `b`: timeless entries lead, then later times.
bool sortsBefore(const std::optional<qint64>& a, const std::optional<qint64>& b) {
    if (!a || !b) {
        return !a && b.has_value();
    }
    return *a > *b;
}

// The page holding `position` and the place in it; the end lies in the last page.
std::pair<std::size_t, std::size_t> pageOf(const OmbrixRoomMessages& messages, std::size_t position) {
    const auto& pages = messages.pages();
    std::size_t start = 0;
    for (std::size_t page = 0; page < pages.size(); ++page) {
        const std::size_t size = pages[page]->size();
        // With pages of 64 and 10 entries, position 64 gives page 1, offset 0, and the end
        // position 74 gives page 1, offset 10, where an insert appends. A position beyond the end
        // would give an offset outside the page, so callers limit it first.
        if (position < start + size || page + 1 == pages.size()) {
            return {page, position - start};
        }
        start += size;
    }
    // Reached only when there are no pages; both callers deal with an empty list before they ask.
    return {0, 0};
}

} // namespace

OmbrixRoomMessages pagedMessages(std::vector<OmbrixRoomMessage> messages) {
    std::vector<OmbrixRoomMessages::Page> pages;
    for (std::size_t start = 0; start < messages.size(); start += kOmbrixRoomPage) {
        // The last page takes what is left: 150 entries become pages of 64, 64 and 22. An empty
        // vector gives no pages.
        const std::size_t end = std::min(messages.size(), start + kOmbrixRoomPage);
        pages.push_back(std::make_shared<const std::vector<OmbrixRoomMessage>>(
            std::make_move_iterator(messages.begin() + std::ptrdiff_t(start)),
            std::make_move_iterator(messages.begin() + std::ptrdiff_t(end))));
    }
    return OmbrixRoomMessages::ofPages(std::move(pages));
}

std::optional<std::size_t> indexOfMessage(const OmbrixRoomMessages& messages, quint32 id) {
    std::size_t index = 0;
    for (const OmbrixRoomMessage& entry : messages) {
        if (!entry.isPending() && entry.message.id() == id) {
            return index;
        }
        ++index;
    }
    return std::nullopt;
}

// Service messages carry key 0, so a search for 0 would find the first of them; ask only with the
// key of a pending entry.
std::optional<std::size_t> indexOfLocalKey(const OmbrixRoomMessages& messages, quint64 localKey) {
    std::size_t index = 0;
    for (const OmbrixRoomMessage& entry : messages) {
        if (entry.localKey == localKey) {
            return index;
        }
        ++index;
    }
    return std::nullopt;
}

OmbrixRoomMessages insertedAt(const OmbrixRoomMessages& messages, std::size_t position,
                              OmbrixRoomMessage entry) {
    if (messages.empty()) {
        return OmbrixRoomMessages(std::vector<OmbrixRoomMessage>{std::move(entry)});
    }
    position = std::min(position, messages.size());
    const auto [page, offset] = pageOf(messages, position);
    // This copies the page pointers, not the entries; only the touched page is then copied into
    // `changed`, because pages are const and shared with other lists.
    std::vector<OmbrixRoomMessages::Page> pages = messages.pages();
    std::vector<OmbrixRoomMessage> changed = *pages[page];
    changed.insert(changed.begin() + std::ptrdiff_t(offset), std::move(entry));
    // A page of 127 entries that gains one reaches 128 and becomes two pages of 64. Below that it
    // simply grows, so a page may hold more than `kOmbrixRoomPage` entries.
    if (changed.size() >= 2 * kOmbrixRoomPage) {
        // A full page splits in two, so no push ever copies more than two pages' worth.
        const auto middle = changed.begin() + std::ptrdiff_t(changed.size() / 2);
        // The second half is moved out before the erase, which drops the moved-from entries and
        // invalidates `middle`.
        auto second = std::make_shared<const std::vector<OmbrixRoomMessage>>(
            std::make_move_iterator(middle), std::make_move_iterator(changed.end()));
        changed.erase(middle, changed.end());
        pages[page] = std::make_shared<const std::vector<OmbrixRoomMessage>>(std::move(changed));
        pages.insert(pages.begin() + std::ptrdiff_t(page) + 1, std::move(second));
    } else {
        pages[page] = std::make_shared<const std::vector<OmbrixRoomMessage>>(std::move(changed));
    }
    return OmbrixRoomMessages::ofPages(std::move(pages));
}

OmbrixRoomMessages removedAt(const OmbrixRoomMessages& messages, std::size_t position) {
    // A position past the end is no error: the same list comes back. Otherwise the page just
    // shrinks, as neighbouring pages are not merged here, so no code may assume that pages are
    // full.
    if (position >= messages.size()) {
        return messages;
    }
    const auto [page, offset] = pageOf(messages, position);
    std::vector<OmbrixRoomMessages::Page> pages = messages.pages();
    std::vector<OmbrixRoomMessage> changed = *pages[page];
    changed.erase(changed.begin() + std::ptrdiff_t(offset));
    pages[page] = std::make_shared<const std::vector<OmbrixRoomMessage>>(std::move(changed));
    return OmbrixRoomMessages::ofPages(std::move(pages));
}

OmbrixRoomMessages addOrReplaceMessage(const OmbrixRoomMessages& messages, const VcMessage& message) {
    const std::optional<qint64> key = instantOf(message.created_at());
    OmbrixRoomMessages list = messages;
    OmbrixRoomMessage entry{message};
    if (const auto found = indexOfMessage(messages, message.id())) {
        // Starting from the old entry keeps its `failed` mark; only the service message inside is
        // exchanged.
        entry = messages[*found];
        entry.message = message;
        // Two unreadable times also count as equal here, so a timeless message is updated in
        // place.
        if (instantOf(messages[*found].message.created_at()) == key) {
            // Same time, same place: a stable sort would leave it where it is.
            return messages.replacedAt(*found, std::move(entry));
        }
        // The old entry goes before the search, so that `low` is a position in the shortened list
        // and the id is not listed twice.
        list = removedAt(messages, *found);
    }
    // The first entry the new one sorts before; a binary search over a sorted list.
    std::size_t low = 0;
    std::size_t high = list.size();
    // An equal time moves the search right, so the new entry lands behind those of the same
    // instant. For 3000 in 5000, 3000, 1000: the middle is 1 and not before, so `low` is 2; then
    // 3000 goes before 1000 and the result is position 2. A timeless message lands after the
    // leading timeless ones.
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (sortsBefore(key, instantOf(list[middle].message.created_at()))) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return insertedAt(list, low, std::move(entry));
}

std::vector<OmbrixRoomMessage> messagesWithoutDuplicates(const std::vector<OmbrixRoomMessage>& messages) {
    std::vector<OmbrixRoomMessage> out;
    std::set<quint32> seen;
    for (const OmbrixRoomMessage& entry : messages) {
        // The pending check comes first, so pending entries never reach `seen` and their shared id
        // 0 does not make them duplicates of each other.
        if (entry.isPending() || seen.insert(entry.message.id()).second) {
            out.push_back(entry);
        }
    }
    return out;
}

bool isOmbrixEventMessage(const VcMessage& message) {
    switch (message.message_type()) {
    case pb::chat::ESCALATION:
    case pb::chat::ASSIGNEE_UPDATE_NOTIFICATION:
    case pb::chat::NOTIFICATION:
        return true;
    default:
        return false;
    }
}

bool isOmbrixTextMessage(const VcMessage& message) {
    // A message without a type counts as text; it must be caught here, as the getter would answer
    // with the enum's default value.
    if (!message.has_message_type()) {
        return true;
    }
    switch (message.message_type()) {
    case pb::chat::TEXT:
    case pb::chat::VOICE:
    case pb::chat::PATIENT_VALIDATION:
    case pb::chat::QUICK_FORM:
    case pb::chat::SCHEDULER:
    case pb::chat::QUICK_REPLY:
    case pb::chat::CAROUSEL:
    case pb::chat::WELCOME:
    case pb::chat::TEASER:
    case pb::chat::FAQ:
        return true;
    default:
        return false;
    }
}

QString prepareOmbrixMessage(const VcMessage& message, const VcRoomConversation& conversation) {
    static const QRegularExpression token(QStringLiteral("\\{\\{\\d+\\}\\}"));
    const QString text = QString::fromStdString(message.text());
    QString result = text;
    if (!text.contains(token) || conversation.participants_size() == 0) {
        return result;
    }
    // Matches are taken from the untouched `text` while `result` changes, so replacements of other
    // lengths cannot shift them.
    auto matches = token.globalMatch(text);
    while (matches.hasNext()) {
        const QString exact = matches.next().captured(0);
        bool ok = false;
        // Cuts off the two braces on each side: "{{42}}" has 6 characters, so 2 are taken from
        // index 2, giving 42. A number too large for 64 bits fails here and its token stays in the
        // text.
        const qulonglong id = exact.mid(2, exact.size() - 4).toULongLong(&ok);
        if (!ok) {
            continue;
        }
        for (const auto& participant : conversation.participants()) {
            if (participant.chat_user_id() == id) {
                // Replaces each occurrence of the token at once, so a later match of the same
                // token finds nothing left to do. A token whose id belongs to no participant stays
                // as written.
                result.replace(exact, QString::fromStdString(participant.first_name()) + QLatin1Char(' ') +
                                          QString::fromStdString(participant.last_name()));
                break;
            }
        }
    }
    return result;
}

QString ombrixParticipantName(const ::orvo_protobuf::chat::Participant& participant,
                              const QString& unknownName) {
    // Empty names count as missing, so a nameless participant reads as unknown.
    const auto part = [](const std::string& text) -> std::optional<QString> {
        // Trimming first makes a name of spaces alone count as missing too.
        const QString value = QString::fromStdString(text).trimmed();
        return value.isEmpty() ? std::nullopt : std::optional(value);
    };
    return StringUtils::combineFirstAndLastName(part(participant.first_name()), part(participant.last_name()),
                                                unknownName);
}

QString ombrixLocalized(const google::protobuf::RepeatedPtrField<::orvo_protobuf::LocalizedEntity>& entries) {
    QList<LocalizedEntity> list;
    for (const auto& entry : entries) {
        list.append(
            LocalizedEntity{QString::fromStdString(entry.locale()), QString::fromStdString(entry.value())});
    }
    // Without the service no language can be chosen, so the first entry stands in, or an empty
    // text for an empty list.
    if (!LocalizationService::isInitialized()) {
        return list.isEmpty() ? QString() : list.first().value;
    }
    return LocalizationService::getString(list);
}

} // namespace orvo
