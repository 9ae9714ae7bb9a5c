/*
 * Keeps header fields in a list where `set` leaves at most one entry per name, whatever its case,
 * by searching from the front each time.
 */
#include "api/http/http_headers.h"

namespace orvo {

void HttpHeaders::set(const QString& name, const QString& value) {
    for (auto& entry : m_entries) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            // Only the value changes: setting "accept" after "Accept" keeps the first spelling.
            entry.second = value;
            return;
        }
    }
    m_entries.append({name, value});
}

void HttpHeaders::remove(const QString& name) {
    m_entries.removeIf(
        [&](const Entry& entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
}

std::optional<QString> HttpHeaders::value(const QString& name) const {
    for (const auto& entry : m_entries) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            return entry.second;
        }
    }
    return std::nullopt;
}

HttpHeaders HttpHeaders::mergedWith(const HttpHeaders& other) const {
    // Works on a copy: shared fields keep this set's place, new ones follow in the order of
    // `other`.
    HttpHeaders merged = *this;
    for (const auto& entry : other.m_entries) {
        merged.set(entry.first, entry.second);
    }
    return merged;
}

} // namespace orvo
