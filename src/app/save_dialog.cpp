/*
 * Asks for a save path with Qt's file dialog and writes nothing itself. The dialog call blocks
 * until it is closed, so the coroutine does not suspend while the user chooses.
 */
#include "app/save_dialog.h"

#include "ui/navigation/navigator.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace orvo {

Task<std::optional<QString>> chooseSavePathWithDialog(Navigator& navigator, QString title,
                                                      QString proposedName, QString extension) {
    // The extension comes without its dot: txt gives *.txt.
    const QString filter = extension.isEmpty() ? QString() : QStringLiteral("*.") + extension;
    const QString path = QFileDialog::getSaveFileName(
        navigator.window(), title,
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(proposedName),
        filter);
    co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

ReportSavePathChooser systemSavePathChooser() {
    return [](Navigator& navigator, QString title, QString proposedName) -> Task<std::optional<QString>> {
        // Takes what follows the last dot: report.tar.gz gives gz, and a name without a dot gives
        // no filter.
        const QString extension = QFileInfo(proposedName).suffix();
        co_return co_await chooseSavePathWithDialog(navigator, title, proposedName, extension);
    };
}

} // namespace orvo
