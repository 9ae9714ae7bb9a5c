/*
 * Checks the app bar's status row, its connection banner and the avatar with catch-up rings and
 * sync badge, all driven by a fake feed. A test either fills the feed's fields before it builds
 * the widgets, to check their first state, or calls feed.set() afterwards, to check how live
 * widgets follow a change. Results are read from the widgets' accessors and from the pixels they
 * draw, and several tests also save pictures in ORVO_SCREENSHOT_DIR. Brightness belongs to the
 * shared AppTheme instance, so the tests that switch it to dark set it back to light at their end.
 */
#include "app/window_input.h"
#include "fake_catch_up_feed.h"
#include "foundation/i18n/translations.h"
#include "ui/frames/screen_frames.h"
#include "ui/status/app_bar_status.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <QVariantAnimation>

#include <functional>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Half of the messages (5 of 10) and a quarter of the statuses (1 of 4), with no stage finished.
// The two builders below start from this one, so a change to the message counts also changes the
// 0.5 that the cases expect as messagesFraction.
CatchUpProgressView fetching() {
    CatchUpProgressView p;
    p.totalMessages = 10;
    p.downloadedMessages = 5;
    p.totalStatuses = 4;
    p.downloadedStatuses = 1;
    return p;
}

// Only the flags change; the counts stay at 5 of 10. The "syncing" case therefore expects hidden
// rings together with a fraction of 0.5, which shows that the flags and not the counts end the
// fetching stage.
CatchUpProgressView fetched() {
    CatchUpProgressView p = fetching();
    p.messagesFetchFinished = p.statusesFetchFinished = true;
    return p;
}

// Adds the processing flags to the fetch flags. With all four set, the "finished" case expects
// neither rings nor a badge.
CatchUpProgressView finished() {
    CatchUpProgressView p = fetched();
    p.messagesProcessingFinished = p.statusesProcessingFinished = true;
    return p;
}

// One row of the table: engine, status and progress are fed in, the fields after them are what the
// widgets must show. The name becomes part of the test's name and of the screenshot's file name,
// so it has to be unique and made of letters, digits and underscores.
struct AppBarCase {
    const char* name;
    bool engine;
    KitConnectionStatus status;
    CatchUpProgressView progress;
    QRgb cloud;
    bool rings;
    // No value means that the badge must be hidden.
    std::optional<SyncStatus> badge;
    // Compared even when the rings are hidden. It is 0.0 for "no_engine" although the progress
    // given there is 5 of 10: without an engine the arcs stay empty.
    double messagesFraction;
};

class AppBarStates : public testing::TestWithParam<AppBarCase> {};

TEST_P(AppBarStates, ShowTheEngineState) {
    const AppBarCase& c = GetParam();
    // Declared before the bar so that it is destroyed after the widgets that were built on it.
    test::FakeCatchUpFeed feed;
    feed.engine = c.engine;
    feed.connection = c.status;
    feed.catchUp = c.progress;
    QWidget bar;
    // The second argument is the navigator, left null because nothing is pressed here; the third
    // chooses the status row (false) or the connection banner (true).
    auto* status = new AppBarAppStatus(feed, nullptr, false, &bar);
    auto* avatar = new AppUserAvatarWithCatchUpState(feed, &bar);
    avatar->move(0, 0);
    status->setGeometry(70, 0, 300, 56);
    bar.resize(380, 56);
    bar.show();
    test::drainEvents();

    EXPECT_EQ(status->connectionButton()->color(), QColor::fromRgba(c.cloud));
    // The tooltip's key is this prefix followed by the status name, the same family of texts that
    // the banner shows.
    EXPECT_EQ(status->connectionButton()->toolTip(),
              uiText(QStringLiteral("label.connection_state_banner.") + toName(c.status)));
    // isVisible() is true only when the parents are shown as well, so these checks depend on the
    // bar.show() above.
    EXPECT_EQ(avatar->rings()->isVisible(), c.rings);
    EXPECT_DOUBLE_EQ(avatar->rings()->messagesFraction(), c.messagesFraction);
    EXPECT_EQ(avatar->badge()->isVisible(), c.badge.has_value());
    if (c.badge) {
        EXPECT_EQ(avatar->badge()->status(), *c.badge);
    }
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    bar.grab().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                        .filePath(QStringLiteral("app_bar_%1.png").arg(QString::fromLatin1(c.name))));
}

INSTANTIATE_TEST_SUITE_P(
    Engine, AppBarStates,
    testing::Values(AppBarCase{"no_engine", false, KitConnectionStatus::disconnected, fetching(), 0xFFED4B44,
                               true, SyncStatus::interrupted, 0.0},
                    AppBarCase{"fetching", true, KitConnectionStatus::connected, fetching(), 0xFF29B100, true,
                               SyncStatus::fetching, 0.5},
                    AppBarCase{"syncing", true, KitConnectionStatus::connected, fetched(), 0xFF29B100, false,
                               SyncStatus::syncing, 0.5},
                    AppBarCase{"lost_during_catch_up", true, KitConnectionStatus::disconnected, fetching(),
                               0xFFED4B44, true, SyncStatus::interrupted, 0.5},
                    AppBarCase{"finished", true, KitConnectionStatus::connecting, finished(), 0xFFEE7623,
                               false, std::nullopt, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

// The buttons' tooltips read the plural texts, "zero" forms included.
TEST(AppBarStatus, TooltipsTakeTheZeroOneAndOtherForms) {
    test::FakeCatchUpFeed feed;
    AppBarAppStatus status(feed, nullptr);
    struct Case {
        int count;
        const char* urgent;
        const char* invitations;
    };
    // 1000 lies above the point where the badge text is capped at "999+", so the last case shows
    // that the tooltip still gives the full number. One widget goes through all three counts, so
    // each call has to replace the earlier text.
    for (const Case& c : {Case{0, "No urgent messages", "No invitations waiting"},
                          Case{1, "1 urgent message", "1 invitation waiting"},
                          Case{1000, "1000 urgent messages", "1000 invitations waiting"}}) {
        status.setUrgentCount(c.count);
        status.setInvitationsCount(c.count);
        EXPECT_EQ(status.urgentButton()->toolTip(), QString::fromUtf8(c.urgent));
        EXPECT_EQ(status.invitationsButton()->toolTip(), QString::fromUtf8(c.invitations));
    }
}

// The status stands alone here: it is put on screen so a press reaches it where it is drawn.
static void showForPresses(QWidget& status) {
    status.show();
    // An EXPECT in a helper records the failure but does not end the calling test.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&status));
}

TEST(AppBarStatus, UrgentCountCapsAndDisablesAtZero) {
    test::FakeCatchUpFeed feed;
    AppBarAppStatus status(feed, nullptr);
    showForPresses(status);
    // 1000 and 999 are the two sides of the cap: the first value shown as "999+" and the last one
    // shown as it is.
    status.setUrgentCount(1000);
    EXPECT_EQ(status.urgentButton()->badgeText(), QStringLiteral("999+"));
    EXPECT_TRUE(status.urgentButton()->isEnabled());
    status.setUrgentCount(999);
    EXPECT_EQ(status.urgentButton()->badgeText(), QStringLiteral("999"));
    status.setUrgentCount(0);
    EXPECT_EQ(status.urgentButton()->badgeText(), QString());
    EXPECT_FALSE(status.urgentButton()->isEnabled());
    const auto greyPixels = [](QWidget* button) {
        const QImage image = button->grab().toImage();
        int grey = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // The mask drops the alpha byte, so only the colour is compared. The match is
                // exact, which leaves out the blended pixels at the icon's edges; the check below
                // therefore asks for more than 20 pixels and not for an exact number.
                grey += (image.pixel(x, y) & 0xFFFFFF) == 0x6E6E6E ? 1 : 0;
            }
        }
        return grey;
    };
    EXPECT_GT(greyPixels(status.urgentButton()), 20) << "a zero count draws its icon in #6E6E6E";
    status.setUrgentCount(3);
    EXPECT_EQ(greyPixels(status.urgentButton()), 0);
    status.setUrgentCount(0);
    int opened = 0;
    status.onOpenInvitations = [&] { ++opened; };
    // The invitations count has not been set in this test, so this press meets the widget's
    // starting state, which must already refuse it.
    test::clickAt(status.invitationsButton());
    EXPECT_EQ(opened, 0) << "a zero count cannot be pressed";
    status.setInvitationsCount(2);
    test::clickAt(status.invitationsButton());
    EXPECT_EQ(opened, 1);
}

TEST(AppBarStatus, ConnectedCloudPausesAndTurnsRedWhenTheEngineReportsIt) {
    test::FakeCatchUpFeed feed;
    feed.engine = true;
    feed.connection = KitConnectionStatus::connected;
    AppBarAppStatus status(feed, nullptr);
    showForPresses(status);
    // No feed.set() stands between the press and the checks, so the pause count and the red cloud
    // must both follow from the press itself.
    test::clickAt(status.connectionButton());
    EXPECT_EQ(feed.pauses, 1);
    EXPECT_EQ(status.connectionButton()->status(), KitConnectionStatus::disconnected);
    EXPECT_EQ(status.connectionButton()->color(), QColor::fromRgba(0xFFED4B44));
    // The same button now takes the other path, because the status it shows is disconnected: the
    // press resumes where the first one paused.
    test::clickAt(status.connectionButton());
    EXPECT_EQ(feed.resumes, 1) << "pressing the red cloud restarts the session";
}

TEST(AppBarStatus, WithoutAnEngineTheCloudShowsTheNotInitialisedAlert) {
    test::NavigatorWindow window;
    test::FakeCatchUpFeed feed;
    AppBarAppStatus status(feed, window.navigator);
    showForPresses(status);
    test::clickAt(status.connectionButton());
    // Lets queued work finish, so that an alert opened later than the click itself is already
    // among the routes.
    test::drainEvents();
    EXPECT_EQ(window.navigator->routeNames().last(), QStringLiteral("AlertModal"));
    // Neither counter goes below zero, so a sum of 0 proves that the press reached neither pause
    // nor resume.
    EXPECT_EQ(feed.pauses + feed.resumes, 0);
}

TEST(AppBarStatus, BannerShowsNothingWhileConnected) {
    test::FakeCatchUpFeed feed;
    AppBarAppStatus banner(feed, nullptr, true);
    // The feed has not been touched yet: a new one reports no connection, so the banner is red
    // from the start.
    EXPECT_EQ(banner.bannerColor(), QColor::fromRgba(0xFFED4B44));
    feed.set(KitConnectionStatus::connecting);
    EXPECT_EQ(banner.bannerColor(), QColor::fromRgba(0xFFEE7623));
    EXPECT_EQ(banner.bannerText(), uiText(QStringLiteral("label.connection_state_banner.connecting")));
    feed.set(KitConnectionStatus::connected);
    EXPECT_FALSE(banner.bannerColor().has_value());
}

// The banner cross-fades over 300 ms whenever the status changes: from orange to red through
// their blend, and out to nothing once connected. Drawn on a plain window, light and dark.
TEST(AppBarStatus, TheBannerCrossFadesBetweenStatusesAndOut) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::FakeCatchUpFeed feed;
        // Set before the banner exists, so that orange is its first status. That one must appear
        // without a fade, which the first pillOf() check below confirms.
        feed.set(KitConnectionStatus::connecting);
        QWidget window;
        window.setAutoFillBackground(true);
        window.resize(400, 32);
        auto* banner = new AppBarAppStatus(feed, nullptr, true, &window);
        banner->setGeometry(0, 0, 400, 32);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The animation is found by its object name, so renaming it in the widget makes the next
        // line fail.
        auto* fade = banner->findChild<QVariantAnimation*>(QStringLiteral("bannerFade"));
        ASSERT_TRUE(fade);
        EXPECT_EQ(fade->duration(), AppBarAppStatus::kBannerFadeMs);
        // Holds the fade at a chosen moment and draws it there, so the picture does not depend on
        // how fast the machine runs. Half of the 300 ms, for example, is always the frame at 150
        // ms.
        const auto shotAt = [&](int ms) {
            fade->pause();
            fade->setCurrentTime(ms);
            test::drainEvents();
            return window.grab().toImage();
        };
        // The pill's fill, left of its icon, and the window's background beside the pill.
        const auto pillOf = [](const QImage& shot) {
            // Positions are given in logical pixels and multiplied by the ratio, as the grabbed
            // image is in device pixels: at a ratio of 2, row 4 is image row 8 and row 16 is image
            // row 32.
            const qreal ratio = shot.devicePixelRatio();
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, int(4 * ratio));
                // The first pixel that differs from the left edge of the row is where the pill
                // begins. The sample is taken 4 px further in, at half the banner's height of 32,
                // which stays left of the icon. If the row has a single colour, the middle of the
                // banner is read instead.
                if (c != shot.pixelColor(0, int(4 * ratio))) {
                    return shot.pixelColor(x + int(4 * ratio), int(16 * ratio));
                }
            }
            return shot.pixelColor(shot.width() / 2, int(16 * ratio));
        };
        const QColor background = window.grab().toImage().pixelColor(0, 0);
        EXPECT_EQ(pillOf(window.grab().toImage()), QColor::fromRgba(0xFFEE7623)) << "shown at once at first";

        feed.set(KitConnectionStatus::disconnected);
        EXPECT_EQ(fade->state(), QAbstractAnimation::Running) << "a change starts the fade";
        const QImage middle = shotAt(AppBarAppStatus::kBannerFadeMs / 2);
        const QColor blend = pillOf(middle);
        EXPECT_NE(blend, QColor::fromRgba(0xFFEE7623));
        EXPECT_NE(blend, QColor::fromRgba(0xFFED4B44));
        // An even mix of the two colours is about (238, 97, 52), where red exceeds blue by some
        // 186. The margin of 40 is far smaller, so some background may show through as well.
        EXPECT_GT(blend.red(), blend.blue() + 40) << "red and orange both show while they fade";
        const QString tag = brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        middle.save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                        .filePath(QStringLiteral("banner_fade_%1.png").arg(tag)));
        // Reaching the full duration also stops a Qt animation. The next status change therefore
        // starts from a settled red pill, and the Running check after it sees a new fade.
        EXPECT_EQ(pillOf(shotAt(AppBarAppStatus::kBannerFadeMs)), QColor::fromRgba(0xFFED4B44));

        feed.set(KitConnectionStatus::connected);
        EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
        const QImage leaving = shotAt(AppBarAppStatus::kBannerFadeMs / 2);
        // The same middle point is read here and in the final shot, so the last check looks for
        // the background exactly where the pill was.
        const QColor half = leaving.pixelColor(leaving.width() / 2, int(16 * leaving.devicePixelRatio()));
        EXPECT_NE(half, background) << "the red pill fades out";
        EXPECT_NE(half, QColor::fromRgba(0xFFED4B44));
        const QImage gone = shotAt(AppBarAppStatus::kBannerFadeMs);
        EXPECT_EQ(gone.pixelColor(gone.width() / 2, int(16 * gone.devicePixelRatio())), background);
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

TEST(AnimatedSyncIcon, TurnsOnlyWhileSyncing) {
    AnimatedSyncIcon icon(SyncStatus::fetching);
    EXPECT_EQ(icon.rotation(), 0.0);
    EXPECT_EQ(icon.discColor(), currentTheme().primaryColor);
    icon.setStatus(SyncStatus::syncing);
    // Runs the event loop long enough for the icon to turn. The check after it looks only at the
    // sign, since the angle reached depends on timing; negative is anticlockwise in Qt's
    // coordinates. The icon is not shown here, so rotation() has to move for a hidden icon too.
    QTest::qWait(120);
    EXPECT_LT(icon.rotation(), 0.0);
    icon.setStatus(SyncStatus::interrupted);
    EXPECT_EQ(icon.rotation(), 0.0);
    EXPECT_EQ(icon.discColor(), QColor::fromRgba(0xFFED4B44));
}

// The badge's glyphs by their Material names, as the installed icon font's own name table
// gives them: a code point taken from another font's numbering draws a different icon.
TEST(AnimatedSyncIcon, DrawsTheNamedMaterialIconOfEachStatus) {
    QFile names(QStringLiteral("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss"));
    if (!names.open(QIODevice::ReadOnly)) {
        // Ends the test as skipped, not failed, on a machine without that package.
        GTEST_SKIP() << "the icon font's name table is not installed";
    }
    const QString table = QString::fromUtf8(names.readAll());
    const auto codePoint = [&](const QString& name) -> int {
        // Looks for an entry of the form "name": hex digits, and reads the digits in base 16. The
        // quotes belong to the pattern, so "sync" does not match the entry of "sync_problem". A
        // name that is absent gives -1, which no glyph equals, so the comparison fails.
        const QRegularExpression entry(QStringLiteral("\"%1\":\\s*([0-9a-f]+),").arg(name));
        const QRegularExpressionMatch match = entry.match(table);
        return match.hasMatch() ? match.captured(1).toInt(nullptr, 16) : -1;
    };
    const std::pair<SyncStatus, const char*> cases[] = {{SyncStatus::fetching, "downloading"},
                                                        {SyncStatus::syncing, "sync"},
                                                        {SyncStatus::interrupted, "sync_problem"}};
    for (const auto& [status, name] : cases) {
        AnimatedSyncIcon icon(status);
        EXPECT_EQ(int(icon.glyph()), codePoint(QString::fromLatin1(name))) << name;
    }
}

// The avatar's disc lies where the rings encircle it: its middle row runs from 8 to 48 in the
// 56 px view, centred on the rings' centre, so the rings keep the same gap all round.
TEST(AppUserAvatarWithCatchUpState, TheDiscIsCentredInItsRings) {
    test::FakeCatchUpFeed feed; // no engine: rings shown, both arcs empty
    QWidget bar;
    auto* avatar = new AppUserAvatarWithCatchUpState(feed, &bar);
    avatar->setUserName(QStringLiteral("Alice Adams"));
    bar.resize(80, 80);
    bar.show();
    test::drainEvents();
    ASSERT_TRUE(avatar->rings()->isVisible());
    const QImage grabbed = avatar->grab().toImage();
    // The grab is laid over white, so that transparent parts count as empty ground. The copy takes
    // the same pixel ratio, otherwise the image would be drawn at the wrong scale. The painter is
    // a temporary and has ended before the pixels are read.
    QImage shot(grabbed.size(), QImage::Format_RGB32);
    shot.setDevicePixelRatio(grabbed.devicePixelRatio());
    shot.fill(Qt::white);
    QPainter(&shot).drawImage(QPointF(), grabbed);
    const double ratio = shot.devicePixelRatio();
    const int row = static_cast<int>(28 * ratio);
    int first = -1;
    int last = -1;
    for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, row);
        // White adds up to 765; anything under 750 counts as drawn. The arcs are empty here, so
        // the first and last such pixels in the row are the edges of the disc.
        if (c.red() + c.green() + c.blue() < 3 * 250) {
            first = first < 0 ? x : first;
            last = x;
        }
    }
    ASSERT_GE(first, 0) << "no disc drawn";
    EXPECT_NEAR(first / ratio, 8, 1);
    // last is the final pixel inside the disc, so its edge lies one further: pixels 8 to 47 give
    // the edges 8 and 48, and a centre of (8 + 47 + 1) / 2 = 28.
    EXPECT_NEAR((last + 1) / ratio, 48, 1);
    // QRectF is used because the centre of an integer QRect is rounded down: a 56 px wide one at 0
    // gives 27, not 28.
    EXPECT_NEAR((first + last + 1) / (2 * ratio), QRectF(avatar->rings()->geometry()).center().x(), 1);
}

// The turning badge redraws only while it is shown: once the catch-up has finished (the badge
// hidden, its status still "syncing" while connected) nothing repaints it, and a new catch-up
// turns it again.
TEST(AnimatedSyncIcon, AnimatesOnlyWhileShownAndSyncing) {
    test::FakeCatchUpFeed feed;
    feed.engine = true;
    feed.connection = KitConnectionStatus::connected;
    feed.catchUp = fetched();
    QWidget bar;
    auto* avatar = new AppUserAvatarWithCatchUpState(feed, &bar);
    bar.resize(80, 80);
    bar.show();
    test::drainEvents();
    ASSERT_TRUE(avatar->badge()->isVisible());
    EXPECT_TRUE(avatar->badge()->isAnimating());

    feed.set(finished());
    test::drainEvents();
    EXPECT_FALSE(avatar->badge()->isVisible());
    EXPECT_FALSE(avatar->badge()->isAnimating());

    feed.set(fetched());
    test::drainEvents();
    EXPECT_TRUE(avatar->badge()->isVisible());
    EXPECT_TRUE(avatar->badge()->isAnimating());

    // Hiding the parent does not touch the badge's status, which remains syncing, so the animation
    // has to follow whether the badge can really be seen.
    bar.hide();
    test::drainEvents();
    EXPECT_FALSE(avatar->badge()->isAnimating());
}

// The avatar's sync badge in its three looks, light and dark, also four times larger so a
// person can see the glyph.
TEST(AppBarStatus, ScreenshotOfTheSyncBadges) {
    AppTheme::loadFonts();
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::FakeCatchUpFeed downloading, syncing, interrupted;
        for (test::FakeCatchUpFeed* feed : {&downloading, &syncing, &interrupted}) {
            feed->engine = true;
            feed->connection = KitConnectionStatus::connected;
            feed->catchUp = fetching();
        }
        // All three feeds start out equal; one change each makes the other two looks: finished
        // fetches for syncing, a lost connection for interrupted.
        syncing.catchUp = fetched();
        interrupted.connection = KitConnectionStatus::disconnected;
        QWidget panel;
        auto* row = new QHBoxLayout(&panel);
        std::vector<AppUserAvatarWithCatchUpState*> avatars;
        for (test::FakeCatchUpFeed* feed : {&downloading, &syncing, &interrupted}) {
            auto* avatar = new AppUserAvatarWithCatchUpState(*feed);
            avatar->setUserName(QStringLiteral("Alice Nurse"));
            row->addWidget(avatar);
            avatars.push_back(avatar);
        }
        std::vector<QLabel*> large;
        for (std::size_t i = 0; i < avatars.size(); ++i) {
            // The labels join the layout empty, because an avatar can be enlarged only after the
            // panel has been shown and laid out.
            large.push_back(new QLabel());
            row->addWidget(large.back());
        }
        row->addStretch();
        panel.setAutoFillBackground(true);
        panel.setPalette(currentTheme().palette());
        panel.resize(520, 240);
        panel.show();
        test::drainEvents();
        for (std::size_t i = 0; i < avatars.size(); ++i) {
            // Three times the avatar's own size: at a pixel ratio of 1, 56 px becomes 168.
            large[i]->setPixmap(avatars[i]->grab().scaled(avatars[i]->size() * 3, Qt::KeepAspectRatio,
                                                          Qt::SmoothTransformation));
        }
        // Lets the layout make room for the new pixmaps before the panel is grabbed.
        test::drainEvents();
        EXPECT_EQ(avatars[0]->badge()->status(), SyncStatus::fetching);
        EXPECT_EQ(avatars[1]->badge()->status(), SyncStatus::syncing);
        EXPECT_EQ(avatars[2]->badge()->status(), SyncStatus::interrupted);
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        const QString file = brightness == Brightness::dark ? QStringLiteral("app_bar_sync_badges_dark.png")
                                                            : QStringLiteral("app_bar_sync_badges_light.png");
        EXPECT_TRUE(panel.grab().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// The bounds of the pixels of `image` that `ink` picks.
QRect inkBounds(const QImage& image, const std::function<bool(const QColor&)>& ink) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (ink(image.pixelColor(x, y))) {
                // Uniting with a null rectangle gives the other one, so the first picked pixel
                // starts the bounds. Both ends count: pixels 3 to 5 give a width of 3. When
                // nothing is picked the result stays null, with a width of 0.
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

// What the widget paints itself, over nothing.
QImage paintedAlone(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // The flags leave out DrawWindowBackground, so pixels that the widget does not paint keep
    // their alpha of 0. The image has the widget's logical size, which makes it comparable with
    // designedGlyph() on a screen of any scale.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The glyph as the icon font draws it at `pixels`, whatever the desktop's text size.
QRect designedGlyph(char16_t glyph, int pixels, const QSize& canvas) {
    QImage image(canvas, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QFont font(AppIcons::family());
    // A size in pixels is not affected by the desktop's text scale, as one in points would be.
    font.setPixelSize(pixels);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(QPointF(), QSizeF(canvas)), Qt::AlignCenter, AppIcons::text(glyph));
    painter.end();
    // The same alpha limit as for the cloud's own drawing, so soft edges are cut off alike in both
    // measurements.
    return inkBounds(image, [](const QColor& c) { return c.alpha() > 128; });
}

// The status row and the sync badge keep their designed sizes when the desktop's text is
// larger: a badge glyph grown with the text overflowed its 12 px disc and was cut.
TEST(TextDamping, TheStatusRowsCloudAndTheSyncBadgesGlyphKeepTheirSizes) {
    AppTheme::loadFonts();
    test::FakeCatchUpFeed feed; // no engine: the red cloud, the interrupted badge
    PrimaryScaffold frame({.titleView = new QLabel(QStringLiteral("Chats")),
                           .body = new QLabel(QStringLiteral("body")),
                           .showAppStatus = true,
                           .feed = &feed,
                           .mainPaneWidth = 300});
    frame.resize(900, 300);
    frame.show();
    test::drainEvents();
    auto* row = frame.findChild<AppBarAppStatus*>();
    auto* avatar = frame.findChild<AppUserAvatarWithCatchUpState*>();
    ASSERT_NE(row, nullptr);
    ASSERT_NE(avatar, nullptr);
    const QImage cloud = paintedAlone(row->connectionButton());
    const QRect drawn = inkBounds(cloud, [](const QColor& c) { return c.alpha() > 128; });
    // The canvas is as large as the button's image, so both glyphs are measured in the same space;
    // the 1 px tolerance allows for rounding.
    const QRect designed = designedGlyph(MaterialIcon::cloudOff, 24, cloud.size());
    EXPECT_NEAR(drawn.width(), designed.width(), 1);
    EXPECT_NEAR(drawn.height(), designed.height(), 1);

    // Must hold before measuring, since the badge's glyph depends on its status.
    ASSERT_EQ(avatar->badge()->status(), SyncStatus::interrupted);
    const QImage badge = paintedAlone(avatar->badge());
    const QRect glyph = inkBounds(badge, [](const QColor& c) {
        // Picks the near-white glyph out of its red disc. The disc's #ED4B44 passes the limit in
        // red (237) but not in green (75) or blue (68), so all three channels are tested.
        return c.alpha() > 200 && c.red() > 230 && c.green() > 230 && c.blue() > 230;
    });
    const QRect designedBadge = designedGlyph(avatar->badge()->glyph(), 12, badge.size());
    EXPECT_NEAR(glyph.width(), designedBadge.width(), 1);
    EXPECT_NEAR(glyph.height(), designedBadge.height(), 1);
}

TEST(AppBarStatus, ScreenshotOfAMainTabFrame) {
    AppTheme::loadFonts();
    test::FakeCatchUpFeed feed;
    feed.engine = true;
    feed.connection = KitConnectionStatus::connected;
    feed.catchUp = fetching();
    auto* title = new QLabel(QStringLiteral("Chats"));
    PrimaryScaffold frame({.titleView = title,
                           .body = new QLabel(QStringLiteral("body")),
                           .showAppStatus = true,
                           .feed = &feed,
                           .mainPaneWidth = 300});
    frame.resize(900, 300);
    frame.show();
    test::drainEvents();
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    // Only the saving is checked here; how the frame looks is left to whoever views the picture.
    EXPECT_TRUE(frame.grab().save(
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QStringLiteral("primary_scaffold.png"))));
}

} // namespace
} // namespace orvo
