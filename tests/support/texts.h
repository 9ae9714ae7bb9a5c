#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace orvo::test {

// Every test starts with the bundled English texts loaded, as the client starts, so a screen
// (and its screenshot) shows what a person reads. A test that sets other texts, or none,
// has them for itself alone: the next test starts with English again.

// The English text of a key, so a test names the key and compares what a person reads.
QString text(const QString& key);
QString text(const QString& key, const QMap<QString, QString>& params);
QString plural(const QString& key, std::int64_t count);
// The English texts of keys, in order (the rows of a sheet, say).
QStringList texts(const QStringList& keys);
// A key's English text, or the text itself where a test gives a plain label (a lookup helper
// that takes either).
QString textOrSelf(const QString& keyOrText);

// While it lives no texts are loaded and a lookup answers with the key itself: for what
// happens before start-up loads them.
class RawTextKeys {
public:
    RawTextKeys();
    ~RawTextKeys();
    RawTextKeys(const RawTextKeys&) = delete;
    RawTextKeys& operator=(const RawTextKeys&) = delete;
};

// What a test binary with screens runs once after the application exists (their faces).
using Preparation = void (*)();
bool addPreparation(Preparation preparation);

} // namespace orvo::test
