#pragma once

#include <QByteArray>
#include <QString>

namespace orvo::aes_worker {

// What a file job hands back to the calling thread: by value, no exceptions
// across threads.
struct Outcome {
    enum class Failure { none, read, key, cipher, write };
    Failure failure = Failure::none;
    QString error;    // for read and write failures the message to raise as is
    QString checksum; // lower-case MD5 hex of the bytes written
};

// How a job writes its output. Either way it goes to a temporary name first and is
// moved into place once complete.
struct WriteOptions {
    // The MD5 of the bytes written, in the outcome.
    bool checksum = true;
    // Flushed to the disk before the move: off for a working copy that is made again
    // from the file it came from.
    bool durable = true;
};

// Reads `source`, encrypts it with AES-256-CBC (PKCS#7 padding) under the
// 32-byte key and 16-byte IV and writes the ciphertext to `destination`
// (creating its folders). Runs on a worker thread; touches no shared state.
Outcome encryptFile(QString source, QString destination, QByteArray key, QByteArray iv);

// Reads `source`, splits the key string, decrypts and writes the plain bytes.
Outcome decryptFile(QString source, QString destination, QString keyString, WriteOptions options);

} // namespace orvo::aes_worker
