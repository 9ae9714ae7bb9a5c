#pragma once

#include <QFile>

namespace orvo::bench {

// The machine's one-minute load average, so a figure is read beside how busy the host was.
inline double loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return file.readAll().split(' ').front().toDouble();
}

} // namespace orvo::bench
