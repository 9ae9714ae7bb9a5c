#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace orvo {

// A list held as a row of shared pages: copies share the whole list, and a list with a page
// added or one element changed shares every other page with the list it came from. So
// joining a page, letting an old list go or comparing two lists costs a step per page, not
// per element, where the lists share their pages. Never changed in place; its pages may be
// read from any thread.
template <typename T> class SharedPages {
public:
    using Items = std::vector<T>;
    using Page = std::shared_ptr<const Items>;
    using value_type = T;
    using size_type = std::size_t;

private:
    struct Data {
        std::vector<Page> pages;
        // The running total of elements up to and including each page.
        std::vector<std::size_t> ends;
    };

public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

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
        friend class SharedPages;
        const_iterator(const Data* data, std::size_t index)
            : m_data(data)
            , m_index(index) {
            if (!data) {
                return;
            }
            if (index >= data->ends.back()) {
                m_page = data->pages.size();
                return;
            }
            std::tie(m_page, m_offset) = locate(*data, index);
        }

        const Data* m_data = nullptr;
        std::size_t m_index = 0;
        std::size_t m_page = 0;
        std::size_t m_offset = 0;
    };
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    SharedPages() = default;
    // Implicit: a plain list is one page.
    SharedPages(Items items) { // NOLINT(google-explicit-constructor)
        if (!items.empty()) {
            *this = ofPages({std::make_shared<const Items>(std::move(items))});
        }
    }
    SharedPages(std::initializer_list<T> items)
        : SharedPages(Items(items)) {}
    // The pages in order; empty ones are left out.
    static SharedPages ofPages(std::vector<Page> pages) {
        std::erase_if(pages, [](const Page& page) { return !page || page->empty(); });
        SharedPages list;
        if (pages.empty()) {
            return list;
        }
        auto data = std::make_shared<Data>();
        data->ends.reserve(pages.size());
        std::size_t total = 0;
        for (const Page& page : pages) {
            total += page->size();
            data->ends.push_back(total);
        }
        data->pages = std::move(pages);
        list.m_data = std::move(data);
        return list;
    }

    const std::vector<Page>& pages() const {
        static const std::vector<Page> none;
        return m_data ? m_data->pages : none;
    }
    std::size_t size() const { return m_data ? m_data->ends.back() : 0; }
    bool empty() const { return size() == 0; }
    const T& operator[](std::size_t i) const {
        const auto [page, offset] = locate(*m_data, i);
        return (*m_data->pages[page])[offset];
    }
    // Throws std::out_of_range past the end.
    const T& at(std::size_t i) const {
        if (i >= size()) {
            throw std::out_of_range("SharedPages::at");
        }
        return (*this)[i];
    }
    const T& front() const { return m_data->pages.front()->front(); }
    const T& back() const { return m_data->pages.back()->back(); }
    const_iterator begin() const { return const_iterator(m_data.get(), 0); }
    const_iterator end() const { return const_iterator(m_data.get(), size()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    void clear() { m_data.reset(); }

    // Every element in one plain list (a copy of each).
    Items toVector() const { return Items(begin(), end()); }
    // This list with the element at `position` replaced: only its page is copied.
    SharedPages replacedAt(std::size_t position, T item) const {
        if (position >= size()) {
            return *this;
        }
        const auto [page, offset] = locate(*m_data, position);
        Items changed = *m_data->pages[page];
        changed[offset] = std::move(item);
        std::vector<Page> pages = m_data->pages;
        pages[page] = std::make_shared<const Items>(std::move(changed));
        return ofPages(std::move(pages));
    }

    // The same shared list (not merely an equal one).
    bool isSameList(const SharedPages& other) const { return m_data == other.m_data; }

    // Pages both lists share at the same place are equal without a look at their elements.
    friend bool operator==(const SharedPages& a, const SharedPages& b) {
        if (a.isSameList(b)) {
            return true;
        }
        if (a.size() != b.size()) {
            return false;
        }
        const std::vector<Page>& left = a.pages();
        const std::vector<Page>& right = b.pages();
        std::size_t lp = 0;
        std::size_t lo = 0;
        std::size_t rp = 0;
        std::size_t ro = 0;
        while (lp < left.size()) {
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
    friend bool operator==(const SharedPages& a, const Items& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    // The page holding the element at `i`, and its place in that page.
    static std::pair<std::size_t, std::size_t> locate(const Data& data, std::size_t i) {
        const auto page =
            std::size_t(std::upper_bound(data.ends.begin(), data.ends.end(), i) - data.ends.begin());
        return {page, page == 0 ? i : i - data.ends[page - 1]};
    }

    std::shared_ptr<const Data> m_data;
};

} // namespace orvo
