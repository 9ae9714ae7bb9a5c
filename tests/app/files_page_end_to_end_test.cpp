// The Files page and the camera route of the running client (real start-up, composition
// root and window, signed in against the stand-in): the tab shows stored files in the
// shared grid and list, its header switches the view and searches, the starred segment
// empties the pane, and "CameraPhotoScreen" answers a circle-cropped photo.
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/files_tab_scope.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/service/database_service.h"
#include "domain/device/device_info_service.h"
#include "engine/media/media_file_manager.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/files/camera_photo.h"
#include "features/files/fake_camera_layer.h"
#include "features/files/files_grid_list_view.h"
#include "features/files/files_list.h"
#include "features/files/files_services.h"
#include "features/files/image_cropper.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "features/settings/profile_edit.h"
#include "features/shell/app_home.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "foundation/async/detached.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/log/app_log.h"
#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/frames/search_bars.h"
#include "ui/sheets/action_sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"

#include <QDir>
#include <QImageReader>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The tests share the base fixture's window and temporary directory. signIn() has to come first,
// because store() and the camera set-up reach their objects through the signed-in window's scope.
class FilesPageEndToEndTest : public test::AppWindowTest {
protected:
    void TearDown() override {
        AppWindowTest::TearDown();
        // The theme is a singleton that outlives the fixture, so the brightness is put back for
        // whichever test runs next in the same process.
        AppTheme::instance().setBrightness(Brightness::light);
    }
    // Starts the client, signs alice in and waits for the home screen.
    void signIn(test::LocalService& service) {
        test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
        startWindow(service, Holders::real, QSize(1200, 760));
        const test::EngineAccount alice = test::alice();
        // The call is qualified because this class's signIn, which takes a service, hides the base
        // one, which takes an account.
        ASSERT_TRUE(AppWindowTest::signIn(alice));
        // The sign-in can return before the user's media manager exists. store() dereferences that
        // pointer, so the helper ends only once it is set.
        ASSERT_TRUE(test::waitUntil([&] { return scopeOf(*m_window)->mediaFiles().media() != nullptr; }));
    }
    // Writes the content to a temporary source file and waits for the media manager to take it in,
    // so the entity exists when the call returns. It needs a completed signIn().
    MediaFileEntity store(const QString& name, const QByteArray& content) {
        const QString source = m_support.file(name);
        test::writeFile(source, content);
        return test::await(scopeOf(*m_window)->mediaFiles().media()->createFile(
            source, name, MediaFileType::document, MediaFileStatus::normal, std::nullopt, std::nullopt,
            std::nullopt, false, false, false));
    }
    // Keys through the window: the focused field takes them.
    void typeInWindow(const char* text) {
        // Walks the string to its terminating zero and sends one key click per char, so it suits
        // plain ASCII text. The clicks go to the window rather than to a widget, so a field has to
        // have the focus beforehand.
        for (const char* c = text; *c != 0; ++c) {
            QTest::keyClick(m_window->windowHandle(), *c);
        }
    }
    // Saves the window once per brightness: "files_page_grid" gives files_page_grid_light.png and
    // files_page_grid_dark.png. A picture that can't be saved fails the test but doesn't stop it.
    void shot(const QString& name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(brightness);
            // The widgets get the theme change and a short pause to settle in the new colours
            // before the window is grabbed.
            test::drainEvents();
            QTest::qWait(50);
            EXPECT_TRUE(m_window->grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                    .filePath(name + (brightness == Brightness::dark ? QStringLiteral("_dark.png")
                                                                     : QStringLiteral("_light.png")))));
        }
        // The loop ends on dark, so the rest of the test would otherwise run in the dark theme.
        AppTheme::instance().setBrightness(Brightness::light);
        test::drainEvents();
    }
};

TEST_F(FilesPageEndToEndTest, TheTabShowsItsFilesInTheSharedViewSearchesAndSwitchesItsForm) {
    test::LocalService service;
    signIn(service);
    store(QStringLiteral("discharge-summary.txt"), QByteArray("Discharged in good health.\n"));
    store(QStringLiteral("lab-results.csv"), QByteArray("test,value\nHb,13.5\n"));

    Home* home = scopeOf(*m_window)->home();
    test::clickAt(home->rail()->button(AppMenuPrimary::files));
    FilesList* page = nullptr;
    // The page is looked up again on each poll, since it need not exist when the click on the rail
    // returns. Two shown files mean that both stored ones have reached the list.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            page = home->findChild<FilesList*>();
            return page != nullptr && page->isVisible() && page->shownFiles().size() == 2;
        },
        10s));
    FilesGridListView* files = page->filesView();
    // The starting form, grid for the files and tiles for the services, is pinned down here so
    // that the switch below has something to change.
    EXPECT_TRUE(files->isGrid());
    EXPECT_TRUE(page->services()->entry(FilesServices::pellary)->isTile());
    shot(QStringLiteral("files_page_grid"));

    // The header's switch turns both the files and the service entries into rows.
    test::clickAt(page->cardHeader()->viewModeButton());
    ASSERT_TRUE(test::waitUntil([&] { return !files->isGrid(); }));
    // No second wait: once the files have left the grid, the service entries must have turned into
    // rows as well.
    EXPECT_FALSE(page->services()->entry(FilesServices::pellary)->isTile());

    // A press on a file shows it in the pane; the starred segment empties the pane.
    const int text = page->shownFiles()[0].fileName == QStringLiteral("discharge-summary.txt") ? 0 : 1;
    // The files are items of a list view and not widgets of their own, so the press goes to the
    // viewport at the centre of the item's rectangle.
    test::clickAt(page->list()->viewport(), page->fileRect(text).center());
    MediaFilesSelectionCubit& selection = scopeOf(*m_window)->mediaFilesSelection();
    // The cubit's selected file and the widget in the pane are two separate conditions, and the
    // picture below needs both.
    ASSERT_TRUE(
        test::waitUntil([&] { return selection.state().file.has_value() && page->detail() != nullptr; }));
    QTest::qWait(100);
    shot(QStringLiteral("files_page_list_text"));
    // The argument chooses the segment: true is the starred one, false the one with all files.
    // Changing to it clears the shared selection, which in turn brings the pane's placeholder
    // back.
    test::clickAt(page->segmentButton(true));
    ASSERT_TRUE(test::waitUntil([&] { return !selection.state().file.has_value(); }));
    EXPECT_TRUE(page->detailPlaceholder()->isVisible());
    test::clickAt(page->segmentButton(false));
    // The full list has to be back before the search, or the drop to one file below would prove
    // nothing.
    ASSERT_TRUE(test::waitUntil([&] { return page->shownFiles().size() == 2; }));

    // A typed search narrows the files; one without hits shows the search placeholder.
    test::clickAt(page->cardHeader()->searchButton());
    ASSERT_TRUE(test::waitUntil([&] { return page->searchField()->isVisible(); }));
    // The kit's search bar, whose field is the page's search field.
    const PrimarySearchBar* bar = page->cardHeader()->findChild<PrimarySearchBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isAncestorOf(page->searchField()));
    // The press gives the field the focus, which typeInWindow() depends on.
    test::clickAt(page->searchField());
    // "lab" occurs in lab-results.csv and not in discharge-summary.txt, so one of the two files is
    // left.
    typeInWindow("lab");
    ASSERT_TRUE(test::waitUntil([&] {
        return page->shownFiles().size() == 1 &&
               page->shownFiles()[0].fileName == QStringLiteral("lab-results.csv");
    }));
    // The keys are added to what is already typed, so the field now holds "labzzz", which matches
    // neither name.
    typeInWindow("zzz");
    ASSERT_TRUE(test::waitUntil([&] {
        // The object name tells the search placeholder from another one that could stand in the
        // same place.
        return page->listPlaceholder() != nullptr &&
               page->listPlaceholder()->objectName() == QStringLiteral("searchPlaceholder");
    }));
    shot(QStringLiteral("files_page_search_empty"));
    // The button has to be able to take a press before it is clicked. Cancelling also drops the
    // typed text as a filter, hence the wait for both files.
    ASSERT_TRUE(test::waitPressable(page->cardHeader()->cancelSearchButton()));
    test::clickAt(page->cardHeader()->cancelSearchButton());
    ASSERT_TRUE(test::waitUntil([&] { return page->shownFiles().size() == 2; }));
}

TEST_F(FilesPageEndToEndTest, TheCameraRouteAnswersACircleCroppedPhoto) {
    test::LocalService service;
    signIn(service);
    test::FakeCameraScript script;
    // The fake layer with its single back camera is set before the route is pushed, so that the
    // camera screen opens on it.
    scopeOf(*m_window)->filesTab().setCameraLayer(std::make_unique<test::FakeCameraLayer>(
        std::vector<CameraDescription>{{QStringLiteral("cam0"), QStringLiteral("Back"), CameraLens::back}},
        script));

    // The route as the profile editor pushes it.
    Navigator& navigator = m_window->navigator();
    // Empty as long as the route is open. Any answer fills it, even an invalid QVariant, which is
    // why the type is checked separately below.
    std::optional<QVariant> answer;
    // The lambda captures nothing and takes both references as parameters: a coroutine's frame
    // keeps its parameters, whereas captures would go with the temporary lambda object at the end
    // of this statement. The referenced locals stay alive while the test waits for the answer.
    runDetached(
        [](Navigator& n, std::optional<QVariant>& out) -> QCoro::Task<> {
            out = co_await NavigatorUtils::pushAndWait(n, routes::kCameraPhotoScreen, {.cropCircle = true});
        }(navigator, answer),
        QStringLiteral("camera route"));
    CameraPhoto* camera = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // The navigator may have no page on top yet, and qobject_cast gives null for a page of
        // another type, so both cases simply poll again.
        camera = navigator.top() ? qobject_cast<CameraPhoto*>(navigator.top()->content()) : nullptr;
        return camera != nullptr && camera->isCameraReady();
    }));
    test::clickAt(camera->toolbar()->shutterButton());
    ASSERT_TRUE(test::waitUntil([&] { return camera->photo().has_value(); }));
    // Having a photo isn't enough to go on: the button must be visible and the cropper must have
    // loaded the image it is to crop.
    ASSERT_TRUE(test::waitUntil([&] {
        return camera->toolbar()->usePhotoButton()->isVisible() && camera->cropper() != nullptr &&
               camera->cropper()->hasImage();
    }));
    shot(QStringLiteral("camera_route_crop"));
    test::clickAt(camera->toolbar()->usePhotoButton());
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 10s));
    // The type is asserted first, because the string is then used as a file path.
    ASSERT_EQ(answer->typeId(), QMetaType::QString);
    // The reader is asked for the size alone, so the full picture need not be loaded. The crop is
    // circular but the stored picture is its enclosing square.
    EXPECT_EQ(QImageReader(answer->toString()).size(), QSize(480, 480));
}

// The profile editor is a modal page; the camera it opens for the avatar is drawn above it, so
// its shutter takes the press.
TEST_F(FilesPageEndToEndTest, TheProfilesCameraIsDrawnAboveTheProfile) {
    test::LocalService service;
    signIn(service);
    test::FakeCameraScript script;
    scopeOf(*m_window)->filesTab().setCameraLayer(std::make_unique<test::FakeCameraLayer>(
        std::vector<CameraDescription>{{QStringLiteral("cam0"), QStringLiteral("Back"), CameraLens::back}},
        script));
    Navigator& navigator = m_window->navigator();
    NavigatorUtils::push(navigator, routes::kProfileEdit, NoArgs{});
    ProfileEdit* profile = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        profile = navigator.top() ? qobject_cast<ProfileEdit*>(navigator.top()->content()) : nullptr;
        // The editor opens in its reading form. The edit button must be there before the press
        // that turns it into the editing form.
        return profile != nullptr && profile->editButton()->isVisible();
    }));
    test::clickAt(profile->editButton());
    // The visible save button shows that editing has begun, and the avatar is pressed only after
    // that.
    ASSERT_TRUE(test::waitUntil([&] { return profile->saveButton()->isVisible(); }));
    test::clickAt(profile->avatar());
    ActionSheet* sheet = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // The assignment inside the condition is intended: it stores the sheet for later use and
        // its null value keeps the wait going.
        return (sheet = navigator.top() ? qobject_cast<ActionSheet*>(navigator.top()->content()) : nullptr);
    }));
    QPushButton* cameraRow = nullptr;
    // The row is found by its translated label, looked up through the same key, so the test
    // doesn't depend on the language. Without such a row the pointer stays null and the assertion
    // below stops the test.
    for (QPushButton* row : sheet->rows()) {
        if (row->text() == uiText(QStringLiteral("cta.camera"))) {
            cameraRow = row;
        }
    }
    ASSERT_NE(cameraRow, nullptr);
    test::clickAt(cameraRow);
    CameraPhoto* camera = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        camera = navigator.top() ? qobject_cast<CameraPhoto*>(navigator.top()->content()) : nullptr;
        return camera != nullptr && camera->isCameraReady();
    }));
    QWidget* shutter = camera->toolbar()->shutterButton();
    // The shutter's centre goes through global coordinates into the window's own, which is what
    // childAt() expects.
    const QPoint at = m_window->mapFromGlobal(shutter->mapToGlobal(shutter->rect().center()));
    // childAt() gives the topmost visible child at that point, so a profile lying over the camera
    // would be returned here instead of the shutter.
    QWidget* drawn = m_window->childAt(at);
    // The child found may be a part inside the button, so a descendant of the shutter counts as
    // well. With nothing at that point both checks are false and the message says so.
    EXPECT_TRUE(drawn == shutter || shutter->isAncestorOf(drawn))
        << "the window shows " << (drawn ? drawn->metaObject()->className() : "nothing") << " there";
    shot(QStringLiteral("profile_camera_over_profile"));
}

} // namespace
} // namespace orvo
