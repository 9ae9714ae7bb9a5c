#include "support/test_support.h"
#include "ui/audio/audio_player_views.h"

#include <QLabel>
#include <QPalette>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace orvo {
namespace {

// A screen's pulse held at one point of its forward run.
struct HeldPulse {
    QVariantAnimation animation;
    explicit HeldPulse(double at) {
        animation.setStartValue(0.0);
        animation.setEndValue(1.0);
        animation.setDuration(1000);
        animation.start();
        animation.pause();
        animation.setCurrentTime(int(at * 1000));
    }
};

TEST(AudioPlayerStateSwitcher, IconsByState) {
    const std::vector<std::pair<PlaybackControlsState, AudioStateIcon>> table{
        {PlaybackControlsState::playing, AudioStateIcon::playCircle},
        {PlaybackControlsState::playingPaused, AudioStateIcon::pauseCircle},
        {PlaybackControlsState::playingStopped, AudioStateIcon::stopCircle},
        {PlaybackControlsState::recording, AudioStateIcon::recordDot},
        {PlaybackControlsState::recordingPaused, AudioStateIcon::recordingPause},
        {PlaybackControlsState::initial, AudioStateIcon::spinner},
        {PlaybackControlsState::recordingStopped, AudioStateIcon::spinner},
    };
    for (const auto& [state, icon] : table) {
        EXPECT_EQ(audioStateIcon(state), icon) << int(state);
    }
}

TEST(AudioPlayerStateSwitcher, PausingARecordingScalesThePauseIconDownFromOneAndAHalfWithinTheChange) {
    HeldPulse pulse(0.5);
    AudioPlayerStateSwitcher switcher(&pulse.animation, PlaybackControlsState::recording, 32);
    switcher.show();
    EXPECT_DOUBLE_EQ(switcher.iconScale(), 1.25) << "the dot follows the pulse along 1.5 → 1.0";
    switcher.setState(PlaybackControlsState::recordingPaused);
    EXPECT_EQ(switcher.icon(), AudioStateIcon::recordingPause);
    EXPECT_TRUE(switcher.isChanging());
    EXPECT_NEAR(switcher.transitionScale(), 1.5, 0.1);
    ASSERT_TRUE(test::waitUntil([&] { return !switcher.isChanging(); }, std::chrono::milliseconds(1000)));
    EXPECT_DOUBLE_EQ(switcher.iconScale(), 1.0);

    // A playing state comes in along the playing scale, from 0.
    switcher.setState(PlaybackControlsState::playing);
    EXPECT_LT(switcher.transitionScale(), 0.2);
    EXPECT_DOUBLE_EQ(switcher.iconOpacity(), 0.875) << "the playing icon fades along 1.0 → 0.75";
}

// The outgoing icon goes with the change: it is still drawn, fading and scaling back along the
// incoming icon's range, as the new one comes in; once the change is done only the new one shows.
TEST(AudioPlayerStateSwitcher, TheOutgoingIconFadesAndScalesOutAsTheNewOneComesIn) {
    AudioPlayerStateSwitcher switcher(nullptr, PlaybackControlsState::recordingPaused, 32);
    switcher.show();
    EXPECT_FALSE(switcher.outgoingIcon().has_value());
    switcher.setState(PlaybackControlsState::playing);
    ASSERT_TRUE(switcher.isChanging());
    EXPECT_EQ(switcher.outgoingIcon(), AudioStateIcon::recordingPause);
    EXPECT_NEAR(switcher.outgoingOpacity(), 1.0, 0.2);
    EXPECT_NEAR(switcher.outgoingScale(), 1.0, 0.2) << "along the playing scale, back from 1 to 0";
    // At the start of the change the incoming icon is still tiny: the red pause is what shows.
    const QImage start = switcher.grab().toImage();
    int red = 0;
    for (int y = 0; y < start.height(); ++y) {
        for (int x = 0; x < start.width(); ++x) {
            const QColor c = start.pixelColor(x, y);
            red += c.red() > 200 && c.green() < 120 && c.alpha() > 128 ? 1 : 0;
        }
    }
    EXPECT_GT(red, 50) << "the outgoing red pause is still drawn";
    ASSERT_TRUE(test::waitUntil([&] { return !switcher.isChanging(); }, std::chrono::milliseconds(1000)));
    EXPECT_FALSE(switcher.outgoingIcon().has_value());

    // Into a recording state the outgoing icon grows back along 1.0 → 1.5.
    switcher.setState(PlaybackControlsState::recording);
    ASSERT_EQ(switcher.outgoingIcon(), AudioStateIcon::playCircle);
    EXPECT_GE(switcher.outgoingScale(), 0.99);
    EXPECT_LE(switcher.outgoingScale(), 1.5);
}

// Between stopping a recording and the player being ready the spinner turns; it stops with
// the next state.
TEST(AudioPlayerStateSwitcher, TheBusySpinnerTurnsUntilTheNextState) {
    AudioPlayerStateSwitcher switcher(nullptr, PlaybackControlsState::recording, 32);
    switcher.show();
    EXPECT_FALSE(switcher.isSpinning());
    switcher.setState(PlaybackControlsState::recordingStopped);
    EXPECT_TRUE(switcher.isSpinning());
    ASSERT_TRUE(test::waitUntil([&] { return !switcher.isChanging(); }, std::chrono::milliseconds(1000)));
    const QImage first = switcher.grab().toImage();
    const double turn = switcher.spinnerTurn();
    ASSERT_TRUE(test::waitUntil([&] { return std::abs(switcher.spinnerTurn() - turn) > 0.1; },
                                std::chrono::milliseconds(2000)));
    EXPECT_NE(switcher.grab().toImage(), first) << "the arc is drawn turned";
    switcher.setState(PlaybackControlsState::playing);
    EXPECT_FALSE(switcher.isSpinning());
}

TEST(AudioPlayerStatusBar, AStillScreenShowsFullOpacityAndAStillBackground) {
    QVariantAnimation idle; // never started
    AudioPlayerStateSwitcher switcher(&idle, PlaybackControlsState::playing, 24);
    EXPECT_DOUBLE_EQ(switcher.iconOpacity(), 1.0);
    AudioPlayerStatusBar still(&idle, QColor(Qt::red), new QLabel(QStringLiteral("0:01")), nullptr);
    EXPECT_EQ(still.backgroundColor(), QColor(Qt::red));

    HeldPulse pulse(0.999); // the end of the forward run
    AudioPlayerStatusBar breathing(&pulse.animation, QColor(Qt::red), new QLabel(QStringLiteral("0:02")),
                                   nullptr);
    EXPECT_NEAR(breathing.backgroundColor().alphaF(), 0.75, 0.01);
    AudioPlayerStatusBar card(&pulse.animation, std::nullopt, new QLabel(), nullptr);
    EXPECT_EQ(card.backgroundColor().alphaF(), 1.0) << "without a colour: the card colour, no pulse";

    auto* next = new QLabel(QStringLiteral("wave"));
    breathing.setContent(next);
    EXPECT_EQ(breathing.content(), next);
}

// The box keeps its drawn shape between paints: the pulse, a new colour and a new size must
// still show.
TEST(AudioPlayerStatusBar, TheKeptBoxShowsItsPulseItsColourAndItsSize) {
    QVariantAnimation pulse;
    pulse.setStartValue(0.0);
    pulse.setEndValue(1.0);
    pulse.setDuration(1000);
    AudioPlayerStatusBar box(&pulse, QColor(200, 0, 0), nullptr, nullptr);
    box.resize(100, 40);
    const auto centre = [&box] {
        QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        box.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.pixelColor(box.width() / 2, box.height() / 2);
    };
    const auto near = [](QColor shown, QColor wanted) {
        return std::abs(shown.red() - wanted.red()) <= 2 && std::abs(shown.green() - wanted.green()) <= 2 &&
               std::abs(shown.blue() - wanted.blue()) <= 2;
    };
    EXPECT_TRUE(near(centre(), QColor(200, 0, 0))) << "at rest";
    pulse.start();
    pulse.setCurrentTime(500);
    EXPECT_TRUE(near(centre(), QColor(175, 0, 0))) << "half way up the pulse: 87.5 % over black";
    box.setBackground(QColor(0, 0, 200));
    EXPECT_TRUE(near(centre(), QColor(0, 0, 175))) << "a new colour";
    box.resize(300, 60);
    EXPECT_TRUE(near(centre(), QColor(0, 0, 175))) << "a new size";
    pulse.stop();
    EXPECT_TRUE(near(centre(), QColor(0, 0, 200))) << "at rest again";
}

// Content taller than the bar is clipped to the rounded box: nothing of it shows in the corners.
TEST(AudioPlayerStatusBar, ClipsItsContentToTheRoundedBox) {
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::green);
    window.setPalette(palette);
    window.resize(240, 100);
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette red = content->palette();
    red.setColor(QPalette::Window, Qt::red);
    content->setPalette(red);
    content->setMinimumHeight(100);
    QVariantAnimation idle;
    auto* bar = new AudioPlayerStatusBar(&idle, std::nullopt, content, nullptr, &window);
    bar->setGeometry(0, 20, 200, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    test::drainEvents();
    ASSERT_GT(content->geometry().bottom(), bar->height()) << "the content overflows the bar";
    const QImage shot = window.grab().toImage();
    EXPECT_EQ(shot.pixelColor(100, 20 + 30), QColor(Qt::red)) << "the middle shows the content";
    EXPECT_NE(shot.pixelColor(14, 20 + 58), QColor(Qt::red)) << "the bottom-left corner is cut off";
    EXPECT_NE(shot.pixelColor(186, 20 + 58), QColor(Qt::red)) << "the bottom-right corner is cut off";
}

// A change of content view on a shown bar cross-fades: the outgoing view's picture fades out
// over its place while the incoming view fades in.
TEST(AudioPlayerStatusBar, AChangeOfContentCrossFades) {
    QVariantAnimation idle;
    auto* first = new QLabel(QStringLiteral("0:01"));
    AudioPlayerStatusBar bar(&idle, std::nullopt, first, nullptr);
    bar.resize(240, 40);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    const QRect place = first->geometry();
    auto* next = new QLabel(QStringLiteral("wave"));
    bar.setContent(next);
    const auto* ghost = bar.findChild<QLabel*>(QStringLiteral("crossFadeGhost"));
    ASSERT_TRUE(ghost) << "the outgoing view vanished at once";
    EXPECT_EQ(ghost->geometry(), place);
    EXPECT_TRUE(next->graphicsEffect());
    ASSERT_TRUE(test::waitUntil([&] { return !bar.findChild<QLabel*>(QStringLiteral("crossFadeGhost")); },
                                std::chrono::milliseconds(2000)));
}

} // namespace
} // namespace orvo
