#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace orvo {

// Starts deriving, on a thread of its own, the page key SQLCipher derives from the
// pass phrase `key` for the existing encrypted file at `path` (256,000 rounds of PBKDF2
// over the file's salt), so that the next SqliteDatabase::open of that file with that
// key waits only for what is left of it instead of deriving it again. `kept` is a raw
// key text derived before (rawDatabaseKeyFor): when it is for this file's salt, it is
// taken as it is, and nothing is derived; else `derived` gets the new one, on the
// deriving thread, to keep for the next time. The open checks that the key reads the
// file and falls back to the pass phrase (a kept key that fails is derived again by the
// open and handed to `derived`), and the file keeps its pass phrase form. The key an
// open used serves the file's later connections while any is open.
// Does nothing for a missing, short or plain file.
void prederiveDatabaseKey(const QString& path, const QString& key, const QByteArray& kept = {},
                          std::function<void(const QByteArray& rawKey)> derived = {});

// For a file not created yet: the page key that the open creating it at `path` derives
// from its pass phrase goes to `derived` (on the opening thread) once the open has keyed
// the file with it, to be kept and given as prederiveDatabaseKey's `kept` next time, so
// that the start after the first derives nothing either. Once, for the next such open.
void keepNewDatabaseKey(const QString& path, std::function<void(const QByteArray& rawKey)> derived);

// SQLCipher's raw key text (x'<key><salt>' in hex) for the pass phrase and salt: what it
// derives from the pass phrase for a file with that salt.
QByteArray rawDatabaseKeyFor(const QByteArray& passphrase, const QByteArray& salt);

// How many page keys this process has derived from a pass phrase, here or by SQLCipher
// (each open keyed with a pass phrase rather than a raw key).
int databaseKeyDerivationsForTesting();

} // namespace orvo
