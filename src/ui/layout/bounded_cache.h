#pragma once

#include <QHash>

#include <utility>

namespace orvo {

// What a list's delegate keeps of its laid-out texts and drawn rows, by key: at most
// `limit` entries. Beyond that it starts afresh rather than tracking use: every entry is
// cheap to make again, and scrolling through a long list must not keep one per row.
// Interface thread only.
template <typename Key, typename Value> class BoundedCache {
public:
    explicit BoundedCache(qsizetype limit)
        : m_limit(limit) {}

    // The kept value of `key`, else the one `make()` answers, kept from now on.
    template <typename Make> const Value& get(const Key& key, Make&& make) {
        if (const auto kept = m_entries.constFind(key); kept != m_entries.constEnd()) {
            return *kept;
        }
        if (m_entries.size() >= m_limit) {
            m_entries.clear();
        }
        return *m_entries.insert(key, std::forward<Make>(make)());
    }
    qsizetype size() const { return m_entries.size(); }
    qsizetype limit() const { return m_limit; }
    void clear() { m_entries.clear(); }

private:
    QHash<Key, Value> m_entries;
    qsizetype m_limit;
};

} // namespace orvo
