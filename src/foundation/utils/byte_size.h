#pragma once

#include <QLatin1String>
#include <QString>

#include <cstdint>

namespace orvo {

// A file's size for people: "512 B", "1.5 kB", "2.0 MB" (steps of 1024).
inline QString formatByteSize(std::int64_t bytes) {
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    static const char* const units[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

} // namespace orvo
