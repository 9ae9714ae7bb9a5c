#pragma once

#include "foundation/async/task.h"

#include <QString>
#include <QStringList>

namespace orvo {

// PINs are never stored in the clear: a stored PIN is a salted, slow hash
// (PBKDF2-HMAC-SHA256 with a random salt of its own), and every comparison hashes
// the candidate. Hashing takes tens of milliseconds, so the asynchronous forms run it
// on a background thread.
class PinHash {
public:
    static constexpr int kIterations = 120000;

    // "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>".
    static QString hash(const QString& pin);
    // True when `stored` is the hash of `pin`; false for any other text.
    static bool matches(const QString& pin, const QString& stored);
    // True when `stored` has the form of a hash (records written before hashing hold
    // the PIN itself).
    static bool isHash(const QString& stored);

    static Task<QString> hashAsync(QString pin);
    // The stored hashes that `pin` matches, in their order.
    static Task<QStringList> matchingAsync(QString pin, QStringList stored);
};

} // namespace orvo
