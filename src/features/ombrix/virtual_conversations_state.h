#pragma once

#include "domain/values/pagination.h"
#include "domain/values/state_status.h"
#include "vcclient/proto/apps/vc.pb.h"
#include "vcclient/proto/chat.pb.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace orvo {

enum class OmbrixConversationsTab { me, all, closed };
enum class OmbrixConversationsSubTab { open, waiting, invited };

// "me", "all", "closed": the value requests send.
QString toName(OmbrixConversationsTab tab);
QString toName(OmbrixConversationsSubTab subTab);
// "OmbrixConversationsTab.me": the form log lines write.
QString toLogForm(OmbrixConversationsTab tab);

using VcConversation = ::orvo_protobuf::apps::vc::Conversation;
// Implicitly shared: the holder's states and the inbox model hold one copy of a list until
// one of them changes it, so passing a tab of thousands of rows costs no record copies.
using VcConversationList = QList<VcConversation>;
using VcChatWidget = ::orvo_protobuf::apps::vc::ChatWidget;
using VcQuickForm = ::orvo_protobuf::chat::QuickForm;

// Value equality of service records (protobuf messages have none of their own).
template <typename List> bool sameRecords(const List& a, const List& b) {
    if (a.size() != b.size()) {
        return false;
    }
    if constexpr (requires { a.isSharedWith(b); }) {
        if (a.isSharedWith(b)) {
            return true;
        }
    }
    for (std::size_t i = 0; i < std::size_t(a.size()); ++i) {
        if (a[i].SerializeAsString() != b[i].SerializeAsString()) {
            return false;
        }
    }
    return true;
}
template <typename M> bool sameRecord(const std::optional<M>& a, const std::optional<M>& b) {
    return a.has_value() == b.has_value() && (!a || a->SerializeAsString() == b->SerializeAsString());
}

// The content of one inbox tab: the paged open list and the first pages of waiting and invited
// (the domain's ConversationsTabContent over service records, which compare by their bytes).
struct OmbrixTabContent {
    VcConversationList conversationsOpen;
    VcConversationList conversationsWaiting;
    VcConversationList conversationsInvited;
    Pagination tabPagination;

    VcConversationList& list(OmbrixConversationsSubTab subTab);
    const VcConversationList& list(OmbrixConversationsSubTab subTab) const;
    bool operator==(const OmbrixTabContent& other) const {
        return sameRecords(conversationsOpen, other.conversationsOpen) &&
               sameRecords(conversationsWaiting, other.conversationsWaiting) &&
               sameRecords(conversationsInvited, other.conversationsInvited) &&
               tabPagination == other.tabPagination;
    }
};

struct VirtualConversationsState {
    StateStatus status = StateStatus::initial;
    std::optional<StateStatusDescriptor> statusDescriptor;
    OmbrixTabContent meTab;
    OmbrixTabContent allTab;
    OmbrixTabContent closedTab;
    std::vector<VcChatWidget> chatWidgets;
    OmbrixConversationsTab currentTab = OmbrixConversationsTab::me;
    std::optional<VcChatWidget> selectedChatWidget;
    std::vector<VcQuickForm> quickForms;

    const OmbrixTabContent& tab(OmbrixConversationsTab which) const;
    const OmbrixTabContent& current() const { return tab(currentTab); }
    VirtualConversationsState updateTab(const OmbrixTabContent& content, OmbrixConversationsTab which) const;
    // Status request, the three tabs back to their initial content, all else kept.
    VirtualConversationsState copyWithClearTabs() const;
    VirtualConversationsState
    withStatus(StateStatus newStatus, std::optional<StateStatusDescriptor> descriptor = std::nullopt) const;

    bool operator==(const VirtualConversationsState& other) const {
        return status == other.status && statusDescriptor == other.statusDescriptor && meTab == other.meTab &&
               allTab == other.allTab && closedTab == other.closedTab &&
               sameRecords(chatWidgets, other.chatWidgets) && currentTab == other.currentTab &&
               sameRecord(selectedChatWidget, other.selectedChatWidget) &&
               sameRecords(quickForms, other.quickForms);
    }
};

// The inbox order: the later last message first; conversations whose last message has no
// (readable) time come before all others and keep their order among themselves. A strict
// weak order, so any sort may use it.
bool conversationBefore(const VcConversation& a, const VcConversation& b);
void sortConversations(VcConversationList& list);
// A sorted copy in which the entry with the conversation's id is replaced, or the
// conversation appended.
VcConversationList addOrReplaceConversation(const VcConversationList& list,
                                            const VcConversation& conversation);
// For every id the first entry, in the order of first appearance.
VcConversationList conversationsWithoutDuplicates(const VcConversationList& list);

} // namespace orvo
