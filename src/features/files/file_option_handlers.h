#pragma once

#include "database/entities/media_file_entity.h"
#include "features/files/media_file_preview_option.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace orvo {

class MediaFilesCubit;
class MediaFilesSelectionCubit;

// Files of this size or more are not sent to a conversation.
inline constexpr std::int64_t kMaxSendFileBytes = 20'971'520;

// What the handlers reach through others: the system's save dialog, the
// conversation picker, the uploads, the upload log and printing. Every one is
// required; a missing one fails the option that needs it.
struct FileOptionSeams {
    // The path the user picked for a copy, or none when cancelled.
    std::function<Task<std::optional<QString>>(Navigator&, QString title, QString proposedName,
                                               QString extension)>
        chooseSavePath;
    std::function<Task<>(Navigator&, MediaFileEntity, QString pageInitialRoute)> sendToConversation;
    std::function<Task<>(Navigator&, MediaFileEntity)> uploadToPellary;
    std::function<Task<>(Navigator&, MediaFileEntity)> uploadToEmr;
    std::function<Task<>(Navigator&, MediaFileEntity)> showUploadInfo;
    std::function<Task<>(Navigator&, MediaFileEntity)> print;
    std::function<Task<>(Navigator&, MediaFileEntity)> saveAsPdf;
    // Where the rename dialog's upload switch starts.
    std::function<bool()> autoUploadToPellary;
};

// The chosen path with "." and the extension appended unless it already ends with
// the extension (compared as typed).
QString savePathWithExtension(const QString& path, const QString& extension);

// The handlers of a file's options menu, over the file lists' holders. Each
// screen that offers the menu hands its navigator and the route it was shown on.
// Interface thread only.
class FileOptionHandlers {
public:
    FileOptionHandlers(MediaFilesCubit& files, MediaFilesSelectionCubit& selection, FileOptionSeams seams);

    // Opens the menu at `position` and runs the chosen option's handler.
    Task<> openMenu(Navigator& navigator, MediaFileEntity file, std::vector<MediaFilePreviewOption> options,
                    QRect position, QString pageInitialRoute = {});
    // A list row's menu: the options from the file as it is now.
    Task<> openRowMenu(Navigator& navigator, MediaFileEntity file, QRect position, bool emrEnabled,
                       bool enableCloudInfo, QString pageInitialRoute = {});

    Task<> handle(Navigator& navigator, MediaFileEntity file, MediaFilePreviewOption option,
                  QString pageInitialRoute = {});

    Task<> onSave(Navigator& navigator, MediaFileEntity file);
    Task<> onRename(Navigator& navigator, MediaFileEntity file);
    Task<> onToggleStarred(MediaFileEntity file);
    Task<> onDelete(Navigator& navigator, MediaFileEntity file);
    Task<> onAttachAndSend(Navigator& navigator, MediaFileEntity file, QString pageInitialRoute);

    // Replaces the edit-document handler (the text editor's switch into editing);
    // by default the option does nothing.
    std::function<Task<>()> onEditDocument;

private:
    template <typename F> const F& require(const F& seam, const char* name) const;

    MediaFilesCubit& m_files;
    MediaFilesSelectionCubit& m_selection;
    FileOptionSeams m_seams;
};

} // namespace orvo
