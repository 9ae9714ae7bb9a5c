// The options of a file's menu in every place that offers it, with and without a
// stored id or a decrypted copy.
#include "features/files/media_file_preview_option.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using O = MediaFilePreviewOption;
using Options = std::vector<O>;

// Without `stored` the id stays unset, and that missing id is what the cases for a file without a
// stored record rest on. The id's value does not matter, only that there is one.
MediaFileEntity fileOf(MediaFileType type, bool stored, const QString& ext = QStringLiteral("pdf")) {
    MediaFileEntity file;
    if (stored) {
        file.id = 7;
    }
    file.mediaType = type;
    file.fileExt = ext;
    file.fileName = QStringLiteral("f.") + ext;
    return file;
}

struct PreviewCase {
    // The name becomes part of the GoogleTest test name, so it must be unique within the suite and
    // hold only letters, digits and underscores.
    const char* name;
    MediaFileEntity file;
    MediaFilePreviewFlags flags;
    // The comparison is of whole vectors, so a wrong order fails just as a missing or extra option
    // does.
    Options expectedMenu; // in menu order
};

// Builds the flags that follow from the media type and the two switches. Print needs an image or a
// document and PDF export needs an image, so a video gets neither. Rename, delete and edit keep
// the defaults of the flags type, and the builders below change them where a place differs.
MediaFilePreviewFlags routeFlags(const MediaFileEntity& file, bool emr, bool cloud) {
    MediaFilePreviewFlags flags;
    flags.canUploadToEmr = emr;
    flags.canSaveAsPdf = file.mediaType == MediaFileType::image;
    flags.canPrint = file.mediaType == MediaFileType::image || file.mediaType == MediaFileType::document;
    flags.cloudFile = cloud;
    return flags;
}

class PreviewOptionsTest : public ::testing::TestWithParam<PreviewCase> {};

// Sends the options through the real menu builder and keeps just the option of each entry. The
// result therefore has the builder's order and includes the save entry it adds, so expected lists
// must name save even where the input does not.
Options menuOf(const Options& options, bool starred = false) {
    Options out;
    for (const auto& entry : fileOptionsMenuEntries(options, starred)) {
        out.push_back(entry.option);
    }
    return out;
}

TEST_P(PreviewOptionsTest, OffersWhatThePlaceAllows) {
    const PreviewCase& c = GetParam();
    // Two steps are checked at once: previewOptions picks what the file and flags allow, and the
    // menu builder then sorts it.
    EXPECT_EQ(menuOf(previewOptions(c.file, c.flags)), c.expectedMenu);
}

// A document can be printed but not exported as PDF, and here EMR upload and rename are off.
// Without an id, delete, star, attach and upload drop out as well, although no flag turns them
// off, leaving print and save.
PreviewCase modal(bool stored) {
    MediaFileEntity file = fileOf(MediaFileType::document, stored);
    MediaFilePreviewFlags flags = routeFlags(file, false, false);
    flags.canRename = false;
    return {stored ? "PrintedConversationStored" : "PrintedConversation", file, flags,
            stored ? Options{O::attachAndSend, O::uploadToPellary, O::toggleStarred, O::print, O::save,
                             O::delete_}
                   : Options{O::print, O::save}};
}

// The expected stored list contains cloudInfo, so `stored` has to be passed together with `cloud`,
// as both calls below do. In the case without an id, editing stays out of the menu even though
// canEditDocument is set.
PreviewCase editor(bool stored, bool cloud) {
    MediaFileEntity file = fileOf(MediaFileType::document, stored, QStringLiteral("txt"));
    MediaFilePreviewFlags flags = routeFlags(file, true, cloud);
    flags.canEditDocument = true;
    return {stored ? "TextEditorStoredCloud" : "TextEditorNew", file, flags,
            stored ? Options{O::editDocument, O::attachAndSend, O::uploadToPellary, O::uploadToEmr, O::rename,
                             O::toggleStarred, O::print, O::cloudInfo, O::save, O::delete_}
                   : Options{O::print, O::save}};
}

// Rename and delete are switched off for an attachment, so even a stored one lacks both. The type
// is image, which brings in saveAsPdf beside print, and those two remain when there is no id.
PreviewCase attachment(bool stored) {
    MediaFileEntity file = fileOf(MediaFileType::image, stored, QStringLiteral("jpg"));
    MediaFilePreviewFlags flags = routeFlags(file, true, false);
    flags.canRename = false;
    flags.canDelete = false;
    return {stored ? "MessageAttachmentStored" : "MessageAttachment", file, flags,
            stored ? Options{O::attachAndSend, O::uploadToPellary, O::uploadToEmr, O::toggleStarred,
                             O::saveAsPdf, O::print, O::save}
                   : Options{O::saveAsPdf, O::print, O::save}};
}

// The flags are computed from a second file of the same type. It keeps the default extension,
// which makes no difference because routeFlags reads only the media type. The cases without an id
// switch EMR and cloud on to show that neither option appears without a stored file: the video is
// left with save alone.
INSTANTIATE_TEST_SUITE_P(
    Places, PreviewOptionsTest,
    ::testing::Values(
        PreviewCase{"ImageStoredEmrCloud",
                    fileOf(MediaFileType::image, true, QStringLiteral("png")),
                    routeFlags(fileOf(MediaFileType::image, true), true, true),
                    {O::attachAndSend, O::uploadToPellary, O::uploadToEmr, O::rename, O::toggleStarred,
                     O::saveAsPdf, O::print, O::cloudInfo, O::save, O::delete_}},
        PreviewCase{"ImageWithoutId",
                    fileOf(MediaFileType::image, false, QStringLiteral("png")),
                    routeFlags(fileOf(MediaFileType::image, false), true, true),
                    {O::saveAsPdf, O::print, O::save}},
        PreviewCase{"VideoStoredEmrOff",
                    fileOf(MediaFileType::video, true, QStringLiteral("mp4")),
                    routeFlags(fileOf(MediaFileType::video, true), false, false),
                    {O::attachAndSend, O::uploadToPellary, O::rename, O::toggleStarred, O::save, O::delete_}},
        PreviewCase{"VideoWithoutId",
                    fileOf(MediaFileType::video, false, QStringLiteral("mp4")),
                    routeFlags(fileOf(MediaFileType::video, false), true, true),
                    {O::save}},
        modal(true), modal(false), editor(true, true), editor(false, false), attachment(true),
        attachment(false)),
    [](const auto& info) { return std::string(info.param.name); });

struct RowCase {
    const char* name;
    MediaFileType type;
    // Decides whether the test writes a real file and sets its path on the entity. The file has an
    // id in either case, so this suite varies the decrypted copy and not the id.
    bool decrypted;
    bool emr;
    bool cloudInfo;
    Options expectedMenu;
};

class ListRowOptionsTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(ListRowOptionsTest, FollowTheDecryptedCopyAtThePress) {
    const RowCase& c = GetParam();
    // The directory and its contents are removed when this object is destroyed, so it has to live
    // until the options have been computed.
    QTemporaryDir dir;
    MediaFileEntity file = fileOf(c.type, true);
    if (c.decrypted) {
        const QString path = dir.filePath(QStringLiteral("f.pdf"));
        QFile copy(path);
        // An ASSERT ends the test here, since a path to a file that was never created would turn a
        // setup problem into a misleading menu mismatch.
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("%PDF");
        copy.close();
        // The path is set after the copy is written and closed, so when the options are asked for,
        // it leads to a complete file on disk.
        file.decryptedFilePath = path;
    }
    const Options options = listRowOptions(file, c.emr, c.cloudInfo);
    // Checked on the raw options, before the menu builder has touched them, so the message points
    // at listRowOptions itself.
    EXPECT_EQ(std::count(options.begin(), options.end(), O::editDocument), 0) << "a row never edits";
    EXPECT_EQ(menuOf(options), c.expectedMenu);
}

// With a decrypted copy the type decides on print and PDF export: the image has both, the audio
// file neither. Without a copy, attach, upload and print are missing even though EMR is on, while
// rename, star, save and delete remain. cloudInfo follows its own switch in both situations.
INSTANTIATE_TEST_SUITE_P(
    Rows, ListRowOptionsTest,
    ::testing::Values(RowCase{"DecryptedImageFilesPage",
                              MediaFileType::image,
                              true,
                              true,
                              false,
                              {O::attachAndSend, O::uploadToPellary, O::uploadToEmr, O::rename,
                               O::toggleStarred, O::saveAsPdf, O::print, O::save, O::delete_}},
                      RowCase{"DecryptedImageCloudList",
                              MediaFileType::image,
                              true,
                              false,
                              true,
                              {O::attachAndSend, O::uploadToPellary, O::rename, O::toggleStarred,
                               O::saveAsPdf, O::print, O::cloudInfo, O::save, O::delete_}},
                      RowCase{"DecryptedAudio",
                              MediaFileType::audio,
                              true,
                              true,
                              false,
                              {O::attachAndSend, O::uploadToPellary, O::uploadToEmr, O::rename,
                               O::toggleStarred, O::save, O::delete_}},
                      RowCase{"NotDecryptedFilesPage",
                              MediaFileType::document,
                              false,
                              true,
                              false,
                              {O::rename, O::toggleStarred, O::save, O::delete_}},
                      RowCase{"NotDecryptedCloudList",
                              MediaFileType::document,
                              false,
                              true,
                              true,
                              {O::rename, O::toggleStarred, O::cloudInfo, O::save, O::delete_}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileOptionsMenu, EntriesFollowTheMenuOrderAndAlwaysHoldSave) {
    // The input is deliberately out of order and lacks save. The result is sorted into menu order,
    // with save inserted just before delete.
    EXPECT_EQ(menuOf({O::delete_, O::print, O::attachAndSend, O::editDocument}),
              (Options{O::editDocument, O::attachAndSend, O::print, O::save, O::delete_}));
    // Even an empty set of options gives a menu with one entry.
    EXPECT_EQ(menuOf({}), Options{O::save});
    const auto entries = fileOptionsMenuEntries({O::delete_}, false);
    // One option gives two entries, because save is added ahead of delete. The size is asserted
    // first so that the indexing below stays in range: entry 0 is save and entry 1 is delete.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0].destructive);
    EXPECT_TRUE(entries[1].destructive);
    EXPECT_EQ(entries[1].labelKey, QStringLiteral("cta.file.options.delete"));
}

TEST(FileOptionsMenu, TheStarEntryFollowsTheStarredFlag) {
    // front() is the star entry, because toggleStarred comes before the added save in menu order.
    // `auto` copies the entry, so it outlives the temporary list it came from.
    const auto starred = fileOptionsMenuEntries({O::toggleStarred}, true).front();
    EXPECT_EQ(starred.labelKey, QStringLiteral("cta.file.options.removeFromStarred"));
    EXPECT_TRUE(starred.starFilled);
    const auto plain = fileOptionsMenuEntries({O::toggleStarred}, false).front();
    EXPECT_EQ(plain.labelKey, QStringLiteral("cta.file.options.addToStarred"));
    EXPECT_FALSE(plain.starFilled);
}

TEST(FileOptionsMenu, OptionsHaveTheirTextForm) {
    // The enumerator has a trailing underscore because `delete` is a C++ keyword; the text form
    // leaves the underscore out.
    EXPECT_EQ(toString(O::delete_), QStringLiteral("MediaFilePreviewOption.delete"));
    EXPECT_EQ(toString(O::uploadToEmr), QStringLiteral("MediaFilePreviewOption.uploadToEmr"));
}

} // namespace
} // namespace orvo
