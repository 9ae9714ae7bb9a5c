// The Files page's holder over a real encrypted user database and media store, with
// the real inotify watch of the media folder.
#include "database/repositories/media_files_repository.h"
#include "engine/chat_manager.h"
#include "engine/media/media_file_manager.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "support/database_test_support.h"
#include "support/test_keys.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;

// The scratch databases are opened for the same id that signs in during SetUp, so the two have to
// stay equal.
constexpr std::int64_t kUser = 1001;

// The user's key pair, the same for every test here: stored files are wrapped for it.
void installUserKeys() {
    const test::KeptKeyPair pair = test::keptRsaPair(QStringLiteral("media-files-user"));
    CryptoUtil::initialize(pair.publicPem, pair.privatePem);
}

struct AlertCall {
    // Either "success" or "retry?", depending on which of the two callbacks was called. Both write
    // to one list, so a test sees the calls in the order they came.
    QString kind;
    QString titleKey;
    QString messageKey;
    QString value;
};

// Builds the holder with its view cubit, folder watcher and databases, and replaces the popups
// with recorders. Members are destroyed in reverse order of declaration, so the databases,
// declared first, outlive whatever is declared after them.
class MediaFilesCubitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The authorization bus is shared by the whole process, so what an earlier test left on it
        // is cleared before this user signs in.
        AuthorizationEventsBlocMixin::resetBusForTesting();
        installUserKeys();
        // Signing in comes after the keys are installed and before the holder exists; the wait
        // further down still expects the holder to become ready for this user.
        AuthorizationEventsBlocMixin::emitSignIn(kUser, false);
        MediaFilesAlerts alerts;
        alerts.success = [this](const QString& t, const QString& m, const QString& v) {
            alertCalls.push_back({QStringLiteral("success"), t, m, v});
        };
        // The strings are taken by value because this is a coroutine: copies live in its frame,
        // while references could dangle if it were ever suspended.
        alerts.confirmRetry = [this](QString t, QString m, QString v) -> QCoro::Task<bool> {
            alertCalls.push_back({QStringLiteral("retry?"), t, m, v});
            // Read when the question is asked and not when the callback is built, so a test can
            // still change the answer after SetUp has run.
            co_return answerRetry;
        };
        alerts.retryUploads = [this] { ++retries; };
        cubit = std::make_unique<MediaFilesCubit>(view, watcher, std::move(alerts));
        // Construction does not finish the loading. Waiting for success, then asserting that the
        // media manager is there, lets the tests use media() without checking it again.
        ASSERT_TRUE(test::waitUntil([&] { return cubit->state().status == StateStatusProcess::success; }));
        ASSERT_TRUE(cubit->media());
    }
    void TearDown() override {
        // The holder is closed and destroyed while the keys and the bus are still in place, so
        // work that ends during close() still finds them. Resetting them first would pull them
        // away from a live holder.
        await(cubit->close());
        cubit.reset();
        CryptoUtil::reset();
        AuthorizationEventsBlocMixin::resetBusForTesting();
    }

    // A row with no copies on disk (enough for lists and counters).
    MediaFileEntity insertRow(const QString& name, MediaFileStatus status = MediaFileStatus::normal,
                              bool isSigned = false, bool starred = false) {
        MediaFileEntity file;
        file.fileName = name;
        // A name without a dot gives an empty extension; the rename case "notes" depends on this.
        file.fileExt = QFileInfo(name).suffix();
        file.mediaType = MediaFileType::document;
        file.status = status;
        file.isSigned = isSigned;
        file.isStarred = starred;
        file.timestamp = QDateTime::currentDateTimeUtc();
        // Derived from the name, so rows with different names get different checksums.
        file.checksum = QStringLiteral("sum-") + name;
        // Callers must use the returned entity, as it carries the id that later lookups and edits
        // need; the local one was built without it.
        return await(MediaFilesRepository::insertMediaFile(file));
    }
    // A real stored file: encrypted copy and decrypted working copy.
    MediaFileEntity storeReal(const QString& name, const QByteArray& content) {
        const QString source = databases.support().file(QStringLiteral("sources/") + name);
        test::writeFile(source, content);
        // Going through the real media manager, and not just the repository, is what puts both
        // copies on disk and their paths into the returned row.
        return await(cubit->media()->createFile(source, name, MediaFileType::document,
                                                MediaFileStatus::normal, std::nullopt, std::nullopt,
                                                std::nullopt, false, false, false));
    }
    // Waits for the row count and for the end of loading together. The count alone could be met by
    // the rows of an earlier load while a new one is still running, and loadNextPage() does
    // nothing in that state.
    bool listed(std::size_t count) {
        return test::waitUntil([&] {
            return cubit->state().mediaFiles.size() == count && !cubit->state().paginationData.isLoading;
        });
    }

    test::ScratchDatabases databases{kUser};
    MediaFilesViewCubit view;
    InotifyFolderWatcher watcher;
    std::unique_ptr<MediaFilesCubit> cubit;
    std::vector<AlertCall> alertCalls;
    bool answerRetry = true;
    int retries = 0;
};

TEST_F(MediaFilesCubitTest, AnEmptyStoreIsASuccessAtTheEndWithZeroCounters) {
    // An empty page is a finished load: the list has no rows, loading has ended, and the end is
    // already reached.
    ASSERT_TRUE(listed(0));
    const MediaFilesState& s = cubit->state();
    EXPECT_TRUE(s.paginationData.hasReachedMax);
    EXPECT_EQ(s.pellaryFilesCount, 0);
    EXPECT_EQ(s.emrFilesCount, 0);
    EXPECT_EQ(s.signedFilesCount, 0);
}

TEST_F(MediaFilesCubitTest, AFullFirstPageIsNotTheEndAndTheNextPageAsksForTwoHundred) {
    // Exactly one page of 100 rows. A full page cannot tell whether more rows follow, so the end
    // must not be reported yet.
    for (int i = 0; i < 100; ++i) {
        insertRow(QStringLiteral("f%1.pdf").arg(i));
    }
    ASSERT_TRUE(listed(100));
    EXPECT_FALSE(cubit->state().paginationData.hasReachedMax);
    cubit->loadNextPage();
    // The page number and the loading flag change inside the call itself, so they can be checked
    // without waiting for the database.
    EXPECT_EQ(cubit->state().paginationData.currentPage, 2);
    EXPECT_TRUE(cubit->state().paginationData.isLoading);
    // A second request while the page loads changes nothing.
    cubit->loadNextPage();
    EXPECT_EQ(cubit->state().paginationData.currentPage, 2);
    // Two pages have room for 200 rows and the store has 100, so this load comes back short and
    // marks the end. The list still has 100 rows, which shows that nothing was added twice.
    ASSERT_TRUE(test::waitUntil([&] { return cubit->state().paginationData.hasReachedMax; }));
    EXPECT_EQ(cubit->state().mediaFiles.size(), 100u);
    ASSERT_TRUE(listed(100));
    cubit->loadNextPage();
    EXPECT_EQ(cubit->state().paginationData.currentPage, 2) << "at the end nothing more is asked";
}

TEST_F(MediaFilesCubitTest, TheSameSearchTypedAgainStillEndsItsLoadingAndPagingGoesOn) {
    for (int i = 0; i < 100; ++i) {
        // Each name starts with "f", so the search below matches all 100 rows and the list looks
        // the same before and after it.
        insertRow(QStringLiteral("f%1.pdf").arg(i));
    }
    ASSERT_TRUE(listed(100));
    // A letter typed and taken back within the debounce searches for the same term again.
    for (int round = 0; round < 2; ++round) {
        cubit->search(QStringLiteral("f"));
        // In the second round this holds at once, since the term is already "f". It is the next
        // wait, for the loading flag, that shows the repeated search has really started; without
        // it, listed(100) could pass on the old state.
        ASSERT_TRUE(test::waitUntil([&] { return cubit->state().searchTerm == QStringLiteral("f"); }));
        ASSERT_TRUE(test::waitUntil([&] { return cubit->state().paginationData.isLoading; }));
        ASSERT_TRUE(listed(100)) << "round " << round << ": the search never stopped loading";
    }
    cubit->loadNextPage();
    // The page could not move to 2 if the flag were still set, because a request made during
    // loading is ignored.
    EXPECT_EQ(cubit->state().paginationData.currentPage, 2);
}

TEST_F(MediaFilesCubitTest, SignedDocumentsAreCountedNotListedAndStarredOnlyReRunsListAndCounters) {
    // Six rows for four results: a and b are listed, the two signed ones are only counted, and the
    // two uploaded ones go to the counter of their target.
    insertRow(QStringLiteral("a.pdf"));
    insertRow(QStringLiteral("b.pdf"), MediaFileStatus::normal, false, true);
    insertRow(QStringLiteral("signed.pdf"), MediaFileStatus::normal, true);
    insertRow(QStringLiteral("signed-starred.pdf"), MediaFileStatus::normal, true, true);
    insertRow(QStringLiteral("cloud.pdf"), MediaFileStatus::uploadedToPellary, false, true);
    insertRow(QStringLiteral("emr.pdf"), MediaFileStatus::uploadedToEmr);
    // List and counters are checked in one condition, so it does not matter which of them is
    // updated first.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& s = cubit->state();
        return s.mediaFiles.size() == 2 && s.signedFilesCount == 2 && s.pellaryFilesCount == 1 &&
               s.emrFilesCount == 1;
    }));
    // The filter is set on the view cubit, not on the holder, so this also covers the link between
    // the two. The starred rows are b, signed-starred and cloud: one listed, one signed, one in
    // the cloud counter and none for EMR.
    view.setStarredOnly(true);
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& s = cubit->state();
        return s.mediaFiles.size() == 1 && s.signedFilesCount == 1 && s.pellaryFilesCount == 1 &&
               s.emrFilesCount == 0;
    }));
    EXPECT_EQ(cubit->state().mediaFiles.front().fileName, QStringLiteral("b.pdf"));
}

TEST_F(MediaFilesCubitTest, AStormOfWritesReachesTheListAtMostFiveTimesASecond) {
    ASSERT_TRUE(listed(0));
    int listEmissions = 0;
    // Starts out empty like the list at this point, so the first emission counted is one that
    // brings rows.
    std::vector<MediaFileEntity> last;
    auto subscription = cubit->listen([&](const MediaFilesState& s) {
        // States that differ in something else, such as the loading flag or a counter, are left
        // out by comparing the lists.
        if (s.mediaFiles != last) {
            last = s.mediaFiles;
            ++listEmissions;
        }
    });
    QElapsedTimer clock;
    // The clock starts before the first write and is read after the events are drained, so the
    // measured time covers all the emissions counted.
    clock.start();
    for (int i = 0; i < 2000; ++i) {
        insertRow(QStringLiteral("storm-%1.pdf").arg(i));
    }
    // The last write still reaches the list (its page of 100 rows is full).
    ASSERT_TRUE(test::waitUntil(
        [&] { return cubit->state().mediaFiles.size() == 100 && !cubit->state().paginationData.isLoading; }));
    test::drainEvents();
    const double seconds = double(clock.elapsed()) / 1000.0;
    EXPECT_GE(listEmissions, 1);
    // Five a second over the measured time, plus one for an update at the very start. For 3.5
    // seconds that is int(17.5) + 1 = 18 updates, against 2000 writes.
    EXPECT_LE(listEmissions, int(seconds * 5.0) + 1) << "in " << seconds << " s";
}

struct RenameCase {
    const char* stored;
    const char* asked;
    const char* expected;
};

class MediaFilesRenameTest : public MediaFilesCubitTest, public ::testing::WithParamInterface<RenameCase> {};

// The extension in the asked name is dropped and the stored one is put back, so "report.docx" for
// "scan.pdf" becomes "report.pdf". A file stored without an extension stays without one: "a.txt"
// for "notes" becomes "a". The case of the extension is kept, as "holiday.JPG" shows.
TEST_P(MediaFilesRenameTest, KeepsTheStoredExtension) {
    const RenameCase& c = GetParam();
    const MediaFileEntity file = insertRow(QString::fromUtf8(c.stored));
    const MediaFileEntity renamed = await(cubit->renameFile(file, QString::fromUtf8(c.asked)));
    EXPECT_EQ(renamed.fileName, QString::fromUtf8(c.expected));
    // The row is read back as well, so a name that changed only in the returned entity would fail.
    EXPECT_EQ(await(MediaFilesRepository::findById(*file.id))->fileName, QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Names, MediaFilesRenameTest,
                         ::testing::Values(RenameCase{"scan.pdf", "report.docx", "report.pdf"},
                                           RenameCase{"notes", "a.txt", "a"},
                                           RenameCase{"photo.JPG", "holiday", "holiday.JPG"}));

// The screen's copy of a row may be older than the row: a star or a rename from it
// writes only its own field, so a download stored meanwhile keeps its path.
TEST_F(MediaFilesCubitTest, AStarOrARenameFromAnOlderCopyKeepsWhatWasStoredMeanwhile) {
    const MediaFileEntity file = insertRow(QStringLiteral("scan.pdf"));
    // Stands for a download that finished after the screen took its copy. Once this is written,
    // `file` is out of date: it has no url, while the row does.
    MediaFileEntity downloaded = file;
    downloaded.url = QStringLiteral("https://files.example/scan");
    await(MediaFilesRepository::updateMediaFile(downloaded));

    const MediaFileEntity starred = await(cubit->toggleFileStarred(file, true));
    EXPECT_TRUE(starred.isStarred);
    EXPECT_EQ(starred.url, downloaded.url) << "the answer is the row as stored";
    // The old copy is passed again, so by now it lacks both the url and the star. Writing the
    // whole entity back would lose the two of them.
    const MediaFileEntity renamed = await(cubit->renameFile(file, QStringLiteral("report")));
    const MediaFileEntity stored = *await(MediaFilesRepository::findById(*file.id));
    EXPECT_EQ(stored.fileName, QStringLiteral("report.pdf"));
    EXPECT_TRUE(stored.isStarred) << "the rename wrote the star back";
    EXPECT_EQ(stored.url, downloaded.url) << "an edit wrote the older copy back";
    // Compares the complete entities, so the answer to the caller has to match the row in the
    // other fields too, not just in the name.
    EXPECT_EQ(renamed, stored);
}

TEST_F(MediaFilesCubitTest, RenamingToTheCurrentNameWritesNothing) {
    const MediaFileEntity file = insertRow(QStringLiteral("same.pdf"));
    ASSERT_TRUE(listed(1));
    // The database row is changed behind the holder's back: an update would overwrite it.
    MediaFileEntity elsewhere = file;
    // The star serves as a marker that is in the row but not in `file`, so a write of the older
    // copy would show as a lost star.
    elsewhere.isStarred = true;
    await(MediaFilesRepository::updateMediaFile(elsewhere));
    const MediaFileEntity answer = await(cubit->renameFile(file, QStringLiteral("same.pdf")));
    // The answer is the entity that was passed in, still without the star, so with an unchanged
    // name the row is not read again either.
    EXPECT_EQ(answer, file);
    EXPECT_TRUE(await(MediaFilesRepository::findById(*file.id))->isStarred);
    EXPECT_EQ(cubit->state().status, StateStatusProcess::success) << "no edit started";
}

TEST_F(MediaFilesCubitTest, DeletingAnEmrUploadedFileRemovesItsUploadsAndLogsFirst) {
    const MediaFileEntity file = insertRow(QStringLiteral("emr.pdf"), MediaFileStatus::uploadedToEmr);
    // The upload and its logs hang together by id: the upload refers to the file, and each log
    // refers to the upload.
    MediaFileUploadEntity upload;
    upload.uploadUuid = QStringLiteral("u-1");
    upload.shareType = MediaFileUploadShareType::emr;
    upload.mediaFileId = *file.id;
    upload.status = MediaFileUploadStatus::thirdPartySuccess;
    upload.checksum = *file.checksum;
    upload.rawUploadTargetJson = QStringLiteral("{}");
    // The stored upload replaces the local one because the logs need its id, so it has to be
    // written before them.
    upload = await(MediaFilesRepository::upsertMediaFileUpload(upload));
    for (auto status : {MediaFileUploadStatus::created, MediaFileUploadStatus::thirdPartySuccess}) {
        MediaFileUploadStatusLogEntity log;
        log.uploadId = *upload.id;
        log.status = status;
        log.timestamp = QDateTime::currentDateTimeUtc();
        await(MediaFilesRepository::upsertMediaFileStatusLog(log));
    }
    await(cubit->deleteFile(file));
    EXPECT_TRUE(await(MediaFilesRepository::findAllUploadsByMediaFileId(*file.id)).empty());
    EXPECT_TRUE(await(MediaFilesRepository::findAllStatusLogsByUploadId(*upload.id)).empty());
    // The file's row is not removed but marked as deleted, so it can still be found by id, while
    // its uploads and their logs are gone.
    EXPECT_EQ(await(MediaFilesRepository::findById(*file.id))->status, MediaFileStatus::deleted);
    EXPECT_EQ(cubit->state().status, StateStatusProcess::success);
}

TEST_F(MediaFilesCubitTest, RemovingADecryptedCopyOnDiskClearsTheListedPathOnly) {
    // A real stored file is needed here, because the watcher reacts to files on disk and a bare
    // row has none.
    const MediaFileEntity file = storeReal(QStringLiteral("scan.pdf"), QByteArray(4096, 'p'));
    ASSERT_TRUE(file.decryptedFilePath && QFile::exists(*file.decryptedFilePath));
    ASSERT_TRUE(listed(1));
    // The listed row must have the path to begin with, or the later wait for it to disappear would
    // pass without any removal being noticed.
    ASSERT_EQ(cubit->state().mediaFiles.front().decryptedFilePath, file.decryptedFilePath);

    // Creations and changes in the media folder change nothing.
    test::writeFile(cubit->media()->userDecryptedFilesPath() + QStringLiteral("/stray.tmp"), "x");
    {
        // The inner scope closes the file, and so flushes the appended bytes, before it is removed
        // below.
        QFile copy(*file.decryptedFilePath);
        ASSERT_TRUE(copy.open(QIODevice::Append));
        copy.write("more");
    }
    // The copy is removed by another process, so the holder can learn of it only through the
    // folder watch and not through its own code.
    ASSERT_EQ(QProcess::execute(QStringLiteral("rm"), {*file.decryptedFilePath}), 0);
    // The row itself stays listed and loses just its path, which is why front() can be used here.
    ASSERT_TRUE(test::waitUntil([&] { return !cubit->state().mediaFiles.front().decryptedFilePath; }));
    EXPECT_EQ(cubit->state().mediaFiles.front().encryptedFilePath, file.encryptedFilePath);
    // The missing copy is a fact of the listed state alone: the database keeps the old path, so a
    // stored path does not prove that the file exists.
    EXPECT_EQ(await(MediaFilesRepository::findById(*file.id))->decryptedFilePath, file.decryptedFilePath)
        << "the row is not changed";
}

TEST_F(MediaFilesCubitTest, TwoOpensShareOneDecryptionAndTheEntryLeavesWhenItEnds) {
    const QByteArray content(100000, 'c');
    const MediaFileEntity file = storeReal(QStringLiteral("big.txt"), content);
    // With the working copy gone, opening the file has to decrypt the encrypted one. The entity
    // still carries the old path, so the path alone must not count as an open file.
    ASSERT_TRUE(QFile::remove(*file.decryptedFilePath));
    // The outer optional says whether the call has ended, the inner one whether it gave a file. A
    // call that ended without a file is thus told apart from one still running.
    std::optional<std::optional<MediaFileEntity>> first;
    std::optional<std::optional<MediaFileEntity>> second;
    // The coroutines use this closure's captures after they are suspended, so it is a named
    // variable that stays in scope until both have ended.
    auto run = [&](std::optional<std::optional<MediaFileEntity>>& out) -> QCoro::Task<> {
        std::optional<MediaFileEntity> r = co_await cubit->storeMediaFile(file);
        out = r;
    };
    runDetached(run(first), QStringLiteral("first"));
    // Nothing is awaited in between: the entry has to be there as soon as the first call is
    // suspended, since that is what the second call can join.
    ASSERT_TRUE(cubit->getDownloadInfo(*file.id)) << "the entry appears at once";
    runDetached(run(second), QStringLiteral("second"));
    // The second call for the same file adds no entry of its own.
    EXPECT_EQ(cubit->state().downloadMediaFiles.size(), 1u);
    ASSERT_TRUE(test::waitUntil([&] { return first && second; }));
    ASSERT_TRUE(*first && *second);
    EXPECT_EQ(**first, **second);
    // The content is compared in full, so a copy cut short or decrypted wrongly would show, not
    // just a missing one.
    EXPECT_EQ(test::readText(*(*first)->decryptedFilePath).toUtf8(), content);
    EXPECT_FALSE(cubit->getDownloadInfo(*file.id));
}

TEST_F(MediaFilesCubitTest, AFailedOpenGivesNothingLeavesNoEntryAndALaterOpenStartsAfresh) {
    // This row has no copies on disk and no url, so there is nothing to open it from.
    const MediaFileEntity file = insertRow(QStringLiteral("nowhere.pdf"));
    EXPECT_FALSE(await(cubit->storeMediaFile(file)));
    EXPECT_FALSE(cubit->getDownloadInfo(*file.id));
    // The second call has to end with an empty result too. If the failed attempt had left its
    // entry behind, this call could end up waiting on work that is already over.
    EXPECT_FALSE(await(cubit->storeMediaFile(file)));
    EXPECT_TRUE(cubit->state().downloadMediaFiles.empty());
}

TEST_F(MediaFilesCubitTest, MoreThanFiveOpensRunAtMostFiveAtOnce) {
    std::vector<MediaFileEntity> files;
    for (int i = 0; i < 7; ++i) {
        // Each file has its own letter as content, so the seven differ, and each loses its working
        // copy so that opening it means decrypting.
        files.push_back(storeReal(QStringLiteral("f%1.txt").arg(i), QByteArray(20000, char('a' + i))));
        ASSERT_TRUE(QFile::remove(*files.back().decryptedFilePath));
    }
    int done = 0;
    for (const auto& file : files) {
        // The lambda is a temporary that is gone after this statement while its coroutine runs on,
        // so it captures nothing. What it needs comes in as parameters, which are copied into the
        // coroutine's frame.
        runDetached(
            [](MediaFilesCubit* c, MediaFileEntity f, int* d) -> QCoro::Task<> {
                co_await c->storeMediaFile(f);
                ++*d;
            }(cubit.get(), file, &done),
            QStringLiteral("open"));
    }
    // Seven is two more than may run at once, so the opens that wait for their turn must have an
    // entry as well.
    EXPECT_EQ(cubit->state().downloadMediaFiles.size(), 7u) << "every open is known at once";
    ASSERT_TRUE(test::waitUntil([&] { return done == 7; }));
    EXPECT_TRUE(cubit->state().downloadMediaFiles.empty());
    for (const auto& file : files) {
        // Read from the database and not from the result of the call, so the path of the new copy
        // must have been stored for each file.
        EXPECT_TRUE(await(MediaFilesRepository::findById(*file.id))->canBeOpened());
    }
}

struct StatusCase {
    const char* name;
    // Whether the upload was started on this device; the case with false expects no popup even for
    // a success.
    bool currentDevice;
    MediaFileUploadShareType share;
    MediaFileUploadStatus status;
    // The answer given to the retry question. It has no effect in the cases where that question is
    // not asked.
    bool retryAnswer;
    std::vector<QString> expectedKinds;
    // Compared once per expected alert, so it plays no part where expectedKinds is empty.
    const char* titleKey;
    int retries;
};

class MediaFilesStatusTest : public MediaFilesCubitTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(MediaFilesStatusTest, PopupsFollowTheUploadStatusOfThisDevice) {
    const StatusCase& c = GetParam();
    // Set before the event is sent, because the callback reads it at the moment of the question.
    answerRetry = c.retryAnswer;
    const MediaFileEntity file = storeReal(QStringLiteral("report.pdf"), QByteArray(2048, 'r'));
    // The upload travels in the event and is not written to the database; only the file is stored,
    // and its name is what the popup shows as its value.
    MediaFileUploadEntity upload;
    upload.uploadUuid = QStringLiteral("up-1");
    upload.shareType = c.share;
    upload.mediaFileId = *file.id;
    upload.status = c.status;
    // Capturing starts before the event is sent, so the line that marks the decision cannot be
    // missed.
    test::LogCapture log;
    ChatManager::changeNotificationsStream().add(
        std::make_shared<CNEventPellaryUploadStatus>(upload, c.currentDevice));
    // The handling has decided (its line is written) before the holder goes, also where it
    // shows nothing.
    ASSERT_TRUE(test::waitUntil([&] {
        return log.contains(QStringLiteral("Share type: ")) ||
               log.contains(QStringLiteral("Ignore Pellary status popup"));
    }));
    // With no kinds expected this passes at once. Draining the events afterwards gives an unwanted
    // extra alert the chance to arrive before the exact count is checked.
    ASSERT_TRUE(test::waitUntil([&] { return alertCalls.size() >= c.expectedKinds.size(); }));
    test::drainEvents();
    // Has to be an ASSERT, since the loop uses the index of one list to read the other.
    ASSERT_EQ(alertCalls.size(), c.expectedKinds.size());
    for (std::size_t i = 0; i < alertCalls.size(); ++i) {
        EXPECT_EQ(alertCalls[i].kind, c.expectedKinds[i]);
        EXPECT_EQ(alertCalls[i].titleKey, QString::fromUtf8(c.titleKey));
        EXPECT_EQ(alertCalls[i].value, QStringLiteral("report.pdf"));
    }
    // A retry needs both a failed upload and a yes: the cancelled case asks the same question and
    // ends with 0.
    EXPECT_EQ(retries, c.retries);
}

// The cases vary device, target, status and answer. A failed EMR upload uses the same title key as
// a failed Pellary one, whereas the success titles differ by target. An upload that is still
// running shows nothing, even on this device.
INSTANTIATE_TEST_SUITE_P(Statuses, MediaFilesStatusTest,
                         ::testing::Values(StatusCase{"CloudSuccessHere",
                                                      true,
                                                      MediaFileUploadShareType::pellary,
                                                      MediaFileUploadStatus::finalProcessingSuccessful,
                                                      true,
                                                      {QStringLiteral("success")},
                                                      "message.file.upload_to_pellary_success.title",
                                                      0},
                                           StatusCase{"EmrSuccessHere",
                                                      true,
                                                      MediaFileUploadShareType::emr,
                                                      MediaFileUploadStatus::thirdPartySuccess,
                                                      true,
                                                      {QStringLiteral("success")},
                                                      "message.file.upload_to_emr_success.title",
                                                      0},
                                           StatusCase{"OtherDevice",
                                                      false,
                                                      MediaFileUploadShareType::pellary,
                                                      MediaFileUploadStatus::finalProcessingSuccessful,
                                                      true,
                                                      {},
                                                      "",
                                                      0},
                                           StatusCase{"EmrFailureRetried",
                                                      true,
                                                      MediaFileUploadShareType::emr,
                                                      MediaFileUploadStatus::thirdPartyError,
                                                      true,
                                                      {QStringLiteral("retry?")},
                                                      "message.file.upload_to_pellary_failed.title",
                                                      1},
                                           StatusCase{"FailureCancelled",
                                                      true,
                                                      MediaFileUploadShareType::pellary,
                                                      MediaFileUploadStatus::uploadToCloudFailed,
                                                      false,
                                                      {QStringLiteral("retry?")},
                                                      "message.file.upload_to_pellary_failed.title",
                                                      0},
                                           StatusCase{"StillUploading",
                                                      true,
                                                      MediaFileUploadShareType::pellary,
                                                      MediaFileUploadStatus::uploading,
                                                      true,
                                                      {},
                                                      "",
                                                      0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MediaFilesSelection, SelectingAgainIsANewStateAndIsSelectedComparesIds) {
    AuthorizationEventsBlocMixin::resetBusForTesting();
    MediaFilesSelectionCubit selection;
    MediaFileEntity a;
    a.id = 1;
    a.checksum = QStringLiteral("same");
    // The copy shares the checksum and differs in its id alone, so a comparison by content would
    // take the two for the same file.
    MediaFileEntity b = a;
    b.id = 2;
    EXPECT_FALSE(selection.isSelected(a)) << "nothing selected";
    std::vector<MediaFilesSelectionState> seen;
    auto sub = selection.listen([&](const MediaFilesSelectionState& s) { seen.push_back(s); });
    selection.select(a);
    selection.select(a);
    test::drainEvents();
    // Two calls give four states, two for each, so choosing the selected file again still reaches
    // the listeners. The size is asserted before the last state is read at index 3.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].file, a);
    EXPECT_TRUE(selection.isSelected(a));
    EXPECT_FALSE(selection.isSelected(b)) << "same content, another file";
}

TEST(MediaFilesView, ToggleViewModeSwitchesBetweenGridAndList) {
    AuthorizationEventsBlocMixin::resetBusForTesting();
    MediaFilesViewCubit view;
    // The grid is the starting mode, and two toggles lead back to it.
    EXPECT_EQ(view.state().viewMode, FilesViewMode::grid);
    view.toggleViewMode();
    EXPECT_EQ(view.state().viewMode, FilesViewMode::list);
    view.toggleViewMode();
    EXPECT_EQ(view.state().viewMode, FilesViewMode::grid);
}

} // namespace
} // namespace orvo
