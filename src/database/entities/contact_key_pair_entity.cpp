/*
 * Copies a key pair with some fields replaced, and converts it to and from the keys API's JSON and
 * its database row. The two forms name the same keys differently, such as "privkey" and
 * "private_key", and only the row form carries the record's id.
 */
#include "database/entities/contact_key_pair_entity.h"

namespace orvo {

// An argument can replace a field but not clear it, since nullopt means keep. The hash is not
// recomputed: it belongs to publicKey, which stays, so a caller passing newXHash must supply one
// that matches.
ContactKeyPairEntity ContactKeyPairEntity::copyWith(std::optional<std::int64_t> newId,
                                                    std::optional<std::int64_t> newOrvoId,
                                                    std::optional<QString> newPrivateKey,
                                                    std::optional<QString> newXHash) const {
    ContactKeyPairEntity copy = *this;
    if (newId) {
        copy.id = newId;
    }
    if (newOrvoId) {
        copy.orvoId = newOrvoId;
    }
    if (newPrivateKey) {
        copy.privateKey = std::move(newPrivateKey);
    }
    if (newXHash) {
        copy.xHash = std::move(newXHash);
    }
    return copy;
}

ContactKeyPairEntity ContactKeyPairEntity::fromMap(const Json& map) {
    ContactKeyPairEntity pair;
    pair.orvoId = json::optionalInt(map, "orvo_id");
    pair.xHash = json::optionalString(map, "xhash");
    pair.publicKey = json::optionalString(map, "pubkey");
    pair.privateKey = json::optionalString(map, "privkey");
    return pair;
}

// orvoId is left out as well as id, so a caller that needs either must carry it separately.
Json ContactKeyPairEntity::toMap() const {
    Json map = Json::object();
    map["privkey"] = json::str(privateKey);
    map["pubkey"] = json::str(publicKey);
    map["xhash"] = json::str(xHash);
    return map;
}

ContactKeyPairEntity ContactKeyPairEntity::fromDbMap(const SqlRow& row) {
    ContactKeyPairEntity pair;
    pair.id = row.optionalInteger("id");
    pair.orvoId = row.optionalInteger("orvo_id");
    pair.privateKey = row.optionalText("private_key");
    pair.publicKey = row.optionalText("public_key");
    pair.xHash = row.optionalText("x_hash");
    return pair;
}

ColumnValues ContactKeyPairEntity::toDbMap() const {
    return {
        {"id", id},        {"orvo_id", orvoId}, {"private_key", privateKey}, {"public_key", publicKey},
        {"x_hash", xHash},
    };
}

} // namespace orvo
