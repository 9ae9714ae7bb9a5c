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

OmbrixChatRoomStatus OmbrixChatRoomState::chatRoomStatus(const QString& currentUserId) const {
    if (conversation.status() == pb::chat::CLOSE) {
        return OmbrixChatRoomStatus::closed;
    }
    if (conversation.status() == pb::chat::ASSIGNED_TO_BOT) {
        return OmbrixChatRoomStatus::assignedToBot;
    }
    if (QString::number(conversation.assignee().id()) == currentUserId) {
        return OmbrixChatRoomStatus::normal;
    }
    return OmbrixChatRoomStatus::anotherAssignee;
}

const OmbrixRoomMessage* OmbrixChatRoomState::findById(quint32 id) const {
    for (const OmbrixRoomMessage& entry : messages) {
        if (!entry.isPending() && entry.message.id() == id) {
            return &entry;
        }
    }
    return nullptr;
}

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
    std::vector<std::size_t> order(messages.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        const auto& kx = keys[x];
        const auto& ky = keys[y];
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

std::vector<OmbrixRoomMessage> addOrReplaceMessage(std::vector<OmbrixRoomMessage> messages,
                                                   const VcMessage& message) {
    const auto it = std::find_if(messages.begin(), messages.end(), [&](const OmbrixRoomMessage& entry) {
        return !entry.isPending() && entry.message.id() == message.id();
    });
    if (it != messages.end()) {
        it->message = message;
    } else {
        messages.push_back(OmbrixRoomMessage{message});
    }
    sortNewestFirst(messages);
    return messages;
}

std::vector<OmbrixRoomMessage> messagesWithoutDuplicates(const std::vector<OmbrixRoomMessage>& messages) {
    std::vector<OmbrixRoomMessage> out;
    std::set<quint32> seen;
    for (const OmbrixRoomMessage& entry : messages) {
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
    auto matches = token.globalMatch(text);
    while (matches.hasNext()) {
        const QString exact = matches.next().captured(0);
        bool ok = false;
        const qulonglong id = exact.mid(2, exact.size() - 4).toULongLong(&ok);
        if (!ok) {
            continue;
        }
        for (const auto& participant : conversation.participants()) {
            if (participant.chat_user_id() == id) {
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
    if (!LocalizationService::isInitialized()) {
        return list.isEmpty() ? QString() : list.first().value;
    }
    return LocalizationService::getString(list);
}

} // namespace orvo
