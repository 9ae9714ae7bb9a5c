/*
 * Decides which actions a file's options menu holds and turns them into entries to draw. A preview
 * feeds its fixed flags to previewOptions, a list row derives its options from the file's current
 * state in listRowOptions, and either result can go to fileOptionsMenuEntries. That last step sets
 * the order and adds save, so the two producers need not sort. The functions keep no state between
 * calls.
 */
#include "features/files/media_file_preview_option.h"

#include <algorithm>

namespace orvo {

namespace {

using O = MediaFilePreviewOption;

// The order drawn, which fileOptionsMenuEntries walks. An option missing from this array never
// becomes an entry, so a new enumerator needs a place here as well as a case in the switch below.
constexpr O kMenuOrder[] = {O::editDocument, O::attachAndSend, O::uploadToPellary, O::uploadToEmr,
                            O::rename,       O::toggleStarred, O::saveAsPdf,       O::print,
                            O::cloudInfo,    O::save,          O::delete_};

bool isImage(const MediaFileEntity& file) {
    return file.mediaType == MediaFileType::image;
}

bool isDocumentOrImage(const MediaFileEntity& file) {
    return file.mediaType == MediaFileType::document || isImage(file);
}

} // namespace

QString toString(MediaFilePreviewOption option) {
    // Indexed by the enumerator's numeric value, so the names must stay in the enum's declaration
    // order: rename is 4 and picks names[4]. The last one is "delete", without the underscore that
    // the C++ keyword forces on the enumerator.
    static const char* const names[] = {"editDocument", "attachAndSend", "uploadToPellary", "uploadToEmr",
                                        "rename",       "toggleStarred", "saveAsPdf",       "print",
                                        "cloudInfo",    "save",          "delete"};
    return QStringLiteral("MediaFilePreviewOption.") + QLatin1String(names[int(option)]);
}

std::vector<MediaFilePreviewOption> previewOptions(const MediaFileEntity& file,
                                                   const MediaFilePreviewFlags& flags) {
    // For a file without an id, save, save as PDF and print are the options that can still be
    // offered, because they do not test it.
    const bool stored = file.id.has_value();
    std::vector<O> out;
    const auto add = [&](bool when, O option) {
        if (when) {
            out.push_back(option);
        }
    };
    add(flags.canEditDocument && stored, O::editDocument);
    add(flags.canAttachAndSend && stored, O::attachAndSend);
    add(flags.canUploadToPellary && stored, O::uploadToPellary);
    add(flags.canUploadToEmr && stored, O::uploadToEmr);
    add(flags.canRename && stored, O::rename);
    add(flags.canToggleStarred && stored, O::toggleStarred);
    add(flags.canSave, O::save);
    add(flags.canSaveAsPdf, O::saveAsPdf);
    add(flags.canPrint, O::print);
    add(flags.cloudFile && stored, O::cloudInfo);
    add(flags.canDelete && stored, O::delete_);
    return out;
}

std::vector<MediaFilePreviewOption> listRowOptions(const MediaFileEntity& file, bool emrIntegrationEnabled,
                                                   bool enableCloudInfo) {
    // Asked once per call, so the answer follows the file's present state; rename, star, save and
    // delete stay offered when it is false.
    const bool opens = file.canBeOpened();
    std::vector<O> out;
    const auto add = [&](bool when, O option) {
        if (when) {
            out.push_back(option);
        }
    };
    add(opens, O::attachAndSend);
    add(opens, O::uploadToPellary);
    add(opens && emrIntegrationEnabled, O::uploadToEmr);
    add(true, O::rename);
    add(true, O::toggleStarred);
    // An openable image offers both this and print, an openable document just print, other types
    // neither.
    add(opens && isImage(file), O::saveAsPdf);
    add(opens && isDocumentOrImage(file), O::print);
    add(enableCloudInfo, O::cloudInfo);
    add(true, O::save);
    add(true, O::delete_);
    return out;
}

std::vector<FileOptionsMenuEntry> fileOptionsMenuEntries(const std::vector<MediaFilePreviewOption>& options,
                                                         bool isStarred) {
    std::vector<FileOptionsMenuEntry> entries;
    // Walking the fixed order instead of the input sorts the entries and drops duplicates:
    // {delete_, rename, rename} yields rename, save, delete_.
    for (const O option : kMenuOrder) {
        const bool offered = std::find(options.begin(), options.end(), option) != options.end();
        if (!offered && option != O::save) {
            continue;
        }
        FileOptionsMenuEntry entry{option, {}, 0, false, false};
        switch (option) {
        case O::editDocument:
            entry.labelKey = QStringLiteral("cta.file.options.editDocument");
            entry.glyph = 60058;
            break;
        case O::attachAndSend:
            entry.labelKey = QStringLiteral("cta.file.options.attachAndSend");
            entry.glyph = 60059;
            break;
        case O::uploadToPellary:
            entry.labelKey = QStringLiteral("cta.file.options.uploadToPellary");
            entry.glyph = 59440;
            break;
        case O::uploadToEmr:
            entry.labelKey = QStringLiteral("cta.file.options.uploadToEmr");
            entry.glyph = 59556;
            break;
        case O::rename:
            entry.labelKey = QStringLiteral("cta.file.options.rename");
            entry.glyph = 59411;
            break;
        case O::toggleStarred:
            // The star leaves glyph at 0 and is told apart by starFilled. The label names what a
            // click will do, so a starred file reads as removal.
            entry.labelKey = isStarred ? QStringLiteral("cta.file.options.removeFromStarred")
                                       : QStringLiteral("cta.file.options.addToStarred");
            entry.starFilled = isStarred;
            break;
        case O::saveAsPdf:
            entry.labelKey = QStringLiteral("cta.file.options.saveAsPdf");
            entry.glyph = 59505;
            break;
        case O::print:
            entry.labelKey = QStringLiteral("cta.file.options.print");
            entry.glyph = 59562;
            break;
        case O::cloudInfo:
            entry.labelKey = QStringLiteral("cta.file.options.info");
            entry.glyph = 59437;
            break;
        case O::save:
            entry.labelKey = QStringLiteral("cta.file.options.save");
            entry.glyph = 59541;
            break;
        case O::delete_:
            entry.labelKey = QStringLiteral("cta.file.options.delete");
            entry.glyph = 59558;
            entry.destructive = true;
            break;
        }
        entries.push_back(entry);
    }
    return entries;
}

} // namespace orvo
