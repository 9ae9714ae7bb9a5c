// What a room's bubbles carry besides text: the sorting of attachments, how a file
// attachment is drawn, the addresses the room fetches or opens, the YouTube links of an
// FAQ, and the holder that asks for FAQs once and decodes thumbnails.
#include "features/ombrix/room/ombrix_room_content_cubit.h"
#include "features/ombrix/room/widgets/ombrix_attachments.h"
#include "foundation/utils/localization_service.h"
#include "foundation/utils/picture_decoding.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace orvo {
namespace {

namespace pb = ::orvo_protobuf;

// Builds an attachment for the tests below. Without an id the field stays unset, which is not the
// same as an id of 0: the sorting treats a missing id as a case of its own.
pb::chat::Attachment attachment(std::optional<quint32> id, const char* type, const char* fileName = "",
                                const char* thumbnail = "") {
    pb::chat::Attachment a;
    if (id) {
        a.set_id(*id);
    }
    a.set_content_type(type);
    a.set_file_name(fileName);
    a.set_thumbnail_url(thumbnail);
    return a;
}

// The attachments are added in an order that differs from the sorted one, so the place in the
// message must not decide between kinds. It decides only within a kind: of the pictures 2 and 3
// the first added is taken. A form_submission lands in the form slot.
TEST(OmbrixAttachments, EachKindTakesTheFirstOfItsKindInFormFileSchedulerOrder) {
    pb::chat::Message message;
    *message.add_attachments() = attachment(4, "self_scheduler");
    *message.add_attachments() = attachment(2, "image/png", "a.png", "x");
    *message.add_attachments() = attachment(3, "image/jpeg", "b.jpg", "y");
    *message.add_attachments() = attachment(1, "form_submission");
    const OmbrixMessageAttachments sorted = sortOmbrixAttachments(message);
    // The three slots are optional, so they are checked before the ids are read through them.
    ASSERT_TRUE(sorted.quickForm && sorted.file && sorted.scheduler);
    EXPECT_EQ(sorted.quickForm->id(), 1U);
    EXPECT_EQ(sorted.file->id(), 2U) << "of two pictures the first";
    EXPECT_EQ(sorted.scheduler->id(), 4U);

    // The first of a kind without an id makes that kind none (not the next one).
    pb::chat::Message noIds;
    *noIds.add_attachments() = attachment(std::nullopt, "application/pdf", "a.pdf");
    *noIds.add_attachments() = attachment(9, "application/pdf", "b.pdf");
    *noIds.add_attachments() = attachment(std::nullopt, "quick_form");
    // The PDF with id 9 must not step in for the one before it that has no id.
    EXPECT_TRUE(sortOmbrixAttachments(noIds).empty());
}

struct ViewCase {
    const char* type;
    const char* fileName;
    const char* thumbnail;
    OmbrixFileView view;
};

// Each case becomes one attachment with id 1, so only the type, the file name and the thumbnail
// can make a difference.
class OmbrixFileViewTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(OmbrixFileViewTest, TheFirstRuleThatAppliesDecides) {
    const ViewCase& c = GetParam();
    EXPECT_EQ(ombrixFileView(attachment(1, c.type, c.fileName, c.thumbnail)), c.view)
        << c.type << " " << c.fileName;
}

// A picture needs a thumbnail to be drawn as one: the same PNG without it is a plain file. AAC
// audio counts as a voice note while MP3 is ordinary audio, and video has no view of its own and
// shows as a file. A type and name that give nothing known end as the placeholder.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OmbrixFileViewTest,
    ::testing::Values(ViewCase{"image/png", "scan.png", "https://cdn.example/t.png", OmbrixFileView::picture},
                      ViewCase{"image/png", "scan.png", "", OmbrixFileView::file},
                      ViewCase{"audio/aac", "note.aac", "", OmbrixFileView::voice},
                      ViewCase{"audio/mpeg", "note.mp3", "", OmbrixFileView::audio},
                      ViewCase{"application/pdf", "lab.pdf", "", OmbrixFileView::file},
                      ViewCase{"video/mp4", "walk.mp4", "", OmbrixFileView::file},
                      ViewCase{"application/x-custom", "data.qqq", "", OmbrixFileView::placeholder},
                      ViewCase{"application/octet-stream", "../../x", "", OmbrixFileView::placeholder}));

TEST(OmbrixAttachments, OnlyHttpsAddressesAreFetched) {
    EXPECT_TRUE(isOmbrixFetchableUrl(QStringLiteral("https://files.example/a.pdf?sig=1")));
    // Besides other schemes, the list holds an https address without a host, an empty text and a
    // relative path. The scheme alone is therefore not enough to pass.
    for (const char* refused : {"http://files.example/a.pdf", "file:///etc/passwd", "javascript:alert(1)",
                                "data:text/html;base64,PHNjcmlwdD4=", "https://", "", "../../x"}) {
        EXPECT_FALSE(isOmbrixFetchableUrl(QString::fromLatin1(refused))) << refused;
    }
}

TEST(OmbrixAttachments, TheVoicePlayerIdJoinsTheIdsInLowerCaseHex) {
    // 255 is ff, 4096 is 1000 and 10 is a. They are joined without separators or padding, in the
    // order given.
    EXPECT_EQ(ombrixVoicePlayerId(255, 4096, 10), QStringLiteral("ff1000a"));
}

// The name alone decides: "Lab.PDF" gives the extension in lower case, and from it follow the MIME
// type and the document kind. The missing id marks a file with no stored record, and its size
// stays 0.
TEST(OmbrixAttachments, ATransientFileIsNamedAndTypedByItsNameAndNeverStored) {
    const MediaFileEntity file =
        ombrixTransientFile(QStringLiteral("Lab.PDF"), QStringLiteral("https://x.example/1"), QString());
    EXPECT_EQ(file.fileExt, QStringLiteral("pdf"));
    EXPECT_EQ(file.mime, QStringLiteral("application/pdf"));
    EXPECT_EQ(file.mediaType, MediaFileType::document);
    EXPECT_TRUE(file.isAttachment);
    EXPECT_FALSE(file.id.has_value());
    EXPECT_EQ(file.size, 0);
}

struct YoutubeCase {
    const char* url;
    // Empty means that the link must be refused.
    std::optional<const char*> id;
};

class YoutubeIdTest : public ::testing::TestWithParam<YoutubeCase> {};

TEST_P(YoutubeIdTest, SecureWatchEmbedNoCookieAndShortLinksGiveTheId) {
    const std::optional<QString> id = youtubeVideoId(QString::fromLatin1(GetParam().url));
    if (GetParam().id) {
        ASSERT_TRUE(id.has_value()) << GetParam().url;
        EXPECT_EQ(*id, QString::fromLatin1(*GetParam().id));
    } else {
        EXPECT_FALSE(id.has_value()) << GetParam().url;
    }
}

// An id has exactly 11 characters, so the links with 10 and 12 are refused. The v parameter may
// stand behind others, surrounding spaces are ignored and a bare id is accepted. Plain http is
// refused, and so is a foreign host that merely has youtu.be in its path.
INSTANTIATE_TEST_SUITE_P(
    Links, YoutubeIdTest,
    ::testing::Values(YoutubeCase{"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
                      YoutubeCase{"https://youtube.com/watch?feature=share&v=dQw4w9WgXcQ&t=3", "dQw4w9WgXcQ"},
                      YoutubeCase{"https://www.youtube.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
                      YoutubeCase{"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?rel=0", "dQw4w9WgXcQ"},
                      YoutubeCase{"  https://youtu.be/dQw4w9WgXcQ  ", "dQw4w9WgXcQ"},
                      YoutubeCase{"dQw4w9WgXcQ", "dQw4w9WgXcQ"},
                      YoutubeCase{"http://www.youtube.com/watch?v=dQw4w9WgXcQ", std::nullopt},
                      YoutubeCase{"https://youtu.be/dQw4w9WgXc", std::nullopt},
                      YoutubeCase{"https://youtu.be/dQw4w9WgXcQQ", std::nullopt},
                      YoutubeCase{"https://evil.example/youtu.be/dQw4w9WgXcQ", std::nullopt},
                      YoutubeCase{"https://cdn.example/video.mp4", std::nullopt},
                      YoutubeCase{"", std::nullopt}));

// The current language is English and the device's is German. The button starts without English,
// so the German text is chosen until an English one is added.
TEST(OmbrixAttachments, AButtonTakesTheCurrentLanguageElseTheDeviceLanguageAndAFailureGivesNone) {
    // The localization settings are static and outlast a test, so they are reset both before and
    // after.
    LocalizationService::resetForTesting();
    LocalizationService::setSystemLocalesForTesting(QStringLiteral("de_DE"), {QStringLiteral("de_DE")});
    LocalizationService::init(QStringLiteral("en"), QStringLiteral("?"));
    pb::Faq::Button button;
    // Each call adds to the same button, so the variants pile up over the test: fr, then de, then
    // en, then the broken one.
    const auto variant = [&](const char* locale, const char* text) {
        auto* v = button.add_variants();
        v->set_locale(locale);
        v->set_text(text);
        v->set_url("https://example.org");
    };
    // French comes first on purpose of the check: taking simply the first variant would give this
    // text instead of "Buchen".
    variant("fr", "Réserver");
    variant("de", "Buchen");
    auto picked = ombrixLocalizedOption(button);
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->text(), "Buchen") << "the device's language when the current one is missing";
    variant("en", "Book");
    picked = ombrixLocalizedOption(button);
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->text(), "Book");
    // One locale that is too short spoils the whole choice, even though a matching English variant
    // is there. The result is empty and nothing is thrown.
    variant("x", "broken");
    EXPECT_FALSE(ombrixLocalizedOption(button).has_value()) << "a locale shorter than two letters";
    EXPECT_FALSE(ombrixLocalizedOption(pb::Faq::Button{}).has_value());
    LocalizationService::resetForTesting();
}

// Encodes the picture in memory. The buffer writes straight into bytes, so bytes is declared first
// and outlives it.
QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString pngBase64() {
    // The sides differ, so a thumbnail whose width and height were swapped would not pass the size
    // check.
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    return QString::fromLatin1(png(image).toBase64());
}

// A few kilobytes that claim 5,000 × 5,000 pixels (one bit each, one colour): far more
// than any thumbnail, though within what the decoder would allocate on its own.
QByteArray hugePng() {
    // At one bit a pixel this takes about 3 MB in memory; at four bytes a pixel the same picture
    // would take 100 MB.
    QImage image(5000, 5000, QImage::Format_Mono);
    // A new QImage holds undefined pixels. Filling it with one value also lets the PNG shrink to a
    // few kilobytes.
    image.fill(0);
    return png(image);
}

// The finished state of a thumbnail, or nothing while it loads.
bool settled(const OmbrixRoomContentCubit& content, quint32 id) {
    // An id without an entry counts as not settled, so a wait covers the time before loading
    // starts as well.
    const auto found = content.state().thumbnails.find(id);
    return found != content.state().thumbnails.end() &&
           found->second.status != OmbrixThumbnail::Status::loading;
}

// Stands in for the network with two functions that note what they were asked for. They capture
// this fixture, so the cubit must not outlive it; each test keeps its cubit as a local for that
// reason.
class RoomContentTest : public ::testing::Test {
protected:
    OmbrixRoomContentCubit::FetchFaq faqs() {
        return [this](QString uuid) -> QCoro::Task<pb::Faq> {
            // Noted before the possible failure, so failed attempts are counted too.
            asked << uuid;
            if (failNext) {
                // The failure is used up by one request, and the retry succeeds without further
                // setup.
                failNext = false;
                // Thrown inside a coroutine, this does not reach the caller directly. The task
                // carries it to whoever awaits it.
                throw std::runtime_error("503");
            }
            pb::Faq faq;
            faq.set_uuid(uuid.toStdString());
            co_return faq;
        };
    }
    OmbrixRoomContentCubit::FetchBytes bytes() {
        // The progress callback is left unnamed and is not called, so a download here reports no
        // progress.
        return [this](QString url, std::function<void(qint64, qint64)>) -> QCoro::Task<QByteArray> {
            fetched << url;
            // An address ending in huge.png gets the oversized picture; other addresses get the 8
            // × 4 one.
            co_return url.endsWith(QLatin1String("huge.png"))
                ? hugePng()
                : QByteArray::fromBase64(pngBase64().toLatin1());
        };
    }
    QStringList asked;
    QStringList fetched;
    bool failNext = false;
};

// The request is tied to the FAQ's first showing and not to its state: a repeat is ignored while
// loading and also after a failure. Only retryFaq asks again, and only for a failed entry.
TEST_F(RoomContentTest, AnFaqIsAskedForOnceAndAgainOnlyByATapAfterAFailure) {
    OmbrixRoomContentCubit content(faqs(), bytes());
    failNext = true;
    content.faqShown(7, QStringLiteral("faq-1"));
    content.faqShown(7, QStringLiteral("faq-1"));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto found = content.state().faqs.find(7);
        return found != content.state().faqs.end() && found->second.status == OmbrixFaqEntry::Status::failed;
    }));
    content.faqShown(7, QStringLiteral("faq-1")); // drawn again: no new request
    EXPECT_EQ(asked, QStringList{QStringLiteral("faq-1")});
    content.retryFaq(7, QStringLiteral("faq-1"));
    // The entry exists since the failure, so at() cannot throw here.
    ASSERT_TRUE(
        test::waitUntil([&] { return content.state().faqs.at(7).status == OmbrixFaqEntry::Status::loaded; }));
    content.retryFaq(7, QStringLiteral("faq-1")); // loaded: a tap asks nothing
    // The two requests are the failed first one and the successful retry.
    EXPECT_EQ(asked.size(), 2);
    test::await(content.close());
}

// Ids 1 and 2 carry the picture as text and ids 3 and 4 as an address. Bad text and a plain http
// address both end as failed and not as loading forever.
TEST_F(RoomContentTest, ThumbnailsDecodeBase64FetchHttpsOnlyAndFailVisibly) {
    OmbrixRoomContentCubit content(faqs(), bytes());
    test::LogCapture log;
    content.thumbnailNeeded(1, pngBase64());
    content.thumbnailNeeded(2, QStringLiteral("not base64 at all!"));
    content.thumbnailNeeded(3, QStringLiteral("https://cdn.example/t.png"));
    content.thumbnailNeeded(4, QStringLiteral("http://cdn.example/t.png"));
    // The same id and address a second time must not start another download, which the single
    // entry in fetched confirms.
    content.thumbnailNeeded(3, QStringLiteral("https://cdn.example/t.png"));
    // Only 1 and 3 are waited for. The refusals of 2 and 4 are read right afterwards, so they must
    // be settled by then.
    ASSERT_TRUE(test::waitUntil([&] { return settled(content, 1) && settled(content, 3); }));
    const auto& shown = content.state().thumbnails;
    EXPECT_EQ(shown.at(1).status, OmbrixThumbnail::Status::loaded);
    EXPECT_EQ(shown.at(1).image.size(), QSize(8, 4));
    EXPECT_EQ(shown.at(3).status, OmbrixThumbnail::Status::loaded);
    EXPECT_EQ(shown.at(2).status, OmbrixThumbnail::Status::failed);
    EXPECT_EQ(shown.at(4).status, OmbrixThumbnail::Status::failed);
    EXPECT_EQ(fetched, QStringList{QStringLiteral("https://cdn.example/t.png")});
    EXPECT_FALSE(log.records().join(QLatin1Char('\n')).contains(QStringLiteral("not base64")))
        << "the thumbnail text stays out of the log";
    test::await(content.close());
}

// Base64 text or downloaded bytes whose header claims a huge picture are refused without
// being decoded, and no thumbnail is decoded on the interface thread; a large real
// picture comes out at the size a bubble shows.
TEST_F(RoomContentTest, ThumbnailsAreDecodedOnAWorkerAndHugeClaimsAreRefused) {
    OmbrixRoomContentCubit content(faqs(), bytes());
    // The counter is static and shared with other tests, so it starts from zero here.
    PictureDecoding::interfaceThreadDecodes = 0;
    QImage large(2000, 1000, QImage::Format_RGB32);
    large.fill(Qt::blue);
    // The oversized picture comes in both ways, as text under id 1 and as a download under id 2,
    // since each path has to refuse it.
    content.thumbnailNeeded(1, QString::fromLatin1(hugePng().toBase64()));
    content.thumbnailNeeded(2, QStringLiteral("https://cdn.example/huge.png"));
    content.thumbnailNeeded(3, QString::fromLatin1(png(large).toBase64()));
    ASSERT_TRUE(
        test::waitUntil([&] { return settled(content, 1) && settled(content, 2) && settled(content, 3); },
                        std::chrono::seconds(20)));
    const auto& shown = content.state().thumbnails;
    EXPECT_EQ(shown.at(1).status, OmbrixThumbnail::Status::failed);
    EXPECT_EQ(shown.at(2).status, OmbrixThumbnail::Status::failed);
    ASSERT_EQ(shown.at(3).status, OmbrixThumbnail::Status::loaded);
    // The longer side is brought down to 1280 and the other follows in proportion: 2000 × 1000
    // times 0.64 is 1280 × 640.
    EXPECT_EQ(shown.at(3).image.size(), QSize(1280, 640));
    EXPECT_EQ(PictureDecoding::interfaceThreadDecodes.load(), 0);
    test::await(content.close());
}

} // namespace
} // namespace orvo
