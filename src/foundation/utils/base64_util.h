#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvo {

// Base64 as the secure messaging layer exchanges it (RSA output, key bodies),
// and the tolerant reading of picture thumbnails.
class Base64Util {
public:
    // Standard base64 with padding. Up to 64 characters: one line without a
    // line break; longer: lines of 64 characters, each followed by "\n".
    static QString encode(const QByteArray& bytes);
    // Removes every "\n" and decodes standard base64 strictly: a character
    // outside the alphabet, misplaced or missing padding throws FormatException.
    static QByteArray decode(const QString& text);
    // White space removed, then decoded; absent for absent, empty or malformed
    // text (malformed text is logged as a warning, by its length only).
    static std::optional<QByteArray> decodeThumbnail(const std::optional<QString>& text);
};

} // namespace orvo
