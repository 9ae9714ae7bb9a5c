#pragma once

#include <QByteArray>
#include <QString>

namespace orvo {

// Starts deriving, on a thread of its own, the page key SQLCipher derives from the
// pass phrase `key` for the existing encrypted file at `path` (256,000 rounds of PBKDF2
// over the file's salt), so that the next SqliteDatabase::open of that file with that
// key waits only for what is left of it instead of deriving it again. The file keeps
// its pass phrase form. Does nothing for a missing, short or plain file.
void prederiveDatabaseKey(const QString& path, const QString& key);

// SQLCipher's raw key text (x'<key><salt>' in hex) for the pass phrase and salt: what it
// derives from the pass phrase for a file with that salt.
QByteArray rawDatabaseKeyFor(const QByteArray& passphrase, const QByteArray& salt);

} // namespace orvo
