#pragma once

#include "features/settings/settings_support_report_error.h"
#include "foundation/async/task.h"

#include <QString>

#include <optional>

namespace orvo {

class Navigator;

// The desktop's save dialog, starting in the documents folder with the proposed
// name and offering only `extension` when one is given; none when cancelled.
Task<std::optional<QString>> chooseSavePathWithDialog(Navigator& navigator, QString title,
                                                      QString proposedName, QString extension);
// The same for the error report, offering the proposed name's extension.
ReportSavePathChooser systemSavePathChooser();

} // namespace orvo
