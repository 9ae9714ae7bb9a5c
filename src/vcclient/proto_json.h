#pragma once

#include "domain/json/json.h"
#include "foundation/errors/exception.h"

#include <google/protobuf/message.h>

#include <QString>

#include <memory>
#include <string_view>

namespace orvo::vc {

// A proto3 JSON value that does not fit the message it is read into; names the
// path from the root ($.data[2].status) and the reason, never the value itself.
class ProtoFormatError : public Exception {
public:
    ProtoFormatError(QString path, QString reason)
        : m_path(std::move(path))
        , m_reason(std::move(reason)) {}
    const QString& path() const { return m_path; }
    const QString& reason() const { return m_reason; }
    QString toString() const override {
        return QStringLiteral("FormatException: ") + m_path + QStringLiteral(": ") + m_reason;
    }

private:
    QString m_path;
    QString m_reason;
};

enum class UnknownFields { skip, refuse };

// The proto3 JSON form of the service's messages, by the schema's descriptors:
// set fields only (a field set to its default is still written), in field-number
// order, enums by name, bytes as padded Base64. Reading takes JSON names and their
// snake_case forms, integers as JSON integers or decimal strings within 32 bits
// (never 42.0), enums by name or number, null as unset, and the later of two
// members of one oneof. Unknown keys, and unknown enum names or numbers, are
// skipped or refused as the caller asks.
class ProtoJson {
public:
    // Text read from the wire is parsed only up to this size.
    static constexpr qsizetype kMaxTextBytes = 32 * 1024 * 1024;

    static Json write(const google::protobuf::Message& message);
    static QString writeText(const google::protobuf::Message& message);

    // Throws ProtoFormatError; the target is then partly filled and to be discarded.
    static void merge(google::protobuf::Message& target, const Json& value, UnknownFields unknown);
    // The same from text, refusing text over kMaxTextBytes or nested too deep.
    static void mergeText(google::protobuf::Message& target, std::string_view text, UnknownFields unknown);

    template <typename T> static T read(const Json& value, UnknownFields unknown) {
        T message;
        merge(message, value, unknown);
        return message;
    }

    // The readable text of a message for log lines: its set fields, with secret
    // values (tokens, passwords, secrets, keys, ivs) as "<SECRET>".
    static QString debugText(const google::protobuf::Message& message);
    // A copy of a JSON value with the same masking, at any depth.
    static Json masked(const Json& value);
    static bool isSecretKey(const QString& key);
};

// Equality by value: same type, same set fields, equal values (an unset field
// differs from one set to its default; an empty list equals an unset one).
bool protoEquals(const google::protobuf::Message& a, const google::protobuf::Message& b);
// A hash that follows protoEquals: messages equal by value hash alike, whatever order their
// map entries were added in.
std::size_t protoHash(const google::protobuf::Message& message);

// A read-only message: shared and never changed; changed copies come from copyWith.
template <typename T> using Frozen = std::shared_ptr<const T>;

template <typename T> Frozen<T> freeze(T message) {
    return std::make_shared<const T>(std::move(message));
}

template <typename T, typename Change> Frozen<T> copyWith(const Frozen<T>& message, Change&& change) {
    T copy = message ? T(*message) : T();
    change(copy);
    return freeze(std::move(copy));
}

} // namespace orvo::vc
