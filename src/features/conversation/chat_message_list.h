#pragma once

#include "database/repositories/chat_repository.h"

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace orvo {

// The loaded messages of a room, newest first, held as a row of shared pages. Copies of
// the room's state share the whole list; a list with a page added or one message changed
// shares every other page with the list it came from. So joining an older page, letting
// an old state go or comparing two states costs a step per page, not per message, however
// far back the room was paged: the interface thread never copies, compares or frees the
// thousands of messages behind the view when one more page arrives. Never changed in place.
class ChatMessageList {
public:
    using Items = std::vector<ChatMessageItem>;
    using Page = std::shared_ptr<const Items>;
    using value_type = ChatMessageItem;
    using size_type = std::size_t;

private:
    struct Data {
        std::vector<Page> pages;
        // The running total of messages up to and including each page.
        std::vector<std::size_t> ends;
    };

public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = ChatMessageItem;
        using difference_type = std::ptrdiff_t;
        using pointer = const ChatMessageItem*;
        using reference = const ChatMessageItem&;

        const_iterator() = default;

        reference operator*() const { return (*m_data->pages[m_page])[m_offset]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }

        const_iterator& operator++() {
            ++m_index;
            if (++m_offset == m_data->pages[m_page]->size()) {
                ++m_page;
                m_offset = 0;
            }
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        const_iterator& operator--() {
            --m_index;
            if (m_offset == 0) {
                --m_page;
                m_offset = m_data->pages[m_page]->size() - 1;
            } else {
                --m_offset;
            }
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator before = *this;
            --*this;
            return before;
        }
        const_iterator& operator+=(difference_type n) {
            *this = const_iterator(m_data, std::size_t(difference_type(m_index) + n));
            return *this;
        }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return difference_type(a.m_index) - difference_type(b.m_index);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.m_index == b.m_index;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.m_index <=> b.m_index;
        }

    private:
        friend class ChatMessageList;
        const_iterator(const Data* data, std::size_t index);

        const Data* m_data = nullptr;
        std::size_t m_index = 0;
        std::size_t m_page = 0;
        std::size_t m_offset = 0;
    };
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    ChatMessageList() = default;
    // Implicit: a list of messages is one page.
    ChatMessageList(Items items); // NOLINT(google-explicit-constructor)
    ChatMessageList(std::initializer_list<ChatMessageItem> items)
        : ChatMessageList(Items(items)) {}
    // The pages in order; empty ones are left out.
    static ChatMessageList ofPages(std::vector<Page> pages);

    const std::vector<Page>& pages() const;
    std::size_t size() const { return m_data ? m_data->ends.back() : 0; }
    bool empty() const { return size() == 0; }
    const ChatMessageItem& operator[](std::size_t i) const;
    // Throws std::out_of_range past the end.
    const ChatMessageItem& at(std::size_t i) const;
    const ChatMessageItem& front() const { return m_data->pages.front()->front(); }
    const ChatMessageItem& back() const { return m_data->pages.back()->back(); }
    const_iterator begin() const { return const_iterator(m_data.get(), 0); }
    const_iterator end() const { return const_iterator(m_data.get(), size()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    void clear() { m_data.reset(); }

    // Every message in one plain list (a copy of each).
    Items toVector() const { return Items(begin(), end()); }
    // This list with the message at `position` replaced: only its page is copied.
    ChatMessageList replacedAt(std::size_t position, ChatMessageItem item) const;

    // The same shared list (not merely an equal one).
    bool isSameList(const ChatMessageList& other) const { return m_data == other.m_data; }

    // Pages both lists share at the same place are equal without a look at their messages.
    friend bool operator==(const ChatMessageList& a, const ChatMessageList& b);
    friend bool operator==(const ChatMessageList& a, const Items& b);

private:
    // The page holding the message at `i`, and its place in that page.
    static std::pair<std::size_t, std::size_t> locate(const Data& data, std::size_t i);

    std::shared_ptr<const Data> m_data;
};

} // namespace orvo
