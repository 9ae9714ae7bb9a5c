/*
 * Provides the value operations on the inbox state: choosing a tab or list, deriving changed
 * copies, and ordering and merging conversations. The state methods return a new state and leave
 * the old one untouched, so the result takes effect only when the caller emits it. The list
 * functions share one order, defined by conversationBefore, which keeps pages and single updates
 * consistent.
 */
#include "features/ombrix/virtual_conversations_state.h"

#include <QDateTime>

#include <algorithm>
#include <set>

namespace orvo {
namespace {

// An empty or unreadable time counts as no time. Comparing milliseconds since the epoch puts times
// with different UTC offsets in their true order.
std::optional<qint64> lastMessageTime(const VcConversation& conversation) {
    const QString text = QString::fromStdString(conversation.last_message().created_at());
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time.toMSecsSinceEpoch();
}

} // namespace

// These names are also sent to the service as the tab of a conversation request, so changing one
// changes the request and not just a label.
QString toName(OmbrixConversationsTab tab) {
    switch (tab) {
    case OmbrixConversationsTab::me:
        return QStringLiteral("me");
    case OmbrixConversationsTab::all:
        return QStringLiteral("all");
    case OmbrixConversationsTab::closed:
        return QStringLiteral("closed");
    }
    return {};
}

QString toName(OmbrixConversationsSubTab subTab) {
    switch (subTab) {
    case OmbrixConversationsSubTab::open:
        return QStringLiteral("open");
    case OmbrixConversationsSubTab::waiting:
        return QStringLiteral("waiting");
    case OmbrixConversationsSubTab::invited:
        return QStringLiteral("invited");
    }
    return {};
}

QString toLogForm(OmbrixConversationsTab tab) {
    return QStringLiteral("OmbrixConversationsTab.") + toName(tab);
}

// Returns a reference into this content, so assigning to it replaces the list. A value outside the
// enum ends at the open list.
VcConversationList& OmbrixTabContent::list(OmbrixConversationsSubTab subTab) {
    switch (subTab) {
    case OmbrixConversationsSubTab::waiting:
        return conversationsWaiting;
    case OmbrixConversationsSubTab::invited:
        return conversationsInvited;
    case OmbrixConversationsSubTab::open:
        break;
    }
    return conversationsOpen;
}

const VcConversationList& OmbrixTabContent::list(OmbrixConversationsSubTab subTab) const {
    // The cast lets both overloads share one switch; the other one merely picks a member and
    // writes nothing.
    return const_cast<OmbrixTabContent*>(this)->list(subTab);
}

const OmbrixTabContent& VirtualConversationsState::tab(OmbrixConversationsTab which) const {
    switch (which) {
    case OmbrixConversationsTab::all:
        return allTab;
    case OmbrixConversationsTab::closed:
        return closedTab;
    case OmbrixConversationsTab::me:
        break;
    }
    return meTab;
}

VirtualConversationsState VirtualConversationsState::updateTab(const OmbrixTabContent& content,
                                                               OmbrixConversationsTab which) const {
    VirtualConversationsState copy = *this;
    switch (which) {
    case OmbrixConversationsTab::me:
        copy.meTab = content;
        break;
    case OmbrixConversationsTab::all:
        copy.allTab = content;
        break;
    case OmbrixConversationsTab::closed:
        copy.closedTab = content;
        break;
    }
    return copy;
}

// Keeps the widgets, the selection, the quick forms and the current tab.
VirtualConversationsState VirtualConversationsState::copyWithClearTabs() const {
    VirtualConversationsState copy = *this;
    copy.status = StateStatus::request;
    copy.meTab = {};
    copy.allTab = {};
    copy.closedTab = {};
    return copy;
}

// A success after a failure still carries the failure's descriptor, so read the descriptor
// together with the status.
VirtualConversationsState
VirtualConversationsState::withStatus(StateStatus newStatus,
                                      std::optional<StateStatusDescriptor> descriptor) const {
    VirtualConversationsState copy = *this;
    copy.status = newStatus;
    // An absent descriptor keeps the old one.
    if (descriptor) {
        copy.statusDescriptor = std::move(descriptor);
    }
    return copy;
}

// Conversations without a time come first, then the newest message. The times 100, none and 300
// become none, 300, 100. Two without a time, or with equal times, are equivalent, as
// std::stable_sort requires, and keep their order.
bool conversationBefore(const VcConversation& a, const VcConversation& b) {
    const auto timeA = lastMessageTime(a);
    const auto timeB = lastMessageTime(b);
    if (!timeA || !timeB) {
        return !timeA && timeB.has_value();
    }
    return *timeA > *timeB;
}

void sortConversations(VcConversationList& list) {
    std::stable_sort(list.begin(), list.end(), conversationBefore);
}

// Matches by id, so inserting the same conversation twice leaves one entry with the later data.
// Sorting afterwards is needed in both cases, as a replacement can bring a new time.
VcConversationList addOrReplaceConversation(const VcConversationList& list,
                                            const VcConversation& conversation) {
    VcConversationList copy = list;
    const auto it = std::find_if(copy.begin(), copy.end(), [&](const VcConversation& entry) {
        return entry.id() == conversation.id();
    });
    if (it != copy.end()) {
        *it = conversation;
    } else {
        copy.push_back(conversation);
    }
    sortConversations(copy);
    return copy;
}

// Keeps the first entry of each id and the order of the rest: 5, 8, 5, 2 becomes 5, 8, 2.
VcConversationList conversationsWithoutDuplicates(const VcConversationList& list) {
    VcConversationList result;
    std::set<quint32> seen;
    for (const VcConversation& entry : list) {
        if (seen.insert(entry.id()).second) {
            result.push_back(entry);
        }
    }
    return result;
}

} // namespace orvo
