// The fill-and-sign channel as the module calls it, over the real store: the cloud-store
// lists and their default, decryption, the saved signed document and its upload, refused
// documents, unknown methods, and the one restore after an inactivity lock.
#include "features/files/snap_and_sign.h"
#include "files_screens_fixture.h"
#include "foundation/platform/temp_file_result.h"
#include "ui/sheets/action_sheet.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace orvo {
namespace {

using test::await;
using test::drainEvents;
using test::waitUntil;

// Keeps the default in memory. Neither method suspends, and the value is public so that a test can
// seed it or look at it directly; an empty optional means that no default was stored.
class MemoryDefault : public PellaryDefaultStore {
public:
    Task<std::optional<QString>> read() override { co_return value; }
    Task<> write(QString next) override {
        value = std::move(next);
        co_return;
    }
    std::optional<QString> value;
};

class SnapAndSignTest : public test::FilesScreensTest {
protected:
    void SetUp() override {
        // The base class has to run first, because the bridge is initialized with the files object
        // it provides.
        test::FilesScreensTest::SetUp();
        bridge = &SnapAndSign::initialize(*files);
        defaults = std::make_shared<MemoryDefault>();
        bridge->setPellaryDefaultStore(defaults);
        // The list is read when the source is called, not when it is set, so a test can fill in
        // its stores after SetUp.
        bridge->setPellarySource([this]() -> QCoro::Task<QList<PellaryTarget>> { co_return stores; });
        SnapAndSignChannel::instance().setModuleHandler(
            [this](QString method, QVariant argument) -> QCoro::Task<QVariant> {
                // Plays the module's side of the channel: calls going out to the module are
                // recorded here in order and answered with "ok".
                moduleCalls.push_back({method, argument.toMap()});
                co_return QVariant(QStringLiteral("ok"));
            });
    }
    void TearDown() override {
        for (const TempFileResult& temp : temps) {
            temp.dispose();
        }
        // The bridge is reset before the base class tears down, as it was set up with the files
        // object that belongs to the base.
        SnapAndSign::resetForTesting();
        test::FilesScreensTest::TearDown();
    }
    // Kept out of SetUp so that a test can first use the bridge without a screen context. The
    // callbacks only count or record, and the settings return fixed values that the restore test
    // expects to find in the module call.
    void registerContext() {
        SnapAndSignContext c;
        c.navigator = navigator;
        c.selection = &selection;
        c.uploadToPellary = [this](std::int64_t id, MediaFileEntity file) { uploads.emplace_back(id, file); };
        c.forceLock = [this] { ++locks; };
        c.inactivitySeconds = [] { return std::int64_t(313); };
        c.uploadToPellarySetting = [] { return true; };
        c.showFilesTab = [this] { ++tabSwitches; };
        bridge->registerContext(std::move(c));
    }
    // Goes through the channel as the module would; an error raised by the method leaves this
    // helper as an exception.
    QVariant call(const QString& method, const QVariant& argument = {}) {
        return await(SnapAndSignChannel::instance().invokeMethod(method, argument));
    }
    // Returns the error's message, or an empty string when the call succeeds. Only
    // SnapAndSignCallError is caught, so another kind of exception fails the test.
    QString failure(const QString& method, const QVariant& argument = {}) {
        try {
            call(method, argument);
        } catch (const SnapAndSignCallError& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }
    // A finished document where the module writes it: a private temporary file.
    QString writeDocument() {
        const TempFileResult temp = createTempFileWithExtension(QStringLiteral("pdf"));
        test::writeFile(temp.file, "%PDF-1.4 signed");
        // Remembered so that TearDown can dispose of it, whether the save was accepted or refused.
        temps.push_back(temp);
        return temp.file;
    }
    // The extra text is inserted as raw JSON after "uploadToPellary", so it must begin with that
    // value and may go on with more members: true, "pellaryOrvoId": 7 gives two. The path is not
    // escaped and must not contain quotes or backslashes. Both places are filled in one pass, so a
    // "%2" inside the path would be left alone.
    QString saveJson(const QString& path, const QString& extra) {
        return QStringLiteral(R"({"documentPath": "%1", "documentName": "consent", "uploadToPellary": %2})")
            .arg(path, extra);
    }

    // Borrowed from initialize(); the fixture does not own it and ends its use through
    // resetForTesting().
    SnapAndSign* bridge = nullptr;
    std::shared_ptr<MemoryDefault> defaults;
    QList<PellaryTarget> stores;
    std::vector<std::pair<QString, QVariantMap>> moduleCalls;
    std::vector<std::pair<std::int64_t, MediaFileEntity>> uploads;
    std::vector<TempFileResult> temps;
    int locks = 0;
    int tabSwitches = 0;
};

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
// The flags stand in the same order as the stores, one for each.
struct DefaultCase {
    const char* name;
    QList<PellaryTarget> stores;
    std::optional<QString> stored;
    std::vector<bool> defaults;
};

// The base fixture is already a GoogleTest class, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SnapAndSignPellarysTest : public SnapAndSignTest, public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(SnapAndSignPellarysTest, TheDefaultIsTheStoredNumberElseTheFirstStore) {
    const DefaultCase& c = GetParam();
    stores = c.stores;
    defaults->value = c.stored;
    const QVariantList answer = call(QStringLiteral("getPellarys")).toList();
    // Stops on a wrong count, because the loop indexes the stores and the flags with the answer's
    // positions.
    ASSERT_EQ(answer.size(), qsizetype(c.defaults.size()));
    for (qsizetype i = 0; i < answer.size(); ++i) {
        const QVariantMap map = answer[i].toMap();
        // A QVariantMap returns its keys sorted, so the expected list is alphabetical; comparing
        // the whole list also rejects an extra key.
        EXPECT_EQ(map.keys(), (QStringList{"isDefault", "name", "orvoId"}));
        EXPECT_EQ(map.value("orvoId").toLongLong(), c.stores[i].id);
        EXPECT_EQ(map.value("isDefault").toBool(), c.defaults[std::size_t(i)]) << i;
    }
}

const QList<PellaryTarget> kTwo{{QStringLiteral("Ward A"), 5}, {QStringLiteral("Ward B"), 7}};

// The ids are 5 and 7. A stored "7" marks the second store, while no value or "seven" falls back
// to the first. With no stores the answer is empty even though a default is stored.
INSTANTIATE_TEST_SUITE_P(
    Defaults, SnapAndSignPellarysTest,
    ::testing::Values(DefaultCase{"NoStores", {}, QStringLiteral("7"), {}},
                      DefaultCase{"NoStoredDefault", kTwo, std::nullopt, {true, false}},
                      DefaultCase{"StoredSecond", kTwo, QStringLiteral("7"), {false, true}},
                      DefaultCase{"StoredNotANumber", kTwo, QStringLiteral("seven"), {true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SnapAndSignTest, FilesAreTheNormalImagesAndDecryptionAnswersAPathOrNothing) {
    const MediaFileEntity photo = insertRow(QStringLiteral("wound.png"), 120);
    // The text file is there to be left out: the list must hold one entry although two rows exist.
    insertRow(QStringLiteral("notes.txt"), 10);
    const QVariantList list = call(QStringLiteral("getFiles")).toList();
    ASSERT_EQ(list.size(), 1);
    const QVariantMap file = list.front().toMap();
    EXPECT_EQ(file.value("id").toLongLong(), *photo.id);
    EXPECT_EQ(file.value("name").toString(), QStringLiteral("wound.png"));
    EXPECT_EQ(file.value("size").toLongLong(), 120);
    EXPECT_TRUE(file.value("canBeOpened").toBool());

    // The decryption needs a file with real content behind it, unlike the row inserted above, so
    // this one goes through the store.
    const MediaFileEntity stored =
        storeReal(QStringLiteral("scan.png"), QByteArray(64, 'p'), MediaFileType::image);
    const QVariant path = call(QStringLiteral("decryptFile"), QVariant::fromValue<qint64>(*stored.id));
    ASSERT_TRUE(QFile::exists(path.toString()));
    QFile plain(path.toString());
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_EQ(plain.readAll(), QByteArray(64, 'p'));
    // An unknown id is answered with an invalid value and not with an error; an exception would
    // escape from call() and fail the test.
    EXPECT_FALSE(call(QStringLiteral("decryptFile"), QVariant::fromValue<qint64>(999999)).isValid());
}

TEST_F(SnapAndSignTest, ASavedDocumentIsStoredSignedSelectedAndUploadedOnlyWithAnId) {
    registerContext();
    call(QStringLiteral("saveFillDocument"), saveJson(writeDocument(), QStringLiteral("true")));
    ASSERT_TRUE(selection.state().file.has_value());
    // Copied, because the saves below select other documents.
    const MediaFileEntity first = *selection.state().file;
    // The name was sent as "consent"; the extension is added when the document is stored.
    EXPECT_EQ(first.fileName, QStringLiteral("consent.pdf"));
    EXPECT_TRUE(first.isSigned);
    EXPECT_EQ(tabSwitches, 1);
    EXPECT_TRUE(uploads.empty()) << "no cloud store id: nothing uploaded";
    // The count may be updated after the call has returned, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return files->state().signedFilesCount == 1; }));

    call(QStringLiteral("saveFillDocument"),
         saveJson(writeDocument(), QStringLiteral(R"(true, "pellaryOrvoId": 7, "setPellaryAsDefault": 7)")));
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads.front().first, 7);
    // The upload must receive the stored file that is now selected, with its id, and not the
    // module's temporary document.
    EXPECT_EQ(uploads.front().second.id, selection.state().file->id);
    ASSERT_TRUE(waitUntil([&] { return defaults->value == QStringLiteral("7"); }));

    // Cleared so that the value found below can only come from the third save.
    defaults->value.reset();
    call(QStringLiteral("saveFillDocument"),
         saveJson(writeDocument(), QStringLiteral(R"(false, "pellaryOrvoId": 9, "setPellaryAsDefault": 9)")));
    EXPECT_EQ(uploads.size(), 1u) << "upload off: the default is stored, nothing uploaded";
    ASSERT_TRUE(waitUntil([&] { return defaults->value == QStringLiteral("9"); }));
    EXPECT_EQ(navigator->top()->nameOrEmpty(), QStringLiteral("Home")) << "the processing dialog closed";
}

TEST_F(SnapAndSignTest, RefusedDocumentsAndUnknownMethodsFailWithTheirMessage) {
    registerContext();
    EXPECT_EQ(failure(QStringLiteral("openScanner")),
              QStringLiteral("The method call \"openScanner\" is not implemented"));
    // A link to a file outside the temporary folder, and such a file itself, are not stored.
    // The temporary folder is a private one for the test, so that a folder beside it is
    // outside it wherever the build lies (a clone under /tmp too).
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("tmp")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("outside")));
    // An empty result from qgetenv can mean either unset or set to nothing, so the difference is
    // remembered separately for the restore.
    const bool temporarySet = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray temporaryBefore = qgetenv("TMPDIR");
    // A guard restores the variable even when an ASSERT leaves the test early. It is declared
    // after the directory and so runs before that is deleted.
    const auto restore = qScopeGuard([&] {
        if (temporarySet) {
            qputenv("TMPDIR", temporaryBefore);
        } else {
            qunsetenv("TMPDIR");
        }
    });
    // Must be set before writeDocument() runs, so that the document is created in the private
    // folder.
    qputenv("TMPDIR", root.filePath(QStringLiteral("tmp")).toUtf8());
    const QString target = root.filePath(QStringLiteral("outside/secret.pdf"));
    test::writeFile(target, "%PDF-1.4 other");
    // The link lies beside a real document, so its own path is inside the temporary folder and
    // only its target is outside. A check of the path's text alone would accept it.
    const QString link = QFileInfo(writeDocument()).absolutePath() + QStringLiteral("/link.pdf");
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_FALSE(
        failure(QStringLiteral("saveFillDocument"), saveJson(link, QStringLiteral("false"))).isEmpty());
    EXPECT_FALSE(
        failure(QStringLiteral("saveFillDocument"), saveJson(target, QStringLiteral("false"))).isEmpty())
        << "not in the temporary folder";
    // Here the JSON is well formed, but the name is a number instead of a string.
    EXPECT_FALSE(failure(QStringLiteral("saveFillDocument"),
                         QStringLiteral(R"({"documentPath": "x", "documentName": 1})"))
                     .isEmpty());
    // Lets queued work finish first, so that a document stored late would still be noticed by the
    // two checks below.
    drainEvents();
    EXPECT_FALSE(selection.state().file.has_value());
    EXPECT_EQ(files->state().signedFilesCount, 0);
}

TEST_F(SnapAndSignTest, TwoUnlocksAfterOneInactivityRestoreTheModuleOnce) {
    // Without a screen context the lock fails, but the restore is still owed.
    EXPECT_FALSE(failure(QStringLiteral("onInactivity")).isEmpty());
    EXPECT_TRUE(bridge->restorePending());
    // Drops the restore owed from the failed lock, so the one counted below belongs to the second
    // inactivity.
    bridge->resetRestoreValue();
    registerContext();
    call(QStringLiteral("onInactivity"));
    EXPECT_EQ(locks, 1);
    // The first check sends the restore and uses it up; the second finds nothing pending, which
    // leaves exactly one module call.
    await(bridge->checkRestoreState());
    await(bridge->checkRestoreState());
    ASSERT_EQ(moduleCalls.size(), 1u);
    EXPECT_EQ(moduleCalls.front().first, QStringLiteral("restoreState"));
    EXPECT_EQ(moduleCalls.front().second.value("uploadToPellary").toBool(), true);
    EXPECT_EQ(moduleCalls.front().second.value("inactivityTime").toLongLong(), 313);
}

TEST(SaveDocumentResultTest, ItsMapAndJsonReadBackTheSame) {
    SaveDocumentResult result;
    result.documentPath = QStringLiteral("/tmp/a.pdf");
    result.documentName = QStringLiteral("a");
    result.uploadToPellary = true;
    result.pellaryOrvoId = 4;
    EXPECT_EQ(SaveDocumentResult::fromJson(result.toJson()), result);
    // An optional field without a value is left out of the map entirely, and the round trip above
    // shows that reading accepts its absence.
    EXPECT_FALSE(result.toMap().contains(QStringLiteral("setPellaryAsDefault")));
    // Without "uploadToPellary" the JSON is refused, so that field is required, unlike the default
    // that may be missing.
    EXPECT_THROW(
        SaveDocumentResult::fromJson(QStringLiteral(R"({"documentPath": "p", "documentName": "n"})")),
        SnapAndSignCallError);
    // This is valid JSON, but an array where an object is needed, and it is reported with the same
    // error type.
    EXPECT_THROW(SaveDocumentResult::fromJson(QStringLiteral("[1]")), SnapAndSignCallError);
}

} // namespace
} // namespace orvo
