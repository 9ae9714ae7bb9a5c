#pragma once

#include "database/sqlite/sql_value.h"
#include "domain/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One cached key pair of a contact, a group or the signed-in user (current or
// earlier). `privateKey` is a plain PEM and a secret: this record has no text form.
struct ContactKeyPairEntity {
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> orvoId;
    std::optional<QString> privateKey;
    std::optional<QString> publicKey;
    // Lower-case hex MD5 of `publicKey` exactly as stored.
    std::optional<QString> xHash;

    // `publicKey` always stays; an absent argument keeps its field.
    ContactKeyPairEntity copyWith(std::optional<std::int64_t> newId = std::nullopt,
                                  std::optional<std::int64_t> newOrvoId = std::nullopt,
                                  std::optional<QString> newPrivateKey = std::nullopt,
                                  std::optional<QString> newXHash = std::nullopt) const;

    // The keys API form: "orvo_id", "xhash", "pubkey", "privkey", each optional;
    // `id` stays absent. Throws JsonReadError on a wrong-typed value.
    static ContactKeyPairEntity fromMap(const Json& map);
    // "privkey", "pubkey", "xhash" in this order, null when absent.
    Json toMap() const;

    static ContactKeyPairEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;
};

} // namespace orvo
