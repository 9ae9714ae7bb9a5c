#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace orvo {

// The PINs in use on this device, one per account that set one, kept as salted
// hashes (PinHash): compare a candidate with PinHash::matches, never as text. Every
// operation throws AppDatabaseClosedException while the app database is closed.
class AppUsedPinsRepository {
public:
    // The stored PIN hashes (no defined order).
    static QCoro::Task<QStringList> findAllUsedPins();
    // Stores the PIN's hash; a PIN already stored keeps its one row.
    static QCoro::Task<> upsertUsedPin(QString pin);
    // Deletes the row of that PIN; nothing happens when it is not stored.
    static QCoro::Task<> deleteUsedPin(QString pin);
    // Removes the PIN of the user's local security record (SecurityRepository) from
    // the table; nothing when the user has no record or no PIN. Failures of the read
    // pass to the caller.
    static QCoro::Task<> deletePinByUserOrvoId(std::int64_t orvoId);
};

} // namespace orvo
