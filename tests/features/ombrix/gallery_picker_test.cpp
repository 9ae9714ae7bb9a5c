// The picture picker the patient room's composer uses: the library folder it opens, the
// permission it asks for, the policy's block and the answers it gives.
#include "app/window_input.h"
#include "features/app_services/gallery_picker_mixin.h"
#include "foundation/async/completion.h"
#include "support/test_support.h"
#include "ui/navigation/navigator.h"

#include <QAbstractButton>
#include <QPointer>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

// Builds pickers whose outside world is replaced: the file dialog, the crop step, the policy and
// the permission question are lambdas that record their calls in the fields below. A test can hold
// the dialog or the permission question open, close the page meanwhile and then let the answer
// through.
class GalleryPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The window owns the page stack as its Qt parent. The navigator is declared after the
        // window and is therefore destroyed before it.
        pages = new QStackedWidget(&window);
        window.resize(800, 600);
        navigator = std::make_unique<Navigator>(&window, pages);
        window.show();
    }

    // A picker for `screen` (the fixture's own when none) whose file dialog answers `answer`,
    // once `dialogOpen` completes when held, and records where it opened.
    GalleryPickerMixin picker(std::optional<QString> answer, PhotoPermissionStatus permission,
                              QString library, QObject* screen = nullptr) {
        // The lambdas capture the fixture, so a picker must not outlive it. They also read its
        // flags when called, which lets a test change them after the picker was made.
        GalleryPickerMixin::Seams seams;
        seams.pickFile = [this, answer](Navigator&, QString folder,
                                        QStringList patterns) -> Task<std::optional<QString>> {
            // Recorded before the wait, so a test can tell that the dialog is up while it is still
            // held open.
            openedIn << folder;
            offered = patterns;
            if (holdDialog) {
                co_await dialogOpen;
            }
            // The text "throw" is no path here but a signal to let the dialog fail with an
            // exception.
            if (answer && *answer == QStringLiteral("throw")) {
                throw std::runtime_error("the dialog failed");
            }
            co_return answer;
        };
        // Hands the path back unchanged, so the picked path is compared directly and only the
        // number of crops is noted.
        seams.crop = [this](Navigator&, QString path, GalleryCropType) -> Task<std::optional<QString>> {
            ++crops;
            co_return path;
        };
        seams.photoLibrary = std::move(library);
        seams.cameraRollBlocked = [this] { return blocked; };
        seams.requestPermission = [this, permission]() -> Task<PhotoPermissionStatus> {
            // Counted before the wait, so a test can see that the question was asked while its
            // answer is still out.
            ++requests;
            if (holdPermission) {
                co_await permissionAnswered;
            }
            co_return permission;
        };
        return GalleryPickerMixin(*navigator, screen != nullptr ? *screen : owner, std::move(seams));
    }

    // A page pushed on the navigator that owns a picker, as a composer screen does.
    struct Page {
        // A QPointer turns null when the widget is destroyed, which is how closePage confirms that
        // the page is really gone.
        QPointer<QWidget> widget;
        std::unique_ptr<GalleryPickerMixin> gallery;
    };
    Page pushPage(std::optional<QString> answer, PhotoPermissionStatus permission) {
        Page page;
        page.widget = new QWidget;
        navigator->push(RouteSettings{QStringLiteral("PickingPage"), std::nullopt}, page.widget.data());
        // The page's widget is passed as the picker's screen, so the picker can notice that this
        // page, and not the fixture's own object, has closed.
        page.gallery = std::make_unique<GalleryPickerMixin>(picker(answer, permission, {}, page.widget));
        return page;
    }
    // Closes the page as the navigator does, and its picker with it.
    void closePage(Page& page) {
        // The page must be on top, since the top route is the one removed. The picker goes next,
        // while its task may still be waiting, which is the situation the last test is about.
        navigator->removeRoute(navigator->top());
        page.gallery.reset();
        // A widget given to deleteLater is destroyed only when its DeferredDelete event is
        // delivered, so these events are sent at once. Otherwise the page could still exist when
        // the held answer arrives.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A failed assertion in a helper returns from the helper only; the calling test goes on.
        ASSERT_TRUE(page.widget.isNull());
    }

    // Runs `task` on, recording its answer once it ends.
    static std::shared_ptr<std::optional<std::optional<QString>>> started(Task<std::optional<QString>> task) {
        // The outer optional tells whether the task has ended and the inner one is its answer. An
        // ended task that picked nothing is thus an outer value holding nullopt, distinct from a
        // task still waiting.
        auto answer = std::make_shared<std::optional<std::optional<QString>>>();
        // Task and result are passed as parameters, which the coroutine frame keeps. Captures
        // would be gone with the temporary lambda at the first suspension. The shared pointer
        // keeps the result alive for both sides.
        [](Task<std::optional<QString>> t,
           std::shared_ptr<std::optional<std::optional<QString>>> a) -> QCoro::Task<> {
            a->emplace(co_await std::move(t));
        }(std::move(task), answer);
        return answer;
    }

    QWidget window;
    QStackedWidget* pages = nullptr;
    std::unique_ptr<Navigator> navigator;
    QStringList openedIn;
    QStringList offered;
    int requests = 0;
    int crops = 0;
    bool blocked = false;
    QObject owner;
    bool holdDialog = false;
    Completion<> dialogOpen;
    bool holdPermission = false;
    Completion<> permissionAnswered;
};

// Two picks in a row from one picker must open the same folder twice but ask for the permission
// just once.
TEST_F(GalleryPickerTest, APhotoComesFromTheLibraryFolderAndTheAskedPermissionIsKept) {
    QTemporaryDir library;
    GalleryPickerMixin gallery =
        picker(QStringLiteral("/pictures/ward.png"), PhotoPermissionStatus::granted, library.path());
    // Before anything was asked the status reads as denied, so it cannot be taken as a refusal by
    // the user.
    EXPECT_EQ(gallery.permissionStatus(), PhotoPermissionStatus::denied);
    EXPECT_EQ(test::await(gallery.pickImageFromGallery()), QStringLiteral("/pictures/ward.png"));
    EXPECT_EQ(test::await(gallery.pickImageFromGallery()), QStringLiteral("/pictures/ward.png"));
    EXPECT_EQ(openedIn, (QStringList{library.path(), library.path()}));
    EXPECT_EQ(requests, 1) << "a granted library is not asked for again";
    EXPECT_TRUE(offered.contains(QStringLiteral("*.png")));
    EXPECT_FALSE(offered.contains(QStringLiteral("*.pdf")));

    // A library folder that is not there is no name to open: the dialog opens where it will.
    GalleryPickerMixin missing = picker(QStringLiteral("/pictures/ward.png"), PhotoPermissionStatus::granted,
                                        library.filePath("none"));
    test::await(missing.pickImageFromGallery());
    // The folder "none" does not exist under the library, so an empty name reaches the dialog. The
    // pick itself still goes ahead.
    EXPECT_EQ(openedIn.last(), QString());
}

TEST_F(GalleryPickerTest, ARefusedLibraryAsksForTheSettingsAndAFailedPickAnswersNothing) {
    GalleryPickerMixin refused =
        picker(QStringLiteral("/p.png"), PhotoPermissionStatus::permanentlyDenied, {});
    const int depth = navigator->depth();
    // The pick is started but not awaited yet: it waits for the dialog's answer, and awaiting it
    // here would block before the button could be pressed.
    auto pending = refused.pickImageFromGallery();
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == depth + 1; }));
    // The dialog closes only by its answers: "No" (the first) is pressed.
    QList<QAbstractButton*> answers;
    for (QAbstractButton* button : navigator->top()->content()->findChildren<QAbstractButton*>()) {
        // Hidden buttons are passed over, so the count of two covers what a user could press.
        if (button->isVisible()) {
            answers << button;
        }
    }
    ASSERT_EQ(answers.size(), 2);
    test::clickAt(answers.front());
    EXPECT_EQ(test::await(std::move(pending)), std::nullopt);
    EXPECT_TRUE(openedIn.isEmpty()) << "nothing is picked without the permission";

    test::LogCapture log;
    GalleryPickerMixin failing = picker(QStringLiteral("throw"), PhotoPermissionStatus::granted, {});
    EXPECT_EQ(test::await(failing.pickImageFromGallery()), std::nullopt);
    // The exception ends inside the picker: the caller gets an empty answer and one warning is
    // logged.
    EXPECT_EQ(log.count(QStringLiteral("pickImage error"), AppLogLevel::warn), 1);
}

TEST_F(GalleryPickerTest, AnImageFileHasItsBackslashesTurnedAndThePolicyIsReadEachTime) {
    GalleryPickerMixin gallery =
        picker(QStringLiteral("C:\\scans\\ward 4.png"), PhotoPermissionStatus::granted, {});
    // The doubled backslashes are C++ escapes, so the dialog answers C:\scans\ward 4.png. The
    // space in the name must survive the change.
    EXPECT_EQ(test::await(gallery.pickImageFile()), QStringLiteral("C:/scans/ward 4.png"));
    GalleryPickerMixin cancelled = picker(std::nullopt, PhotoPermissionStatus::granted, {});
    EXPECT_EQ(test::await(cancelled.pickImageFile()), std::nullopt);
    EXPECT_FALSE(gallery.isCameraRollBlocked());
    // The flag changes after the picker was built and asked once, so a stored first answer would
    // fail the next check.
    blocked = true;
    EXPECT_TRUE(gallery.isCameraRollBlocked());
}

// The page that asked closed while the dialog or the permission question was up: what comes
// back afterwards opens no dialog and answers nothing.
TEST_F(GalleryPickerTest, APickThatReturnsAfterItsPageClosedAnswersNothingAndOpensNothingMore) {
    // A page stays beneath the one that closes, so the navigator has something left on which a
    // stray dialog could appear.
    navigator->push(RouteSettings{QStringLiteral("Home"), std::nullopt}, new QWidget);
    holdDialog = true;
    // Both ways of picking are tried, the plain file first and then the library, which passes the
    // permission question before it reaches the dialog.
    for (const bool library : {false, true}) {
        Page page = pushPage(QStringLiteral("/pictures/ward.png"), PhotoPermissionStatus::granted);
        const int below = navigator->depth() - 1;
        auto answer = started(library ? page.gallery->pickImageFromGallery() : page.gallery->pickImageFile());
        // The page may close only after the dialog is up; closing earlier would test a pick that
        // had not reached it.
        ASSERT_TRUE(test::waitUntil([&] { return !openedIn.isEmpty(); }));
        closePage(page);
        dialogOpen.complete();
        ASSERT_TRUE(test::waitUntil([&] { return answer->has_value(); }));
        // The dialog did answer with a real path, so the empty answer comes from the closed page
        // and not from a cancelled dialog.
        EXPECT_EQ(**answer, std::nullopt) << library;
        EXPECT_EQ(crops, 0) << "no crop of a photo nobody waits for";
        EXPECT_EQ(navigator->depth(), below);
        openedIn.clear();
        // A completion that is done would let the next dialog through at once, so the second round
        // gets a fresh one. Clearing openedIn above serves the same end, as the wait depends on
        // it.
        dialogOpen = Completion<>();
    }

    holdDialog = false;
    holdPermission = true;
    Page refused = pushPage(QStringLiteral("/pictures/ward.png"), PhotoPermissionStatus::permanentlyDenied);
    const int below = navigator->depth() - 1;
    // The library round above has already asked once, so the wait compares with the count taken
    // here and not with zero.
    const int asked = requests;
    auto answer = started(refused.gallery->pickImageFromGallery());
    ASSERT_TRUE(test::waitUntil([&] { return requests == asked + 1; }));
    closePage(refused);
    // The refusal arrives after the page has gone. On an open page this status brings up the
    // settings dialog, as the refused library test shows.
    permissionAnswered.complete();
    ASSERT_TRUE(test::waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, std::nullopt);
    // Remaining events run first, so a dialog pushed late would already be counted in the depth.
    test::drainEvents();
    EXPECT_EQ(navigator->depth(), below) << "no permission dialog over what is left";
    EXPECT_TRUE(openedIn.isEmpty());
}

} // namespace
} // namespace orvo
