#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One row of used_pins. `pincode` holds the PIN's hash (PinHash), never the PIN.
struct UsedPinEntity {
    std::optional<std::int64_t> id;
    QString pincode;

    bool operator==(const UsedPinEntity&) const = default;
};

} // namespace orvo
