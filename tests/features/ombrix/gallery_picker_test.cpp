// The picture picker the patient room's composer uses: the library folder it opens, the
// permission it asks for, the policy's block and the answers it gives.
#include "app/window_input.h"
#include "features/app_services/gallery_picker_mixin.h"
#include "support/test_support.h"
#include "ui/navigation/navigator.h"

#include <QAbstractButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

class GalleryPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        pages = new QStackedWidget(&window);
        window.resize(800, 600);
        navigator = std::make_unique<Navigator>(&window, pages);
        window.show();
    }

    // A picker whose file dialog answers `answer` and records where it opened.
    GalleryPickerMixin picker(std::optional<QString> answer, PhotoPermissionStatus permission,
                              QString library) {
        GalleryPickerMixin::Seams seams;
        seams.pickFile = [this, answer](Navigator&, QString folder,
                                        QStringList patterns) -> Task<std::optional<QString>> {
            openedIn << folder;
            offered = patterns;
            if (answer && *answer == QStringLiteral("throw")) {
                throw std::runtime_error("the dialog failed");
            }
            co_return answer;
        };
        seams.photoLibrary = std::move(library);
        seams.cameraRollBlocked = [this] { return blocked; };
        seams.requestPermission = [this, permission]() -> Task<PhotoPermissionStatus> {
            ++requests;
            co_return permission;
        };
        return GalleryPickerMixin(*navigator, std::move(seams));
    }

    QWidget window;
    QStackedWidget* pages = nullptr;
    std::unique_ptr<Navigator> navigator;
    QStringList openedIn;
    QStringList offered;
    int requests = 0;
    bool blocked = false;
};

TEST_F(GalleryPickerTest, APhotoComesFromTheLibraryFolderAndTheAskedPermissionIsKept) {
    QTemporaryDir library;
    GalleryPickerMixin gallery =
        picker(QStringLiteral("/pictures/ward.png"), PhotoPermissionStatus::granted, library.path());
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
    EXPECT_EQ(openedIn.last(), QString());
}

TEST_F(GalleryPickerTest, ARefusedLibraryAsksForTheSettingsAndAFailedPickAnswersNothing) {
    GalleryPickerMixin refused =
        picker(QStringLiteral("/p.png"), PhotoPermissionStatus::permanentlyDenied, {});
    const int depth = navigator->depth();
    auto pending = refused.pickImageFromGallery();
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == depth + 1; }));
    // The dialog closes only by its answers: "No" (the first) is pressed.
    QList<QAbstractButton*> answers;
    for (QAbstractButton* button : navigator->top()->content()->findChildren<QAbstractButton*>()) {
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
    EXPECT_EQ(log.count(QStringLiteral("pickImage error"), AppLogLevel::warn), 1);
}

TEST_F(GalleryPickerTest, AnImageFileHasItsBackslashesTurnedAndThePolicyIsReadEachTime) {
    GalleryPickerMixin gallery =
        picker(QStringLiteral("C:\\scans\\ward 4.png"), PhotoPermissionStatus::granted, {});
    EXPECT_EQ(test::await(gallery.pickImageFile()), QStringLiteral("C:/scans/ward 4.png"));
    GalleryPickerMixin cancelled = picker(std::nullopt, PhotoPermissionStatus::granted, {});
    EXPECT_EQ(test::await(cancelled.pickImageFile()), std::nullopt);
    EXPECT_FALSE(gallery.isCameraRollBlocked());
    blocked = true;
    EXPECT_TRUE(gallery.isCameraRollBlocked());
}

} // namespace
} // namespace orvo
