#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace orvo {

// A list that copies share: a holder's state is copied on each change and compared with
// the last one, so a list of thousands of rows travels by reference and compares by
// identity before it compares its rows. It is never changed in place; a changed list is a
// new one.
template <typename T> class SharedList {
public:
    using Items = std::vector<T>;
    using value_type = T;
    using const_iterator = typename Items::const_iterator;
    using iterator = const_iterator;
    using const_reverse_iterator = typename Items::const_reverse_iterator;

    SharedList() = default;
    // Implicit: a list of rows is one to share.
    SharedList(Items items) // NOLINT(google-explicit-constructor)
        : m_items(items.empty() ? nullptr : std::make_shared<const Items>(std::move(items))) {}
    SharedList(std::initializer_list<T> items)
        : SharedList(Items(items)) {}

    const Items& items() const { return m_items ? *m_items : none(); }
    operator const Items&() const { return items(); } // NOLINT(google-explicit-constructor)

    std::size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    const T& operator[](std::size_t i) const { return items()[i]; }
    const T& at(std::size_t i) const { return items().at(i); }
    const T& front() const { return items().front(); }
    const T& back() const { return items().back(); }
    const_iterator begin() const { return items().begin(); }
    const_iterator end() const { return items().end(); }
    const_reverse_iterator rbegin() const { return items().rbegin(); }
    const_reverse_iterator rend() const { return items().rend(); }
    void clear() { m_items.reset(); }

    // The same shared rows (not merely equal ones).
    bool isSameList(const SharedList& other) const { return m_items == other.m_items; }

    friend bool operator==(const SharedList& a, const SharedList& b) {
        return a.m_items == b.m_items || a.items() == b.items();
    }
    friend bool operator==(const SharedList& a, const Items& b) { return a.items() == b; }

private:
    static const Items& none() {
        static const Items empty;
        return empty;
    }

    std::shared_ptr<const Items> m_items;
};

} // namespace orvo
