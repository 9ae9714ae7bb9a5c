/*
 * Keeps header lines in one vector in insertion order and finds them by exact name, with a scan
 * while there are few and through a hash once there are sixteen. Every write goes through set,
 * which replaces the value of a name already held or appends a new line. The hash is either empty
 * or covers every entry, so a lookup asks only one of the two.
 */
#include "messaging/sip/sip_headers.h"

namespace orvo {

SipHeaders::SipHeaders(std::initializer_list<Entry> entries) {
    for (const auto& [name, value] : entries) {
        set(name, value);
    }
}

qsizetype SipHeaders::indexOf(const QString& name) const {
    if (!m_index.isEmpty()) {
        return m_index.value(name, -1);
    }
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first == name) {
            return static_cast<qsizetype>(i);
        }
    }
    return -1;
}

// The explicit copy is an rvalue and so selects the other overload; passing value on as it is
// would call this one again without end.
void SipHeaders::set(const QString& name, const QString& value) {
    set(name, QString(value));
}

void SipHeaders::set(const QString& name, QString&& value) {
    const qsizetype at = indexOf(name);
    if (at >= 0) {
        m_entries[static_cast<std::size_t>(at)].second = std::move(value);
        return;
    }
    append(name, std::move(value));
}

void SipHeaders::append(const QString& name, QString&& value) {
    m_entries.emplace_back(name, std::move(value));
    // The 16th line indexes all sixteen at once; the 17th is then added at position 16. A name
    // left out here would be missed by indexOf and stored twice by set.
    if (!m_index.isEmpty()) {
        m_index.insert(name, size() - 1);
    } else if (m_entries.size() >= kIndexFrom) {
        m_index.reserve(static_cast<qsizetype>(m_entries.size()) * 2);
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            m_index.insert(m_entries[i].first, static_cast<qsizetype>(i));
        }
    }
}

// The pointer goes into m_entries, so a later append may leave it dangling.
const QString* SipHeaders::find(const QString& name) const {
    const qsizetype at = indexOf(name);
    return at < 0 ? nullptr : &m_entries[static_cast<std::size_t>(at)].second;
}

std::optional<QString> SipHeaders::value(const QString& name) const {
    if (const QString* found = find(name)) {
        return *found;
    }
    return std::nullopt;
}

QStringList SipHeaders::names() const {
    QStringList out;
    out.reserve(size());
    for (const auto& entry : m_entries) {
        out << entry.first;
    }
    return out;
}

QString SipHeaders::toString() const {
    QString out = QStringLiteral("{");
    bool first = true;
    for (const auto& [name, value] : m_entries) {
        if (!first) {
            out += QStringLiteral(", ");
        }
        first = false;
        out += name + QStringLiteral(": ") + value;
    }
    return out + QLatin1Char('}');
}

} // namespace orvo
