#pragma once

#include "features/conversation/attachment_preview_cubit.h"
#include "features/ombrix/room/ombrix_faq_sheet.h"

#include <memory>

namespace orvo {

// Opens a file the service knows by its address in the attachment preview, pushed under
// `routeName`: a file of a kind the client cannot show, or an address that is not https
// (file, data, script addresses), gets its alert and opens nothing. The download is named
// by the address's hash and the extension, never by the file name; `preview` makes the
// preview's holder.
OmbrixOpenFile ombrixFileOpener(MakeAttachmentPreview preview, QString routeName);

} // namespace orvo
