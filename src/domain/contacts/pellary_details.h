#pragma once

#include <QHashFunctions>
#include <QString>

namespace orvo {

// One cloud-store account as the target lists show it; equal (and hashed) by its orvo id only.
struct PellaryDetails {
    QString name;
    qint64 orvoId = 0;

    bool operator==(const PellaryDetails& other) const { return orvoId == other.orvoId; }
};

inline size_t qHash(const PellaryDetails& details, size_t seed = 0) {
    return ::qHash(details.orvoId, seed);
}

} // namespace orvo
