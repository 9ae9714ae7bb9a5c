#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace orvo {

// HTTP header fields in the order they were set; names compare
// case-insensitively, as HTTP wants.
class HttpHeaders {
public:
    using Entry = QPair<QString, QString>;

    // Replaces the value of an existing field (keeping its place) or appends it.
    void set(const QString& name, const QString& value);
    void remove(const QString& name);
    std::optional<QString> value(const QString& name) const;
    bool contains(const QString& name) const { return value(name).has_value(); }
    const QList<Entry>& entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }

    // This set with every field of `other` set over it.
    HttpHeaders mergedWith(const HttpHeaders& other) const;

    bool operator==(const HttpHeaders&) const = default;

private:
    QList<Entry> m_entries;
};

} // namespace orvo
