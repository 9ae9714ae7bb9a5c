#pragma once

#include "foundation/async/task.h"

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
    // The stored PIN hashes, not PINs (no defined order): to ask whether a PIN is in
    // use, call isPinUsed.
    static Task<QStringList> findAllUsedPins();
    // True when a stored hash is the hash of `pin`.
    static Task<bool> isPinUsed(QString pin);
    // Stores the PIN's hash; a PIN already stored keeps its one row (the check and the
    // insert are one transaction). Yields the stored hash, so the local security record
    // can keep the same text and later delete exactly that row.
    static Task<QString> upsertUsedPin(QString pin);
    // Deletes the row of that PIN in one transaction; nothing happens when it is not stored.
    static Task<> deleteUsedPin(QString pin);
    // Deletes the row holding exactly this hash; nothing when there is none.
    static Task<> deleteUsedPinHash(QString hash);
    // Removes the PIN of the user's local security record (SecurityRepository) from
    // the table; nothing when the user has no record or no PIN. Failures of the read
    // pass to the caller.
    static Task<> deletePinByUserOrvoId(std::int64_t orvoId);
};

} // namespace orvo
