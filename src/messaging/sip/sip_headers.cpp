#include "messaging/sip/sip_headers.h"

namespace orvo {

SipHeaders::SipHeaders(std::initializer_list<Entry> entries) {
    for (const auto& [name, value] : entries) {
        set(name, value);
    }
}

void SipHeaders::set(const QString& name, const QString& value) {
    for (auto& entry : m_entries) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    m_entries.emplace_back(name, value);
}

const QString* SipHeaders::find(const QString& name) const {
    for (const auto& entry : m_entries) {
        if (entry.first == name) {
            return &entry.second;
        }
    }
    return nullptr;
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
