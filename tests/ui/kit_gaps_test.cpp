/*
 * Checks custom widgets from the outside: it builds them, drives them with clicks and property
 * changes, then reads back geometry, size hints, effect values or rendered pixels. The switcher
 * sequences start each step from the child the step before left in the slot, so their steps can't
 * be reordered. They follow a running slide through the graphics effects on the two children and
 * let the event loop turn until it ends. The avatar tests lean on grabbed images, and one installs
 * a shared picture source that it takes out again at its end. The layout test is plain arithmetic
 * on a given space.
 */
#include "app/window_input.h"
#include "foundation/utils/image_utils.h"
#include "support/test_support.h"
#include "ui/layout/adaptive_box.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/avatar_picture_source.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/slide_switcher.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The key decides whether a change is a change: the steps go from an empty slot to a new widget
// under the same key, then the current widget again, and last a new key, which alone starts a
// slide.
TEST(SlideSwitcher, ANewChildSlidesUpAndFadesInTheSameChildDoesNotAnimate) {
    SlideSwitcher slot;
    slot.resize(300, 60);
    slot.show();
    auto* composer = new QLabel(QStringLiteral("composer"));
    slot.setChild(composer, QStringLiteral("composer"));
    EXPECT_FALSE(slot.isAnimating()) << "the first child simply shows";
    EXPECT_EQ(composer->graphicsEffect(), nullptr);

    auto* again = new QLabel(QStringLiteral("composer again"));
    QPointer<QLabel> againGuard(again);
    // The slot takes over what it is handed: a second widget under the current key is deleted
    // before setChild returns, so afterwards only the QPointer may be looked at.
    slot.setChild(again, QStringLiteral("composer"));
    EXPECT_FALSE(slot.isAnimating()) << "the same key changes nothing";
    EXPECT_EQ(slot.child(), composer);
    EXPECT_TRUE(againGuard.isNull());
    // Handing over the current child again must not take that delete path, or the slot would be
    // left holding a dead widget.
    slot.setChild(composer, QStringLiteral("composer"));
    EXPECT_FALSE(slot.isAnimating());

    QPointer<QLabel> old(composer);
    auto* voice = new QLabel(QStringLiteral("voice"));
    slot.setChild(voice, QStringLiteral("voice"));
    EXPECT_TRUE(slot.isAnimating());
    auto* rising = qobject_cast<SlideFadeEffect*>(voice->graphicsEffect());
    // The old child gets an effect of its own and stays alive for the slide, so the raw composer
    // pointer is still good here.
    auto* sinking = qobject_cast<SlideFadeEffect*>(composer->graphicsEffect());
    ASSERT_TRUE(rising && sinking);
    // In a slot 60 high the slide starts at offset 60 and opacity 0. Only the drawing is moved:
    // the geometry is final from the start.
    EXPECT_EQ(rising->offset(), slot.height()) << "drawn one full height below its place";
    EXPECT_EQ(rising->opacity(), 0.0);
    EXPECT_EQ(voice->geometry().center().y(), slot.rect().center().y()) << "while it rests in its place";
    // The wait has to end inside the slide: the checks below want values strictly between the two
    // ends, and the new child's effect is gone once the slide is over.
    QTest::qWait(150);
    for (const SlideFadeEffect* effect : {rising, sinking}) {
        EXPECT_GT(effect->offset(), 0);
        EXPECT_LT(effect->offset(), slot.height());
        EXPECT_GT(effect->opacity(), 0.0);
        EXPECT_LT(effect->opacity(), 1.0);
    }
    // Half the height is 30, so at this moment the new child has less than 30 left to rise and the
    // old one has sunk by less than 30.
    EXPECT_LT(rising->offset(), slot.height() / 2) << "ease out: most of the way up at half time";
    EXPECT_LT(sinking->offset(), slot.height() / 2) << "ease in: the old one has barely begun";
    ASSERT_TRUE(old) << "both are drawn while the change runs";
    // A slot that doesn't keep its children deletes the old one after the slide. Waiting for both
    // conditions leaves room for the deletion to come later than the last animation step.
    ASSERT_TRUE(
        test::waitUntil([&] { return !slot.isAnimating() && old.isNull(); }, std::chrono::seconds(2)));
    EXPECT_EQ(slot.child(), voice);
    EXPECT_EQ(voice->graphicsEffect(), nullptr);
    EXPECT_EQ(voice->geometry().center().y(), slot.rect().center().y());
}

// The slide moves only the drawing: rows above the offset show what is behind, the child's
// colour starts at the offset, and the opacity blends it with the background.
TEST(SlideSwitcher, TheEffectDrawsTheChildLowerAndFainterInItsParent) {
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette white;
    white.setColor(QPalette::Window, Qt::white);
    parent.setPalette(white);
    parent.resize(100, 60);
    // The child covers the parent completely, so white in the image can only come from the effect
    // moving or fading the drawing.
    auto* child = new QWidget(&parent);
    child->setAutoFillBackground(true);
    QPalette blue;
    blue.setColor(QPalette::Window, QColor(0, 0, 255));
    child->setPalette(blue);
    child->setGeometry(0, 0, 100, 60);
    auto* effect = new SlideFadeEffect(child);
    child->setGraphicsEffect(effect);
    effect->setMotion(20, 1.0);
    parent.show();
    // With an offset of 20, rows 0 to 19 show the parent: row 10 is white, and row 30 lies within
    // the lowered child.
    QImage shot = parent.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(50, 10)), QColor(Qt::white)) << "above the offset";
    EXPECT_EQ(QColor(shot.pixel(50, 30)), QColor(0, 0, 255));
    effect->setMotion(0, 0.5);
    shot = parent.grab().toImage();
    // Red goes from 255 in white to 0 in blue, so half opacity gives about 128, with 3 allowed for
    // rounding. Blue is 255 in both colours and must not change at all.
    const QColor half(shot.pixel(50, 10));
    EXPECT_NEAR(half.red(), 128, 3) << "half way between white and blue";
    EXPECT_EQ(half.blue(), 255);
}

// The conversation's bottom bar keeps its bars: a kept child is hidden, not deleted, when it
// has slid out and can slide in again; one its owner hid leaves without a slide. The slot takes
// the new child's size at once and follows its content; a press during the change reaches the
// new child, never the old one, and the keyboard focus leaves the old one.
TEST(SlideSwitcher, KeptChildrenComeBackTheSlotFollowsTheChildAndPressesReachTheNewOne) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->addStretch(1);
    auto* slot = new SlideSwitcher;
    slot->setKeepsChildren(true);
    column->addWidget(slot);
    struct Bar {
        QWidget* widget;
        QPushButton* button;
        QLineEdit* field;
        int presses = 0;
    };
    // Builds a button above a text field with no margins or spacing, so two bars differ in height
    // by exactly the difference of their button heights. The horizontal policy decides whether the
    // bar fills the slot or keeps its own width.
    const auto bar = [](const char* text, int height, QSizePolicy::Policy across) {
        Bar made{new QWidget, nullptr, nullptr};
        made.widget->setSizePolicy(across, QSizePolicy::Preferred);
        auto* rows = new QVBoxLayout(made.widget);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        made.button = new QPushButton(QString::fromLatin1(text));
        made.button->setFixedHeight(height);
        made.field = new QLineEdit;
        rows->addWidget(made.button);
        rows->addWidget(made.field);
        return made;
    };
    Bar composer = bar("composer", 80, QSizePolicy::Expanding);
    // Narrower than the slot: beside it only the old bar is drawn.
    Bar selection = bar("selection", 40, QSizePolicy::Fixed);
    // Connected to the finished locals and not inside the helper, because the counter is part of
    // the Bar that the helper returns by value.
    QObject::connect(composer.button, &QPushButton::clicked, [&] { ++composer.presses; });
    QObject::connect(selection.button, &QPushButton::clicked, [&] { ++selection.presses; });
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    slot->setChild(composer.widget);
    test::drainEvents();
    EXPECT_EQ(composer.widget->width(), slot->width()) << "an expanding child takes the width";
    const int composerHeight = slot->height();
    composer.field->setFocus();
    // Asserted because the later check that the leaving bar has lost the focus would prove nothing
    // if it had never had it.
    ASSERT_TRUE(composer.field->hasFocus());

    QPointer<QWidget> kept(composer.widget);
    slot->setChild(selection.widget);
    ASSERT_TRUE(slot->isAnimating());
    // Both bars hold the same kind of field, so only the buttons count: 80 - 40 = 40 less height,
    // without waiting for the slide to end.
    EXPECT_EQ(slot->height(), composerHeight - 40) << "the new child's size at once";
    EXPECT_EQ(selection.widget->height(), slot->height());
    EXPECT_EQ(selection.widget->geometry().center().x(), slot->rect().center().x());
    // Makes sure that x = 2, clicked below, lies left of the centred new bar, where only the old
    // bar is drawn.
    ASSERT_GT(selection.widget->x(), 4);
    EXPECT_FALSE(composer.field->hasFocus()) << "keys never reach the leaving bar";
    EXPECT_TRUE(selection.widget->isAncestorOf(QApplication::focusWidget())) << "its first tab stop";
    test::clickAt(selection.button);
    // This press lands beside the new bar, on the drawing of the old one, and must count for
    // neither bar.
    test::clickAt(slot, QPoint(2, 20));
    EXPECT_EQ(selection.presses, 1);
    EXPECT_EQ(composer.presses, 0) << "the old bar is still drawn but takes no press";
    ASSERT_TRUE(test::waitUntil([&] { return !slot->isAnimating(); }, std::chrono::seconds(2)));
    ASSERT_TRUE(kept) << "kept, not deleted";
    EXPECT_TRUE(composer.widget->isHidden());

    // The same widget goes in a second time, so its effect has to be set up anew and it must be
    // shown again after having been hidden.
    slot->setChild(composer.widget);
    EXPECT_TRUE(slot->isAnimating()) << "it slides in again";
    ASSERT_NE(qobject_cast<SlideFadeEffect*>(composer.widget->graphicsEffect()), nullptr);
    EXPECT_GT(qobject_cast<SlideFadeEffect*>(composer.widget->graphicsEffect())->offset(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return !slot->isAnimating(); }, std::chrono::seconds(2)));
    EXPECT_TRUE(selection.widget->isHidden());
    test::clickAt(composer.button);
    EXPECT_EQ(composer.presses, 1) << "a kept bar takes presses again once back";

    // Hidden by its owner before the change, the bar has nothing left to draw, so it must get no
    // effect while the other bar comes in.
    composer.widget->hide();
    slot->setChild(selection.widget);
    EXPECT_EQ(composer.widget->graphicsEffect(), nullptr) << "taken away by its owner: no slide out";
    EXPECT_TRUE(composer.widget->isHidden());
    ASSERT_TRUE(test::waitUntil([&] { return !slot->isAnimating(); }, std::chrono::seconds(2)));

    const int oneRow = slot->height();
    auto* extra = new QLabel(QStringLiteral("quoted message"));
    extra->setFixedHeight(60);
    selection.widget->layout()->addWidget(extra);
    // The layout takes in the new row through posted events, hence the wait. With no spacing in
    // the bar, the slot grows by exactly the label's 60.
    EXPECT_TRUE(test::waitUntil([&] { return slot->height() == oneRow + 60; }))
        << slot->height() << " after " << oneRow;
    EXPECT_EQ(selection.widget->height(), slot->height());
    test::clickAt(selection.button);
    EXPECT_EQ(selection.presses, 2) << "the grown bar's button is where it is drawn";
}

// The theme's filled button pads its label 24 at each side and nothing above or below: a label
// taller than the 32 px minimum sets the height alone.
TEST(PrimaryButtonFilled, PadsTheSidesOnlyAndKeepsItsMinimum) {
    PrimaryButton small(QStringLiteral("Send"), PrimaryButton::Style::filled);
    EXPECT_GE(small.sizeHint().height(), 32);
    EXPECT_GE(small.sizeHint().width(), 100);
    PrimaryButton tall(QStringLiteral("Send"), PrimaryButton::Style::filled);
    // The large font lifts the label above the 32 minimum, so any vertical padding would show up
    // as a height greater than the font's own.
    tall.setFontSize(40);
    EXPECT_EQ(tall.sizeHint().height(), QFontMetrics(tall.labelFont()).height());
    // The 48 is 24 on each side, and 100 is the least width: a label 40 wide gives 100, not 88,
    // while one 60 wide gives 108.
    EXPECT_EQ(tall.sizeHint().width(), std::max(100, tall.contentWidth() + 48));
}

TEST(PrimaryColoredButton, RaisedColoursFixedSizeAndPressHandler) {
    PrimaryColoredButton button(QStringLiteral("Start chat"), QSize(200, 48));
    EXPECT_FALSE(button.isEnabled()) << "no handler";
    EXPECT_EQ(button.size(), QSize(200, 48));
    EXPECT_EQ(button.backgroundColor(), currentTheme().filledButtonDisabledBackground);
    int pressed = 0;
    // Setting a handler is what enables the button, and the background must switch to the enabled
    // colour with it.
    button.setOnPressed([&] { ++pressed; });
    EXPECT_EQ(button.backgroundColor(), currentTheme().filledButtonBackground);
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
    const QImage image = button.grab().toImage();
    // Row 4 of 48 is near the top edge, clear of the centred label, so the pixel shows the plain
    // fill.
    EXPECT_EQ(image.pixel(100, 4), currentTheme().filledButtonBackground.rgba());

    PrimaryColoredButton free(QStringLiteral("Go"));
    // Without a given size the height comes from the label line: 18 * 1.2 = 21.6, rounded to 22,
    // plus 24 makes 46.
    EXPECT_EQ(free.sizeHint().height(), qRound(18 * 1.2) + 24) << "padding 12 above and below";
}

// Covers both fallbacks: a missing name gives fixed initials, and an empty thumbnail address gives
// way to the full picture's.
TEST(AppUserAvatar, NoNameShowsUnAndTheThumbnailIsPreferredAndATapRunsTheHandler) {
    int taps = 0;
    AppUserAvatar anonymous(std::nullopt,
                            Avatar{QStringLiteral("https://x/a.png"), QStringLiteral("https://x/t.png")},
                            PresenceStatus::away, 40, true, [&] { ++taps; });
    EXPECT_EQ(anonymous.initials(), QStringLiteral("UN"));
    EXPECT_EQ(anonymous.imageAddress(), QStringLiteral("https://x/t.png"));
    anonymous.show();
    QTest::mouseClick(&anonymous, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    AppUserAvatar named(QStringLiteral("Ann Lee"), Avatar{QStringLiteral("https://x/a.png"), QString()},
                        std::nullopt, 40, false);
    EXPECT_EQ(named.initials(), QStringLiteral("AL"));
    EXPECT_EQ(named.imageAddress(), QStringLiteral("https://x/a.png")) << "an empty thumbnail falls back";
}

// A source that has every picture at hand and remembers what it was asked for.
class EveryPictureSource : public AvatarPictureSource {
public:
    // Answers at once with an opaque picture, whatever the address, so an avatar that still shows
    // initials did so by its own choice. The address is noted first, which lets a test prove that
    // no request was made.
    QImage picture(const QString& address) override {
        asked << address;
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        return image;
    }
    QStringList asked;
};

TEST(LabeledAvatar, ADefaultPictureAddressShowsTheInitialsLikeNoAddress) {
    EveryPictureSource source;
    AvatarPictureSource::install(&source);
    // Both addresses used here share the same prefix, so only the file name can mark the first as
    // built in.
    const QString builtIn =
        QStringLiteral("https://cdn.example/img/") + ImageUtils::defaultAvatarFileNames().front();
    AppLabeledAvatar avatar(40);
    avatar.setName(QStringLiteral("Ann Lee"));
    avatar.setImageAddress(builtIn);
    EXPECT_FALSE(avatar.showsPicture());
    EXPECT_EQ(avatar.imageAddress(), std::nullopt);
    EXPECT_TRUE(source.asked.isEmpty()) << "a built-in picture is never fetched";
    avatar.setImageAddress(QStringLiteral("https://cdn.example/img/ann.png"));
    EXPECT_TRUE(avatar.showsPicture());
    // The source is a local of this test, so it must be uninstalled before it goes out of scope.
    AvatarPictureSource::install(nullptr);
}

// The label's box carries a hairline outline in the divider colour: with a clear fill and a
// blank text, the outline is all that tells the labelled avatar from a bare one.
TEST(LabeledAvatar, TheLabelBoxHasAHairlineOutline) {
    for (const auto position : {AppLabeledAvatarLabelPosition::over, AppLabeledAvatarLabelPosition::below}) {
        AppLabeledAvatar bare(40);
        bare.setName(QStringLiteral("Ann Lee"));
        bare.setLabel(QStringLiteral(" "), QColor(0, 0, 0, 0), position);
        AppLabeledAvatar outlined(40);
        outlined.setName(QStringLiteral("Ann Lee"));
        outlined.setLabel(QStringLiteral(" "), QColor(0, 0, 0, 0), position);
        // Both take the labelled avatar's size hint, since the images can only be compared pixel
        // by pixel at equal size.
        bare.resize(outlined.sizeHint());
        outlined.resize(outlined.sizeHint());
        // The bare one is drawn without its label: the same place, no box.
        bare.setLabel(std::nullopt, QColor(0, 0, 0, 0), position);
        const QImage a = bare.grab().toImage();
        const QImage b = outlined.grab().toImage();
        ASSERT_EQ(a.size(), b.size());
        int differing = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                // Each differing pixel adds one. The two avatars differ only in the label, so the
                // count measures what its box draws.
                differing += a.pixel(x, y) != b.pixel(x, y);
            }
        }
        EXPECT_GT(differing, 8) << (position == AppLabeledAvatarLabelPosition::over ? "over" : "below");
    }
}

// The circle takes a given colour (the theme's primary at 25 % without one), and overlays are
// drawn over the circle in their order, under the presence mark.
TEST(LabeledAvatar, ABackgroundColourAndOverlaysInOrderUnderThePresenceMark) {
    AppLabeledAvatar avatar(40);
    avatar.resize(40, 40);
    const QPoint inside(8, 20); // in the circle, clear of the centred initials
    QColor primary = currentTheme().primaryColor;
    primary.setAlphaF(0.25f);
    // The default is read from a real drawing before any colour is set, so clearing the colour
    // later can be compared exactly.
    const QColor themeDefault = avatar.grab().toImage().pixelColor(inside);
    avatar.setBackgroundColor(QColor(200, 0, 0));
    EXPECT_EQ(avatar.grab().toImage().pixelColor(inside), QColor(200, 0, 0));
    avatar.setBackgroundColor(std::nullopt);
    EXPECT_EQ(avatar.grab().toImage().pixelColor(inside), themeDefault);

    // Two overlays over the whole circle: the second covers the first; the presence mark
    // (lower right, on the edge) covers both.
    QStringList drawn;
    // Each overlay notes its name when painted. The single grab below must therefore give exactly
    // two entries, in list order; another grab in between would add more.
    avatar.setOverlays({[&](QPainter& painter, const QRectF& circle) {
                            drawn << QStringLiteral("first");
                            painter.fillRect(circle, QColor(0, 0, 255));
                        },
                        [&](QPainter& painter, const QRectF& circle) {
                            drawn << QStringLiteral("second");
                            painter.fillRect(circle, QColor(0, 255, 0));
                        }});
    avatar.setPresence(PresenceStatus::online, true);
    const QImage image = avatar.grab().toImage();
    EXPECT_EQ(drawn, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(image.pixelColor(inside), QColor(0, 255, 0));
    // 0.7071 is the cosine of 45 degrees: 20 + 20 * 0.7071 = 34.14, so the mark is sampled at (34,
    // 34), on the circle's edge.
    const QPoint mark(qRound(20 + 20 * 0.7071), qRound(20 + 20 * 0.7071));
    EXPECT_EQ(image.pixelColor(mark), presenceColor(PresenceStatus::online));
}

// The presence mark is 12 across, its white ring included: on a black circle over black, the
// pixels the mark covers at least half, across and down through its centre.
TEST(LabeledAvatar, ThePresenceMarkIsTwelveAcrossWithItsRing) {
    AppLabeledAvatar avatar(40);
    avatar.resize(avatar.sizeHint());
    avatar.setBackgroundColor(QColor(Qt::black));
    // Renders onto black with no render flags, which leaves out the widget's window background.
    // The two images then differ only by the presence mark, as anything else drawn is the same in
    // both and cancels out.
    const auto drawn = [&](bool presence) {
        avatar.setPresence(PresenceStatus::dnd, presence);
        QImage image(avatar.size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        avatar.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image;
    };
    const QImage without = drawn(false);
    const QImage with = drawn(true);
    // Takes the largest difference of the three channels, so a mark colour strong in only one
    // still counts. White at half coverage over black gives about 128, just over the limit of 127.
    const auto covered = [&](int x, int y) {
        const QColor a = with.pixelColor(x, y);
        const QColor b = without.pixelColor(x, y);
        return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                         std::abs(a.blue() - b.blue())}) > 127;
    };
    // The circle is centred across the widget; the mark's centre lies on its edge at 45 degrees.
    const double r = 20;
    // For a widget 40 wide the centre is 0 + 20 + 14.14 = 34.14, cut to pixel 34. A wider widget
    // shifts it only across, as the circle is taken to sit at the top.
    const QPointF centre((avatar.width() - 40) / 2.0 + r + r * 0.7071, r + r * 0.7071);
    const int cx = static_cast<int>(centre.x());
    const int cy = static_cast<int>(centre.y());
    int across = 0;
    int down = 0;
    // Counts along the one row and the one column through the mark's centre, where a round mark is
    // widest, so each count is its diameter.
    for (int i = 0; i < avatar.width(); ++i) {
        across += covered(i, cy) ? 1 : 0;
    }
    for (int i = 0; i < avatar.height(); ++i) {
        down += covered(cx, i) ? 1 : 0;
    }
    EXPECT_EQ(across, 12);
    EXPECT_EQ(down, 12);
    EXPECT_EQ(with.pixelColor(cx, cy), presenceColor(PresenceStatus::dnd));
}

TEST(AdaptiveBox, FixedWidthsShrinkToTheSpaceAndAlign) {
    QLabel child(QStringLiteral("x"));
    child.setFixedHeight(30);
    EXPECT_EQ(AdaptiveBox::large().place(QSize(500, 300), &child).width(), 500);
    // The width is capped at 630 and the rest is split evenly: (1000 - 630) / 2 = 185 across, and
    // (300 - 30) / 2 = 135 down for the child's fixed height of 30.
    EXPECT_EQ(AdaptiveBox::large().place(QSize(1000, 300), &child), QRect(185, 135, 630, 30));
    EXPECT_EQ(AdaptiveBox::extended().place(QSize(2000, 300), &child).width(), 960);
    // The infinite box hands out the whole space, height included, even though the child's own
    // height is fixed at 30.
    EXPECT_EQ(AdaptiveBox::infinite().place(QSize(700, 300), &child), QRect(0, 0, 700, 300));
    // Bottom alignment puts the child at 300 - 30 = 270, while the width is still centred: (1000 -
    // 400) / 2 = 300.
    EXPECT_EQ((AdaptiveBox{400, Qt::AlignBottom | Qt::AlignHCenter}.place(QSize(1000, 300), &child)),
              QRect(300, 270, 400, 30));
}

} // namespace
} // namespace orvo
