#pragma once

#include "features/ombrix/room/ombrix_faq_sheet.h"

#include <memory>

namespace orvo {

class MediaFileManager;

// Opens a file the service knows by its address in the attachment preview, pushed under
// `routeName`: a file of a kind the client cannot show, or an address that is not https
// (file, data, script addresses), gets its alert and opens nothing. The download is named
// by the address's hash and the extension, never by the file name.
OmbrixOpenFile ombrixFileOpener(std::shared_ptr<MediaFileManager> media, QString routeName);

} // namespace orvo
