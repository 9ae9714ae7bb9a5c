/*
 * Stores a message list as shared, immutable pages plus a running total per page. Building drops
 * empty pages, lookups turn an index into page and offset by binary search, and a replacement
 * copies one page and shares the rest. An empty list holds no data at all.
 */
#include "features/conversation/chat_message_list.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace orvo {

ChatMessageList::const_iterator::const_iterator(const Data* data, std::size_t index)
    : m_data(data)
    , m_index(index) {
    if (!data) {
        return;
    }
    // Positions past the end collapse onto one page number, the count of pages.
    if (index >= data->ends.back()) {
        m_page = data->pages.size();
        return;
    }
    std::tie(m_page, m_offset) = locate(*data, index);
}

ChatMessageList::ChatMessageList(Items items) {
    if (!items.empty()) {
        *this = ofPages({std::make_shared<const Items>(std::move(items))});
    }
}

ChatMessageList ChatMessageList::ofPages(std::vector<Page> pages) {
    // Lookup and comparison rely on no page being null or empty.
    std::erase_if(pages, [](const Page& page) { return !page || page->empty(); });
    ChatMessageList list;
    if (pages.empty()) {
        return list;
    }
    auto data = std::make_shared<Data>();
    data->ends.reserve(pages.size());
    std::size_t total = 0;
    for (const Page& page : pages) {
        total += page->size();
        // Pages of 3 and 2 items give ends 3 and 5.
        data->ends.push_back(total);
    }
    data->pages = std::move(pages);
    list.m_data = std::move(data);
    return list;
}

const std::vector<ChatMessageList::Page>& ChatMessageList::pages() const {
    static const std::vector<Page> none;
    return m_data ? m_data->pages : none;
}

std::pair<std::size_t, std::size_t> ChatMessageList::locate(const Data& data, std::size_t i) {
    // Finds the first end greater than the index: with ends 3 and 5, index 3 is page 1, offset 0.
    // The index must be below the total.
    const std::size_t page =
        std::size_t(std::upper_bound(data.ends.begin(), data.ends.end(), i) - data.ends.begin());
    return {page, page == 0 ? i : i - data.ends[page - 1]};
}

const ChatMessageItem& ChatMessageList::operator[](std::size_t i) const {
    const auto [page, offset] = locate(*m_data, i);
    return (*m_data->pages[page])[offset];
}

const ChatMessageItem& ChatMessageList::at(std::size_t i) const {
    if (i >= size()) {
        throw std::out_of_range("ChatMessageList::at");
    }
    return (*this)[i];
}

ChatMessageList ChatMessageList::replacedAt(std::size_t position, ChatMessageItem item) const {
    if (position >= size()) {
        return *this;
    }
    const auto [page, offset] = locate(*m_data, position);
    // Other lists may share this page, so the change goes into a copy.
    Items changed = *m_data->pages[page];
    changed[offset] = std::move(item);
    std::vector<Page> pages = m_data->pages;
    pages[page] = std::make_shared<const Items>(std::move(changed));
    return ofPages(std::move(pages));
}

bool operator==(const ChatMessageList& a, const ChatMessageList& b) {
    if (a.isSameList(b)) {
        return true;
    }
    if (a.size() != b.size()) {
        return false;
    }
    if (a.empty()) {
        return true;
    }
    const std::vector<ChatMessageList::Page>& left = a.pages();
    const std::vector<ChatMessageList::Page>& right = b.pages();
    std::size_t lp = 0;
    std::size_t lo = 0;
    std::size_t rp = 0;
    std::size_t ro = 0;
    // Testing one side is enough: equal totals without empty pages run out together, even when
    // split as 3+2 and 2+3.
    while (lp < left.size()) {
        // A shared page is skipped whole, but only when both sides stand at its start.
        if (lo == 0 && ro == 0 && left[lp] == right[rp]) {
            ++lp;
            ++rp;
            continue;
        }
        if (!((*left[lp])[lo] == (*right[rp])[ro])) {
            return false;
        }
        if (++lo == left[lp]->size()) {
            ++lp;
            lo = 0;
        }
        if (++ro == right[rp]->size()) {
            ++rp;
            ro = 0;
        }
    }
    return true;
}

bool operator==(const ChatMessageList& a, const ChatMessageList::Items& b) {
    // The sizes go first, because std::equal reads as many items from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

} // namespace orvo
