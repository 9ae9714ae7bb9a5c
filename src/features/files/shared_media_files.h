#pragma once

#include "database/entities/media_file_entity.h"
#include "foundation/utils/shared_list.h"

namespace orvo {

// The files of a holder's states, the file view and its rows model: one list, so handing
// thousands of files on copies a pointer, not every file.
using SharedMediaFiles = SharedList<MediaFileEntity>;

} // namespace orvo
