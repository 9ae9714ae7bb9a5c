// The media files store with its uploads, the call history and the visit path on a
// real encrypted user database.
#include "database/repositories/calls_repository.h"
#include "database/repositories/media_files_repository.h"
#include "database/repositories/visit_path_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "foundation/platform/secure_storage.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

namespace orvo {
namespace {

constexpr std::int64_t kUser = 32;

MediaFileEntity file(const QString& name, qint64 size, qint64 minutesAgo, MediaFileType type) {
    MediaFileEntity f;
    f.mime = QStringLiteral("application/octet-stream");
    f.fileName = name;
    f.fileExt = mediaFileTypeExtensionFromFileName(name);
    f.size = size;
    f.timestamp = QDateTime::currentDateTimeUtc().addSecs(-minutesAgo * 60);
    f.mediaType = type;
    return f;
}

class MediaFilesStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One fixture for every query: names, sizes, times, kinds and flags differ.
        const struct {
            const char* name;
            qint64 size;
            qint64 minutesAgo;
            MediaFileType type;
            MediaFileStatus status;
            bool isSigned;
            bool starred;
            bool hidden;
        } rows[] = {
            {"Report.PDF", 300, 5, MediaFileType::document, MediaFileStatus::normal, false, false,
             false},                                                                                  // 1
            {"beach.jpg", 100, 1, MediaFileType::image, MediaFileStatus::normal, false, true, false}, // 2
            {"Agenda.docx", 200, 10, MediaFileType::document, MediaFileStatus::normal, false, false,
             false}, // 3
            {"signed form.pdf", 50, 3, MediaFileType::document, MediaFileStatus::normal, true, false,
             false}, // 4
            {"old.png", 10, 60 * 24 * 40, MediaFileType::image, MediaFileStatus::normal, false, false,
             false},                                                                                  // 5
            {"hidden.jpg", 20, 2, MediaFileType::image, MediaFileStatus::normal, false, false, true}, // 6
            {"cloud.pdf", 70, 4, MediaFileType::document, MediaFileStatus::uploadedToPellary, false, false,
             false}, // 7
            {"gone.mp4", 90, 60 * 24 * 40, MediaFileType::video, MediaFileStatus::deleted, false, false,
             false},                                                                                   // 8
            {"a_b.txt", 80, 6, MediaFileType::document, MediaFileStatus::normal, false, false, false}, // 9
        };
        for (const auto& row : rows) {
            MediaFileEntity f = file(QString::fromLatin1(row.name), row.size, row.minutesAgo, row.type);
            f.status = row.status;
            f.isSigned = row.isSigned;
            f.isStarred = row.starred;
            f.isHiddenByRetention = row.hidden;
            ids << *test::await(MediaFilesRepository::insertMediaFile(f)).id;
        }
    }

    QList<std::int64_t> list(MediaFileSearchArguments arguments) {
        auto query = MediaFilesRepository::streamSearchAllMediaFiles(std::move(arguments));
        std::optional<std::vector<MediaFileEntity>> result;
        Subscription subscription =
            query.listen([&](const std::vector<MediaFileEntity>& files) { result = files; });
        test::waitUntil([&] { return result.has_value(); });
        QList<std::int64_t> out;
        for (const auto& f : result.value_or(std::vector<MediaFileEntity>{})) {
            out << *f.id - ids.front() + 1;
        }
        return out;
    }

    QList<std::int64_t> ids;
    test::ScratchDatabases m_databases{kUser};
};

TEST_F(MediaFilesStoreTest, QueryMatrixListsTheExpectedRows) {
    const struct {
        const char* what;
        MediaFileSearchArguments arguments;
        QList<std::int64_t> expected;
    } cases[] = {
        {"defaults: normal, unsigned, newest first", {}, {2, 1, 9, 3, 5}},
        {"by name, case-insensitive", {.fileOrder = MediaFileOrder::name}, {9, 3, 2, 5, 1}},
        {"by size", {.fileOrder = MediaFileOrder::size}, {5, 9, 2, 3, 1}},
        {"by extension", {.fileOrder = MediaFileOrder::type}, {3, 2, 1, 5, 9}},
        {"images only", {.fileType = MediaFileType::image}, {2, 5}},
        {"starred only", {.starredOnly = true}, {2}},
        {"signed only", {.signedOnly = true}, {4}},
        {"trimmed search, any case", {.search = QStringLiteral("  report ")}, {1}},
        {"% is a wildcard", {.search = QStringLiteral("a%a")}, {3}},
        {"_ is a wildcard", {.search = QStringLiteral("a_b")}, {9}},
        {"cloud status", {.statuses = {MediaFileStatus::uploadedToPellary}}, {7}},
        {"no statuses", {.statuses = {}}, {}},
        {"limit", {.limit = 2}, {2, 1}},
        {"limit 0", {.limit = 0}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(list(c.arguments), c.expected) << c.what;
    }
}

TEST_F(MediaFilesStoreTest, CountsAndRetentionQueriesKeepTheirBoundaries) {
    EXPECT_EQ(test::await(MediaFilesRepository::countMediaFiles(MediaFileType::document)), 4);
    EXPECT_EQ(test::await(MediaFilesRepository::countMediaFiles(MediaFileType::image)), 2)
        << "hidden not counted";
    EXPECT_EQ(test::await(MediaFilesRepository::countMediaFiles(MediaFileType::audio)), 0);

    auto counts = MediaFilesRepository::streamCountMediaFiles(false, MediaFileType::document,
                                                              {MediaFileStatus::normal});
    std::optional<std::int64_t> count;
    Subscription subscription =
        counts.listen([&](const std::optional<std::int64_t>& value) { count = *value; });
    test::waitUntil([&] { return count.has_value(); });
    EXPECT_EQ(count, 4) << "signed files counted without isSignedOnly";

    const auto older = test::await(MediaFilesRepository::findMediaFilesOlderThan(30));
    ASSERT_EQ(older.size(), 1u) << "the deleted row is left out";
    EXPECT_EQ(older[0].fileName, QStringLiteral("old.png"));
    // A cut-off exactly at a row's time does not include it.
    const auto exact = test::await(MediaFilesRepository::findHiddenMediaFilesNewerThan(
        test::await(MediaFilesRepository::findById(ids[5]))->timestamp));
    EXPECT_TRUE(exact.empty());
    const auto hidden = test::await(
        MediaFilesRepository::findHiddenMediaFilesNewerThan(QDateTime::currentDateTimeUtc().addDays(-1)));
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].fileName, QStringLiteral("hidden.jpg"));
    const auto images = test::await(MediaFilesRepository::findAllByMediaType({MediaFileStatus::deleted}));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].fileName, QStringLiteral("beach.jpg"));
}

TEST_F(MediaFilesStoreTest, DeleteRemovesBothCopiesAndKeepsTheRowAsDeleted) {
    QTemporaryDir folder;
    const QString encrypted = folder.filePath(QStringLiteral("enc"));
    const QString decrypted = folder.filePath(QStringLiteral("dec"));
    test::writeFile(encrypted, "cipher");
    test::writeFile(decrypted, "plain");
    MediaFileEntity stored = *test::await(MediaFilesRepository::findById(ids[0]));
    stored = test::await(MediaFilesRepository::updateMediaFile(stored.copyWith(
        {.encryptedFilePath = toOptional(encrypted), .decryptedFilePath = toOptional(decrypted)})));
    EXPECT_TRUE(stored.canBeOpened());
    test::await(MediaFilesRepository::deleteMediaFile(stored));
    EXPECT_FALSE(QFile::exists(encrypted));
    EXPECT_FALSE(QFile::exists(decrypted));
    const auto after = test::await(MediaFilesRepository::findById(ids[0]));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, MediaFileStatus::deleted);
    EXPECT_TRUE(after->isFailed());
    MediaFileEntity unsaved = stored;
    unsaved.id.reset();
    EXPECT_THROW(test::await(MediaFilesRepository::deleteMediaFile(unsaved)), StateError);

    // A write of the row issued while the deletion runs lands after it, not under the
    // deletion's copy of the row.
    MediaFileEntity other = *test::await(MediaFilesRepository::findById(ids[1]));
    auto deleting = MediaFilesRepository::deleteMediaFile(other);
    auto renaming = MediaFilesRepository::updateMediaFile(
        other.copyWith({.fileName = QStringLiteral("renamed.pdf"), .status = MediaFileStatus::deleted}));
    test::await(std::move(deleting));
    test::await(std::move(renaming));
    EXPECT_EQ(test::await(MediaFilesRepository::findById(ids[1]))->fileName, QStringLiteral("renamed.pdf"));
}

// Every message keeps its own file row, so rows may share a url: a second insert of the
// url is a row of its own, the url lookup gives every row oldest first, and an upsert
// replaces only the row with its id.
TEST_F(MediaFilesStoreTest, RowsMayShareAUrlAndEachIsFoundAndReplacedByItsId) {
    MediaFileEntity f = file(QStringLiteral("x.pdf"), 1, 0, MediaFileType::document);
    f.url = QStringLiteral("srv-1");
    const MediaFileEntity first = test::await(MediaFilesRepository::insertMediaFile(f));
    MediaFileEntity other = f;
    other.fileName = QStringLiteral("other.pdf");
    other.key = QStringLiteral("other-key");
    const MediaFileEntity second = test::await(MediaFilesRepository::insertMediaFile(other));
    ASSERT_NE(first.id, second.id);
    EXPECT_ANY_THROW(test::await(MediaFilesRepository::insertMediaFile(second))) << "a stored id still fails";

    MediaFileEntity renamed = second;
    renamed.fileName = QStringLiteral("renamed.pdf");
    EXPECT_EQ(test::await(MediaFilesRepository::upsertMediaFile(renamed)).id, second.id);
    const std::vector<MediaFileEntity> named =
        test::await(MediaFilesRepository::findMediaFilesByUrl(QStringLiteral("srv-1")));
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0], first);
    EXPECT_EQ(named[1], renamed);
    EXPECT_TRUE(test::await(MediaFilesRepository::findMediaFilesByUrl(QStringLiteral("srv-2"))).empty());
}

TEST_F(MediaFilesStoreTest, UploadsAndStatusLogsFollowTheForeignKeys) {
    MediaFileUploadEntity upload{std::nullopt,
                                 QStringLiteral("u1"),
                                 7,
                                 MediaFileUploadShareType::emr,
                                 ids[0],
                                 QStringLiteral("{}"),
                                 MediaFileUploadStatus::created,
                                 std::nullopt,
                                 QStringLiteral("sum")};
    upload = test::await(MediaFilesRepository::upsertMediaFileUpload(upload));
    const auto moved = test::await(MediaFilesRepository::upsertMediaFileUpload(
        upload.copyWith(std::nullopt, std::nullopt, MediaFileUploadStatus::pendingUpload)));
    EXPECT_EQ(moved.id, upload.id);
    test::await(MediaFilesRepository::upsertMediaFileStatusLogs(
        {{std::nullopt, *upload.id, QDateTime::currentDateTimeUtc(), MediaFileUploadStatus::created},
         {std::nullopt, *upload.id, QDateTime::currentDateTimeUtc(), MediaFileUploadStatus::pendingUpload}}));
    EXPECT_EQ(test::await(MediaFilesRepository::findAllStatusLogsByUploadId(*upload.id)).size(), 2u);
    EXPECT_EQ(
        test::await(MediaFilesRepository::findAllUploadsWithStatuses(
                        {MediaFileUploadStatus::pendingUpload, MediaFileUploadStatus::uploadToCloudFailed}))
            .size(),
        1u);
    EXPECT_EQ(test::await(MediaFilesRepository::findMediaFileUploadByUuid(QStringLiteral("u1")))->status,
              MediaFileUploadStatus::pendingUpload);
    EXPECT_ANY_THROW(test::await(MediaFilesRepository::deleteMediaFileUpload(moved)))
        << "logs still point at it";
    test::await(MediaFilesRepository::deleteAllMediaFileUploadStatusLogs(*upload.id));
    test::await(MediaFilesRepository::deleteMediaFileUpload(moved));
    EXPECT_TRUE(test::await(MediaFilesRepository::findAllUploadsByMediaFileId(ids[0])).empty());
}

TEST(MediaFileUploadConversion, NotificationPayloadsFollowTheirRules) {
    const auto payload = [](const char* type, Json target, int code) {
        return Json{{"media_files", Json::array({Json{{"checksum", "c1"}}})},
                    {"upload_type", type},
                    {"upload_target", target},
                    {"emr_target", Json{{"pellary_orvo_id", "9"}}},
                    {"upload_uuid", "uu"},
                    {"status", Json{{"code", code}, {"message", "Stored"}}}};
    };
    const auto emr = MediaFileUploadEntity::fromMap(payload("EMR", Json{{"pellary_orvo_id", 5}}, 201));
    EXPECT_EQ(emr.shareType, MediaFileUploadShareType::emr);
    EXPECT_EQ(emr.pellaryOrvoId, 9) << "the EMR target";
    EXPECT_EQ(emr.status, MediaFileUploadStatus::thirdPartySuccess);
    const auto cloud =
        MediaFileUploadEntity::fromMap(payload("pellary", Json{{"pellary_orvo_id", "4"}}, 200));
    EXPECT_EQ(cloud.statusMessage, QStringLiteral("pellary: Stored (code: 200, detail code: null)"));
    EXPECT_EQ(cloud.checksum, QStringLiteral("c1"));
    try {
        MediaFileUploadEntity::fromMap(payload("Fax", Json{{"pellary_orvo_id", "4"}}, 200));
        ADD_FAILURE() << "Fax is not a share type";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Invalid share type: Fax"));
    }
    EXPECT_ANY_THROW(MediaFileUploadEntity::fromMap(payload("FAX", Json{{"pellary_orvo_id", "4"}}, 404)));
    EXPECT_ANY_THROW(MediaFileUploadEntity::fromMap(payload("FAX", Json{{"pellary_orvo_id", 4}}, 200)));
}

// What a record may do follows its two local copies (present and not empty) and its url.
TEST(MediaFileRecordTest, DerivedRulesFollowTheLocalCopiesTheUrlAndTheExtension) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString empty = dir.filePath(QStringLiteral("empty.bin"));
    const QString full = dir.filePath(QStringLiteral("full.bin"));
    QFile(empty).open(QIODevice::WriteOnly);
    QFile fullFile(full);
    ASSERT_TRUE(fullFile.open(QIODevice::WriteOnly));
    fullFile.write("x");
    fullFile.close();
    const std::optional<QString> none;
    const std::optional<QString> missing = dir.filePath(QStringLiteral("missing.bin"));

    struct Case {
        const char* name;
        std::optional<QString> encrypted, decrypted, url;
        bool opened, decryptable, upload, failed;
    };
    const Case cases[] = {
        {"an empty decrypted copy", none, empty, none, false, false, false, true},
        {"a non-empty encrypted copy only", full, none, none, false, true, true, false},
        {"no copies and no url", none, none, none, false, false, false, true},
        {"a url and no copies", none, none, QStringLiteral("https://f"), false, false, false, false},
        {"an uploaded encrypted copy", full, none, QStringLiteral("https://f"), false, true, false, false},
        {"a path whose file is gone", missing, missing, none, false, false, false, true},
        {"a non-empty decrypted copy", none, full, none, true, false, false, false},
    };
    for (const Case& c : cases) {
        MediaFileEntity file;
        file.encryptedFilePath = c.encrypted;
        file.decryptedFilePath = c.decrypted;
        file.url = c.url;
        EXPECT_EQ(file.canBeOpened(), c.opened) << c.name;
        EXPECT_EQ(file.canBeDecrypted(), c.decryptable) << c.name;
        EXPECT_EQ(file.shouldBeUploaded(), c.upload) << c.name;
        EXPECT_EQ(file.isFailed(), c.failed) << c.name;
    }

    MediaFileEntity file;
    for (const char* ext : {"PDF", "Pdf", "pdf"}) {
        file.fileExt = QString::fromLatin1(ext);
        EXPECT_TRUE(file.isPDF()) << ext;
    }
    file.fileExt = QStringLiteral("ZIP");
    EXPECT_FALSE(file.isUnsupported()) << "only the lower-case names are refused";
    file.fileExt = QStringLiteral("zip");
    EXPECT_TRUE(file.isUnsupported());
    file.fileExt = QStringLiteral("docx");
    test::LogCapture log;
    EXPECT_FALSE(test::await(file.isValidPdfFile()));
    EXPECT_TRUE(log.contains(QStringLiteral("Cant check pdf validity for non pdf file")));

    file.url = QStringLiteral("https://f");
    file.decryptedFilePath = full;
    EXPECT_EQ(file.copyWith({}), file);
    EXPECT_EQ(file.copyWith({.url = std::nullopt}).url, file.url) << "an absent url keeps the url";
    EXPECT_EQ(file.copyWith({.decryptedFilePath = Optional<QString>()}).decryptedFilePath, std::nullopt);
    EXPECT_NE(file.copyWith({.isHiddenByRetention = true}), file);
}

class HistoryStoresTest : public ::testing::Test {
protected:
    test::ScratchDatabases m_databases{kUser};
};

// The platform's store answers each call in a later turn, on its own thread.
class LaterStorage : public SecureStorage {
public:
    explicit LaterStorage(std::shared_ptr<SecureStorage> inner)
        : m_inner(std::move(inner)) {}
    Task<bool> containsKey(QString key) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return co_await m_inner->containsKey(std::move(key));
    }
    Task<std::optional<QString>> read(QString key) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return co_await m_inner->read(std::move(key));
    }
    Task<> write(QString key, QString value) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await m_inner->write(std::move(key), std::move(value));
    }
    Task<> remove(QString key) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await m_inner->remove(std::move(key));
    }
    Task<std::map<QString, QString>> readAll() override { return m_inner->readAll(); }

private:
    std::shared_ptr<SecureStorage> m_inner;
};

// The last used numbers: newest first, at most four, a known number stays where it is;
// numbers recorded at once, without waiting, all reach the list in their order.
TEST_F(HistoryStoresTest, UsedNumbersKeepTheFourNewestAndLoseNoneRecordedAtOnce) {
    const std::shared_ptr<SecureStorage> memory = UserStoreManager::storage();
    UserStoreManager::setStorage(std::make_shared<LaterStorage>(memory));
    EXPECT_EQ(test::await(CallsRepository::getUsedNumbers()), std::nullopt);
    const struct {
        const char* number;
        QStringList after;
    } steps[] = {
        {"111", {"111"}},
        {"222", {"222", "111"}},
        {"111", {"222", "111"}},
        {"333", {"333", "222", "111"}},
        {"4444", {"4444", "333", "222", "111"}},
        {"55", {"55", "4444", "333", "222"}},
        {"333", {"55", "4444", "333", "222"}},
    };
    for (const auto& step : steps) {
        test::await(CallsRepository::setUsedNumber(QString::fromLatin1(step.number)));
        EXPECT_EQ(test::await(CallsRepository::getUsedNumbers()), step.after) << step.number;
    }
    std::vector<QCoro::Task<>> recordings;
    for (const char* number : {"6", "7", "8"}) {
        recordings.push_back(CallsRepository::setUsedNumber(QString::fromLatin1(number)));
    }
    for (QCoro::Task<>& recording : recordings) {
        test::await(std::move(recording));
    }
    EXPECT_EQ(test::await(CallsRepository::getUsedNumbers()), (QStringList{"8", "7", "6", "55"}));
    UserStoreManager::setStorage(memory);
}

TEST_F(HistoryStoresTest, CallsComeNewestFirstWithAbsentTimesLast) {
    const auto call = [](const char* id, std::optional<const char*> at, const char* type,
                         const char* status) {
        Json attributes{{"type", type}, {"status", status}};
        if (at) {
            attributes["initiated_at"] = *at;
        }
        return CallEntity::fromApiMap(Json{{"id", id}, {"type", "call"}, {"attributes", attributes}});
    };
    test::await(CallsRepository::upsertCalls({call("a", "2024-05-01T09:00:00Z", "voice", "created"),
                                              call("b", std::nullopt, "video", "missed"),
                                              call("c", "2024-05-02T08:00:00Z", "video", "closed")}));
    const auto calls = test::await(CallsRepository::findAllCalls());
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].id, "c");
    EXPECT_EQ(calls[1].id, "a");
    EXPECT_EQ(calls[2].id, "b");
    EXPECT_EQ(calls[1].callType, CallType::call);
    EXPECT_EQ(calls[1].status, CallStatus::unanswered);
    EXPECT_TRUE(calls[1].participants.empty());
}

TEST_F(HistoryStoresTest, VisitPathKeepsOneOpenClockInAndItsOpenVisit) {
    const auto clockIn = test::await(
        VisitPathRepository::upsertClockIn(ClockInEntity{std::nullopt, QDateTime::currentDateTimeUtc(), {}}));
    EXPECT_TRUE(test::await(VisitPathRepository::getAllClockIn()).empty()) << "open periods are not history";
    const auto visit =
        test::await(VisitPathRepository::startVisit(*clockIn.id, -1, QDateTime::currentDateTimeUtc(), -1));
    EXPECT_EQ(test::await(VisitPathRepository::getOpenVisit(*clockIn.id)), visit);
    test::await(VisitPathRepository::updateVisit(
        visit.copyWith(std::nullopt, QDateTime::currentDateTimeUtc(), true)));
    EXPECT_TRUE(test::await(VisitPathRepository::getAllOpened()).empty());
    EXPECT_ANY_THROW(
        test::await(VisitPathRepository::startVisit(9999, 1, QDateTime::currentDateTimeUtc(), 1)))
        << "the clock-in must exist";

    const auto schedule = VisitScheduleEntity::fromMap(Json{{"id", "42"},
                                                            {"completed", false},
                                                            {"successful", true},
                                                            {"expected_start_time", 1714550400},
                                                            {"expected_end_time", 1714554000}});
    EXPECT_EQ(schedule.id, 42);
    EXPECT_EQ(schedule.patientId, -1);
    EXPECT_EQ(schedule.toMap()["expected_start_time"], 1714550400);
    test::await(VisitPathRepository::upsertVisitSchedules({schedule}));
    EXPECT_EQ(test::await(VisitPathRepository::getAllVisitSchedules()).at(0).expectedEndTimeLocal(),
              schedule.expectedEndTimeLocal());
    EXPECT_ANY_THROW(VisitScheduleEntity::fromMap(Json{{"id", 1}, {"successful", true}}));
}

} // namespace
} // namespace orvo
