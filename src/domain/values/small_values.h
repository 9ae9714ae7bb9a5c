#pragma once

#include "domain/values/optional.h"
#include "domain/values/pagination.h"
#include "foundation/log/app_log.h"

#include <QList>

#include <optional>

namespace orvo {

// Holds an operation back while its count is above zero; every block is paired
// with one release.
struct OperationBlocker {
    int count = 0;

    OperationBlocker addBlocker() const { return OperationBlocker{count + 1}; }
    // An unmatched release is logged and leaves the count at zero.
    OperationBlocker reduceBlocker() const {
        if (count <= 0) {
            AppLog::warn(QStringLiteral("OperationBlocker released more often than blocked"));
            return OperationBlocker{0};
        }
        return OperationBlocker{count - 1};
    }
    bool allows() const { return count < 1; }
    bool operator==(const OperationBlocker&) const = default;
};

enum class InputFieldError { notValid, required };

// The value of one form field and its validation error.
template <typename T> struct InputFieldValue {
    std::optional<T> value;
    std::optional<InputFieldError> error;

    bool isValid() const { return value.has_value() && !error.has_value(); }
    InputFieldValue copyWith(const Optional<InputFieldError>& newError) const {
        return InputFieldValue{value, newError.value()};
    }
    bool operator==(const InputFieldValue&) const = default;
};

// The contents of one tab of the virtual-conversation inbox; `Conversation` is
// the service client's conversation type.
template <typename Conversation> struct ConversationsTabContent {
    QList<Conversation> conversationsOpen;
    QList<Conversation> conversationsWaiting;
    QList<Conversation> conversationsInvited;
    Pagination tabPagination;

    ConversationsTabContent copyWith(std::optional<QList<Conversation>> open = {},
                                     std::optional<QList<Conversation>> waiting = {},
                                     std::optional<QList<Conversation>> invited = {},
                                     std::optional<Pagination> pagination = {}) const {
        return ConversationsTabContent{
            open.value_or(conversationsOpen), waiting.value_or(conversationsWaiting),
            invited.value_or(conversationsInvited), pagination.value_or(tabPagination)};
    }
    bool operator==(const ConversationsTabContent&) const = default;
};

} // namespace orvo
