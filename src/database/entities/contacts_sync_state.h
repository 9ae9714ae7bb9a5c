#pragma once

#include <QString>

#include <optional>

namespace orvo {

// The progress of the full contact sync, kept as JSON text in the secure store.
struct ContactsSyncState {
    bool orgGroupsSynced = false;
    bool rolesSynced = false;
    bool msgGroupsSynced = false;
    bool onCallGroupsSynced = false;
    bool contactsSynced = false;
    int lastPageSynced = 0;
    int totalPagesToSync = 0;

    bool operator==(const ContactsSyncState&) const = default;

    // An object with the seven keys.
    QString toJson() const;
    // None for none; throws JsonReadError on a text that is not such an object.
    static std::optional<ContactsSyncState> fromJson(const std::optional<QString>& text);
};

} // namespace orvo
