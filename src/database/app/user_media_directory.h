#pragma once

#include "foundation/async/task.h"

#include <QString>

#include <cstdint>

namespace orvo {

// The per-user media folder: "<application support folder>/<user id>/". The chat
// engine's media manager owns what is inside; its deleteUserDirectory calls
// `remove` here, which is also the last step of removing a user from the device.
class UserMediaDirectory {
public:
    static QString path(std::int64_t orvoId);
    // Deletes the folder with everything inside (symbolic links are removed, not
    // followed) on a worker thread; nothing when it does not exist. Throws StateError
    // when anything is left.
    static Task<> remove(std::int64_t orvoId);
};

} // namespace orvo
