/*
 * Pins the numbers, names, parsers and predicates of the media and call enums, mostly through
 * tables of input and expected result. The first test fixes the number and name of each
 * enumerator, and later loops that cast integers to enums build on that numbering. The call and
 * invitation parsers throw an argument error with a fixed message on unknown text, whereas the
 * file type lookups answer with an empty optional or the unknown type. The icon checks combine
 * call type and status, with the type allowed to be absent.
 */
#include "domain/enum_table.h"
#include "domain/media/call_status.h"
#include "domain/media/call_type.h"
#include "domain/media/invitation_status.h"
#include "domain/media/media_file_order.h"
#include "domain/media/media_file_status.h"
#include "domain/media/media_file_type.h"
#include "domain/media/media_file_upload_share_type.h"
#include "domain/media/media_file_upload_status.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::argumentErrorOf;
using test::expectEnumTable;

TEST(MediaEnumsTest, StoredIndicesAndNames) {
    using T = MediaFileType;
    // Each row gives an enumerator, its number and its name. Inserting an enumerator in the middle
    // moves the implicit numbers after it, so new ones belong at the end if the existing numbers
    // are to hold.
    expectEnumTable<T>("MediaFileType", {{T::unknown, 0, "unknown"},
                                         {T::document, 1, "document"},
                                         {T::all, 2, "all"},
                                         {T::image, 3, "image"},
                                         {T::audio, 4, "audio"},
                                         {T::video, 5, "video"}});
    using S = MediaFileStatus;
    expectEnumTable<S>("MediaFileStatus", {{S::normal, 0, "normal"},
                                           {S::archived, 1, "archived"},
                                           {S::deleted, 2, "deleted"},
                                           {S::uploadedToPellary, 3, "uploadedToPellary"},
                                           {S::uploadedToEmr, 4, "uploadedToEmr"},
                                           {S::uploadedToFax, 5, "uploadedToFax"}});
    using U = MediaFileUploadStatus;
    // The numbers do not rank the outcome: 3, 6 to 8, 10 and 11 are errors, while 5 and 9 are
    // final successes. A range comparison therefore cannot stand in for the predicates checked
    // further down.
    expectEnumTable<U>("MediaFileUploadStatus",
                       {{U::created, 0, "created"},
                        {U::pendingUpload, 1, "pendingUpload"},
                        {U::uploading, 2, "uploading"},
                        {U::uploadToCloudFailed, 3, "uploadToCloudFailed"},
                        {U::uploadedToCloud, 4, "uploadedToCloud"},
                        {U::finalProcessingSuccessful, 5, "finalProcessingSuccessful"},
                        {U::temporaryPellaryError, 6, "temporaryPellaryError"},
                        {U::targetNotFound, 7, "targetNotFound"},
                        {U::permanentPellaryError, 8, "permanentPellaryError"},
                        {U::thirdPartySuccess, 9, "thirdPartySuccess"},
                        {U::thirdPartyError, 10, "thirdPartyError"},
                        {U::localFileNotFound, 11, "localFileNotFound"}});
    using H = MediaFileUploadShareType;
    expectEnumTable<H>("MediaFileUploadShareType",
                       {{H::pellary, 0, "pellary"}, {H::emr, 1, "emr"}, {H::fax, 2, "fax"}});
    using O = MediaFileOrder;
    expectEnumTable<O>(
        "MediaFileOrder",
        {{O::modified, 0, "modified"}, {O::name, 1, "name"}, {O::size, 2, "size"}, {O::type, 3, "type"}});
    using C = CallStatus;
    expectEnumTable<C>("CallStatus", {{C::incoming, 0, "incoming"},
                                      {C::outgoing, 1, "outgoing"},
                                      {C::ongoing, 2, "ongoing"},
                                      {C::unanswered, 3, "unanswered"},
                                      {C::closed, 4, "closed"},
                                      {C::created, 5, "created"},
                                      {C::declined, 6, "declined"},
                                      {C::missed, 7, "missed"}});
    using Y = CallType;
    expectEnumTable<Y>("CallType",
                       {{Y::video, 0, "video"}, {Y::call, 1, "call"}, {Y::orvoAssisted, 2, "orvoAssisted"}});
    using I = InvitationStatus;
    expectEnumTable<I>("InvitationStatus", {{I::pending, 0, "pending"},
                                            {I::active, 1, "active"},
                                            {I::inactive, 2, "inactive"},
                                            {I::declined, 3, "declined"},
                                            {I::locked, 4, "locked"},
                                            {I::accepted, 5, "accepted"},
                                            {I::disabled, 6, "disabled"}});
}

TEST(MediaEnumsTest, CallParsersReadWireStringsAndRejectOthers) {
    // The text "created" reads as unanswered although CallStatus has its own created value, so
    // this parser is not the inverse of toName. Reading back the name of CallStatus::created would
    // give a different status.
    const struct {
        const char* text;
        CallStatus expected;
    } statuses[] = {
        {"incoming", CallStatus::incoming},  {"outgoing", CallStatus::outgoing},
        {"ongoing", CallStatus::ongoing},    {"unanswered", CallStatus::unanswered},
        {"created", CallStatus::unanswered}, {"closed", CallStatus::closed},
        {"declined", CallStatus::declined},  {"missed", CallStatus::missed},
    };
    for (const auto& c : statuses) {
        EXPECT_EQ(callStatusFrom(c.text), c.expected) << c.text;
    }
    // Matching is case-sensitive, and the message quotes the input unchanged.
    EXPECT_EQ(argumentErrorOf([] { callStatusFrom("Missed"); }),
              "The value \"Missed\" can not be converted to CallStatus.");

    // Two texts, "call" and "voice", lead to the same type, so the original text cannot be
    // recovered from the enum. The assisted type is spelled "orvo_assisted" on input; its
    // enumerator name is refused below.
    EXPECT_EQ(callTypeFrom("video"), CallType::video);
    EXPECT_EQ(callTypeFrom("call"), CallType::call);
    EXPECT_EQ(callTypeFrom("voice"), CallType::call);
    EXPECT_EQ(callTypeFrom("orvo_assisted"), CallType::orvoAssisted);
    EXPECT_EQ(argumentErrorOf([] { callTypeFrom("orvoAssisted"); }),
              "The value \"orvoAssisted\" can not be converted to CallType.");

    // For invitations the accepted texts equal the enumerator names, so toName can supply the
    // input. The bound of 7 matches the seven rows of the InvitationStatus table above and has to
    // grow with it.
    for (int i = 0; i < 7; ++i) {
        const auto status = static_cast<InvitationStatus>(i);
        EXPECT_EQ(invitationStatusFrom(toName(status)), status);
    }
    // Empty text is an error like other unknown text and does not fall back to a default status.
    EXPECT_EQ(argumentErrorOf([] { invitationStatusFrom(""); }),
              "The value \"\" can not be converted to InvitationStatus.");
}

TEST(MediaEnumsTest, StatusPredicates) {
    using U = MediaFileUploadStatus;
    // Columns: uploading, error, final success.
    const struct {
        U status;
        bool uploading, error, succeeded;
    } uploads[] = {
        {U::created, true, false, false},
        {U::pendingUpload, true, false, false},
        {U::uploading, true, false, false},
        {U::uploadToCloudFailed, true, true, false},
        {U::uploadedToCloud, false, false, false},
        {U::finalProcessingSuccessful, false, false, true},
        {U::temporaryPellaryError, false, true, false},
        {U::targetNotFound, false, true, false},
        {U::permanentPellaryError, false, true, false},
        {U::thirdPartySuccess, false, false, true},
        {U::thirdPartyError, false, true, false},
        {U::localFileNotFound, false, true, false},
    };
    for (const auto& c : uploads) {
        SCOPED_TRACE(toName(c.status).toStdString());
        EXPECT_EQ(isUploadingStatus(c.status), c.uploading);
        EXPECT_EQ(isErrorOccurred(c.status), c.error);
        EXPECT_EQ(isFinalSucceeded(c.status), c.succeeded);
    }
    for (int i = 0; i < 6; ++i) {
        const auto status = static_cast<MediaFileStatus>(i);
        // The remote states are the numbers 3 to 5, uploadedToPellary to uploadedToFax, and the
        // loop relies on their standing together at the end of the enum.
        EXPECT_EQ(isUploadedToRemote(status), i >= 3) << toName(status).toStdString();
    }

    using T = MediaFileType;
    // Columns: sql filter, image or video, media, printable.
    const struct {
        T type;
        const char* filter;
        bool imageOrVideo, media, printable;
    } types[] = {
        {T::unknown, "0", false, false, false}, {T::document, "1", false, false, true},
        {T::all, "%", false, false, false},     {T::image, "3", true, true, true},
        {T::audio, "4", false, true, false},    {T::video, "5", true, true, false},
    };
    for (const auto& c : types) {
        SCOPED_TRACE(toName(c.type).toStdString());
        EXPECT_EQ(sqlFilterValue(c.type), c.filter);
        EXPECT_EQ(isImageOrVideo(c.type), c.imageOrVideo);
        EXPECT_EQ(isMedia(c.type), c.media);
        EXPECT_EQ(isPrintable(c.type), c.printable);
    }
}

TEST(MediaFileTypeTest, FromExtension) {
    using T = MediaFileType;
    // The unknown row holds extensions that are recognized but have no specific type. That differs
    // from an unlisted extension, which gives an empty optional below, and the difference decides
    // whether a MIME type is consulted in the next test.
    const struct {
        T type;
        std::vector<const char*> extensions;
    } table[] = {
        {T::document,
         {"txt", "log", "yml", "yaml", "ppt", "pptx", "xls", "xlsx", "csv", "doc", "docx", "pdf"}},
        {T::video, {"mp4", "mov", "avi", "mkv"}},
        {T::audio, {"m4a", "mp3", "wav", "aac"}},
        {T::image, {"jpeg", "jpg", "png", "gif"}},
        {T::unknown, {"ini", "svg"}},
    };
    for (const auto& row : table) {
        for (const char* extension : row.extensions) {
            EXPECT_EQ(mediaFileTypeFromExtension(extension), row.type) << extension;
            // The upper-case form must give the same type, so "PDF" and "pdf" are equal as input.
            EXPECT_EQ(mediaFileTypeFromExtension(QString(extension).toUpper()), row.type) << extension;
        }
    }
    // The lookup wants the bare extension: a leading dot or a trailing space is not stripped, so
    // ".pdf" and "jpg " find nothing although "pdf" and "jpg" are listed.
    for (const char* extension : {"heic", "", ".pdf", "webm", "jpg "}) {
        EXPECT_EQ(mediaFileTypeFromExtension(extension), std::nullopt) << extension;
    }
}

TEST(MediaFileTypeTest, FromExtensionOrMime) {
    using T = MediaFileType;
    // The extension is tried first, and the MIME type only counts when the extension is absent,
    // empty or unlisted. "pdf" with "image/png" stays a document, while "bin" with "image/png"
    // style input goes by the MIME text. For "application/x/pdf" the first piece, "application",
    // settles nothing, and the last piece, "pdf", gives document. When neither source helps the
    // result is unknown, not an empty optional.
    const struct {
        std::optional<QString> extension;
        std::optional<QString> mime;
        T expected;
    } cases[] = {
        {QString("JPG"), std::nullopt, T::image},
        {QString(""), QString("image/png"), T::image},
        {std::nullopt, QString("video/mp4"), T::video},
        {QString("bin"), QString("audio/ogg"), T::audio},
        {QString("bin"), QString("text/csv"), T::document},
        {QString("svg"), QString("image/svg+xml"), T::unknown}, // a known extension wins
        {QString("ini"), QString("text/plain"), T::unknown},
        {QString("pdf"), QString("image/png"), T::document},
        {QString("bin"), QString("application/zip"), T::unknown},
        {QString("bin"), std::nullopt, T::unknown},
        {QString("bin"), QString(""), T::unknown},
        {std::nullopt, std::nullopt, T::unknown},
        {QString("bin"), QString("application/pdf"), T::document},
        {QString("bin"), QString("application/vnd.ms-excel"), T::document},
        {QString("bin"), QString("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
         T::document},
        {QString("bin"), QString("application/msword"), T::document},
        {QString("bin"), QString("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
         T::document},
        {QString("bin"), QString("application/vnd.ms-powerpoint"), T::document},
        {QString("bin"), QString("application/vnd.openxmlformats-officedocument.presentationml.presentation"),
         T::document},
        {QString("bin"), QString("application/PDF"), T::unknown}, // MIME pieces are case-sensitive
        {QString("bin"), QString("Image/png"), T::unknown},
        {QString("bin"), QString("image"), T::image},                // no "/": both pieces are the whole text
        {QString("bin"), QString("application"), T::unknown},        // ... so the last piece is "application"
        {QString("bin"), QString("application/x/pdf"), T::document}, // first and last piece only
    };
    for (const auto& c : cases) {
        // Writes an absent value as "<absent>", so a failure message tells it apart from an empty
        // text.
        SCOPED_TRACE(c.extension.value_or("<absent>").toStdString() + " " +
                     c.mime.value_or("<absent>").toStdString());
        EXPECT_EQ(mediaFileTypeFromExtensionOrMime(c.extension, c.mime), c.expected);
    }
}

TEST(MediaFileTypeTest, ExtensionFromFileName) {
    // Only the last path component counts, so the dot in "dir.d/file" is ignored, and a trailing
    // slash is skipped, so "folder/photo.png/" gives "png". The last dot splits the name:
    // "archive.tar.gz" gives "gz". A dot at the very start does not begin an extension, hence ""
    // for ".bashrc" but "txt" for ".notes.txt". The result is lower case and has no dot, the form
    // that mediaFileTypeFromExtension accepts.
    const struct {
        const char* fileName;
        const char* extension;
    } cases[] = {
        {"report.PDF", "pdf"},
        {"archive.tar.gz", "gz"},
        {"/home/u/scan.Jpeg", "jpeg"},
        {"README", ""},
        {".bashrc", ""},
        {"dir.d/file", ""},
        {"/tmp/.notes.txt", "txt"},
        {"trailing.", ""},
        {"folder/photo.png/", "png"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mediaFileTypeExtensionFromFileName(c.fileName), c.extension) << c.fileName;
    }
}

TEST(CallStatusTest, StatusIconByTypeAndStatus) {
    using C = CallStatus;
    // Lists the eight statuses by hand, so a new status is covered only once it is added here.
    const C all[] = {C::incoming, C::outgoing, C::ongoing,  C::unanswered,
                     C::closed,   C::created,  C::declined, C::missed};
    for (const C status : all) {
        SCOPED_TRACE(toName(status).toStdString());
        const bool active = status == C::incoming || status == C::outgoing || status == C::ongoing;
        // Video calls know just two icons, one for incoming, outgoing and ongoing calls and one
        // for the remaining statuses.
        EXPECT_EQ(callStatusGetStatusIcon(CallType::video, status), active ? 59698 : 59521);
        // Voice calls have a separate icon for each of the three active statuses, while the other
        // five share 59511.
        const int voice = status == C::incoming   ? 59509
                          : status == C::outgoing ? 59508
                          : status == C::ongoing  ? 59510
                                                  : 59511;
        // The first entry is an empty optional: a call without a type gets the voice icons, as
        // does an assisted one.
        for (const std::optional<CallType> type : {std::optional<CallType>(), std::optional(CallType::call),
                                                   std::optional(CallType::orvoAssisted)}) {
            EXPECT_EQ(callStatusGetStatusIcon(type, status), voice);
        }
    }
}

} // namespace
} // namespace orvo
