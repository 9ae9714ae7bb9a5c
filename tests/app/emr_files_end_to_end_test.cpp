// The EMR upload of the running client (real start-up, composition root and window,
// signed in against the stand-in over TLS): a file's options start the EMR search, the
// upload goes out, and the EMR file list opens over the Files tab with the uploaded copy;
// the Files page's EMR entry opens the same list.
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "engine/media/media_file_manager.h"
#include "features/conversation/conversation_attachment_preview.h"
#include "features/files/file_options_menu.h"
#include "features/files/files_grid_list_view.h"
#include "features/files/files_list.h"
#include "features/files/files_pellary_list.h"
#include "features/files/media_files_cloud_cubit.h"
#include "features/files/media_files_cubit.h"
#include "features/files/upload_to_cloud.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "features/visit_path/emr/emr_search_screens.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/string_utils.h"
#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/sheets/pellary_list_sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

constexpr qint64 kEmrAccount = 1002; // the stand-in answers EMR searches for this seeded key

// Runs the upload once for each brightness given at the end of the file, with the whole window
// built in that theme.
class EmrFilesEndToEndTest : public test::AppWindowTest, public testing::WithParamInterface<Brightness> {
protected:
    void SetUp() override {
        // Set before the base set-up, so nothing is first built in another theme; TearDown()
        // undoes it last because the theme is shared between tests.
        AppTheme::instance().setBrightness(GetParam());
        AppWindowTest::SetUp();
    }
    void TearDown() override {
        AppWindowTest::TearDown();
        AppTheme::instance().setBrightness(Brightness::light);
    }
    // Null when there is no route or its content is of another type, which lets the tests poll it
    // until the screen they want is on top. The content itself must be a T; widgets below it are
    // not searched.
    template <typename T> T* top() {
        const Route* route = m_window->navigator().top();
        return route ? dynamic_cast<T*>(route->content()) : nullptr;
    }
    // The click gives the field the focus, and the keys go to the window, which hands them to the
    // focused widget. Each character is sent as Latin-1, so the text has to stay within that
    // range.
    void type(QWidget* field, const QString& text) {
        test::clickAt(field);
        for (const QChar c : text) {
            QTest::keyClick(m_window->windowHandle(), c.toLatin1());
        }
    }
    // Saves only the theme of the current run, so both runs together leave
    // files_emr_list_light.png and files_emr_list_dark.png.
    void shot(const QString& name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        test::drainEvents();
        EXPECT_TRUE(m_window->grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                .filePath(name + (GetParam() == Brightness::light ? QStringLiteral("_light.png")
                                                                  : QStringLiteral("_dark.png")))));
    }
};

TEST_P(EmrFilesEndToEndTest, AnEmrUploadFromTheFilesTabOpensTheEmrListWithTheCopy) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    // Switched on before the window starts, so the configuration fetched at the sign-in already
    // offers the EMR.
    service.configure(Json{{"features_info", {{"emr_integration", true}}}});
    const test::EngineAccount alice = test::alice();
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                    Json{{"orvo_id", 900002},
                         {"kind", "group"},
                         {"name", "Clinic EMR"},
                         {"pellary_account",
                          {{"orvo_id", kEmrAccount},
                           {"sip_uri", "sip:1002@orvo.test"},
                           {"email", "emr@orvo.test"},
                           {"manager", false}}}});
    startWindow(service, Holders::client, QSize(1200, 760));
    ASSERT_TRUE(AppWindowTest::signIn(alice));
    MediaFilesCubit& files = scopeOf(*m_window)->mediaFiles();
    // The media store is not there right after the sign-in, and the file is created through it
    // further down.
    ASSERT_TRUE(test::waitUntil([&] { return files.media() != nullptr; }));
    // The organisation's groups name the EMR account once the client has them.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
                    Json{{"user_id", alice.id},
                         {"notifications",
                          Json::array({Json{{"subject", "user"},
                                            {"data", {{"orvo_id", alice.id}, {"operation", "update"}}}}})}});
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // A throw counts as "not yet", so the wait goes on for up to 30 seconds instead of
            // ending the test on an early read.
            try {
                return test::await(activePellaryTargets()).size() == 1;
            } catch (...) {
                return false;
            }
        },
        30s));

    const QString source = m_support.file(QStringLiteral("knee.pdf"));
    // The bytes are mere filler. The file is a document because its type is passed to
    // createFile(), and this test does not open a preview of it.
    test::writeFile(source, QByteArray(4096, 'k'));
    test::await(files.media()->createFile(source, QStringLiteral("knee.pdf"), MediaFileType::document,
                                          MediaFileStatus::normal, std::nullopt, std::nullopt, std::nullopt,
                                          false, false, false));
    Home* home = scopeOf(*m_window)->home();
    test::clickAt(home->rail()->button(AppMenuPrimary::files));
    FilesList* page = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Looked up on each pass, since the page may not exist until the Files tab has been
            // opened. The single shown file is the one created above.
            page = home->findChild<FilesList*>();
            return page != nullptr && page->isVisible() && page->shownFiles().size() == 1;
        },
        10s));
    // The options control is an area within the row and not a widget of its own, so the press goes
    // to the viewport at the rectangle the page reports.
    test::clickAt(page->list()->viewport(), page->optionsRect(0).center());
    FileOptionsMenu* menu = nullptr;
    // The assignment inside the condition keeps the pointer that ended the wait; the screens after
    // this one are caught in the same way.
    ASSERT_TRUE(test::waitUntil([&] { return (menu = top<FileOptionsMenu>()) != nullptr; }));
    // A missing row would mean that the menu does not offer the EMR for this file.
    ASSERT_NE(menu->row(MediaFilePreviewOption::uploadToEmr), nullptr);
    test::clickAt(menu->row(MediaFilePreviewOption::uploadToEmr));

    EmrSearchPatients* search = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (search = top<EmrSearchPatients>()) != nullptr; }, 10s));
    // The search can start only once a target is chosen, so this also waits for the one account to
    // be picked.
    ASSERT_TRUE(test::waitUntil([&] { return search->searchAction()->isEnabled(); }, 10s));
    type(search->field(SearchPatientsCriteria::lastName), QStringLiteral("Lopez"));
    test::clickAt(search->searchAction());
    EmrSearchResults* results = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (results = top<EmrSearchResults>()) != nullptr; }, 10s));
    ASSERT_TRUE(test::waitUntil([&] { return results->list()->model()->rowCount() > 0; }, 10s));
    test::clickAt(results->list()->viewport(),
                  results->list()->visualRect(results->list()->model()->index(0, 0)).center());
    // Confirming becomes possible through the row picked just before, so the wait shows that the
    // press selected it.
    ASSERT_TRUE(test::waitUntil([&] { return results->confirmAction()->isEnabled(); }));
    test::clickAt(results->confirmAction());
    EmrUploadConfirmation* confirmation = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (confirmation = top<EmrUploadConfirmation>()) != nullptr; }));
    test::clickAt(confirmation->uploadAction());

    // The flow closes and the EMR list opens over the Files tab; the copy is listed once sent.
    FilesPellaryList* list = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (list = top<FilesPellaryList>()) != nullptr; }, 10s));
    EXPECT_EQ(list->objectName(), QString::fromLatin1(FilesPellaryList::kEmrRouteName));
    // Two routes are the first one and the list. The menu, the search, the results and the
    // confirmation must all have gone, or the depth would be greater.
    EXPECT_EQ(m_window->navigator().depth(), 2) << "the list sits on the first route";
    EXPECT_TRUE(page->isVisible()) << "the Files tab is shown under it";
    // The list opens without waiting for the upload, so the request is awaited on its own; a count
    // of one also shows that the file was sent once.
    ASSERT_TRUE(test::waitUntil(
        [&] { return service.requestsTo(QStringLiteral("/files/emr_upload")).size() == 1U; }, 30s));
    ASSERT_TRUE(test::waitUntil([&] { return list->cloud().state().cloudFiles.size() == 1U; }, 20s));
    const MediaFileEntity copy = list->cloud().state().cloudFiles.front();
    EXPECT_EQ(copy.status, MediaFileStatus::uploadedToEmr);
    // The state already holds the copy; a non-empty rectangle shows that the view has laid it out
    // as well.
    ASSERT_TRUE(test::waitUntil([&] { return !list->files()->fileRect(*copy.id).isEmpty(); }, 10s));
    // The expected words are escaped because the summary holds its text as HTML.
    EXPECT_TRUE(list->summary()->text().contains(
        uiPlural(QStringLiteral("label.files.uploaded_files"), 1).toHtmlEscaped()));
    shot(QStringLiteral("files_emr_list"));

    // Outside selection mode a tap on the dimmed barrier closes the list.
    const Route* route = m_window->navigator().top();
    ASSERT_NE(route, nullptr);
    EXPECT_TRUE(route->barrierDismissible);
    // The barrier itself is not pressed. Its flag was read above, and the navigator does the
    // closing, after which only the first route is left.
    m_window->navigator().maybePop();
    ASSERT_TRUE(test::waitUntil([&] { return m_window->navigator().depth() == 1; }));

    // The Files page's EMR entry opens the same list, pressed where it is drawn.
    ASSERT_NE(page->serviceEntry(1), nullptr);
    // The entry is found by its position, and the route name checked below confirms that position
    // 1 is the EMR.
    test::clickAt(page->serviceEntry(1));
    // The former list has been closed, so its pointer is replaced by the one for the newly opened
    // page.
    ASSERT_TRUE(test::waitUntil([&] { return (list = top<FilesPellaryList>()) != nullptr; }, 10s));
    EXPECT_EQ(list->objectName(), QString::fromLatin1(FilesPellaryList::kEmrRouteName));
    // The copy is listed again without another upload, so it does not depend on the page that was
    // open when it was sent.
    ASSERT_TRUE(test::waitUntil([&] { return list->cloud().state().cloudFiles.size() == 1U; }, 20s));
}

// The organisation that scripts/run seeds connects an EMR, so a person reaches the whole flow in
// a run: the target is chosen at once and offered in its sheet, the my-patients switch follows a
// tap on its label, and a patient found, picked and confirmed gets the upload.
class EmrWorldEndToEndTest : public test::AppWindowTest {
protected:
    // The same helper as in the fixture above, which this one does not derive from because its
    // test runs once and takes no theme.
    template <typename T> T* top() {
        const Route* route = m_window->navigator().top();
        return route ? dynamic_cast<T*>(route->content()) : nullptr;
    }
};

TEST_F(EmrWorldEndToEndTest, TheRunsWorldHasAConnectedEmrWhereAPatientIsFoundPickedAndGetsTheFile) {
    // The seeded world brings the organisation and its EMR, so this test neither switches the
    // feature on nor creates a group.
    test::LocalService service(test::LocalService::Settings{.caSigned = true, .world = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    startWindow(service, Holders::client, QSize(1200, 760));
    ASSERT_TRUE(AppWindowTest::signIn(test::alice()));
    MediaFilesCubit& files = scopeOf(*m_window)->mediaFiles();
    ASSERT_TRUE(test::waitUntil([&] { return files.media() != nullptr; }));
    // The file's options offer the EMR once the signed-in user's configuration has come.
    ASSERT_TRUE(
        test::waitUntil([&] { return scopeOf(*m_window)->appConfig()->isEmrIntegrationEnabled(); }, 10s));
    // A real picture this time, because the confirmation screen has to show it in its viewer;
    // filler bytes would not decode.
    const QString source = m_support.file(QStringLiteral("wound.png"));
    QImage picture(64, 48, QImage::Format_RGB32);
    // A new QImage of a given size has undefined pixels until it is filled.
    picture.fill(Qt::darkRed);
    ASSERT_TRUE(picture.save(source));
    test::await(files.media()->createFile(source, QStringLiteral("wound.png"), MediaFileType::image,
                                          MediaFileStatus::normal, std::nullopt, std::nullopt, std::nullopt,
                                          false, false, false));
    Home* home = scopeOf(*m_window)->home();
    test::clickAt(home->rail()->button(AppMenuPrimary::files));
    FilesList* page = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            page = home->findChild<FilesList*>();
            return page != nullptr && page->isVisible() && page->shownFiles().size() == 1;
        },
        10s));
    test::clickAt(page->list()->viewport(), page->optionsRect(0).center());
    FileOptionsMenu* menu = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (menu = top<FileOptionsMenu>()) != nullptr; }));
    ASSERT_NE(menu->row(MediaFilePreviewOption::uploadToEmr), nullptr);
    test::clickAt(menu->row(MediaFilePreviewOption::uploadToEmr));

    EmrSearchPatients* search = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (search = top<EmrSearchPatients>()) != nullptr; }, 10s));
    ASSERT_TRUE(test::waitUntil([&] { return search->searchAction()->isEnabled(); }, 30s))
        << "the world's EMR is the one target, chosen at once";
    // The button shows the name after StringUtils::overflow(), so the expected text goes through
    // the same function.
    EXPECT_EQ(search->targetButton()->text(), StringUtils::overflow(QStringLiteral("Home Care EMR")));
    test::clickAt(search->targetButton());
    PellaryListSheet* sheet = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* route = m_window->navigator().top();
        // The sheet lies somewhere below the route's content, so top() would not find it. The
        // pointer is set on each pass and counts only once the sheet has items.
        sheet = route && route->content() ? route->content()->findChild<PellaryListSheet*>() : nullptr;
        return sheet != nullptr && !sheet->items().isEmpty();
    }));
    ASSERT_EQ(sheet->items().size(), 1);
    // Zero-width spaces are taken out before the comparison, and startsWith() leaves room for
    // further text after the name.
    EXPECT_TRUE(
        sheet->items()[0]->label()->text().remove(QChar(0x200B)).startsWith(QStringLiteral("Home Care EMR")));
    // Its "default" control remembers the target for the next flow.
    test::clickAt(sheet->items()[0]->defaultControl());
    ASSERT_TRUE(test::waitUntil([&] { return sheet->items()[0]->isDefault(); }));
    // The choice is also stored for the user, as the text of the account's key. The same 1090 has
    // to appear in the search request below.
    EXPECT_EQ(test::await(UserStoreManager::getValue(UserStoreManagerKey::pellaryDefault)),
              std::optional<QString>(QStringLiteral("1090")));
    test::clickAt(sheet->items()[0]->label());
    // Choosing the item closes the sheet, and the same search screen must be on top again, not a
    // new one.
    ASSERT_TRUE(test::waitUntil([&] { return top<EmrSearchPatients>() == search; }));

    // The switch, not a check box, and its label's tap toggles it.
    ASSERT_NE(search->myPatients(), nullptr);
    // It has to start switched off, so that a single tap on the label leaves it on.
    EXPECT_FALSE(search->myPatients()->isChecked());
    test::clickAt(search->myPatientsLabel());
    // The cubit's state is awaited first and the switch compared afterwards, so the two must
    // agree.
    ASSERT_TRUE(test::waitUntil([&] { return search->cubit().state().myPatientsOnly; }));
    EXPECT_TRUE(search->myPatients()->isChecked());

    test::clickAt(search->field(SearchPatientsCriteria::lastName));
    for (const QChar c : QStringLiteral("Lopez")) {
        QTest::keyClick(m_window->windowHandle(), c.toLatin1());
    }
    test::clickAt(search->searchAction());
    EmrSearchResults* results = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (results = top<EmrSearchResults>()) != nullptr; }, 10s));
    // Both matches must be listed before the first is pressed, and the confirmation further down
    // has to name that patient.
    ASSERT_TRUE(test::waitUntil([&] { return results->list()->model()->rowCount() == 2; }, 10s));
    // The request shows that what was chosen on the screen reached the server: the target's key
    // and the switch, both as text because they travel in the query.
    const Json sent = service.requestsTo(QStringLiteral("/patients/search"));
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0]["query"]["pellary_orvo_id"], "1090");
    EXPECT_EQ(sent[0]["query"]["search_by[my_patients_only]"], "true");
    test::clickAt(results->list()->viewport(),
                  results->list()->visualRect(results->list()->model()->index(0, 0)).center());
    ASSERT_TRUE(test::waitUntil([&] { return results->confirmAction()->isEnabled(); }));
    test::clickAt(results->confirmAction());
    EmrUploadConfirmation* confirmation = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (confirmation = top<EmrUploadConfirmation>()) != nullptr; }));
    EXPECT_EQ(confirmation->patientName()->text(), QStringLiteral("Lopez Ana"));
    // The picture itself under the patient, in the attachment viewer, with no close control of
    // its own (the screen's back leaves).
    auto* preview = qobject_cast<ConversationAttachmentPreview*>(confirmation->preview());
    ASSERT_NE(preview, nullptr);
    // The result is kept in a variable so that a failure can report which state the preview is
    // stuck in. The viewer is null at first, so it is tested before its visibility.
    const bool shown =
        test::waitUntil([&] { return preview->viewer() != nullptr && preview->viewer()->isVisible(); }, 10s);
    ASSERT_TRUE(shown) << "finished " << preview->isFinished() << " viewer " << (preview->viewer() != nullptr)
                       << " unsupported " << preview->unsupportedView()->isVisible() << " downloading "
                       << preview->downloadingView()->isVisible();
    const QWidget* close = preview->findChild<QWidget*>(QStringLiteral("attachmentClose"));
    // The control must exist and be hidden; a failed lookup alone would not show that it was
    // switched off for this screen.
    ASSERT_NE(close, nullptr);
    EXPECT_FALSE(close->isVisible());
    test::clickAt(confirmation->uploadAction());

    FilesPellaryList* list = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (list = top<FilesPellaryList>()) != nullptr; }, 10s));
    // The list appears first, then the request reaches the server, then the copy is listed.
    // Waiting in this order shows which step a failure belongs to.
    ASSERT_TRUE(test::waitUntil(
        [&] { return service.requestsTo(QStringLiteral("/files/emr_upload")).size() == 1U; }, 30s));
    ASSERT_TRUE(test::waitUntil([&] { return list->cloud().state().cloudFiles.size() == 1U; }, 20s));
}

// Each value makes a run of its own. The function turns it into a readable suffix, so the runs end
// in /Light and /Dark instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P(Themes, EmrFilesEndToEndTest, ::testing::Values(Brightness::light, Brightness::dark),
                         [](const auto& info) {
                             return info.param == Brightness::light ? std::string("Light")
                                                                    : std::string("Dark");
                         });

} // namespace
} // namespace orvo
