#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace orvo {

// SIP header lines by name, in the order each name was first inserted. Setting
// a name that is already present replaces its value in place, so the line keeps
// its earlier position. Names are compared exactly (case-sensitive).
class SipHeaders {
public:
    using Entry = std::pair<QString, QString>;

    SipHeaders() = default;
    SipHeaders(std::initializer_list<Entry> entries);

    void set(const QString& name, const QString& value);
    void set(const QString& name, QString&& value);
    // Room for `count` lines without reallocating.
    void reserve(qsizetype count) { m_entries.reserve(static_cast<std::size_t>(count)); }
    // The value under `name`, or nullptr.
    const QString* find(const QString& name) const;
    std::optional<QString> value(const QString& name) const;
    bool contains(const QString& name) const { return find(name) != nullptr; }

    const std::vector<Entry>& entries() const { return m_entries; }
    QStringList names() const;
    qsizetype size() const { return static_cast<qsizetype>(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }

    // "{name: value, name: value}", the form of log lines.
    QString toString() const;

    bool operator==(const SipHeaders& other) const { return m_entries == other.m_entries; }

private:
    // Up to this many lines a scan is cheaper than hashing; from then on the
    // index keeps insertion and lookup independent of the count.
    static constexpr std::size_t kIndexFrom = 16;

    qsizetype indexOf(const QString& name) const;
    // Places a name that is not held yet.
    void append(const QString& name, QString&& value);

    std::vector<Entry> m_entries;
    QHash<QString, qsizetype> m_index; // name to position, once kIndexFrom lines are held
};

} // namespace orvo
