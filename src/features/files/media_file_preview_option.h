#pragma once

#include "database/entities/media_file_entity.h"

#include <QString>

#include <optional>
#include <vector>

namespace orvo {

// The actions of a file's options menu, in menu order.
enum class MediaFilePreviewOption {
    editDocument,
    attachAndSend,
    uploadToPellary,
    uploadToEmr,
    rename,
    toggleStarred,
    saveAsPdf,
    print,
    cloudInfo,
    save,
    delete_,
};

// "MediaFilePreviewOption.<name>".
QString toString(MediaFilePreviewOption option);

// What a preview of one file allows; fixed when its holder is made.
struct MediaFilePreviewFlags {
    bool canEditDocument = false;
    bool canAttachAndSend = true;
    bool canUploadToPellary = true;
    bool canUploadToEmr = false;
    bool canRename = true;
    bool canToggleStarred = true;
    bool canSave = true;
    bool canSaveAsPdf = false;
    bool canPrint = false;
    bool cloudFile = false;
    bool canDelete = true;

    bool operator==(const MediaFilePreviewFlags&) const = default;
};

// The options a preview offers for its file: those needing a stored file only when
// the file has an id.
std::vector<MediaFilePreviewOption> previewOptions(const MediaFileEntity& file,
                                                   const MediaFilePreviewFlags& flags);

// The options of a list row, from the file as it is now: send, uploads, save as PDF
// and print only while its decrypted copy can be opened; never edit.
std::vector<MediaFilePreviewOption> listRowOptions(const MediaFileEntity& file, bool emrIntegrationEnabled,
                                                   bool enableCloudInfo);

// One entry of the menu as drawn.
struct FileOptionsMenuEntry {
    MediaFilePreviewOption option;
    QString labelKey;
    // The application glyph of the entry; for the star, `starFilled` picks the look.
    char16_t glyph = 0;
    bool starFilled = false;
    bool destructive = false; // drawn in the error red

    bool operator==(const FileOptionsMenuEntry&) const = default;
};

// The menu's entries for the options: in menu order whatever the order given, and
// save always, even when the options lack it.
std::vector<FileOptionsMenuEntry> fileOptionsMenuEntries(const std::vector<MediaFilePreviewOption>& options,
                                                         bool isStarred);

} // namespace orvo
