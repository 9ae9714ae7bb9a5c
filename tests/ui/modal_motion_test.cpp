/*
 * Tests how modal pages, framed dialogs and processing dialogs move, cover one another and paint
 * over the window beneath. A route is pushed on a navigator, its frame gives the transition, and
 * the test pauses that transition and sets its time by hand, so results do not hang on the real
 * clock. Progress values, widget geometry and colours of a grabbed window are then compared. Pages
 * are plain green or blue, which lets one pixel tell which of them is on top. Finished slides are
 * deleted later, so the tests flush deferred deletes before they count what is left.
 */
#include "app/window_input.h"
#include "foundation/async/completion.h"
#include "support/test_support.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/overlay_frame.h"
#include "ui/theme/app_theme.h"
#include "ui_test_support.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Unit tests run with modal motion off; these look at it.
class MotionOn {
public:
    // The old setting is read in the initialiser list, before the body switches motion on; the
    // other way round it would be lost and the destructor would restore true.
    MotionOn()
        : m_was(OverlayFrame::motionEnabled()) {
        OverlayFrame::setMotionEnabled(true);
    }
    // Restoring in the destructor also covers a failed ASSERT, which returns from the test early.
    // The tests declare this object before the window, so motion stays on until the window has
    // been destroyed.
    ~MotionOn() { OverlayFrame::setMotionEnabled(m_was); }

private:
    bool m_was;
};

const QColor kGreen(0, 200, 0);
const QColor kBlue(0, 0, 220);

// Returns a page without a parent, so the caller must hand it to a route. When a counter is given
// it is captured by address and must outlive the page's button.
QWidget* solidPage(QColor colour, int* presses = nullptr) {
    auto* page = new QWidget;
    // A plain child widget does not paint its own background from the palette unless this is set;
    // without it the colour checks would see whatever lies beneath.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, colour);
    page->setPalette(palette);
    auto* go = new QPushButton(QStringLiteral("Go"), page);
    go->setObjectName(QStringLiteral("go"));
    // The button's centre is at (80, 80) in the page, a point one test clicks directly.
    go->setGeometry(20, 60, 120, 40);
    if (presses != nullptr) {
        QObject::connect(go, &QPushButton::clicked, [presses] { ++*presses; });
    }
    return page;
}

// Pushes the page in sheet form: the last argument sets the route up as a dismissible modal page.
// With motion on, the entry slide still has to be brought to its end.
RoutePtr pushSheet(Navigator& navigator, QWidget* page) {
    return navigator.push(RouteSettings{QStringLiteral("SheetPage"), std::nullopt}, page,
                          RouteKind::modalPage, [](Route& r) { dismissibleModalPage(r); });
}

// The frame is the direct parent of the route's content. The result is null when that parent is
// some other widget, so this is meant for routes shown in an overlay frame.
OverlayFrame* frameOf(const RoutePtr& route) {
    return qobject_cast<OverlayFrame*>(route->content()->parentWidget());
}

// Paints the whole window afresh on each call, so it shows the state right after a change of time.
// The point is used as an image pixel as it stands, which matches window coordinates at a device
// pixel ratio of 1.
QColor pixel(QWidget& window, QPoint at) {
    return window.grab().toImage().pixelColor(at);
}

// The limits leave room for dimming: under a black dim of 90 out of 255, the green 200 becomes
// about 129 and still passes. White fails on its red and blue, and the blue page on its green.
bool greenish(QColor c) {
    return c.green() > 100 && c.red() < 60 && c.blue() < 60;
}

// Slides that left with a closed page (the entry slides of open pages belong to their frames).
QList<ModalTransition*> leavingSlides(QWidget& window) {
    // The search goes through the whole window tree, so it also finds the slides of open pages;
    // their parent is an overlay frame, and that is how they are told apart.
    QList<ModalTransition*> out;
    for (ModalTransition* t : window.findChildren<ModalTransition*>()) {
        if (qobject_cast<OverlayFrame*>(t->parent()) == nullptr) {
            out << t;
        }
    }
    return out;
}

// The page in a 1200 x 1050 window: 630 wide, centred, under the 28 top margin.
const QRect kPage(285, 28, 630, 1022);

TEST(ModalMotion, APageSlidesUpFromOnePageHeightBelowAndAPressMidWayReachesItsControls) {
    MotionOn motion;
    test::NavigatorWindow w;
    int presses = 0;
    RoutePtr route = pushSheet(*w.navigator, solidPage(kGreen, &presses));
    OverlayFrame* frame = frameOf(route);
    ModalTransition* slide = frame->transition();
    ASSERT_NE(slide, nullptr);
    EXPECT_EQ(slide->duration(), 300);
    // Stops the running clock, so that progress changes only when the test sets the time.
    slide->pause();

    slide->setCurrentTime(0);
    EXPECT_DOUBLE_EQ(frame->entryProgress(), 0.0);
    EXPECT_FALSE(greenish(pixel(w.window, QPoint(600, 500)))) << "a page height below: out of sight";

    slide->setCurrentTime(150);
    const double half = frame->entryProgress();
    EXPECT_GT(half, 0.8) << "fast at first, then it settles";
    EXPECT_LT(half, 1.0);
    // The page starts one page height lower and has covered the share already run. At a progress
    // of 0.9 the edge would be at 28 + 102 = 130. The samples lie 3 to either side of it, to allow
    // for rounding.
    const int edge = kPage.top() + static_cast<int>((1.0 - half) * kPage.height());
    EXPECT_FALSE(greenish(pixel(w.window, QPoint(600, edge - 3))));
    EXPECT_TRUE(greenish(pixel(w.window, QPoint(600, edge + 3))));

    // Its controls take a press where they are drawn.
    EXPECT_NEAR(route->content()->y(), edge, 1);
    // The button is looked up in the moved content, so the click lands where the button is drawn
    // at this moment, not where it will rest.
    test::clickAt(route->content()->findChild<QPushButton*>(QStringLiteral("go")));
    EXPECT_EQ(presses, 1);

    // Reaching the full duration ends a forward animation even when it was paused, hence the
    // stopped state below.
    slide->setCurrentTime(300);
    EXPECT_DOUBLE_EQ(frame->entryProgress(), 1.0);
    EXPECT_EQ(slide->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(route->content()->geometry(), kPage);
    EXPECT_TRUE(greenish(pixel(w.window, QPoint(600, 500))));
}

TEST(ModalMotion, ACoveringPageShrinksAndLiftsTheOneBelowAndAPopMidWayLeavesNothingHalfShown) {
    MotionOn motion;
    test::NavigatorWindow w;
    int presses = 0;
    RoutePtr below = pushSheet(*w.navigator, solidPage(kGreen, &presses));
    OverlayFrame* belowFrame = frameOf(below);
    belowFrame->transition()->pause();
    // The lower page has to be in its final place first; otherwise its own entry slide would mix
    // with the shift that the cover causes.
    belowFrame->transition()->setCurrentTime(300);
    // Lifted by 6 % and shrunk about its centre, the covered page's top edge rises above 28.
    const QPoint strip(600, 22);
    EXPECT_FALSE(greenish(pixel(w.window, strip)));

    RoutePtr cover = pushSheet(*w.navigator, solidPage(kBlue));
    ModalTransition* slide = frameOf(cover)->transition();
    slide->pause();
    slide->setCurrentTime(300);
    EXPECT_DOUBLE_EQ(belowFrame->coverProgress(), 1.0);
    EXPECT_TRUE(greenish(pixel(w.window, strip))) << "the covered page shows above the cover";
    EXPECT_EQ(below->content()->width(), qRound(0.9 * kPage.width()));
    EXPECT_FALSE(below->content()->mask().contains(QPoint(1, 1)));
    EXPECT_TRUE(below->content()->mask().contains(QPoint(9, 1))) << "radius 9 while covered";
    EXPECT_FALSE(below->content()->mask().contains(QPoint(8, 0)));
    // With a centre of 538 and a height of 1022 this is 538 - 459.9 - 61.3, about 16.8. The strip
    // at 22 therefore lies between the lifted edge and the cover's top at 28, and the sample at 14
    // lies above both.
    const double top = kPage.center().y() - 0.9 * kPage.height() / 2.0 - 0.06 * kPage.height();
    EXPECT_FALSE(greenish(pixel(w.window, QPoint(600, static_cast<int>(top) - 2))));

    // Popped mid-way: it goes from the stack at once and slides back from where it was.
    slide->setCurrentTime(150);
    const double at = slide->progress();
    EXPECT_DOUBLE_EQ(belowFrame->coverProgress(), at);
    w.navigator->removeRoute(cover);
    // What remains is the home screen and the lower page; the route is gone although its picture
    // is still moving.
    EXPECT_EQ(w.navigator->depth(), 2);
    EXPECT_FALSE(cover->isActive());
    const QList<ModalTransition*> leaving = leavingSlides(w.window);
    ASSERT_EQ(leaving.size(), 1);
    ModalTransition* back = leaving.first();
    back->pause();
    EXPECT_DOUBLE_EQ(back->progress(), at) << "no jump";
    // The way back runs from the time reached down to 0, so 75 is a later moment of leaving than
    // 150.
    back->setCurrentTime(75);
    EXPECT_DOUBLE_EQ(belowFrame->coverProgress(), back->progress()) << "the page below follows it back";
    // The leaving picture takes no press: the page below does.
    test::clickAt(below->content()->findChild<QPushButton*>(QStringLiteral("go")));
    EXPECT_EQ(presses, 1);

    back->setCurrentTime(0);
    // The slide ends at 0, and what it leaves behind is deleted later. No event loop runs here, so
    // the deferred deletes are delivered by hand before the next checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(leavingSlides(w.window).isEmpty());
    EXPECT_DOUBLE_EQ(belowFrame->coverProgress(), 0.0);
    EXPECT_EQ(below->content()->geometry(), kPage);
    const QColor middle = pixel(w.window, QPoint(600, 500));
    EXPECT_TRUE(greenish(middle)) << middle.name().toStdString();
    EXPECT_FALSE(greenish(pixel(w.window, strip)));
}

// A framed dialog moves with the page it sits in: covered, it shrinks about that page's centre
// and, in sheet form, rises by 6 % of the page's height with it; the full-screen form only shrinks.
TEST(ModalMotion, ACoveredFramedDialogRisesWithItsSheetPage) {
    MotionOn motion;
    // Both forms go through the same steps, each in a window of its own, so nothing of the first
    // round is left in the second.
    for (const bool fullscreen : {false, true}) {
        test::NavigatorWindow w;
        ModalDialog::Options options;
        options.fullscreenDialog = fullscreen;
        auto framed = test::start(ModalDialog::show(*w.navigator, new QLabel(QStringLiteral("content")),
                                                    QStringLiteral("Title"), options));
        RoutePtr dialog = w.navigator->topRoute();
        // The dialog must have arrived before its box is compared, since during its own entry it
        // is still on the way there.
        frameOf(dialog)->transition()->setCurrentTime(300);
        const QRect box = framedDialogBox(w.window.size(), fullscreen, false);
        ASSERT_EQ(dialog->content()->geometry(), box) << fullscreen;

        RoutePtr cover = pushSheet(*w.navigator, solidPage(kBlue));
        frameOf(cover)->transition()->pause();
        frameOf(cover)->transition()->setCurrentTime(300);
        const QRect page = fullscreen ? QRect(QPoint(0, 0), w.window.size())
                                      : modalPageGeometry(w.window.size(), false, false);
        const double centre = page.center().y();
        const double lift = fullscreen ? 0.0 : 0.06 * page.height();
        const QRect covered = dialog->content()->geometry();
        // The distance from the page's centre shrinks to 0.9, then the lift is taken off. For a
        // page 1022 high centred at 538, a box top at 100 would move to 538 - 394.2 - 61.3, about
        // 82.5. In the full-screen form the lift is 0.
        EXPECT_NEAR(covered.top(), centre + (box.top() - centre) * 0.9 - lift, 1) << fullscreen;
        EXPECT_NEAR(covered.width(), 0.9 * box.width(), 1) << fullscreen;

        w.navigator->removeRoute(cover);
        // Sets the cover's way back to its end at once. The list is a copy, so a slide that
        // finishes during the loop does not disturb it.
        for (ModalTransition* back : leavingSlides(w.window)) {
            back->setCurrentTime(0);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(dialog->content()->geometry(), box) << "back in place once the cover has gone";
        w.navigator->removeRoute(dialog);
        // Removing the dialog's route lets the task behind it finish. The wait keeps the window
        // alive until then, as it is destroyed at the end of this round.
        ASSERT_TRUE(test::waitUntil([&] { return framed->done; }));
    }
}

// A page taken from under others leaves no picture behind; the page right above the gap
// covers the one below it.
// A screen pushed over a modal page, a dialog and a toast covers the page and the dialog as it
// covers the screen beneath them: it is what a person sees and presses, the toast still floats
// over it, and when it goes the modal page and the dialog are back, whole, where they were.
TEST(ModalPages, AScreenPushedOverThemCoversThemUntilItGoes) {
    test::NavigatorWindow w;
    int sheetPresses = 0;
    int screenPresses = 0;
    RoutePtr sheet = pushSheet(*w.navigator, solidPage(kGreen, &sheetPresses));
    RoutePtr dialog =
        w.navigator->push(RouteSettings{QStringLiteral("Note"), std::nullopt},
                          new QLabel(QStringLiteral("note")), RouteKind::dialog, [](Route& r) {
                              // The centre of this box is (600, 640), the point sampled below to
                              // see whether the dialog shows through.
                              r.contentGeometry = [](QSize) { return QRect(500, 600, 200, 80); };
                          });
    // Sixty seconds keep the toast from running out during the test; it is taken down by hand at
    // the end.
    auto toast = test::startVoid(
        showFlushbarToast(*w.navigator, FlushbarType::info, QStringLiteral("Saved"),
                          FlushbarOptions{std::chrono::seconds(60), std::nullopt, {}, false}));
    QWidget* bar = w.navigator->top()->content();
    RoutePtr screen = w.navigator->push(RouteSettings{QStringLiteral("Screen"), std::nullopt},
                                        solidPage(kBlue, &screenPresses));
    QCoreApplication::processEvents();
    auto blueish = [](QColor c) { return c.blue() > 150 && c.red() < 60 && c.green() < 60; };
    EXPECT_TRUE(blueish(pixel(w.window, QPoint(600, 500)))) << "the screen, not the modal page";
    EXPECT_TRUE(blueish(pixel(w.window, QPoint(600, 640)))) << "the screen, not the dialog";
    EXPECT_TRUE(bar->isVisible()) << "the toast floats over the screen";
    // Presses reach the screen: its own control, and nothing of the modal page beneath it.
    auto* go = screen->content()->findChild<QPushButton*>(QStringLiteral("go"));
    QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, test::windowPoint(go));
    // This is the centre of the sheet's own button, (365, 108) in the window. The screen's button
    // is elsewhere, so a press that got through would raise the sheet's count, and one kept by the
    // screen raises neither.
    QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, kPage.topLeft() + QPoint(80, 80));
    EXPECT_EQ(screenPresses, 1);
    EXPECT_EQ(sheetPresses, 0);
    // The back action is the screen's.
    EXPECT_TRUE(w.navigator->maybePop());
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen->isActive());
    EXPECT_TRUE(sheet->isActive());
    EXPECT_TRUE(greenish(pixel(w.window, QPoint(600, 500)))) << "the modal page is back";
    EXPECT_TRUE(dialog->content()->isVisible()) << "the dialog is back";
    EXPECT_EQ(sheet->content()->geometry(), kPage);
    // With the screen gone the toast is the last route again; removing it finishes its task
    // without the sixty seconds.
    w.navigator->removeRoute(w.navigator->routes().back());
    ASSERT_TRUE(test::waitUntil([&] { return toast->done; }));
}

TEST(ModalMotion, OnlyThePageOnTopSlidesAway) {
    MotionOn motion;
    test::NavigatorWindow w;
    RoutePtr bottom = pushSheet(*w.navigator, solidPage(kGreen));
    RoutePtr middle = pushSheet(*w.navigator, solidPage(kBlue));
    RoutePtr top = pushSheet(*w.navigator, solidPage(kGreen));
    // All three slides are brought to their end, so any slide found afterwards must come from a
    // removal.
    for (const RoutePtr& r : {bottom, middle, top}) {
        frameOf(r)->transition()->setCurrentTime(300);
    }
    w.navigator->removeRoute(middle);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(leavingSlides(w.window).isEmpty());
    // The bottom page stays fully covered, now by the top one; a drop to 0 would make it jump to
    // full size behind the top page.
    EXPECT_DOUBLE_EQ(frameOf(bottom)->coverProgress(), 1.0);
    w.navigator->removeRoute(bottom);
    EXPECT_TRUE(leavingSlides(w.window).isEmpty());
    EXPECT_EQ(w.navigator->top(), top.get());
    EXPECT_EQ(top->content()->geometry(), kPage);
}

TEST(ModalPages, TheSheetFormRoundsItsTopCornersAndTheFullScreenFormDoesNot) {
    test::NavigatorWindow w;
    RoutePtr sheet = pushSheet(*w.navigator, solidPage(kGreen));
    const QRegion mask = sheet->content()->mask();
    EXPECT_EQ(sheet->content()->geometry(), kPage);
    // Points are in the page's own coordinates. Both top corners are tested just inside the curve,
    // then (5, 5) and the middle of the top edge, which must stay in.
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(1, 1)));
    EXPECT_FALSE(mask.contains(QPoint(kPage.width() - 2, 1)));
    EXPECT_TRUE(mask.contains(QPoint(5, 5)));
    EXPECT_TRUE(mask.contains(QPoint(kPage.width() / 2, 0)));
    EXPECT_TRUE(mask.contains(QPoint(0, kPage.height() - 1))) << "the bottom corners stay square";
    EXPECT_TRUE(mask.contains(QPoint(kPage.width() - 1, kPage.height() - 1)));
    EXPECT_FALSE(greenish(pixel(w.window, kPage.topLeft() + QPoint(1, 1))));
    EXPECT_TRUE(greenish(pixel(w.window, kPage.topLeft() + QPoint(6, 6))));
    // A resized window keeps the corners on the new page.
    w.window.resize(900, 700);
    EXPECT_FALSE(sheet->content()->mask().contains(QPoint(1, 1)));
    // A point on the right edge, 20 down, is past the rounding, so the mask has to reach the full
    // width of the page after the resize.
    EXPECT_TRUE(sheet->content()->mask().contains(QPoint(sheet->content()->width() - 1, 20)));

    RoutePtr full = w.navigator->push(RouteSettings{QStringLiteral("FullPage"), std::nullopt},
                                      solidPage(kBlue), RouteKind::modalPage);
    // In Qt an empty region from mask() means that no mask is set, so nothing is cut from the
    // page.
    EXPECT_TRUE(full->content()->mask().isEmpty());
}

// Over a window half black, half white: the blur carries light across the edge; far from it
// the dim is as before.
TEST(ProcessingDialogs, BlurTheWindowBeneathAndStillDimIt) {
    test::NavigatorWindow w;
    auto* home = w.navigator->top()->content();
    home->setAutoFillBackground(true);
    QPalette palette = home->palette();
    palette.setColor(QPalette::Window, Qt::white);
    home->setPalette(palette);
    auto* dark = new QWidget(home);
    dark->setAutoFillBackground(true);
    palette.setColor(QPalette::Window, Qt::black);
    dark->setPalette(palette);
    dark->setGeometry(0, 0, 600, 1050);
    dark->show();
    test::drainEvents();

    // Shared by both kinds of processing dialog. A failed ASSERT in here leaves the lambda but not
    // the test, so the text passed in tells which dialog failed.
    const auto check = [&](const RoutePtr& route, const char* what) {
        OverlayFrame* frame = frameOf(route);
        ASSERT_FALSE(frame->backdrop().isNull()) << what;
        EXPECT_EQ(frame->backdrop().size(), w.window.size()) << what;
        const QImage shown = w.window.grab().toImage();
        // A black layer with an alpha of 90 turns white 255 into 165 and leaves black at 0. The
        // two far samples are 500 from the edge, where the blur no longer reaches.
        const int dimmedWhite = 255 - 90;
        EXPECT_NEAR(shown.pixelColor(100, 100).red(), 0, 3) << what;
        EXPECT_NEAR(shown.pixelColor(1100, 100).red(), dimmedWhite, 3) << what;
        // 8 from the edge on the dark side: sigma 10 brings about a fifth of the light over.
        const int nearEdge = shown.pixelColor(592, 100).red();
        // A fifth of 165 is about 33, well between the limits 15 and 82. On the bright side, 8
        // past the edge, about four fifths remain, near 130, between 82 and 150.
        EXPECT_GT(nearEdge, 15) << what;
        EXPECT_LT(nearEdge, dimmedWhite / 2) << what;
        EXPECT_GT(shown.pixelColor(608, 100).red(), dimmedWhite / 2) << what;
        EXPECT_LT(shown.pixelColor(608, 100).red(), dimmedWhite - 15) << what;
    };
    RoutePtr dialog = ProcessingDialog::show(*w.navigator, QStringLiteral("Working"));
    check(dialog, "dialog");
    w.navigator->removeRoute(dialog);
    // The first dialog has to be gone before the second is shown, or its remains could end up in
    // the picture taken beneath the second.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    Completion<int> release;
    auto done = test::start(ProcessingModal::showModal<int>(
        *w.navigator,
        [release]() -> QCoro::Task<int> {
            // The task waits here, which keeps the modal open for as long as the check needs. The
            // lambda holds a copy of the completion, and completing the outer one still wakes it.
            const int value = co_await release;
            co_return value;
        },
        QStringLiteral("Working")));
    check(w.navigator->topRoute(), "modal");
    release.complete(1);
    ASSERT_TRUE(test::waitUntil([&] { return done->done; }));

    // Other dialogs only dim.
    auto framed = test::start(ModalDialog::show(*w.navigator, new QLabel(QStringLiteral("content")),
                                                QStringLiteral("Title"), ModalDialog::Options{}));
    EXPECT_TRUE(frameOf(w.navigator->topRoute())->backdrop().isNull());
    w.navigator->removeRoute(w.navigator->topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return framed->done; }));
}

// A sheet page covered by a framed dialog half-way in, and the processing dialog, saved so a
// person can look.
TEST(ModalMotionScreenshots, MidTransitionAndProcessingInLightAndDark) {
    MotionOn motion;
    AppTheme::loadFonts();
    // Saving a picture does not create missing directories, so the target has to exist first.
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        // The brightness is set before anything is built, because the palettes below are read from
        // the current theme at that moment.
        AppTheme::instance().setBrightness(brightness);
        const QString suffix =
            brightness == Brightness::dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png");
        test::NavigatorWindow w(QSize(1000, 760));
        w.window.setAutoFillBackground(true);
        w.window.setPalette(currentTheme().palette());
        auto* home = w.navigator->top()->content();
        auto* homeColumn = new QVBoxLayout(home);
        for (int i = 0; i < 14; ++i) {
            homeColumn->addWidget(
                new QLabel(QStringLiteral("Conversation %1 — last message text").arg(i + 1)));
        }

        auto* page = new QWidget;
        page->setAutoFillBackground(true);
        page->setPalette(currentTheme().palette());
        auto* column = new QVBoxLayout(page);
        column->addWidget(new QLabel(QStringLiteral("Sheet page")));
        auto* list = new QListWidget(page);
        for (int i = 0; i < 20; ++i) {
            list->addItem(QStringLiteral("Row %1").arg(i + 1));
        }
        column->addWidget(list);
        RoutePtr sheet = pushSheet(*w.navigator, page);
        // The sheet is put in its final place first, so that the pictures show just the dialog's
        // movement over it.
        frameOf(sheet)->transition()->pause();
        frameOf(sheet)->transition()->setCurrentTime(300);
        test::drainEvents();

        ModalDialog::Options options;
        options.fullscreenDialog = false;
        auto framed =
            test::start(ModalDialog::show(*w.navigator, new QLabel(QStringLiteral("Framed dialog content")),
                                          QStringLiteral("Dialog title"), options));
        ModalTransition* slide = frameOf(w.navigator->topRoute())->transition();
        slide->pause();
        // 90 of the slide's time is an early moment, with the dialog still on its way and the
        // sheet partly covered.
        slide->setCurrentTime(90);
        test::drainEvents();
        EXPECT_TRUE(w.window.grab().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                             .filePath(QStringLiteral("modal_mid_transition") + suffix)));
        slide->setCurrentTime(300);
        test::drainEvents();
        EXPECT_TRUE(w.window.grab().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QStringLiteral("modal_covered") + suffix)));
        w.navigator->removeRoute(w.navigator->topRoute());
        ASSERT_TRUE(test::waitUntil([&] { return framed->done; }));

        RoutePtr processing =
            ProcessingDialog::show(*w.navigator, QStringLiteral("Uploading the file"), [] {});
        test::drainEvents();
        EXPECT_TRUE(w.window.grab().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                             .filePath(QStringLiteral("processing_dialog") + suffix)));
        w.navigator->removeRoute(processing);
        // Takes the sheet off as well, leaving the home screen, before this round's window is
        // destroyed.
        w.navigator->popUntilIsFirst();
        test::drainEvents();
    }
    // The theme is one shared instance, so it is put back to light for the tests that run after
    // this one.
    AppTheme::instance().setBrightness(Brightness::light);
}

} // namespace
} // namespace orvo
