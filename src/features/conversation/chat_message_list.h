#pragma once

#include "database/repositories/chat_repository.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace orvo {

// The loaded messages of a room, newest first, shared by every copy: the room's state is
// copied on each change and compared with the last one, so the list travels by reference
// and compares by identity before it compares its rows.
class ChatMessageList {
public:
    using Items = std::vector<ChatMessageItem>;
    using value_type = ChatMessageItem;
    using const_iterator = Items::const_iterator;
    using iterator = const_iterator;
    using const_reverse_iterator = Items::const_reverse_iterator;

    ChatMessageList() = default;
    ChatMessageList(Items items)
        : m_items(items.empty() ? nullptr : std::make_shared<const Items>(std::move(items))) {}
    ChatMessageList(std::initializer_list<ChatMessageItem> items)
        : ChatMessageList(Items(items)) {}

    const Items& items() const { return m_items ? *m_items : none(); }
    operator const Items&() const { return items(); }

    std::size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    const ChatMessageItem& operator[](std::size_t i) const { return items()[i]; }
    const ChatMessageItem& front() const { return items().front(); }
    const ChatMessageItem& back() const { return items().back(); }
    const_iterator begin() const { return items().begin(); }
    const_iterator end() const { return items().end(); }
    const_reverse_iterator rbegin() const { return items().rbegin(); }
    const_reverse_iterator rend() const { return items().rend(); }

    // The same shared rows (not merely equal ones).
    bool isSameList(const ChatMessageList& other) const { return m_items == other.m_items; }

    bool operator==(const ChatMessageList& other) const {
        return m_items == other.m_items || items() == other.items();
    }

private:
    static const Items& none() {
        static const Items empty;
        return empty;
    }

    std::shared_ptr<const Items> m_items;
};

} // namespace orvo
