// The camera screen over a fake camera that delivers real frames and writes real JPEG
// files, and the circle crop of real images, pressed through a real window.
#include "fake_camera_layer.h"
#include "features/files/camera_photo.h"
#include "features/files/image_cropper.h"
#include "files_screens_fixture.h"
#include "foundation/lifecycle/app_lifecycle_events.h"
#include "foundation/utils/picture_decoding.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/count_popups.h"

#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

namespace orvo {
namespace {

using test::drainEvents;
using test::waitUntil;

using test::FakeCameraLayer;
using test::FakeCameraScript;
using test::testFrame;

const CameraDescription kBack{QStringLiteral("cam0"), QStringLiteral("Back"), CameraLens::back};
const CameraDescription kFront{QStringLiteral("cam1"), QStringLiteral("Front"), CameraLens::front};

// Records the names of the children a widget shows, however briefly they live.
class ShownChildren : public QObject {
public:
    // Child events go to the parent, so the filter sits on the widget whose children are of
    // interest. The recorder must be in place before the action under test; QObject's destructor
    // takes it off the filter list again.
    explicit ShownChildren(QWidget* watched) { watched->installEventFilter(this); }
    QStringList names;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // ChildPolished reaches the parent when a child is about to be shown for the first time.
        // ChildAdded would come too early: it is sent from the child's constructor, before an
        // object name can have been set.
        if (event->type() == QEvent::ChildPolished) {
            names << static_cast<QChildEvent*>(event)->child()->objectName();
        }
        // False passes the event on, so the watched widget behaves as it would without the
        // recorder.
        return false;
    }
};

// Whether a ring drawn over black shows white and nothing of the theme's primary colour.
bool drawnInWhite(QWidget* ring) {
    // The ring is painted over opaque black, so its half-transparent edge pixels come out as greys
    // and fall below the white threshold instead of being counted.
    QImage image(ring->size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    ring->render(&image);
    const QColor primary = currentTheme().primaryColor;
    int white = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 245 && c.green() > 245 && c.blue() > 245) {
                ++white;
            }
            // The three channel differences are added up and a sum below 24 counts as the theme
            // colour: 5 + 5 + 5 = 15 fails the ring, 10 + 10 + 10 = 30 does not. This needs a
            // primary colour well away from black, or the background itself would match.
            if (qAbs(c.red() - primary.red()) + qAbs(c.green() - primary.green()) +
                    qAbs(c.blue() - primary.blue()) <
                24) {
                return false;
            }
        }
    }
    // More than 20 white pixels are wanted, so that a ring which drew next to nothing does not
    // pass just because the primary colour is absent.
    return white > 20;
}

class CameraPhotoTest : public test::FilesScreensTest {
protected:
    // The fake works on the fixture's own script: tests change it while the screen is up
    // (failShot, startGate) and read back what it recorded (flash, started, released). Settings
    // that matter at start, such as holdStart, have to be made before this call.
    CameraPhoto* showCamera(std::vector<CameraDescription> cameras, bool cropCircle) {
        // A second call destroys the previous fake, so the screen built on it has to be deleted
        // first. The removal test does this by removing the route and flushing the deferred
        // deletes.
        layer = std::make_unique<FakeCameraLayer>(std::move(cameras), script);
        auto* camera = new CameraPhoto(*navigator, *layer, cropCircle);
        // Answers are collected in order across screens. A screen closed without a photo answers
        // an empty path, so an empty vector and an empty first entry mean different things.
        QObject::connect(camera, &CameraPhoto::finished,
                         [this](const QString& path) { answers.push_back(path); });
        showPage(camera);
        return camera;
    }
    // ASSERT macros need a function returning void, so the path is not returned; callers read it
    // from camera->photo() afterwards.
    void shoot(CameraPhoto* camera) {
        ASSERT_TRUE(waitUntil([&] { return camera->isCameraReady(); }));
        press(camera->toolbar()->shutterButton());
        ASSERT_TRUE(waitUntil([&] { return camera->photo().has_value(); }));
        drainEvents();
    }

    // Declared before the layer: members are destroyed in reverse order, so the fake goes before
    // the script it works on.
    FakeCameraScript script;
    std::unique_ptr<FakeCameraLayer> layer;
    std::vector<QString> answers;
};

TEST_F(CameraPhotoTest, OneCameraShowsNoLensIconAndUsePhotoAnswersTheShotAtOnce) {
    CameraPhoto* camera = showCamera({kBack}, false);
    // Ready is not enough for the screenshot below; a frame must also have arrived in the preview.
    ASSERT_TRUE(waitUntil([&] { return camera->isCameraReady() && !camera->previewFrame().isNull(); }));
    EXPECT_FALSE(camera->toolbar()->lensIconShown());
    EXPECT_TRUE(camera->toolbar()->lensButton()->icon().isNull());
    // The flash switch reaches the camera and shows its mark.
    EXPECT_FALSE(camera->flashMark()->isVisible());
    press(camera->flashButton());
    EXPECT_TRUE(camera->isFlashOn());
    EXPECT_TRUE(camera->flashMark()->isVisible());
    EXPECT_EQ(script.flash.back(), true);
    screenshot("camera_preview");
    shoot(camera);
    screenshot("camera_photo");
    ASSERT_TRUE(camera->toolbar()->usePhotoButton()->isVisible());
    press(camera->toolbar()->usePhotoButton());
    ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers.front(), *camera->photo());
    // The reader takes the size from the file itself, so this checks what was written to disk and
    // not what the screen shows.
    EXPECT_EQ(QImageReader(answers.front()).size(), script.frameSize) << "uncropped";
}

TEST_F(CameraPhotoTest, ThePhotoCrossFadesInAndShowsARingUntilAWorkerHasDecodedIt) {
    CameraPhoto* camera = showCamera({kBack}, false);
    ASSERT_TRUE(waitUntil([&] { return camera->isCameraReady() && !camera->previewFrame().isNull(); }));
    QWidget* body = camera->findChild<QWidget*>(QStringLiteral("cameraBody"));
    ASSERT_NE(body, nullptr);
    // Installed before the shutter is pressed, because the fading widget may have come and gone by
    // the time the test looks for it.
    ShownChildren shown(body);
    // The counter is shared by the whole process, so the test compares it with its value before
    // the shot and not with zero.
    const int interfaceDecodes = PictureDecoding::interfaceThreadDecodes.load();
    press(camera->toolbar()->shutterButton());
    ASSERT_TRUE(waitUntil([&] { return camera->photo().has_value(); }));
    QWidget* ring = camera->findChild<QWidget*>(QStringLiteral("photoDecoding"));
    ASSERT_NE(ring, nullptr) << "the photo was decoded on the interface thread";
    ASSERT_TRUE(waitUntil([&] { return !ring->isVisible(); }));
    EXPECT_EQ(PictureDecoding::interfaceThreadDecodes.load(), interfaceDecodes);
    EXPECT_TRUE(shown.names.contains(QStringLiteral("previewFadeOut"))) << "no cross-fade";
    // The fade is over when its widget is gone; a screenshot taken earlier could still show the
    // old preview through the photo.
    ASSERT_TRUE(
        waitUntil([&] { return camera->findChild<QWidget*>(QStringLiteral("previewFadeOut")) == nullptr; }));
    screenshot("camera_photo_decoded");
}

TEST_F(CameraPhotoTest, TheRingsWhileTheCameraStartsAndThePhotoDecodesAreWhite) {
    // Set before the screen opens, as the start is requested then. It stays pending until
    // startGate is completed, which keeps the starting ring up long enough to be drawn.
    script.holdStart = true;
    CameraPhoto* camera = showCamera({kBack}, false);
    auto* starting = camera->findChild<ProgressRing*>(QStringLiteral("cameraStarting"));
    ASSERT_NE(starting, nullptr);
    ASSERT_TRUE(starting->isVisible()) << "the camera is still starting";
    screenshot("camera_starting");
    EXPECT_TRUE(drawnInWhite(starting));
    script.startGate.complete();
    shoot(camera);
    auto* decoding = camera->findChild<ProgressRing*>(QStringLiteral("photoDecoding"));
    ASSERT_NE(decoding, nullptr);
    // Visibility is not asked for here: shoot() has drained events, so the decode may already be
    // over, and QWidget::render() paints a hidden widget too.
    EXPECT_TRUE(drawnInWhite(decoding));
}

TEST_F(CameraPhotoTest, AShotLeftWithoutAnAnswerIsRemovedWhenTheScreenClosesAndAUsedOneStays) {
    CameraPhoto* camera = showCamera({kBack}, false);
    shoot(camera);
    const QString left = *camera->photo();
    ASSERT_TRUE(QFile::exists(left));
    // Closed from outside (a lock, a sign-out) with the shot neither used nor retaken.
    QPointer<CameraPhoto> closing(camera);
    navigator->removeRoute(navigator->top());
    // A deleteLater() is normally carried out when control returns to the event loop. Sending the
    // deferred deletes here runs the screen's destructor now, which the null QPointer confirms
    // before the files are looked at.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(closing.isNull());
    EXPECT_FALSE(QFile::exists(left));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(left).absolutePath())) << "its private folder is gone too";
    EXPECT_TRUE(answers.empty());

    CameraPhoto* used = showCamera({kBack}, false);
    shoot(used);
    press(used->toolbar()->usePhotoButton());
    ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }));
    QPointer<CameraPhoto> answered(used);
    navigator->removeRoute(navigator->top());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(answered.isNull());
    EXPECT_TRUE(QFile::exists(answers.front())) << "the answered photo is the caller's";
    // Nobody else removes an answered photo once its screen is gone, so the test does.
    QFile::remove(answers.front());
}

TEST_F(CameraPhotoTest, TwoCamerasSwitchLensesAndAResumeRestartsTheBackLens) {
    CameraPhoto* camera = showCamera({kBack, kFront}, false);
    ASSERT_TRUE(waitUntil([&] { return camera->isCameraReady(); }));
    EXPECT_TRUE(camera->toolbar()->lensIconShown());
    press(camera->toolbar()->lensButton());
    // Readiness alone could still be that of the first camera; the second entry in started shows
    // that the switch took place.
    ASSERT_TRUE(waitUntil([&] { return camera->isCameraReady() && script.started.size() == 2; }));
    EXPECT_EQ(script.started.back(), CameraLens::front);
    EXPECT_EQ(script.released, 1) << "the back camera was released";
    AppLifecycleEvents::lifecycleEventsStream().add(AppLifecycleState::inactive);
    ASSERT_TRUE(waitUntil([&] { return script.released == 2; })) << "an inactive app releases the camera";
    // The front lens was in use before the pause, so the back lens in the third start shows that a
    // resume does not return to the last one.
    AppLifecycleEvents::lifecycleEventsStream().add(AppLifecycleState::resumed);
    ASSERT_TRUE(waitUntil([&] { return script.started.size() == 3 && camera->isCameraReady(); }));
    EXPECT_EQ(script.started.back(), CameraLens::back);
}

TEST_F(CameraPhotoTest, TheCircleCropWritesTheCroppedSquareOverThePhoto) {
    CameraPhoto* camera = showCamera({kBack}, true);
    shoot(camera);
    ASSERT_TRUE(waitUntil([&] { return camera->cropper() != nullptr && camera->cropper()->hasImage(); }));
    drainEvents();
    screenshot("camera_crop");
    // A drag to the left moves the circle towards the red and blue halves.
    ImageCropper* cropper = camera->cropper();
    const QRect shown = cropper->shownSquare();
    // The square is in the cropper's coordinates, while the mouse events go to the window, hence
    // the mapping.
    const QPoint from = cropper->mapTo(&window, shown.center());
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, from);
    QTest::mouseMove(window.windowHandle(), from - QPoint(400, 0));
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, from - QPoint(400, 0));
    drainEvents();
    // The square is 480 = 4/5 of a 600 pixel side and starts at (600 - 480) / 2 = 60 from the top.
    // The 400 pixel drag asks for more than there is to the left, so x stops at 0 while y keeps
    // its 60.
    EXPECT_EQ(cropper->cropSquare(), QRect(0, 60, 480, 480)) << "held inside the photo";
    press(camera->toolbar()->usePhotoButton());
    ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }));
    const QImage cropped(answers.front());
    ASSERT_FALSE(cropped.isNull());
    EXPECT_EQ(cropped.size(), QSize(480, 480));
    // The circle has its centre at (240, 240) and a radius of 240. (2, 2) is about 337 away, thus
    // outside; (200, 120) is about 126 away, thus inside. The colour bounds are loose because JPEG
    // does not keep exact values.
    const QColor corner = cropped.pixelColor(2, 2);
    EXPECT_GT(corner.lightness(), 240) << "white outside the circle";
    const QColor upperLeft = cropped.pixelColor(200, 120);
    EXPECT_GT(upperLeft.red(), 150);
    EXPECT_LT(upperLeft.green(), 80);
}

TEST_F(CameraPhotoTest, ACropThatNeverArrivesAnswersTheUncroppedPhotoAfterTheWait) {
    script.corruptShot = true;
    CameraPhoto* camera = showCamera({kBack}, true);
    shoot(camera);
    // Waits for the end of loading and not for an image, since this shot can't be decoded and
    // hasImage() stays false.
    ASSERT_TRUE(waitUntil([&] { return camera->cropper() != nullptr && !camera->cropper()->isLoading(); }));
    EXPECT_FALSE(camera->cropper()->hasImage());
    press(camera->toolbar()->usePhotoButton());
    EXPECT_FALSE(camera->toolbar()->usePhotoButton()->isVisible()) << "a ring while cropping";
    // The limit is raised to 15 seconds because the screen first waits out its own time for the
    // crop before it falls back to the photo.
    ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }, std::chrono::seconds(15)));
    EXPECT_EQ(answers.front(), *camera->photo());
    QFile photo(answers.front());
    ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
    EXPECT_EQ(photo.readAll(), QByteArray("not a picture")) << "left as it was";
}

TEST_F(CameraPhotoTest, CancelAndRetakeAnswerNothingAndAFailedShotKeepsThePreview) {
    script.failShot = true;
    CameraPhoto* camera = showCamera({kBack}, false);
    ASSERT_TRUE(waitUntil([&] { return camera->isCameraReady(); }));
    press(camera->toolbar()->shutterButton());
    ASSERT_TRUE(waitUntil([&] { return camera->toolbar()->shutterButton()->isVisible(); }));
    EXPECT_FALSE(camera->photo().has_value());
    // Changed on the running screen, so the next shot shows that a failed one leaves the camera
    // usable.
    script.failShot = false;
    shoot(camera);
    const QString discarded = *camera->photo();
    press(camera->toolbar()->retakeButton());
    EXPECT_FALSE(camera->photo().has_value());
    EXPECT_FALSE(QFile::exists(discarded)) << "a retake removes the discarded shot";
    ASSERT_TRUE(camera->toolbar()->cancelButton()->isVisible());
    press(camera->toolbar()->cancelButton());
    // Exactly one answer: neither the failed shot nor the retake added one, and the cancel gave
    // the empty path.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers.front().isEmpty());
}

TEST_F(CameraPhotoTest, WithoutACameraTheScreenSaysSoAndClosesWithNothing) {
    CameraPhoto* camera = showCamera({}, false);
    ASSERT_TRUE(waitUntil([&] { return topAlert() != nullptr; }));
    EXPECT_TRUE(camera->findChild<QWidget*>(QStringLiteral("noCamera"))->isVisible());
    screenshot("camera_none");
    press(topAlert()->buttons().front());
    ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }));
    EXPECT_TRUE(answers.front().isEmpty());
}

struct CropCase {
    QSize image;
    QRect square;
};

class ImageCropSquareTest : public ::testing::TestWithParam<CropCase> {};

TEST_P(ImageCropSquareTest, TheCircleStartsCentredAtFourFifthsOfTheShorterSide) {
    const CropCase& c = GetParam();
    EXPECT_EQ(ImageCrop::initialSquare(c.image), c.square);
    const QImage source = testFrame(c.image);
    for (const char* format : {"png", "jpg"}) {
        // The crop comes back as encoded bytes. They are decoded with the format named, so bytes
        // of another format would fail to load.
        QImage out;
        ASSERT_TRUE(
            out.loadFromData(ImageCrop::circle(source, c.square, QString::fromLatin1(format)), format));
        EXPECT_EQ(out.size(), c.square.size()) << format;
    }
}

// For 1000 x 600 the side is 600 * 4 / 5 = 480, the left edge (1000 - 480) / 2 = 260 and the top
// (600 - 480) / 2 = 60. For 333 x 333 both results round down: 266.4 becomes 266 and 33.5 becomes
// 33.
INSTANTIATE_TEST_SUITE_P(Sizes, ImageCropSquareTest,
                         ::testing::Values(CropCase{{1000, 600}, {260, 60, 480, 480}},
                                           CropCase{{600, 1000}, {60, 260, 480, 480}},
                                           CropCase{{333, 333}, {33, 33, 266, 266}}));

TEST(ImageCropTest, ASquareOutsideThePhotoIsRefused) {
    const QImage source = testFrame({100, 100});
    // The square runs from 50 to 130 in a photo of 100 pixels. It is refused and not clipped, as
    // is the empty square below.
    EXPECT_THROW(ImageCrop::circle(source, QRect(50, 50, 80, 80), QStringLiteral("png")), std::runtime_error);
    EXPECT_THROW(ImageCrop::circle(source, QRect(), QStringLiteral("png")), std::runtime_error);
}

} // namespace
} // namespace orvo
