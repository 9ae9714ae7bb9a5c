// The EMR patient search and upload flow against the stand-in over TLS: the target chosen
// from the remembered default, the encrypted and compressed search reply, the file name and
// HL7 id of the upload and the retry questions, with the real cloud-store manager.
#include "api/apis/auth_api.h"
#include "app/window_input.h"
#include "database/repositories/media_files_repository.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "engine/media/media_file_manager.h"
#include "engine/pellary/pellary_manager.h"
#include "features/visit_path/emr/emr_patients_cubit.h"
#include "features/visit_path/emr/emr_search_screens.h"
#include "foundation/async/completion.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/time/clock.h"
#include "messaging/session/crypto_key_provider.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "ui/input/clipboard_service.h"
#include "ui/input/orvo_text_field.h"
#include "ui/sheets/action_sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/buttons.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

namespace orvo {
namespace {

using test::await;

constexpr qint64 kEmrAccount = 1002; // a seeded user with a key pair stands for the EMR's account

// A step that ends when the test completes `held`; touches nothing once suspended.
QCoro::Task<QList<PellaryDetails>> awaitHeld(Completion<QList<PellaryDetails>> held) {
    // The completion is a by-value parameter, so it lives in this coroutine's frame until the task
    // ends, whatever happens to the closure that made the call.
    co_return co_await held;
}

// Signs Alice in against a local TLS service and wires a real PellaryManager and MediaFileManager
// to scratch storage. The questions, alerts and target lookups of the flow are answered from the
// members below, which a test fills before it acts and inspects afterwards.
class EmrPatientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The id 1001 has to agree in four places: here, in the scratch databases, in user and in
        // the key provider.
        UserStoreManager::setSignedInUserId(1001);
        service = std::make_unique<test::LocalService>();
        // Saved before the service's certificate is trusted, so that TearDown can put the
        // process-wide TLS defaults back for later tests.
        original = QSslConfiguration::defaultConfiguration();
        test::trustService(service->caCertificatePath(), service->fingerprint(), service->port());
        await(test::signInAccount(service->baseUrl(), test::alice()));
        await(DeviceInfoService::initialize());
        media = std::make_shared<MediaFileManager>(databases.support().file(QStringLiteral("1001")));
        user.orvoId = 1001;
        user.email = QStringLiteral("alice@orvo.test");
        user.firstName = QStringLiteral("Alice");
        user.lastName = QStringLiteral("Archer");
        user.password = QStringLiteral("alice-Password-1");
        // The message sender is a stub that reports 200.
        manager = PellaryManager::initialize(
            user, [](SipJsonMessage) -> QCoro::Task<int> { co_return 200; },
            std::make_shared<test::EngineContacts>());
        // The manager gets the same media instance that dependencies() hands to the flow, so both
        // work on the same stored files.
        manager->setUploadServices(
            media, std::make_shared<CryptoKeyProvider>(1001, std::make_shared<test::EngineKeys>()));
    }
    void TearDown() override {
        // Users are released before what they use: the test's own reference and the manager
        // singleton first, then the media files, then networking with its TLS defaults, and the
        // service at the end.
        manager.reset();
        PellaryManager::destroy();
        media.reset();
        DeviceInfoService::resetForTesting();
        CryptoUtil::reset();
        Networking::destroy();
        Networking::forgetAcceptedCertificatesForTesting();
        QSslConfiguration::setDefaultConfiguration(original);
        service.reset();
    }
    // Starts from the real dependencies and replaces the two target lookups, the retry question
    // and the alert. The replacements read the fixture when they are called, so targets,
    // remembered and retryAnswers may still change after the cubit is built, and the fixture must
    // outlive it.
    EmrPatientsDependencies dependencies() {
        EmrPatientsDependencies d = EmrPatientsDependencies::real(media);
        d.activeTargets = [this]() -> QCoro::Task<QList<PellaryDetails>> { co_return targets; };
        d.rememberedDefault = [this]() -> QCoro::Task<std::optional<QString>> { co_return remembered; };
        d.askRetryUpload = [this]() -> QCoro::Task<bool> {
            ++questions;
            // Runs before the answer is returned, so the service's next canned status is in place
            // by the time a retry is sent.
            if (onQuestion) {
                onQuestion(questions);
            }
            // With no answer queued the reply is no, so an unexpected question ends the flow
            // instead of retrying without end.
            const bool answer = retryAnswers.empty() ? false : retryAnswers.front();
            if (!retryAnswers.empty()) {
                retryAnswers.pop_front();
            }
            co_return answer;
        };
        d.alert = [this](QString title, QString) -> QCoro::Task<> {
            // The title alone is kept, which is enough for the tests to tell which alert was
            // shown.
            alerts << title;
            co_return;
        };
        return d;
    }
    std::unique_ptr<EmrPatientsCubit> cubit(const MediaFileEntity& file = {}) {
        return std::make_unique<EmrPatientsCubit>(user, file, true, true, dependencies());
    }
    // Writes a source file and registers it with the media manager. The returned entity carries
    // the timestamp from which the upload tests derive the expected file name.
    MediaFileEntity storedFile(const QString& name, const QByteArray& content) {
        const QString path = databases.support().file(QStringLiteral("sources/") + name);
        test::writeFile(path, content);
        return await(media->create(path, name, std::nullopt, std::nullopt, false));
    }
    // Tells the local service which status to give to a POST on this path, with an empty JSON
    // object as the body. Call it before the action that sends the request.
    void answer(const char* path, int status) {
        service->control(
            QStringLiteral("POST"), QStringLiteral("/__test/canned"),
            Json{{"method", "POST"}, {"path", path}, {"status", status}, {"body", Json::object()}});
    }

    // Declared first and so destroyed last, after the members that work on its files.
    test::ScratchDatabases databases{1001};
    std::unique_ptr<test::LocalService> service;
    QSslConfiguration original;
    std::shared_ptr<MediaFileManager> media;
    std::shared_ptr<PellaryManager> manager;
    AppUserEntity user;
    // The order matters: North (1090) comes first and is the fallback when no remembered default
    // matches.
    QList<PellaryDetails> targets{PellaryDetails{QStringLiteral("North"), 1090},
                                  PellaryDetails{QStringLiteral("South"), kEmrAccount}};
    std::optional<QString> remembered;
    std::deque<bool> retryAnswers;
    int questions = 0;
    std::function<void(int)> onQuestion; // the service's next answer, set while the question is up
    QStringList alerts;
    // Captures the log for the whole test, so the password checks also cover what is logged during
    // SetUp after the fixture is built.
    test::LogCapture logs;
};

// One row of the target choice: whether the account has targets, the remembered default as raw
// text, and the id expected to be chosen, empty when there is nothing to choose.
struct TargetCase {
    bool withTargets;
    std::optional<const char*> remembered;
    std::optional<qint64> chosen;
};

class EmrTargetTest : public EmrPatientsTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(EmrTargetTest, TheRememberedDefaultIsChosenElseTheFirstTarget) {
    const TargetCase& c = GetParam();
    if (!c.withTargets) {
        targets.clear();
    }
    if (c.remembered) {
        remembered = QString::fromLatin1(*c.remembered);
    }
    // The fixture's lists are settled by now; load() reads them through the replaced dependencies.
    auto flow = cubit();
    await(flow->load());
    EXPECT_EQ(flow->state().status, StateStatus::success);
    EXPECT_EQ(flow->state().pellaryList.size(), c.withTargets ? 2 : 0);
    // The chosen target is itself optional, so its id is unwrapped into an optional and the case
    // without a target compares as empty instead of dereferencing nothing.
    EXPECT_EQ(flow->state().pellary ? std::optional(flow->state().pellary->orvoId) : std::nullopt, c.chosen);
}

// With no targets, a remembered 1002 chooses nothing. With both targets, 1002 picks South, while
// 4711 (a number not in the list), no default and 10x2 (not a number) all fall back to North,
// 1090.
INSTANTIATE_TEST_SUITE_P(Targets, EmrTargetTest,
                         ::testing::Values(TargetCase{false, "1002", std::nullopt},
                                           TargetCase{true, "1002", 1002}, TargetCase{true, "4711", 1090},
                                           TargetCase{true, std::nullopt, 1090},
                                           TargetCase{true, "10x2", 1090}));

TEST_F(EmrPatientsTest, TheSearchSendsLastNameAndDobAndListsTheEncryptedReply) {
    auto flow = cubit();
    await(flow->load());
    // The blanks around the name must be gone from the query, which is checked as "lopez" below.
    flow->setFormValue(SearchPatientsCriteria::lastName, QStringLiteral(" lopez "));
    flow->setFormValue(SearchPatientsCriteria::dob, QStringLiteral("1980-04-02"));
    flow->setFormValue(SearchPatientsCriteria::zipCode, QStringLiteral("12345"));
    EXPECT_TRUE(await(flow->search())) << logs.records().join(QLatin1Char('\n')).toStdString();
    const Json sent = service->requestsTo(QStringLiteral("/patients/search"));
    ASSERT_EQ(sent.size(), 1U);
    const Json& query = sent[0]["query"];
    EXPECT_EQ(query["search_by[last_name]"], "lopez");
    EXPECT_EQ(query["search_by[dob]"], "1980-04-02");
    // The zip code was entered but must not be sent with this search; the first name was not
    // entered at all.
    EXPECT_FALSE(query.contains("search_by[zip_code]"));
    EXPECT_FALSE(query.contains("search_by[first_name]"));
    EXPECT_EQ(query["content_type"], "encrypted+zlib");
    // Nothing is remembered in this test, so the search goes to the first target, North.
    EXPECT_EQ(query["pellary_orvo_id"], "1090");
    // The service records a mask in place of the password, so this shows that the parameter was
    // sent without revealing its value.
    EXPECT_EQ(query["password"], "<masked>");
    ASSERT_EQ(flow->state().searchPatients.size(), 1);
    const SearchPatient& found = flow->state().searchPatients[0];
    EXPECT_EQ(found.id, QStringLiteral("p-100"));
    // The display name puts the last name first. The name sent with an upload is the other way
    // round, as in "Ben Lopez".
    EXPECT_EQ(EmrPatientsCubit::displayName(found), QStringLiteral("Lopez Ana"));
    EXPECT_EQ(EmrPatientsCubit::targetHl7Id(found), QStringLiteral("MRN-100"));
    EXPECT_EQ(flow->state().status, StateStatus::success);
    EXPECT_TRUE(alerts.isEmpty());
    // The password travels base64-encoded in the query, so a logged URL could leak it in that
    // form; both spellings are looked for in the log records.
    for (const QString& record : logs.records()) {
        EXPECT_FALSE(record.contains(QStringLiteral("alice-Password-1"))) << record.toStdString();
        EXPECT_FALSE(record.contains(QString::fromLatin1(QByteArray("alice-Password-1").toBase64())))
            << record.toStdString();
    }

    // The date picker writes the birth date month first; the same patient is found.
    flow->setFormValue(SearchPatientsCriteria::dob, QStringLiteral("04/02/1980"));
    EXPECT_TRUE(await(flow->search()));
    // Index 1 is the second search. The date goes out as it was entered, slashes included, and is
    // not rewritten to the year-first form used before.
    EXPECT_EQ(service->requestsTo(QStringLiteral("/patients/search"))[1]["query"]["search_by[dob]"],
              "04/02/1980");
    ASSERT_EQ(flow->state().searchPatients.size(), 1);
    EXPECT_EQ(flow->state().searchPatients[0].id, QStringLiteral("p-100"));
}

// The stand-in's encrypted reply opened without the client: python3 fetches it, `openssl
// pkeyutl` decrypts each RSA block with the user's private key and zlib inflates the list.
TEST_F(EmrPatientsTest, TheEncryptedReplyOpensWithOpensslAndZlibOnTheirOwn) {
    // A separate client without a session signs in here, which gives the script a bearer token of
    // its own.
    auto anonymous = Networking::fromBaseUrl(service->baseUrl(), std::nullopt, DeviceInfo{});
    const SignInResponse signedIn =
        await(AuthAPI::signIn(std::nullopt, std::nullopt, QString(), QStringLiteral("alice@orvo.test"),
                              std::nullopt, QStringLiteral("alice-Password-1"), QString(), anonymous));
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    // The private key goes to the temporary directory, which is removed with its contents when dir
    // leaves scope.
    test::writeFile(key, CryptoUtil::instance()->privateKeyPem().toUtf8());
    const QString script = dir.filePath(QStringLiteral("open.py"));
    // RSA output comes in blocks as long as the modulus, so the script takes that length from the
    // hex modulus: 512 digits, as for a 2048-bit key, mean 256 bytes. It decrypts block by block
    // with PKCS#1 padding, and the joined plaintext must be inflated as a whole, because a single
    // block is only a slice of the zlib stream.
    test::writeFile(script, R"(import base64, json, ssl, subprocess, sys, urllib.request, zlib
url, token, key = sys.argv[1:4]
request = urllib.request.Request(url, headers={"Authorization": "Bearer " + token})
body = json.load(urllib.request.urlopen(request, context=ssl._create_unverified_context()))
modulus = subprocess.run(["openssl", "rsa", "-in", key, "-noout", "-modulus"], capture_output=True, check=True).stdout
size = len(modulus.decode().strip().split("=")[1]) // 2
cipher = base64.b64decode(body["content"])
plain = b"".join(subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", key, "-pkeyopt", "rsa_padding_mode:pkcs1"],
                                input=cipher[i:i + size], capture_output=True, check=True).stdout
                 for i in range(0, len(cipher), size))
print(json.dumps([patient["id"] for patient in json.loads(zlib.decompress(plain))]))
)");
    // Base64 text may hold plus, slash and equals signs, which have their own meaning in a URL, so
    // it is percent-encoded before it goes into the query.
    const QString password =
        QString::fromLatin1(QByteArray("alice-Password-1").toBase64().toPercentEncoding());
    // arg() replaces the lowest-numbered marker, which is %1. The escapes %5B, %5D and %2B also
    // look like markers and survive because there is a single arg() call; a second one would
    // overwrite %2B.
    const QString url =
        service->baseUrl() +
        QStringLiteral("/patients/search?search_uuid=u1&password=%1&search_by%5Blast_name%5D=lopez&"
                       "content_type=encrypted%2Bzlib&pellary_orvo_id=1002&page=1&per_page=20")
            .arg(password);
    QProcess python;
    python.start(QStringLiteral("python3"), {script, url, signedIn.accessToken, key});
    // False if python3 could not be started as well as after 30 seconds without an exit.
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // The query names the last name alone, so both patients called Lopez come back, in the
    // service's order.
    EXPECT_EQ(Json::parse(python.readAllStandardOutput().toStdString()), Json::array({"p-100", "p-101"}));
}

TEST_F(EmrPatientsTest, NoPatientsIsASuccessAndAFormWithoutLastNameSendsNothing) {
    auto flow = cubit();
    await(flow->load());
    flow->setFormValue(SearchPatientsCriteria::lastName, QStringLiteral("Nobody"));
    // An empty result is still a successful search: it returns true and raises no alert.
    EXPECT_TRUE(await(flow->search()));
    EXPECT_TRUE(flow->state().searchPatients.isEmpty());
    flow->setFormValue(SearchPatientsCriteria::lastName, QStringLiteral("Lopez"));
    EXPECT_TRUE(await(flow->search()));
    EXPECT_EQ(flow->state().searchPatients.size(), 2);
    // Without a last name the form is not searchable. The call returns false and alerts, and the
    // request count stays at the two from the searches above.
    flow->removeFormValue(SearchPatientsCriteria::lastName);
    EXPECT_FALSE(await(flow->search()));
    EXPECT_EQ(service->requestsTo(QStringLiteral("/patients/search")).size(), 2U);
    // A single entry shows that neither of the two successful searches raised an alert. The title
    // is compared as its translation key.
    EXPECT_EQ(alerts, QStringList{QStringLiteral("message.request_failed.title")});
    // The results of the last successful search stay.
    EXPECT_EQ(flow->state().searchPatients.size(), 2);
    EXPECT_EQ(flow->state().status, StateStatus::success);
}

TEST_F(EmrPatientsTest, AWrongPasswordIsARequestFailure) {
    // Changed before cubit() is called, because the cubit receives the user in its constructor.
    // The sign-in in SetUp has already succeeded with the right password, so it is the search
    // itself that is refused.
    user.password = QStringLiteral("not-the-password");
    auto flow = cubit();
    await(flow->load());
    flow->setFormValue(SearchPatientsCriteria::lastName, QStringLiteral("Lopez"));
    EXPECT_FALSE(await(flow->search()));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("message.request_failed.title")});
    EXPECT_EQ(logs.count(EmrPatientsCubit::kSearchError, AppLogLevel::error), 1);
    // The failure path writes an error record, so this is where a password could slip into the
    // log; the plain and the base64 form are both checked.
    for (const QString& record : logs.records()) {
        EXPECT_FALSE(record.contains(QStringLiteral("not-the-password"))) << record.toStdString();
        EXPECT_FALSE(record.contains(QString::fromLatin1(QByteArray("not-the-password").toBase64())))
            << record.toStdString();
    }
}

TEST_F(EmrPatientsTest, TheUploadIsNamedByTypeTagAndTimeAndAFailedRetryAsksAgain) {
    const MediaFileEntity file = storedFile(QStringLiteral("scan.pdf"), QByteArray(4000, 'p'));
    auto flow = cubit(file);
    await(flow->load());
    remembered.reset();
    // Replaces North, which load() chose, so the upload below must carry the id of South, 1002.
    flow->setPellary(PellaryDetails{QStringLiteral("South"), kEmrAccount});
    flow->setFormValue(SearchPatientsCriteria::lastName, QStringLiteral("Lopez"));
    ASSERT_TRUE(await(flow->search()));
    // The second match is Ben Lopez, p-101, whose HL7 id differs from his patient id; the target
    // checks below tell the two apart.
    flow->setSelectedPatient(flow->state().searchPatients[1]);
    flow->setUploadType(EmrUploadType::preAuthorization);
    flow->setUploadTag(QStringLiteral("knee"));
    // The first upload gets 500 and raises question 1, which sets 503 and is answered yes. That
    // retry fails and raises question 2, which sets 200 and is answered yes, and the third upload
    // succeeds: three requests, two questions.
    answer("/files/emr_upload", 500);
    onQuestion = [this](int asked) { answer("/files/emr_upload", asked == 1 ? 503 : 200); };
    retryAnswers = {true, true};
    await(flow->uploadFileToEmr());
    EXPECT_EQ(questions, 2); // after the upload and after the failed retry
    const Json uploads = service->requestsTo(QStringLiteral("/files/emr_upload"));
    ASSERT_EQ(uploads.size(), 3U);
    // The time in the name is the stored file's own timestamp in milliseconds, not the moment of
    // the upload, so retries keep the same name.
    const QString expectedName =
        QStringLiteral("preAuthorization-knee-%1.pdf").arg(file.timestamp.toMSecsSinceEpoch());
    bool named = false;
    // Parts are found by name because their order in the multipart body does not matter. The flag
    // also catches a body that has no file part at all.
    for (const Json& part : uploads[0]["parts"]) {
        if (part["name"] == "file") {
            named = part["file_name"] == expectedName.toStdString();
        }
        if (part["name"] == "emr_target") {
            // The target is JSON carried as text inside its part, so it is parsed a second time
            // here.
            const Json target = Json::parse(part["text"].get<std::string>());
            EXPECT_EQ(target["hl7id"], "MRN-101");
            EXPECT_EQ(target["uuid"], "p-101");
            EXPECT_EQ(target["name"], "Ben Lopez");
            EXPECT_EQ(target["pellary_orvo_id"], kEmrAccount);
        }
        if (part["name"] == "password") {
            EXPECT_EQ(part["text"], "<masked>");
        }
    }
    EXPECT_TRUE(named) << uploads[0].dump();
    EXPECT_EQ(flow->state().status, StateStatus::success);
    // Without type and tag the name is the milliseconds and the extension.
    flow->setUploadTag(QString());
    // An empty tag drops its segment together with the hyphen, while the type chosen earlier stays
    // in front.
    EXPECT_EQ(flow->emrFileName(file),
              QStringLiteral("preAuthorization-%1.pdf").arg(file.timestamp.toMSecsSinceEpoch()));
}

TEST_F(EmrPatientsTest, AnUploadThatSucceedsAsksNothingAndACancelledQuestionEndsTheFlow) {
    const MediaFileEntity file = storedFile(QStringLiteral("note.txt"), QByteArray(100, 't'));
    auto flow = cubit(file);
    await(flow->load());
    flow->setFormValue(SearchPatientsCriteria::lastName, QStringLiteral("Moss"));
    ASSERT_TRUE(await(flow->search()));
    flow->setSelectedPatient(flow->state().searchPatients[0]);
    answer("/files/emr_upload", 200);
    // The success path ends without a question and leaves the status at request, unlike the
    // cancelled path below, which sets it back to success.
    await(flow->uploadFileToEmr());
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(flow->state().status, StateStatus::request); // the screens have closed by now
    answer("/files/emr_upload", 500);
    // A single no ends the flow: one question, no retry, and two uploads in total counting the
    // successful one before it.
    retryAnswers = {false};
    await(flow->uploadFileToEmr());
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(service->requestsTo(QStringLiteral("/files/emr_upload")).size(), 2U);
    EXPECT_EQ(flow->state().status, StateStatus::success);
}

// The three screens of the flow through the window, in the light and the dark theme.
class EmrScreensTest : public EmrPatientsTest, public ::testing::WithParamInterface<Brightness> {
protected:
    // The brightness is set before the window and its pages are built, so they are created in the
    // theme under test.
    void SetUp() override {
        AppTheme::instance().setBrightness(GetParam());
        EmrPatientsTest::SetUp();
        window = std::make_unique<test::NavigatorWindow>(QSize(520, 760));
        window->window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window->window));
    }
    // Routes are popped and pending events delivered while the services still exist, because
    // closing pages may leave work queued. The window goes before the base fixture, and the
    // process-wide theme returns to light for the tests that follow.
    void TearDown() override {
        window->navigator->popUntilIsFirst();
        test::drainEvents();
        window.reset();
        EmrPatientsTest::TearDown();
        AppTheme::instance().setBrightness(Brightness::light);
    }
    // Null both when there is no route and when the top page is of another type, so it can be
    // polled while a transition runs.
    template <typename T> T* top() {
        const Route* route = window->navigator->top();
        return route ? dynamic_cast<T*>(route->content()) : nullptr;
    }
    void type(QWidget* field, const QString& text) {
        // A field just added (or under a sheet still leaving) takes the press once it rests.
        ASSERT_TRUE(test::waitPressable(field));
        test::clickAt(field);
        // Keys go to the window, which hands them to the focused widget; that is why the field is
        // clicked first. The conversion limits the text to Latin-1 characters.
        for (const QChar c : text) {
            QTest::keyClick(window->window.windowHandle(), c.toLatin1());
        }
    }
    // Waits for the sheet and presses the row with this visible text. A failed assertion leaves
    // this helper but not the calling test, which carries on to its next step.
    void pressSheetRow(const QString& label) {
        ASSERT_TRUE(test::waitUntil([&] { return top<ActionSheet>() != nullptr; }));
        for (QPushButton* row : top<ActionSheet>()->rows()) {
            if (row->text() == label) {
                ASSERT_TRUE(test::waitPressable(row));
                test::clickAt(row);
                return;
            }
        }
        FAIL() << "no sheet row " << label.toStdString();
    }
    // Saves a picture of the window with a theme suffix, so the light and the dark run do not
    // overwrite each other.
    void shot(const QString& name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        // The window's own background is painted from its palette, so it takes the theme's colours
        // here; otherwise the areas between the widgets would not match the theme.
        QPalette palette;
        palette.setColor(QPalette::Window, AppTheme::instance().current().scaffoldBackground);
        palette.setColor(QPalette::WindowText, AppTheme::instance().current().scheme.onSurface);
        window->window.setPalette(palette);
        window->window.setAutoFillBackground(true);
        test::drainEvents();
        EXPECT_TRUE(window->window.grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                .filePath(name + (GetParam() == Brightness::light ? QStringLiteral("_light.png")
                                                                  : QStringLiteral("_dark.png")))));
    }
    std::unique_ptr<test::NavigatorWindow> window;
};

TEST_P(EmrScreensTest, SearchPickAPatientTagTheUploadAndTheFlowClosesWithTrue) {
    const MediaFileEntity file = storedFile(QStringLiteral("scan.pdf"), QByteArray(4000, 'p'));
    // Picks the second target, South, so the button text below cannot be right merely because the
    // first target was taken.
    remembered = QStringLiteral("1002");
    // The outer optional tells whether the flow has finished, the inner one is the result it
    // returned, which may itself be empty.
    std::optional<std::optional<bool>> outcome;
    // The closure is a temporary that is gone after this statement while the coroutine runs on.
    // Everything it needs is therefore passed as a parameter, which the coroutine frame keeps, and
    // not captured.
    runDetached(
        [](test::NavigatorWindow* w, AppUserEntity u, MediaFileEntity f, EmrPatientsDependencies d,
           std::optional<std::optional<bool>>* out) -> QCoro::Task<> {
            *out = co_await EmrSearchPatients::open(*w->navigator,
                                                    std::make_unique<EmrPatientsCubit>(u, f, true, true, d));
        }(window.get(), user, file, dependencies(), &outcome),
        QStringLiteral("The EMR flow failed"));
    ASSERT_TRUE(test::waitUntil([&] { return top<EmrSearchPatients>() != nullptr; }));
    auto* search = top<EmrSearchPatients>();
    // The action is enabled once the targets have loaded; clicking earlier would do nothing.
    ASSERT_TRUE(test::waitUntil([&] { return search->searchAction()->isEnabled(); }));
    EXPECT_TRUE(search->targetButton()->text().startsWith(QStringLiteral("South")));
    // An empty last name is refused under its field; nothing is sent.
    test::clickAt(search->searchAction());
    test::drainEvents();
    EXPECT_TRUE(search->fieldError(SearchPatientsCriteria::lastName)->isVisible());
    EXPECT_TRUE(service->requestsTo(QStringLiteral("/patients/search")).empty());
    test::clickAt(search->moreFilters());
    pressSheetRow(QStringLiteral("ZIP code"));
    ASSERT_TRUE(test::waitUntil([&] { return search->field(SearchPatientsCriteria::zipCode) != nullptr; }));
    // Nine digits are grouped while typing: 123456789 becomes 12345-6789.
    type(search->field(SearchPatientsCriteria::zipCode), QStringLiteral("123456789"));
    EXPECT_EQ(search->field(SearchPatientsCriteria::zipCode)->toPlainText(), QStringLiteral("12345-6789"));
    type(search->field(SearchPatientsCriteria::lastName), QStringLiteral("Lopez"));
    EXPECT_FALSE(search->fieldError(SearchPatientsCriteria::lastName)->isVisible())
        << "a refused field is checked again as it is typed in";
    // Copying a criterion goes through the application's clipboard service.
    ClipboardService::cleanCopiedValue();
    // The service's stored value was cleared just above, so a match can come only from this copy.
    QTest::keyClick(search->field(SearchPatientsCriteria::lastName), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(search->field(SearchPatientsCriteria::lastName), Qt::Key_C, Qt::ControlModifier);
    const std::optional<AppClipboardData> kept = ClipboardService::fetchStoredValue();
    EXPECT_EQ(kept ? kept->text : QStringLiteral("(nothing kept)"), QStringLiteral("Lopez"));
    ClipboardService::cleanCopiedValue();
    // Return in a field moves on to the next one.
    search->field(SearchPatientsCriteria::lastName)->setFocus();
    // The form shows two fields at this point, so Return in the last name must land in the zip
    // code.
    QTest::keyClick(search->field(SearchPatientsCriteria::lastName), Qt::Key_Return);
    EXPECT_TRUE(search->field(SearchPatientsCriteria::zipCode)->hasFocus());
    shot(QStringLiteral("emr_search"));
    test::clickAt(search->searchAction());
    ASSERT_TRUE(test::waitUntil([&] { return top<EmrSearchResults>() != nullptr; }));
    auto* results = top<EmrSearchResults>();
    EXPECT_EQ(results->heading()->text(), QStringLiteral("2 Search results"));
    // Nothing is selected yet, so there is no patient to confirm.
    EXPECT_FALSE(results->confirmAction()->isEnabled());
    // Row 1 is Ben Lopez. The click is aimed at the row's centre in viewport coordinates, since
    // the rows are painted by the list and are not widgets of their own.
    test::clickAt(results->list()->viewport(),
                  results->list()->visualRect(results->list()->model()->index(1, 0)).center());
    ASSERT_TRUE(test::waitUntil([&] { return results->confirmAction()->isEnabled(); }));
    // Each found patient's mark is the kit's circle check box: ticked on the chosen one only.
    for (const int row : {0, 1}) {
        SCOPED_TRACE(row);
        QWidget* viewport = results->list()->viewport();
        const QRect rect = results->list()->visualRect(results->list()->model()->index(row, 0));
        // The mark is a 24 px square, 16 px in from the row's right edge and centred vertically.
        // For a row 500 px wide starting at 0, right() is 499 and the square starts at 459.
        const QRect mark(rect.right() - 16 - 24, rect.center().y() - 12, 24, 24);
        const QImage drawn = viewport->grab(mark).toImage().convertToFormat(QImage::Format_ARGB32);
        // A reference mark is drawn with the kit's own painter in the same pixel format, so that
        // the images can be compared pixel by pixel. This needs a device pixel ratio of 1, where
        // the grabbed square is also 24x24.
        QImage kit(24, 24, QImage::Format_ARGB32);
        kit.fill(drawn.pixelColor(0, 0)); // the square's corner lies outside the circle
        QPainter painter(&kit);
        CircleCheckBox::paint(painter, QPointF(0, 0), row == 1);
        painter.end();
        EXPECT_EQ(drawn, kit);
    }
    shot(QStringLiteral("emr_search_results"));
    // In a narrow window the criteria wrap into centred lines inside the width.
    const QSize wide = window->window.size();
    window->window.resize(260, wide.height());
    // Lets the resize and the new layout take effect before positions are read.
    test::drainEvents();
    auto* lastNameTag = results->tags()->findChild<QPushButton*>(QStringLiteral("tag_lastName"));
    auto* zipTag = results->tags()->findChild<QPushButton*>(QStringLiteral("tag_zipCode"));
    ASSERT_TRUE(lastNameTag != nullptr && zipTag != nullptr);
    // A lower position for the second tag shows that it wrapped onto another line.
    EXPECT_GT(zipTag->y(), lastNameTag->y());
    EXPECT_LE(zipTag->geometry().right(), results->tags()->width());
    EXPECT_LE(lastNameTag->geometry().right(), results->tags()->width());
    // The window goes back to its full width so that the clicks and pictures after this use the
    // normal layout.
    window->window.resize(wide);
    test::drainEvents();
    test::clickAt(results->confirmAction());
    ASSERT_TRUE(test::waitUntil([&] { return top<EmrUploadConfirmation>() != nullptr; }));
    auto* confirmation = top<EmrUploadConfirmation>();
    EXPECT_EQ(confirmation->patientName()->text(), QStringLiteral("Lopez Ben"));
    test::clickAt(confirmation->typeButton());
    pressSheetRow(QStringLiteral("Pre-authorization"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return confirmation->typeButton()->text() == QStringLiteral("Pre-authorization"); }));
    // Slashes and dots are dropped while typing, so they cannot reach the upload's file name:
    // "knee/../x" leaves "kneex".
    type(confirmation->tagField(), QStringLiteral("knee/../x"));
    EXPECT_EQ(confirmation->tagField()->toPlainText(),
              QStringLiteral("kneex")); // only letters, digits, blank, _ and -
    confirmation->tagField()->clear();
    type(confirmation->tagField(), QStringLiteral("knee"));
    shot(QStringLiteral("emr_upload_confirmation"));
    // Set before the click, because the upload may start as soon as the button is pressed.
    answer("/files/emr_upload", 200);
    test::clickAt(confirmation->uploadAction());
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, std::optional(true));
    EXPECT_EQ(window->navigator->depth(), 1);
    // The screens may close before the request has reached the service, so its arrival is awaited
    // separately from the outcome.
    ASSERT_TRUE(test::waitUntil(
        [&] { return service->requestsTo(QStringLiteral("/files/emr_upload")).size() == 1U; }));
    const Json upload = service->requestsTo(QStringLiteral("/files/emr_upload"))[0];
    const QString expected =
        QStringLiteral("preAuthorization-knee-%1.pdf").arg(file.timestamp.toMSecsSinceEpoch());
    bool named = false;
    for (const Json& part : upload["parts"]) {
        // Keeps an earlier match, so parts that come after the file part do not reset it.
        named = named || (part["name"] == "file" && part["file_name"] == expected.toStdString());
    }
    EXPECT_TRUE(named) << upload.dump();
    EXPECT_EQ(questions, 0);
}

TEST_P(EmrScreensTest, CancelClosesTheSearchWithFalse) {
    std::optional<std::optional<bool>> outcome;
    runDetached(
        [](test::NavigatorWindow* w, AppUserEntity u, EmrPatientsDependencies d,
           std::optional<std::optional<bool>>* out) -> QCoro::Task<> {
            *out = co_await EmrSearchPatients::open(
                *w->navigator, std::make_unique<EmrPatientsCubit>(u, MediaFileEntity{}, false, false, d));
        }(window.get(), user, dependencies(), &outcome),
        QStringLiteral("The EMR flow failed"));
    ASSERT_TRUE(test::waitUntil([&] { return top<EmrSearchPatients>() != nullptr; }));
    // The cubit is built here with both flags false, and the search screen then has no myPatients
    // widget.
    EXPECT_EQ(top<EmrSearchPatients>()->myPatients(), nullptr);
    test::clickAt(top<EmrSearchPatients>()->cancelAction());
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    // Cancelling gives an explicit false, which is distinct from a flow that ended without a
    // result.
    EXPECT_EQ(*outcome, std::optional(false));
}

// The date of birth is picked, not typed: the field is read-only, a tap opens the picker on
// today with the dates from 1900 to today, and the picked date is written as MM/dd/yyyy.
TEST_P(EmrScreensTest, TheDateOfBirthIsPickedFromACalendarAndWrittenMonthFirst) {
    runDetached(
        [](test::NavigatorWindow* w, AppUserEntity u, EmrPatientsDependencies d) -> QCoro::Task<> {
            // The result is not needed here. The search stays open at the end of the test and is
            // closed when TearDown pops the routes.
            co_await EmrSearchPatients::open(
                *w->navigator, std::make_unique<EmrPatientsCubit>(u, MediaFileEntity{}, false, false, d));
        }(window.get(), user, dependencies()),
        QStringLiteral("The EMR flow failed"));
    ASSERT_TRUE(test::waitUntil([&] { return top<EmrSearchPatients>() != nullptr; }));
    auto* search = top<EmrSearchPatients>();
    ASSERT_TRUE(test::waitUntil([&] { return search->moreFilters()->isEnabled(); }));
    test::clickAt(search->moreFilters());
    pressSheetRow(QStringLiteral("Date of birth"));
    OrvoTextField* dob = nullptr;
    // The field is created after the sheet row is pressed, so the predicate stores the pointer
    // while it polls.
    ASSERT_TRUE(
        test::waitUntil([&] { return (dob = search->field(SearchPatientsCriteria::dob)) != nullptr; }));
    // The helper clicks before it types, and that click is what opens the picker; the two digits
    // must leave the field empty.
    type(dob, QStringLiteral("12"));
    EXPECT_TRUE(dob->toPlainText().isEmpty()) << "typed text is refused";
    // The picker is recognised by its route name, and its content is checked as a calendar
    // afterwards.
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* route = window->navigator->top();
        return route != nullptr && route->settings.name == EmrSearchPatients::kBirthDatePickerRoute.name();
    })) << "the tap opened the picker";
    auto* calendar = qobject_cast<QCalendarWidget*>(window->navigator->top()->content());
    ASSERT_NE(calendar, nullptr);
    const QDate today = Clock::now().date();
    EXPECT_EQ(calendar->minimumDate(), QDate(1900, 1, 1));
    EXPECT_EQ(calendar->maximumDate(), today);
    EXPECT_EQ(calendar->selectedDate(), today);
    // The calendar's days are cells of its inner table view, and the current cell is the selected
    // date. Clicking it picks today without working out where today lies in the grid.
    auto* cells = calendar->findChild<QTableView*>();
    ASSERT_NE(cells, nullptr);
    test::clickAt(cells->viewport(), cells->visualRect(cells->currentIndex()).center());
    // Comparing with the earlier pointer shows that the same page is back on top, not a new one.
    ASSERT_TRUE(test::waitUntil([&] { return top<EmrSearchPatients>() == search; }));
    EXPECT_EQ(dob->toPlainText(), today.toString(QStringLiteral("MM/dd/yyyy")));
    // The form must hold the same text as the field, since the form is what the search sends.
    const EmrSearchForm& form = search->cubit().state().form;
    EXPECT_TRUE(std::find(form.begin(), form.end(),
                          std::pair{SearchPatientsCriteria::dob,
                                    today.toString(QStringLiteral("MM/dd/yyyy"))}) != form.end());
}

// The search closes while its holder still waits on the cloud-store targets: the holder
// stays until that step ends, then goes (freed memory would be read after the resume).
TEST_P(EmrScreensTest, CancelledWhileTheTargetsAreLoadingTheHolderGoesOnlyAfterTheStep) {
    // Left incomplete until the end of the test, so load() stays suspended while the screen is
    // closed.
    Completion<QList<PellaryDetails>> held;
    // The token marks the lifetime of the holder's dependencies. After the reset below, the
    // closure in activeTargets and its copies are its sole owners, so the weak pointer expires
    // when the last copy is destroyed.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> holderDependencies = token;
    EmrPatientsDependencies d = dependencies();
    // The lambda only returns the task and is not a coroutine itself, so the suspended step does
    // not read the closure's captures after it resumes. That keeps the token a pure marker.
    d.activeTargets = [held, token]() -> QCoro::Task<QList<PellaryDetails>> { return awaitHeld(held); };
    token.reset();
    std::optional<std::optional<bool>> outcome;
    // d is moved in so the test keeps no live copy of the token. The coroutine's own copy goes
    // when open() returns after the cancel, leaving the one held by the cubit.
    runDetached(
        [](test::NavigatorWindow* w, AppUserEntity u, EmrPatientsDependencies deps,
           std::optional<std::optional<bool>>* out) -> QCoro::Task<> {
            *out = co_await EmrSearchPatients::open(
                *w->navigator, std::make_unique<EmrPatientsCubit>(u, MediaFileEntity{}, false, false, deps));
        }(window.get(), user, std::move(d), &outcome),
        QStringLiteral("The EMR flow failed"));
    ASSERT_TRUE(test::waitUntil([&] { return top<EmrSearchPatients>() != nullptr; }));
    // A QPointer turns null when the page is deleted, which is how the loop below sees that it has
    // gone.
    QPointer<EmrSearchPatients> screen = top<EmrSearchPatients>();
    test::clickAt(screen->cancelAction());
    // The navigator frees the page in a deferred delete, as the running window does.
    ASSERT_TRUE(test::waitUntil([&] {
        // Deferred deletes are sent explicitly, because spinning the event loop from a test body
        // does not by itself deliver those posted outside a running loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return screen.isNull();
    }));
    test::drainEvents();
    // At this point the page is already deleted, so a live token means that the holder outlasts
    // its screen while load() is suspended.
    EXPECT_FALSE(holderDependencies.expired()) << "the holder went while its step was suspended";

    // Resumes the suspended load(). Once that step has ended nothing keeps the holder, and the
    // token expires with its dependencies.
    held.complete(targets);
    ASSERT_TRUE(test::waitUntil([&] { return holderDependencies.expired(); })) << "the holder stayed";
}

// Runs the screen tests once per theme and names the runs Light and Dark instead of by index.
// GoogleTest accepts only letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(Themes, EmrScreensTest, ::testing::Values(Brightness::light, Brightness::dark),
                         [](const auto& info) {
                             return std::string(info.param == Brightness::light ? "Light" : "Dark");
                         });

} // namespace
} // namespace orvo
