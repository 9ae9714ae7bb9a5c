/*
 * Holds one snapshot of the chat list, with its load status, rows, unread total and paging cursor
 * kept together. A new snapshot is derived with copyWith, which is const and leaves the one it was
 * called on unchanged. The defaulted equality compares field by field, rows included.
 */
#pragma once

#include "database/entities/conversation_view.h"
#include "domain/values/pagination.h"
#include "domain/values/state_status.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// The conversation list: the active conversations of the live query, newest first,
// with the unread total and the paging cursor (30 rows a page).
struct ChatsState {
    static constexpr int kPageSize = 30;

    StateStatus status = StateStatus::initial;
    std::vector<ConversationView> conversationViews;
    std::int64_t unreadMessagesAmount = 0;
    bool markAllReadLoading = false;
    PaginationData paginationData{1, false, false, kPageSize};

    bool operator==(const ChatsState&) const = default;

    // An argument left at nullopt keeps the current value, which differs from passing an empty
    // one: an empty vector clears the rows, and 0 resets the unread total. The rows arrive by
    // value, so they can be moved into the copy.
    ChatsState copyWith(std::optional<StateStatus> status_ = std::nullopt,
                        std::optional<std::vector<ConversationView>> conversationViews_ = std::nullopt,
                        std::optional<std::int64_t> unreadMessagesAmount_ = std::nullopt,
                        std::optional<bool> markAllReadLoading_ = std::nullopt,
                        std::optional<PaginationData> paginationData_ = std::nullopt) const {
        ChatsState copy = *this;
        if (status_) {
            copy.status = *status_;
        }
        if (conversationViews_) {
            copy.conversationViews = std::move(*conversationViews_);
        }
        if (unreadMessagesAmount_) {
            copy.unreadMessagesAmount = *unreadMessagesAmount_;
        }
        if (markAllReadLoading_) {
            copy.markAllReadLoading = *markAllReadLoading_;
        }
        if (paginationData_) {
            copy.paginationData = *paginationData_;
        }
        return copy;
    }
};

} // namespace orvo
