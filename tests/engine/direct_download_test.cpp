// Files fetched by URL into the decrypted folder (a loopback HTTP server with and without
// a length, a cut body and a stall), and the plain copies made of files picked for a
// message.
#include "engine/direct_file_server.h"
#include "engine/media/media_file_manager.h"
#include "foundation/errors/argument_error.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Lists paths relative to `root`, sorted because QDirIterator promises no order. Hidden and system
// files are included, so a leftover temporary file with a dot name shows up too. Folders are not
// listed: an empty result means no files, even if `media_files/decrypted` exists.
QStringList filesBelow(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << QDir(root).relativeFilePath(it.next());
    }
    found.sort();
    return found;
}

// Records the (done, total) pairs in the order they arrive. The callback captures `this`, so the
// object has to outlive the download it is given to and must not be moved meanwhile.
struct Progress {
    QList<QPair<qint64, qint64>> reports;
    ProgressCallback callback() {
        return [this](qint64 done, qint64 total) { reports.append({done, total}); };
    }
};

class DirectDownloadTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs against port 0.
    void SetUp() override { ASSERT_TRUE(server.started()); }

    // Runs the download to its end; the failure's text, or empty on success.
    QString download(const QString& url, const QString& name, Progress* progress = nullptr,
                     std::optional<CancelToken> token = std::nullopt, QString* path = nullptr,
                     DirectDownloadUse use = DirectDownloadUse::file) {
        QString failure;
        bool done = false;
        // The coroutine reads its captures through the closure, so the lambda has to be a named
        // local that lives until the wait below is over. Calling a temporary lambda would leave
        // the resumed coroutine with dangling references.
        auto run = [&]() -> QCoro::Task<> {
            try {
                const QString file = co_await media.downloadDirectlyFromFileUrl(
                    url, token, name, use, progress ? progress->callback() : ProgressCallback{});
                if (path) {
                    *path = file;
                }
            } catch (const Exception& error) {
                failure = error.toString();
                // An empty text means success to the callers, so an exception without a message
                // still has to return something.
                if (failure.isEmpty()) {
                    failure = QStringLiteral("failed");
                }
            } catch (...) {
                failure = QStringLiteral("failed");
            }
            // Reached on success and failure alike, since both handlers swallow the exception; the
            // wait below depends on it.
            done = true;
        };
        auto task = run();
        // EXPECT, because gtest's ASSERT macros need a function returning void. A timeout is thus
        // recorded as a failure here, whatever text is returned.
        EXPECT_TRUE(test::waitUntil([&] { return done; }, 20s));
        return failure;
    }

    test::DirectFileServer server;
    QTemporaryDir root;
    // Declared after `root` because it is built from its path; destruction runs in reverse, so the
    // manager goes before the folder is deleted.
    MediaFileManager media{root.path()};
};

// `announced` tells whether the mode sends Content-Length, which decides if the reported total can
// be checked.
struct LengthCase {
    const char* mode;
    bool announced;
};

class DirectDownloadLengthTest : public DirectDownloadTest,
                                 public ::testing::WithParamInterface<LengthCase> {};

TEST_P(DirectDownloadLengthTest, TheWholeBodyLandsUnderAHashedNameAndTheTotalIsReportedWhenKnown) {
    Progress progress;
    QString path;
    const QString url =
        server.url(QString::fromLatin1(GetParam().mode), QStringLiteral("report.pdf"), 300000);
    ASSERT_EQ(download(url, QStringLiteral("Report.PDF"), &progress, std::nullopt, &path), QString());
    EXPECT_EQ(QFileInfo(path).size(), 300000);
    // The expected folder is canonical, with symbolic links resolved, so the download has to
    // return a resolved path even where the temporary folder is reached through a link.
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(media.userDecryptedFilesPath()).canonicalFilePath());
    // 32 lower-case hex digits and the extension in lower case, although the name passed in ends
    // in `.PDF`.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}\\.pdf$"))
                    .match(QFileInfo(path).fileName())
                    .hasMatch());
    ASSERT_FALSE(progress.reports.isEmpty());
    EXPECT_EQ(progress.reports.back().first, 300000);
    if (GetParam().announced) {
        for (const auto& report : progress.reports) {
            EXPECT_EQ(report.second, 300000);
        }
    }
    // Looks through the whole root, not just the decrypted folder, so a partial file left
    // elsewhere would fail the test.
    EXPECT_EQ(filesBelow(root.path()),
              QStringList{QStringLiteral("media_files/decrypted/") + QFileInfo(path).fileName()});
}

INSTANTIATE_TEST_SUITE_P(Lengths, DirectDownloadLengthTest,
                         ::testing::Values(LengthCase{"len", true}, LengthCase{"nolen", false}));

// `kept` marks a body that is within the bound for `use` and has to be stored; otherwise the
// download must fail and leave nothing.
struct BoundCase {
    const char* name;
    DirectDownloadUse use;
    const char* mode;
    qint64 size;
    bool kept;
};

class DirectDownloadBoundTest : public DirectDownloadTest, public ::testing::WithParamInterface<BoundCase> {};

// A server that sends more than a use allows (a 3,000 MB "thumbnail") is cut off at the
// mark, announced or not, and nothing of it stays.
TEST_P(DirectDownloadBoundTest, ABodyPastItsUsesBoundStopsThereAndLeavesNoFile) {
    const BoundCase& c = GetParam();
    Progress progress;
    QString path;
    const QString failure = download(server.url(QString::fromLatin1(c.mode), QStringLiteral("t.jpg"), c.size),
                                     QStringLiteral("t.jpg"), &progress, std::nullopt, &path, c.use);
    // The bound is inclusive: a body of exactly `maxDirectDownloadBytes` is stored whole.
    if (c.kept) {
        EXPECT_EQ(failure, QString());
        EXPECT_EQ(QFileInfo(path).size(), c.size);
        return;
    }
    EXPECT_TRUE(failure.contains(QStringLiteral("larger than"))) << failure.toStdString();
    EXPECT_EQ(filesBelow(root.path()), QStringList());
    // The highest byte count reported shows how far the transfer ran before it was stopped. The
    // slack allowed below is 64 MiB (67,108,864 bytes), small against the 3,000,000,000 bytes
    // offered. The voice case is just one byte over its bound, so there the error text and the
    // missing file are what count.
    qint64 most = 0;
    for (const auto& [done, total] : progress.reports) {
        most = std::max(most, done);
    }
    // Qt's network thread reads on into its buffer until the interface thread's check runs,
    // which under load is tens of megabytes: far short of the body, never the whole of it.
    EXPECT_LE(most, MediaFileManager::maxDirectDownloadBytes(c.use) + 64 * 1024 * 1024);
}

// The LL suffix makes the product 64-bit; 3,000,000,000 does not fit a 32-bit int, whose maximum
// is 2,147,483,647. Bodies this large need the stream modes, which write pieces instead of
// building the body in memory.
constexpr qint64 kThreeGigabytes = 3000LL * 1000 * 1000;

INSTANTIATE_TEST_SUITE_P(
    Uses, DirectDownloadBoundTest,
    ::testing::Values(
        BoundCase{"AnnouncedThumbnail", DirectDownloadUse::thumbnail, "stream", kThreeGigabytes, false},
        BoundCase{"UnannouncedThumbnail", DirectDownloadUse::thumbnail, "streamnolen", kThreeGigabytes,
                  false},
        BoundCase{"UnannouncedVoice", DirectDownloadUse::voice, "streamnolen",
                  MediaFileManager::maxDirectDownloadBytes(DirectDownloadUse::voice) + 1, false},
        BoundCase{"ThumbnailAtTheBound", DirectDownloadUse::thumbnail, "stream",
                  MediaFileManager::maxDirectDownloadBytes(DirectDownloadUse::thumbnail), true}),
    [](const auto& info) { return std::string(info.param.name); });

// The count query does not count itself, so `servedCount()` staying at 1 proves the second call
// made no file request. Its progress is a single report with done equal to total, 1000 of 1000.
TEST_F(DirectDownloadTest, ACompleteCopyIsReportedOnceAndNotFetchedAgain) {
    const QString url = server.url(QStringLiteral("len"), QStringLiteral("a.txt"), 1000);
    ASSERT_EQ(download(url, QStringLiteral("a.txt")), QString());
    ASSERT_EQ(server.servedCount(), 1);
    Progress progress;
    ASSERT_EQ(download(url, QStringLiteral("a.txt"), &progress), QString());
    EXPECT_EQ(server.servedCount(), 1);
    EXPECT_EQ(progress.reports, (QList<QPair<qint64, qint64>>{{1000, 1000}}));
}

// With the default size the server announces 200,000 bytes, sends 100,000 and closes, so the
// missing half must be noticed from the length.
TEST_F(DirectDownloadTest, ACutBodyFailsAndLeavesNoFile) {
    EXPECT_NE(download(server.url(QStringLiteral("cut"), QStringLiteral("a.bin")), QStringLiteral("a.bin")),
              QString());
    EXPECT_EQ(filesBelow(root.path()), QStringList());
}

TEST_F(DirectDownloadTest, AStalledDownloadCancelledLeavesNoFileAndIsFetchedAgainNextTime) {
    const QString url = server.url(QStringLiteral("stall"), QStringLiteral("a.bin"));
    // The second round proves that the cancelled attempt left nothing that passes for a complete
    // copy: the served count has to reach 2.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        CancelToken token;
        bool done = false;
        bool failed = false;
        auto run = [&]() -> QCoro::Task<> {
            try {
                co_await media.downloadDirectlyFromFileUrl(url, token, QStringLiteral("a.bin"),
                                                           DirectDownloadUse::file);
            } catch (...) {
                failed = true;
            }
            done = true;
        };
        auto task = run();
        // The server has sent half the body and stalls.
        ASSERT_TRUE(test::waitUntil([&] { return server.servedCount() == attempt; }, 20s));
        // A condition that is never true makes this a plain 300 ms pause. The server counts a
        // request before it writes the body, so the count alone does not show that bytes have
        // arrived.
        test::waitUntil([] { return false; }, 300ms);
        token.cancel();
        // The server holds the connection for 60 seconds, so ending within 10 is due to the cancel
        // and not to the connection closing.
        ASSERT_TRUE(test::waitUntil([&] { return done; }, 10s));
        EXPECT_TRUE(failed);
        EXPECT_EQ(filesBelow(root.path()), QStringList());
    }
}

class DirectDownloadNameTest : public DirectDownloadTest,
                               public ::testing::WithParamInterface<const char*> {};

TEST_P(DirectDownloadNameTest, AHostileServerNameWritesNothingOutsideTheDecryptedFolder) {
    const QString name = QString::fromUtf8(GetParam());
    QString path;
    ASSERT_EQ(download(server.url(QStringLiteral("len"), QStringLiteral("x"), 10), name, nullptr,
                       std::nullopt, &path),
              QString());
    const QStringList files = filesBelow(root.path());
    ASSERT_EQ(files.size(), 1);
    // No extension is expected for these names; in `a.p/df` the text after the dot contains a
    // slash and must not become part of the path.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^media_files/decrypted/[0-9a-f]{32}$")).match(files[0]).hasMatch())
        << files[0].toStdString();
    // From `media_files/decrypted`, the name `../../x` climbs two levels and would land exactly
    // here.
    EXPECT_FALSE(QFileInfo::exists(root.path() + QStringLiteral("/x")));
}

INSTANTIATE_TEST_SUITE_P(Names, DirectDownloadNameTest,
                         ::testing::Values("../../x", "/etc/passwd", "line\nbreak", "a.p/df", ".."));

TEST_F(DirectDownloadTest, AFileWithoutUrlFailsWithItsMessage) {
    const QString failure = download(QString(), QStringLiteral("a.pdf"));
    EXPECT_TRUE(failure.contains(QStringLiteral("Given mediaFile does not have url property set")))
        << failure.toStdString();
}

TEST_F(DirectDownloadTest, TheDecryptedFileGetterRefusesNamesThatLeaveTheFolder) {
    EXPECT_EQ(media.getUserDecryptedFile(QStringLiteral("a.txt")),
              QFileInfo(media.userDecryptedFilesPath()).canonicalFilePath() + QStringLiteral("/a.txt"));
    // An empty name would resolve to the folder itself and `..` to its parent, so both are refused
    // along with the relative and absolute escapes.
    for (const char* name : {"../a", "/etc/passwd", "", ".."}) {
        EXPECT_THROW(media.getUserDecryptedFile(QString::fromLatin1(name)), ArgumentError) << name;
    }
}

// ---- Temporary attachments ----

TEST_F(DirectDownloadTest, APickedFileIsCopiedUnderANewUuidWithItsExtensionAndNotStored) {
    QTemporaryDir sources;
    const QString picked = sources.filePath(QStringLiteral("Scan 1.JPG"));
    {
        // The inner scope closes the file, which flushes its 5000 bytes to disk before the copy is
        // made.
        QFile file(picked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(5000, 'j'));
    }
    const MediaFileEntity row = test::await(media.createTemporaryAttachment(picked));
    EXPECT_FALSE(row.id.has_value());
    EXPECT_EQ(row.fileName, QStringLiteral("Scan 1.JPG"));
    EXPECT_EQ(row.fileExt, QStringLiteral("jpg"));
    EXPECT_EQ(row.size, 5000);
    EXPECT_TRUE(row.isAttachment);
    // The content is no picture, just repeated letters, so the image type cannot depend on
    // decoding it.
    EXPECT_EQ(row.mediaType, MediaFileType::image);
    ASSERT_TRUE(row.decryptedFilePath);
    // A UUID without braces has 36 characters: 32 hex digits and 4 hyphens.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f-]{36}\\.jpg$"))
                    .match(QFileInfo(*row.decryptedFilePath).fileName())
                    .hasMatch());
    EXPECT_TRUE(QFileInfo::exists(picked));
}

TEST_F(DirectDownloadTest, APickedPictureComesWithItsThumbnailsAndABrokenOneWithout) {
    QTemporaryDir sources;
    const QString picture = sources.filePath(QStringLiteral("ward.jpg"));
    QImage image(600, 400, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(picture, "JPG"));
    const MediaFileEntity row = test::await(media.createTemporaryAttachment(picture));
    EXPECT_FALSE(row.id.has_value());
    // Both sizes are base64 text; decoding them back to an image proves they hold real picture
    // data.
    for (const std::optional<QString>& thumbnail : {row.thumbnail, row.thumbnailHigh}) {
        ASSERT_TRUE(thumbnail && !thumbnail->isEmpty());
        EXPECT_FALSE(QImage::fromData(QByteArray::fromBase64(thumbnail->toLatin1())).isNull());
    }
    const QString broken = sources.filePath(QStringLiteral("broken.jpg"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(5000, 'j'));
    }
    const MediaFileEntity plain = test::await(media.createTemporaryAttachment(broken));
    // Absent and empty both count as no thumbnail; the attachment itself must still succeed.
    EXPECT_FALSE(plain.thumbnail.has_value() && !plain.thumbnail->isEmpty());
    EXPECT_EQ(plain.size, 5000);
}

TEST_F(DirectDownloadTest, AFolderOrABrokenLinkIsNotAFileToAttach) {
    QTemporaryDir sources;
    // The folder carries a file's extension, so a check of the name alone would accept it.
    QDir(sources.path()).mkdir(QStringLiteral("folder.pdf"));
    // The link's target is never created, so the link exists as an entry but leads to no file.
    QFile::link(sources.filePath(QStringLiteral("gone.pdf")), sources.filePath(QStringLiteral("link.pdf")));
    for (const char* name : {"folder.pdf", "link.pdf", "missing.pdf"}) {
        EXPECT_THROW(
            test::await(media.createTemporaryAttachment(sources.filePath(QString::fromLatin1(name)))),
            ArgumentError)
            << name;
    }
    // The refusals must come without a partial or empty copy in the manager's folders.
    EXPECT_EQ(filesBelow(root.path()), QStringList());
}

} // namespace
} // namespace orvo
