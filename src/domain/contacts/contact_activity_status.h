#pragma once

#include <QString>

namespace orvo {

// The local sync state of a stored contact. Stored by index: never reorder.
enum class ContactActivityStatus {
    active,
    syncing,
    deleted,
    failed,
};

QString toName(ContactActivityStatus status);
QString toString(ContactActivityStatus status);

bool isDeletedOrFailed(ContactActivityStatus status);

} // namespace orvo
