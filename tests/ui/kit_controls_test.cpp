/*
 * Drives the UI kit's widgets with synthetic mouse and key events and checks what they show,
 * report and draw. Most tests build their widgets on the stack or in a small window, show them,
 * and wait for exposure before using positions or pixels. Results come back through accessors,
 * through callbacks that count or collect into local variables, and through grabbed images. The
 * AppTheme instance is shared by the whole process, so each test that goes dark ends by setting
 * the light theme again. Animations are followed by polling with a time limit, except where a test
 * supplies its own clock.
 */
#include "app/window_input.h"
#include "foundation/i18n/translations.h"
#include "support/drawn_texts.h"
#include "support/test_support.h"
#include "ui/frames/search_bars.h"
#include "ui/input/regular_dropdown.h"
#include "ui/input/regular_text_input.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/placeholders.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::DrawnTexts;

// Walks one input through three states: no error, an empty error and an error with text. The
// border follows whether an error is set at all, while the error view also needs something to say.
TEST(RegularTextInput, ErrorMarksTheBorderAndShowsOnlyANonEmptyText) {
    RegularTextInput input;
    input.show();
    EXPECT_FALSE(input.hasErrorBorder());

    // An empty string is still an error. Taking the error away is done with std::nullopt, as the
    // fade test below does, so the two must not be merged into one "no text" case.
    input.setErrorText(QString());
    EXPECT_TRUE(input.hasErrorBorder()) << "an empty error with show error marks the field red";
    EXPECT_TRUE(input.errorView()->isHidden()) << "without a message";

    input.setErrorText(QStringLiteral("Wrong e-mail"));
    EXPECT_FALSE(input.errorView()->isHidden());
    EXPECT_TRUE(input.errorView()->isShowing());
    EXPECT_EQ(input.errorView()->text(), QStringLiteral("Wrong e-mail"));
    EXPECT_FALSE(input.showsErrorIcon()) << "a static error has no icon";
    // Only the source flag changes here and the text from above stays, so the icon's appearance
    // comes from the flag alone.
    input.setErrorSource(true);
    EXPECT_TRUE(input.showsErrorIcon());

    // The text is not cleared. The border and isShowing() must answer at once, but the widget
    // itself may stay until its fade has ended, which is why isHidden() is polled for up to two
    // seconds.
    input.setShowError(false);
    EXPECT_FALSE(input.hasErrorBorder());
    EXPECT_FALSE(input.errorView()->isShowing());
    QTRY_VERIFY_WITH_TIMEOUT(input.errorView()->isHidden(), 2000);
}

// The message fades in while its line grows from nothing, and out again, over 100 ms; a
// message changed while shown is replaced in place.
// A right press in a form input or a search field opens the text menu drawn on the menu's own
// background, whatever style sheet the owner gave the field (both draw it see-through inside
// their frames), so its entries can be read; the press is the field's, so the screen frame
// around it keeps the field focused and typing after the menu lands in the field.
TEST(TextFieldMenu, ARightPressOpensTheTextMenuOnAnOpaqueBackgroundAndKeepsTheFocus) {
    QWidget window;
    new KeyboardDismisser(&window);
    auto* column = new QVBoxLayout(&window);
    auto* input = new RegularTextInput;
    input->setLabel(QStringLiteral("Email or phone"));
    auto* search = new SearchToolbar;
    column->addWidget(input);
    column->addWidget(search);
    window.resize(400, 220);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Both fields live in one window, so the second round begins with the focus still in the first
    // field and the right press has to move it. Each field starts empty, so the single "x" typed
    // at the end is its whole text.
    for (OrvoTextField* field : {input->field(), search->field()}) {
        QImage shot;
        QStringList entries;
        // A menu run with a blocking exec would keep mouseClick() below from returning until it
        // closes. A timer started before the click still fires inside the menu's event loop, so
        // the menu can be read and closed from there whether or not it blocks.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Read once it is on the screen with its entries, not while it is being set up, and
            // once the window system has made it the focus window: a menu closed before that
            // takes its late activation with it and leaves no window active.
            if (menu == nullptr || !menu->isVisible() || menu->actions().isEmpty() ||
                QGuiApplication::focusWindow() != menu->windowHandle()) {
                return;
            }
            // Stopped before anything is read, so that a later tick cannot find the same menu and
            // append its entries a second time.
            poll.stop();
            for (const QAction* action : menu->actions()) {
                entries << action->text();
            }
            // The picture has to be taken while the menu is still open. A non-null picture is also
            // the signal that the waiting code below looks for.
            shot = menu->grab().toImage();
            menu->close();
        });
        ASSERT_TRUE(test::waitPressable(field));
        poll.start(5);
        // The press is sent to the window rather than to the field, so Qt picks the receiver as it
        // does for a real mouse. The position must therefore be in window coordinates, hence
        // mapTo().
        QTest::mouseClick(window.windowHandle(), Qt::RightButton, {},
                          field->mapTo(&window, field->rect().center()));
        ASSERT_TRUE(test::waitUntil([&] { return !shot.isNull(); }));
        EXPECT_EQ(entries, (QStringList{QStringLiteral("Copy"), QStringLiteral("Cut"),
                                        QStringLiteral("Paste"), QStringLiteral("Select all")}));
        // Beside the entries' texts, at the menu's right edge: the menu's background, not nothing.
        const QColor background = shot.pixelColor(shot.width() - 4, shot.height() / 2);
        EXPECT_EQ(background.alpha(), 255);
        EXPECT_GT(background.lightness(), 200) << "the light theme's menu";
        // An open popup takes the key presses for itself, so it must be gone before the focus and
        // the typing are checked.
        ASSERT_TRUE(test::waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
        EXPECT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == field; }));
        // Sent to the window, so the key lands in whichever widget really has the focus. Sending
        // it to the field directly would pass even with the focus lost.
        QTest::keyClick(window.windowHandle(), Qt::Key_X);
        EXPECT_EQ(field->toPlainText(), QStringLiteral("x"));
    }
}

// A press on a button runs it and leaves the focus in the field being typed in, so the typing
// goes on there; Tab still reaches the buttons.
TEST(KitStyle, APressOnAButtonRunsItAndTheFieldKeepsTheTyping) {
    AppTheme::instance().setBrightness(Brightness::light);
    QWidget window;
    new KeyboardDismisser(&window);
    auto* column = new QVBoxLayout(&window);
    auto* input = new RegularTextInput;
    auto* plain = new QPushButton(QStringLiteral("Provider"));
    auto* kit = new PrimaryButton(QStringLiteral("Next"));
    auto* check = new QCheckBox(QStringLiteral("Remember"));
    column->addWidget(input);
    column->addWidget(plain);
    column->addWidget(kit);
    column->addWidget(check, 0, Qt::AlignLeft);
    // Counts the two push buttons together. The check box is not connected to it and proves its
    // press through its checked state, so the expected total for three presses is 2.
    int pressed = 0;
    QObject::connect(plain, &QPushButton::clicked, [&] { ++pressed; });
    kit->setOnPressed([&] { ++pressed; });
    window.resize(400, 260);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    OrvoTextField* field = input->field();
    ASSERT_TRUE(test::waitPressable(field));
    test::clickAt(field);
    QTest::keyClick(window.windowHandle(), Qt::Key_A);
    // The number of characters the field should hold: 1 after the "a", then 2, 3 and 4 after the
    // "b" that follows each button press. A key that went to a button instead would leave the
    // field one short.
    int typed = 1;
    // The list type is spelled out because the three pointers have different classes, from which a
    // braced list cannot deduce a common element type.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{plain, kit, check}) {
        SCOPED_TRACE(button->text().toStdString());
        ASSERT_TRUE(test::waitPressable(button));
        test::clickAt(button);
        EXPECT_EQ(QApplication::focusWidget(), field) << "the press moved the focus";
        QTest::keyClick(window.windowHandle(), Qt::Key_B);
        ++typed;
        EXPECT_EQ(field->toPlainText().size(), typed);
        // A bit test rather than a comparison, so it holds for Qt::TabFocus as well as for wider
        // policies such as Qt::StrongFocus that contain it.
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus) << "Tab still reaches it";
    }
    EXPECT_EQ(pressed, 2);
    EXPECT_TRUE(check->isChecked());
}

// Samples the error line early in its fade, at the end, after a change of text and during the fade
// out. Height and opacity are compared at the same moment, so the test does not depend on how far
// the animation has got when it is sampled.
TEST(RegularTextInput, TheErrorLineFadesAndGrowsInAndOut) {
    RegularTextInput input;
    input.resize(320, 120);
    input.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&input));
    RegularTextInputError* error = input.errorView();
    // A widget without an opacity effect is painted fully opaque, so that case counts as 1.0. The
    // wait for 1.0 therefore succeeds whether the effect is kept or dropped after the fade in,
    // while the final check for 0.0 needs it to be present.
    const auto opacity = [&] {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(error->graphicsEffect());
        return effect != nullptr ? effect->opacity() : 1.0;
    };
    input.setErrorText(QStringLiteral("Wrong e-mail"));
    // Handles only what is pending, so the values read next belong to the start of the animation.
    // Opacity and height are read with no events in between and so describe the same step.
    QCoreApplication::processEvents();
    const double early = opacity();
    const int earlyHeight = error->height();
    EXPECT_LT(early, 0.9) << "the message appeared at once";
    QTRY_COMPARE_WITH_TIMEOUT(opacity(), 1.0, 2000);
    test::drainEvents();
    // The finished height is the measure for the early one, so it is read only after the opacity
    // has reached 1.0 and the remaining layout events have run.
    const int full = error->height();
    EXPECT_GT(full, 10);
    // The early height may be at most the same share of the full height as the opacity, rounded
    // up, plus one pixel. With a full height of 20 and an early opacity of 0.2 the limit is 4 + 1
    // = 5.
    EXPECT_LE(earlyHeight, std::ceil(full * early) + 1) << "the line grows with the fade";
    // The opacity is read straight after the change, with no events run, so a fade that started
    // again from nothing would show here.
    input.setErrorText(QStringLiteral("Still wrong"));
    EXPECT_EQ(opacity(), 1.0);
    EXPECT_EQ(error->text(), QStringLiteral("Still wrong"));
    // Withdraws the error. The view must stay visible while it fades out and be hidden only at the
    // end, since hiding it at once would cut the animation off.
    input.setErrorText(std::nullopt);
    test::drainEvents();
    EXPECT_FALSE(error->isHidden()) << "fading out";
    QTRY_VERIFY_WITH_TIMEOUT(error->isHidden(), 2000);
    EXPECT_EQ(opacity(), 0.0);
}

TEST(RegularTextInput, ReportsChangesAndSubmission) {
    RegularTextInput input;
    input.setLabel(QStringLiteral("E-mail"));
    QStringList changes;
    int submitted = 0;
    input.onChanged = [&](const QString& text) { changes << text; };
    input.onSubmitted = [&] { ++submitted; };
    input.show();
    input.field()->setFocus();
    // Types "a" and then "b" as separate keys. Only the last report is compared, so the test does
    // not fix how many reports the typing produces.
    QTest::keyClicks(input.field(), QStringLiteral("ab"));
    test::drainEvents();
    EXPECT_EQ(changes.last(), QStringLiteral("ab"));
    ASSERT_NE(input.labelView(), nullptr);
    EXPECT_EQ(input.labelView()->label()->text(), QStringLiteral("E-mail"));
    // Return must submit exactly once. The counter would show a key that is handled both by the
    // field and by the input around it.
    QTest::keyClick(input.field(), Qt::Key_Return);
    EXPECT_EQ(submitted, 1);
}

// Covers the text's hidden state and the rule for showing the eye. The row's parts are asked with
// isVisible(), which is true only when the parents are shown too, so the input has to be shown
// first.
TEST(RegularPasswordInput, StartsHiddenAndTheEyeFlipsIt) {
    RegularPasswordInput input;
    input.show();
    EXPECT_TRUE(input.isTextHidden());
    EXPECT_TRUE(input.field()->isObscured());
    EXPECT_TRUE(input.visibilityButton()->isVisible()) << "without an error source the eye always shows";
    test::clickAt(input.visibilityButton());
    EXPECT_FALSE(input.isTextHidden());
    EXPECT_FALSE(input.field()->isObscured());

    // Turning the button off has no visible effect while no error source is set, but the setting
    // is remembered. Once the source is set two lines further on, the stored false takes effect
    // and the eye goes away.
    input.setShowVisibilityButton(false);
    EXPECT_TRUE(input.visibilityButton()->isVisible());
    input.setPasswordErrorSource(true);
    EXPECT_FALSE(input.visibilityButton()->isVisible()) << "with a source the setting decides";
}

// First clicks the label and the box with no handler set and expects no change, then sets a
// handler and clicks the row itself. The same row serves both parts, so a handler may be added
// after the row is shown.
TEST(CheckboxLabelled, WithoutAHandlerIgnoresTaps) {
    CheckboxLabelled row(false, QStringLiteral("Remember me"));
    row.show();
    QTest::mouseClick(row.label(), Qt::LeftButton);
    QTest::mouseClick(row.box(), Qt::LeftButton);
    EXPECT_FALSE(row.box()->isChecked());

    std::vector<bool> seen;
    row.setOnChanged([&](bool v) { seen.push_back(v); });
    // Two pixels from the right edge lies in the 4-pixel gap that follows the label, so the tap
    // belongs to neither the label nor the box.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() - 2, row.height() / 2));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0]) << "a tap on the row asks for the opposite value";
}

// The owner holds the value: a tap on the box asks for the new value and the box keeps showing
// the owner's until the owner gives it another.
TEST(CheckboxLabelled, ATapOnTheBoxAsksAndTheBoxShowsTheOwnersValue) {
    CheckboxLabelled row(false, QStringLiteral("Request acknowledgement"));
    std::vector<bool> seen;
    bool accept = false;
    row.setOnChanged([&](bool v) {
        seen.push_back(v);
        if (accept) {
            // The owner answers from inside the row's own callback, so setValue() must work while
            // the tap is still being handled. It must not report back through the handler either,
            // or the list would gain more than one entry for one click.
            row.setValue(v);
        }
    });
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    QTest::mouseClick(row.box(), Qt::LeftButton, {}, row.box()->rect().center());
    ASSERT_EQ(seen, std::vector<bool>{true});
    EXPECT_FALSE(row.box()->isChecked()) << "the owner kept false";
    accept = true;
    QTest::mouseClick(row.box(), Qt::LeftButton, {}, row.box()->rect().center());
    // The second tap asks for true again because the first was refused and the value is still
    // false. Now it is accepted, so the third tap asks for the opposite, false, and is accepted as
    // well.
    EXPECT_EQ(seen, (std::vector<bool>{true, true}));
    EXPECT_TRUE(row.box()->isChecked()) << "the owner took true";
    QTest::mouseClick(row.box(), Qt::LeftButton, {}, row.box()->rect().center());
    EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(row.box()->isChecked());
}

// Checks the row's fixed measures with a short label and with one too long for the width, both in
// the same column. The two rows differ in text and in the last constructor argument, which makes
// the second fill the parent's width.
TEST(CheckboxLabelled, ARowOf32WithAnEighteenPixelBoxAndALabelCutAfterTwoLines) {
    QWidget parent;
    auto* column = new QVBoxLayout(&parent);
    column->setContentsMargins(0, 0, 0, 0);
    auto* narrow = new CheckboxLabelled(false, QStringLiteral("Request acknowledgement"));
    auto* wide = new CheckboxLabelled(false,
                                      QStringLiteral("Request acknowledgement from every member of the"
                                                     " group before the message counts as read"),
                                      true);
    column->addWidget(narrow);
    column->addWidget(wide);
    parent.resize(220, 100);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    for (CheckboxLabelled* row : {narrow, wide}) {
        EXPECT_EQ(row->height(), 32);
        EXPECT_EQ(row->box()->size(), QSize(18, 18));
        // QRect::right() is the last column inside the rectangle, not the one after it, hence the
        // extra 1. In the wide row the box starts at 4 and is 18 wide, so right() is 21, and a
        // label starting at 26 gives 26 - 21 - 1 = 4.
        EXPECT_EQ(row->label()->geometry().left() - row->box()->geometry().right() - 1, 4) << "a gap of 4";
        EXPECT_EQ(row->width() - row->label()->geometry().right() - 1, 4) << "4 at the end";
    }
    EXPECT_EQ(narrow->width(), narrow->sizeHint().width())
        << "without expand the row is as narrow as its content";
    EXPECT_EQ(wide->width(), parent.width());
    EXPECT_EQ(wide->box()->x(), 4);
    const QStringList lines = wide->label()->shownLines();
    ASSERT_EQ(lines.size(), 2);
    // The character 0x2026 is the ellipsis. Its place at the end of the second line shows that the
    // text was cut there and did not merely happen to fit in two lines.
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();

    // Given more room than it needs, the content stands at the end.
    CheckboxLabelled roomy(true, QStringLiteral("Urgent"));
    roomy.resize(300, 32);
    roomy.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&roomy));
    // The last column of the row is 299. Four free columns at the end leave 295 as the label's
    // last one, which is 300 - 4 - 1.
    EXPECT_EQ(roomy.label()->geometry().right(), 300 - 4 - 1);
    // Content placed at the start would put the box at 4, as in the wide row above, so any value
    // past 100 shows that the spare room lies in front of it.
    EXPECT_GT(roomy.box()->x(), 100);
}

// Compares a picture taken before the press with one taken while the button is held down. The
// release comes only after the second picture, because the highlight belongs to the pressed state.
TEST(CheckboxLabelled, APressHighlightsTheRowWithRoundedEnds) {
    CheckboxLabelled row(false, QStringLiteral("Request acknowledgement"));
    row.setOnChanged([](bool) {});
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    const QImage before = row.grab().toImage();
    const QPoint onLabel = row.label()->geometry().center();
    QTest::mousePress(&row, Qt::LeftButton, {}, onLabel);
    EXPECT_TRUE(row.isPressed());
    const QImage pressed = row.grab().toImage();
    QTest::mouseRelease(&row, Qt::LeftButton, {}, onLabel);
    // Half way along the row and one pixel below its top edge: far from the rounded ends and near
    // the edge, above the middle where the label's text stands.
    const QPoint middleTop(row.width() / 2, 1);
    EXPECT_NE(pressed.pixel(middleTop), before.pixel(middleTop));
    EXPECT_EQ(pressed.pixel(0, 0), before.pixel(0, 0)) << "radius 16: the corner stays clear";
    // The primary colour at 15 % over what was there.
    const QColor under = QColor::fromRgb(before.pixel(middleTop));
    const QColor tint = QColor::fromRgb(pressed.pixel(middleTop));
    const QColor primary = currentTheme().primaryColor;
    // Expected value of a 15 % layer over the earlier pixel. A channel of 255 under a primary
    // channel of 0 gives 255 * 0.85 = 216.75, and the tolerance of 3 takes up the rounding to
    // whole colour values.
    EXPECT_NEAR(tint.red(), under.red() * 0.85 + primary.red() * 0.15, 3);
    EXPECT_NEAR(tint.blue(), under.blue() * 0.85 + primary.blue() * 0.15, 3);
}

// The painted rows' marks fade as a CustomCheckBox does: only on a change of a seen row's value,
// over 100 ms, each row on its own, repainting the list until the last fade ends.
TEST(CheckMarkFades, AChangeOfARowsMarkCrossFadesOverAHundredMilliseconds) {
    // The clock is a plain variable, so the progress values can be compared exactly without
    // waiting. Time moves only where the test adds to it: 1000, then 1050, then 1110.
    qint64 now = 1000;
    CheckMarkFades fades(nullptr, [&] { return now; });
    QWidget list;
    EXPECT_DOUBLE_EQ(fades.shown(QStringLiteral("a"), false, &list), 1.0) << "a row first seen is whole";
    EXPECT_DOUBLE_EQ(fades.shown(QStringLiteral("a"), false, &list), 1.0);
    EXPECT_FALSE(fades.isFading());
    // The first call with a changed value starts the fade at the current time, so no time has
    // passed and the progress is 0. The calls before it had the same value twice and started
    // nothing.
    EXPECT_DOUBLE_EQ(fades.shown(QStringLiteral("a"), true, &list), 0.0);
    EXPECT_TRUE(fades.isFading());
    now += 50;
    EXPECT_DOUBLE_EQ(fades.shown(QStringLiteral("a"), true, &list), 0.5);
    EXPECT_DOUBLE_EQ(fades.shown(QStringLiteral("b"), true, &list), 1.0) << "another row is not fading";
    // Now 50 + 60 = 110 ms have passed since the change, more than the 100 ms of the fade, so the
    // progress has to be held at 1.0 instead of running past it.
    now += 60;
    EXPECT_DOUBLE_EQ(fades.shown(QStringLiteral("a"), true, &list), 1.0);
    // The end of the fade may be noticed a little after the progress has reached 1.0, so
    // isFading() is waited for while events run.
    EXPECT_TRUE(test::waitUntil([&] { return !fades.isFading(); }));
    // Only the change of "a" from false to true counts. The first sight of "a" and of "b" started
    // no fade, even though "b" was first seen with the value true.
    EXPECT_EQ(fades.startedCount(), 1);
    fades.clear();
    // The last value seen for "a" was true, so without the clear this false would be a change and
    // give 0.0.
    EXPECT_DOUBLE_EQ(fades.shown(QStringLiteral("a"), false, &list), 1.0) << "cleared: seen anew";
}

// Setting the present value again must leave the progress at 1.0, and only a real change may lower
// it. The value after the change is read at once, before any event can move the animation on.
TEST(CustomCheckBox, ACheckChangeCrossFadesAndTheSameValueDoesNot) {
    CustomCheckBox box(false);
    box.show();
    EXPECT_DOUBLE_EQ(box.fadeProgress(), 1.0);
    box.setChecked(false);
    EXPECT_DOUBLE_EQ(box.fadeProgress(), 1.0) << "no change, no fade";
    box.setChecked(true);
    EXPECT_LT(box.fadeProgress(), 1.0);
    // Compares with exactly 1.0, so the animation has to finish on its end value and not merely
    // come close to it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.fadeProgress() == 1.0; }, 2000));
    EXPECT_TRUE(box.isChecked());
}

// Above a scale of 1 the label's size is 17 * (1 + (scale - 1) / 2) pixels, and at or below 1 it
// stays at 17. A scale of 2 thus gives 25.5 pixels and a scale of 1.5 gives 21.25, while 0.8 does
// not shrink it.
TEST(LabeledSwitcher, TheLabelGrowsByHalfOfTheExtraDesktopScale) {
    // Point sizes are drawn at the font dpi, so a damped size is the undamped one over the scale.
    struct Case {
        double scale;
        double pixels;
    };
    for (const Case& c : {Case{1.0, 17}, Case{2.0, 17 * 1.5}, Case{1.5, 17 * 1.25}, Case{0.8, 17}}) {
        // Turns the point size back into pixels on the screen: times the scale, times 96 / 72. For
        // a scale of 2 the function has to return 9.5625 points, since 9.5625 * 2 * 96 / 72 =
        // 25.5.
        EXPECT_NEAR(LabeledSwitcher::labelPointSize(c.scale) * c.scale * 96.0 / 72.0, c.pixels, 1e-9)
            << "scale " << c.scale;
    }
}

// A foreground taken from the theme is applied again to the content and the arrow when the
// theme changes, so a dark window does not keep the light theme's text colour.
TEST(DropdownLikeButton, AThemedForegroundFollowsTheTheme) {
    auto* content = new QLabel(QStringLiteral("Open"));
    DropdownLikeButton::Look look;
    // The look holds a function of the theme instead of a fixed colour, so the button can ask
    // again after each change. A colour stored here would stay that of the theme in which the look
    // was made.
    look.foregroundOf = [](const AppThemeData& theme) { return theme.scheme.onSurface; };
    DropdownLikeButton button(content, false, look);
    // Going to dark and then to light makes the second step a real change whatever brightness was
    // set before the test.
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        const QColor expected = currentTheme().scheme.onSurface;
        EXPECT_EQ(button.foreground(), expected);
        EXPECT_EQ(content->palette().color(QPalette::WindowText), expected);
        EXPECT_EQ(button.arrow()->palette().color(QPalette::WindowText), expected);
    }
    // Guards the loop above, which would prove nothing if both themes had the same colour. The
    // function puts the light theme back before it returns, so the left side is the light colour
    // whichever side is evaluated first.
    EXPECT_NE(AppTheme::instance().current().scheme.onSurface, [] {
        AppTheme::instance().setBrightness(Brightness::dark);
        const QColor dark = currentTheme().scheme.onSurface;
        AppTheme::instance().setBrightness(Brightness::light);
        return dark;
    }()) << "the two themes' colours differ, so following them is seen";
}

// Looks at a button with the default look and at one with its own padding and colours. For the
// second, both the picture and the clicks are checked on each side of the padding's edge, since
// the padding takes up room but is neither painted nor pressable.
TEST(DropdownLikeButton, NoInnerPaddingTheGivenOuterOneAndColours) {
    auto* plain = new QLabel(QStringLiteral("Assign"));
    DropdownLikeButton bare(plain);
    bare.setOnPressed([] {});
    bare.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bare));
    EXPECT_EQ(plain->x(), 0);
    EXPECT_EQ(bare.foreground(), currentTheme().primaryColor) << "the theme's text-button colour";
    EXPECT_EQ(plain->palette().color(QPalette::WindowText), currentTheme().primaryColor);

    int presses = 0;
    auto* content = new QLabel(QStringLiteral("Assign"));
    DropdownLikeButton padded(content, false,
                              {.padding = QMargins(10, 6, 10, 6),
                               .foreground = QColor(Qt::white),
                               .background = QColor(0x00, 0x69, 0xA6)});
    padded.setOnPressed([&] { ++presses; });
    padded.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&padded));
    // The content sits exactly at the padding's left and top values, so nothing else is added
    // between the outer padding and the content.
    EXPECT_EQ(content->pos(), QPoint(10, 6));
    EXPECT_EQ(content->palette().color(QPalette::WindowText), QColor(Qt::white));
    const QImage look = padded.grab().toImage();
    // The coloured area starts at y 6, below the top padding, so y 8 is two pixels inside it. The
    // point (2, 2) in the next check lies within the padding of 10 by 6.
    EXPECT_EQ(QColor(look.pixel(padded.width() / 2, 8)), QColor(0x00, 0x69, 0xA6)) << "the given background";
    EXPECT_NE(QColor(look.pixel(2, 2)), QColor(0x00, 0x69, 0xA6)) << "the outer padding is not drawn";
    // x 3 is inside the left padding of 10. The click is still sent to the button itself, so the
    // button has to compare the position with its inner area.
    QTest::mouseClick(&padded, Qt::LeftButton, {}, QPoint(3, padded.height() / 2));
    EXPECT_EQ(presses, 0) << "a tap in the outer padding is not a press";
    QTest::mouseClick(&padded, Qt::LeftButton, {}, content->geometry().center());
    EXPECT_EQ(presses, 1);
}

// A missing value has no look of its own. The boxes are given the same size so that their pictures
// can be compared pixel by pixel.
TEST(CheckboxLabelled, NoValueLooksUnchecked) {
    CircleCheckBox none(std::nullopt);
    CircleCheckBox off(false);
    none.resize(24, 24);
    off.resize(24, 24);
    EXPECT_EQ(none.grab().toImage(), off.grab().toImage());
}

// The labels of the choice controls are white in the dark theme: a live switch to dark (and
// back) recolours a control built in the light one, as its box and track already follow.
TEST(FormControls, LabelsFollowALiveSwitchToDark) {
    AppTheme::instance().setBrightness(Brightness::light);
    CheckboxLabelled box(true, QStringLiteral("Request acknowledgement"));
    box.setOnChanged([](bool) {});
    LabeledSwitcher switcher(false, QStringLiteral("Bot"));
    box.show();
    switcher.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // Returns the highest red value in the drawn label. Strokes are smoothed at their edges and
    // mix with the black behind them there, so the highest value is the one nearest to the true
    // text colour.
    const auto brightestRed = [&] {
        // The label's own strokes over black: the primary colour has almost no red, white has all.
        QImage image(box.label()->size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        // DrawChildren alone leaves out the window background, which would otherwise be painted
        // over the black and could supply the red value itself.
        box.label()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        int red = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                red = std::max(red, qRed(image.pixel(x, y)));
            }
        }
        return red;
    };
    const auto switcherText = [&] {
        return switcher.findChild<QLabel*>()->palette().color(QPalette::WindowText);
    };
    EXPECT_LT(brightestRed(), 60);
    EXPECT_EQ(switcherText(), QColor(Qt::black));

    AppTheme::instance().setBrightness(Brightness::dark);
    // Lets the widgets react to the new theme before their colours are read. Neither control is
    // built again, so a colour fixed at construction would still be the light one here.
    test::drainEvents();
    EXPECT_GT(brightestRed(), 200) << "the check box's label turns white";
    EXPECT_EQ(switcherText(), QColor(Qt::white));

    AppTheme::instance().setBrightness(Brightness::light);
    test::drainEvents();
    EXPECT_LT(brightestRed(), 60);
    EXPECT_EQ(switcherText(), QColor(Qt::black));
}

// A switch with nobody to tell is disabled, and setting a handler is enough to make it usable. The
// value has to arrive as true because the switch started at false.
TEST(LabeledSwitcher, DisabledWithoutAHandler) {
    LabeledSwitcher switcher(false, QStringLiteral("Sounds"));
    EXPECT_FALSE(switcher.switchButton()->isEnabled());
    bool value = false;
    switcher.setOnChanged([&](bool v) { value = v; });
    switcher.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&switcher));
    test::clickAt(switcher.switchButton());
    EXPECT_TRUE(value);
}

TEST(Placeholders, CustomActionWinsAndMissingPartsAreLeftOut) {
    auto* custom = new QLabel(QStringLiteral("custom"));
    // Has everything needed for a button of its own as well as a custom action. The custom one
    // must be used and no PrimaryButton may be created beside it.
    EmptyPlaceholder both({.actionLabel = QStringLiteral("Add"), .onAction = [] {}, .customAction = custom});
    EXPECT_EQ(both.action(), custom);
    EXPECT_TRUE(both.findChildren<PrimaryButton*>().isEmpty());

    // Parts that are not given are not created, so their accessors return null and callers have to
    // check for it. A label without a handler still makes a button here, though a disabled one;
    // ErrorPlaceholder leaves its button out in that case.
    EmptyPlaceholder bare({.actionLabel = QStringLiteral("Add")});
    EXPECT_EQ(bare.titleLabel(), nullptr);
    EXPECT_EQ(bare.messageLabel(), nullptr);
    ASSERT_NE(qobject_cast<PrimaryButton*>(bare.action()), nullptr);
    EXPECT_FALSE(bare.action()->isEnabled()) << "no handler: a disabled button";
}

TEST(Placeholders, AGivenIconWithoutAColourOfItsOwnIsDrawnInTheHintColourInEitherTheme) {
    AppTheme::instance().setBrightness(Brightness::light);
    auto* plain = new QLabel;
    AppIcons::apply(plain, MaterialIcon::contacts, 120);
    auto* red = new QLabel;
    AppIcons::apply(red, MaterialIcon::error, 80);
    QPalette redPalette = red->palette();
    // Sets the window-text role explicitly on this icon only. That is the difference the
    // placeholder has to respect: the plain icon takes the hint colour, this one keeps its red in
    // both themes.
    redPalette.setColor(QPalette::WindowText, QColor(0xE5, 0x39, 0x35));
    red->setPalette(redPalette);
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    auto* first = new EmptyPlaceholder({.picture = plain, .title = QStringLiteral("No contact selected")});
    auto* second = new EmptyPlaceholder({.picture = red, .title = QStringLiteral("Failed")});
    column->addWidget(first);
    column->addWidget(second);
    host.resize(400, 700);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        // A label draws its glyph in its window-text colour.
        EXPECT_EQ(plain->palette().color(QPalette::WindowText), currentTheme().hintColor);
        EXPECT_EQ(red->palette().color(QPalette::WindowText), QColor(0xE5, 0x39, 0x35))
            << "a colour the caller chose stays";
        // The small-title style's colour: black on light, white on dark.
        EXPECT_EQ(first->titleLabel()->palette().color(QPalette::WindowText),
                  QColor(brightness == Brightness::dark ? Qt::white : Qt::black));
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// How a screen holds a placeholder in place of its list.
enum class PlaceholderHost { besideAHiddenList, centredInAStack, underAHeader };

// One way of placing the placeholder at one window width. The name becomes the end of the test's
// name, so it must be unique and may contain only letters and digits.
struct PlaceholderFitCase {
    const char* name;
    PlaceholderHost host;
    int width;
};

class PlaceholderFitTest : public ::testing::TestWithParam<PlaceholderFitCase> {};

// Builds the same placeholder in each host and measures it in window coordinates. The texts are
// long so that they have to wrap at 300 pixels, where a layout that ignores the height of wrapped
// text would cut them or push the header out of place.
TEST_P(PlaceholderFitTest, TheTextsAreWholeAndCentredInTheSpaceBelowWhatStaysAbove) {
    const PlaceholderFitCase& c = GetParam();
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QLineEdit(&host);
    column->addWidget(header);
    auto* placeholder = new EmptyPlaceholder(
        {.title = QStringLiteral("No results for \"a rather long search term somebody typed\""),
         .message = QStringLiteral("Check the spelling or try another word, or look for the file in another "
                                   "folder of the files page"),
         .actionLabel = QStringLiteral("Add files"),
         .onAction = [] {}});
    switch (c.host) {
    case PlaceholderHost::besideAHiddenList: {
        auto* list = new QListView(&host);
        column->addWidget(list, 1);
        // A hidden widget takes no space in a layout, so the placeholder gets all the room below
        // the header although both have a stretch of 1. An explicit hide also keeps the list
        // hidden when the host is shown later.
        list->hide();
        column->addWidget(placeholder, 1);
        break;
    }
    case PlaceholderHost::centredInAStack: {
        auto* area = new QWidget(&host);
        auto* stack = new QStackedLayout(area);
        auto* holder = new QWidget();
        auto* holderColumn = new QVBoxLayout(holder);
        holderColumn->addStretch();
        // With an alignment the layout no longer stretches the widget over its whole cell but
        // sizes it from its hint. The hint must therefore allow for the wrapped texts by itself.
        holderColumn->addWidget(placeholder, 0, Qt::AlignCenter);
        holderColumn->addStretch();
        stack->addWidget(new QListView());
        stack->addWidget(holder);
        // The first page added to a stacked layout becomes the current one, which would be the
        // list.
        stack->setCurrentWidget(holder);
        column->addWidget(area, 1);
        break;
    }
    case PlaceholderHost::underAHeader:
        column->addWidget(placeholder);
        break;
    }
    host.resize(c.width, 640);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    test::drainEvents();
    EXPECT_EQ(header->y(), 0) << "what stays above keeps its place";
    for (QLabel* label : {placeholder->titleLabel(), placeholder->messageLabel()}) {
        ASSERT_TRUE(label->isVisible());
        // heightForWidth() gives the height the wrapped text needs at the width the label really
        // got. A smaller label would cut off its last lines.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    }
    const int below = header->height();
    // The middle of the space below the header. With a header of 20 in a host of 640 it is 330,
    // and a title starting at 200 with a button ending at 460 would be centred on it exactly.
    const int middle = (below + host.height()) / 2;
    const QPoint title = placeholder->titleLabel()->mapTo(&host, QPoint(0, 0));
    // Maps the button's bottom edge, not its top, so that together with the title's top it spans
    // the texts and the button as one block.
    const QPoint action = placeholder->action()->mapTo(&host, QPoint(0, placeholder->action()->height()));
    EXPECT_GT(title.y(), below);
    EXPECT_LT(action.y(), host.height());
    EXPECT_LT(std::abs((title.y() + action.y()) / 2 - middle), 80) << "centred in the space below";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, PlaceholderFitTest,
    ::testing::Values(PlaceholderFitCase{"BesideAHiddenList", PlaceholderHost::besideAHiddenList, 300},
                      PlaceholderFitCase{"BesideAHiddenListWide", PlaceholderHost::besideAHiddenList, 900},
                      PlaceholderFitCase{"CentredInAStack", PlaceholderHost::centredInAStack, 300},
                      PlaceholderFitCase{"UnderAHeader", PlaceholderHost::underAHeader, 300}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a message or a label the default texts are used, but the button depends on the handler
// alone. A label without a handler creates no button, and its accessor returns null.
TEST(Placeholders, ErrorPlaceholderOffersRetryOnlyWithAHandler) {
    ErrorPlaceholder withHandler(std::nullopt, std::nullopt, [] {});
    ASSERT_NE(withHandler.actionButton(), nullptr);
    EXPECT_EQ(withHandler.actionButton()->text(), uiText(QStringLiteral("cta.try_again")));
    EXPECT_EQ(withHandler.messageLabel()->text(), uiText(QStringLiteral("label.placeholder.server_error")));
    ErrorPlaceholder labelOnly(std::nullopt, QStringLiteral("Retry"));
    EXPECT_EQ(labelOnly.actionButton(), nullptr);
}

// Given a tall area (a whole pane), the picture, the message and the button stay 16 apart
// and sit together in its middle instead of spreading over its height.
TEST(Placeholders, ErrorPlaceholderKeepsItsPartsSixteenApartInATallArea) {
    // A stacked widget gives its page the whole area, so the placeholder is 760 high and has far
    // more room than its parts need.
    QStackedWidget pane;
    auto* placeholder = new ErrorPlaceholder(uiText(QStringLiteral("message.issue.unexpected")),
                                             uiText(QStringLiteral("cta.retry")), [] {});
    pane.addWidget(placeholder);
    pane.resize(600, 760);
    pane.show();
    test::drainEvents();
    const QRect icon = placeholder->picture()->geometry();
    const QRect message = placeholder->messageLabel()->geometry();
    const QRect button = placeholder->actionButton()->geometry();
    EXPECT_EQ(message.height(), placeholder->messageLabel()->heightForWidth(message.width()))
        << "the message takes only its text's height";
    // bottom() is the last row inside a rectangle, so the next free row is one further. A picture
    // that ends at row 299 and a message that starts at 316 are 316 - 300 = 16 apart.
    EXPECT_EQ(message.top() - (icon.bottom() + 1), 16);
    EXPECT_EQ(button.top() - (message.bottom() + 1), 16);
    // The free space above the picture has to equal the space below the button. The tolerance of 2
    // covers an odd remainder that cannot be split evenly.
    EXPECT_NEAR(icon.top(), placeholder->height() - (button.bottom() + 1), 2) << "centred as one group";
}

// Both placeholders get the same size, so their pictures can differ only through the icon. The
// colour is checked apart from that, on the palette.
TEST(Placeholders, ErrorPlaceholderDrawsAGivenIconInTheHintColour) {
    ErrorPlaceholder plain;
    ErrorPlaceholder given;
    given.setIcon(MaterialIcon::cloud);
    for (ErrorPlaceholder* placeholder : {&plain, &given}) {
        placeholder->resize(300, 300);
        placeholder->show();
    }
    test::drainEvents();
    const QImage a = plain.picture()->grab().toImage();
    const QImage b = given.picture()->grab().toImage();
    EXPECT_NE(a, b) << "the given picture replaces the network-locked one";
    EXPECT_EQ(given.picture()->palette().color(QPalette::WindowText), currentTheme().hintColor);
}

TEST(KitButtons, EnabledStatesFollowHandlersAndBusyFlags) {
    LabeledOutlineButton outline(QStringLiteral("Join"));
    int pressed = 0;
    outline.setOnPressed([&] { ++pressed; });
    EXPECT_TRUE(outline.isEnabled());
    // Being busy disables the button although it has a handler, and ending it enables the button
    // again without the handler being set anew. The two conditions have to be kept separately.
    outline.setBusy(true);
    EXPECT_FALSE(outline.isEnabled());
    outline.setBusy(false);
    EXPECT_TRUE(outline.isEnabled());

    CircleButton next;
    next.setOnPressed([&] { ++pressed; });
    next.setLoading(true);
    next.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
    test::clickAt(&next);
    // The counter is shared with the outline button, but that one is never clicked, so the 0 here
    // and the 1 below both speak for the circle button.
    EXPECT_EQ(pressed, 0) << "a loading circle button cannot be pressed";
    next.setLoading(false);
    test::clickAt(&next);
    EXPECT_EQ(pressed, 1);

    CallingButton mic({.offColor = Qt::white,
                       .offIconColor = Qt::red,
                       .offIcon = QStringLiteral("M"),
                       .onColor = Qt::green,
                       .onIconColor = Qt::white,
                       .onIcon = std::nullopt});
    // Without an icon for the on state the button falls back to the off icon, while the background
    // still changes to the on colour. The two are chosen independently.
    mic.setOn(true);
    EXPECT_EQ(mic.currentIcon(), QStringLiteral("M")) << "no on icon keeps the off icon";
    EXPECT_EQ(mic.currentBackground(), QColor(Qt::green));

    PrimaryButtonOutline disabled(QStringLiteral("Later"));
    EXPECT_FALSE(disabled.isEnabled());
}

// Without a handler the close button closes the screen it is on, never the window (which
// would end the application), and leaves the home screen in place.
TEST(OrvoCloseButton, WithoutAHandlerClosesItsOwnRouteAndKeepsTheWindow) {
    test::NavigatorWindow w;
    auto* page = new QWidget();
    auto* close = new OrvoCloseButton(page);
    close->setGeometry(QRect(QPoint(20, 20), close->sizeHint()));
    RoutePtr route = w.navigator->push(RouteSettings{QStringLiteral("Page"), std::nullopt}, page);
    auto* above = new QLabel(QStringLiteral("dialog"));
    // The upper route covers only a strip of 100 by 30 starting at x 900, so the close button at
    // (20, 20) is not covered and can be clicked although its page is not on top.
    w.navigator->push(RouteSettings{}, above, RouteKind::toast,
                      [](Route& r) { r.contentGeometry = [](QSize) { return QRect(900, 0, 100, 30); }; });
    ASSERT_EQ(w.navigator->depth(), 3);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    test::clickAt(close);
    EXPECT_FALSE(route->isActive()) << "the button's own route closes, not the one on top";
    // The home screen and the toast are left of the three routes. Popping the top one would give
    // the same depth, which is why the page's own route is checked first.
    EXPECT_EQ(w.navigator->depth(), 2);
    EXPECT_TRUE(w.window.isVisible());

    auto* homeClose = new OrvoCloseButton(w.navigator->routes().front()->content());
    homeClose->setGeometry(QRect(QPoint(300, 300), homeClose->sizeHint()));
    // A child added to a parent that is already visible stays hidden until it is shown itself.
    homeClose->show();
    test::clickAt(homeClose);
    // The depth is unchanged, so the click on the home screen's button closed neither the home
    // screen nor the toast above it.
    EXPECT_EQ(w.navigator->depth(), 2);
    EXPECT_TRUE(w.window.isVisible());
}

// The contacts search's filter bar at a search bar's width: each filter's name is drawn
// whole in its tag, with room to spare.
TEST(FilterTag, EachContactsFilterIsDrawnWhole) {
    for (const char* filter :
         {"individuals", "messaging_groups", "organization_groups", "roles", "oncall_groups"}) {
        SCOPED_TRACE(filter);
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        auto* bar = new SearchContactsFilterBar(QString::fromLatin1(filter));
        column->addWidget(bar);
        host.resize(400, 60);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        test::drainEvents();
        ASSERT_NE(bar->tag(), nullptr);
        // Rendering into this device records the texts drawn instead of painting pixels, so a name
        // that was shortened to fit would be found by its letters.
        DrawnTexts drawn(*bar->tag());
        bar->tag()->render(&drawn);
        QString expected = uiText(QStringLiteral("cta.contacts_filter_") + QString::fromLatin1(filter));
        // The tag draws its name with no-break spaces, so the expected text needs the same
        // replacement before the two are compared.
        expected.replace(QLatin1Char(' '), QChar(0x00A0));
        // The pieces are joined without a separator, so the check holds whether the name is drawn
        // in one call or in several.
        EXPECT_EQ(drawn.texts().join(QString()), expected);
    }
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// Lays out a panel of the kit's controls once in each theme and saves a picture of it. It checks
// only that the file could be written and that the e-mail error kept its text; the look is left to
// whoever opens the pictures.
TEST(KitControlsScreenshot, RendersInputsControlsPlaceholdersIconsAndButtonsLightAndDark) {
    AppTheme::loadFonts();
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        // The panel is built anew in each round, after the theme has been set, and is destroyed
        // together with its children at the end of the round.
        QWidget panel;
        auto* grid = new QGridLayout(&panel);
        auto* email = new RegularTextInput();
        email->setLabel(QStringLiteral("E-mail"));
        email->setHint(QStringLiteral("name@example.org"));
        email->setErrorSource(true);
        email->setErrorText(QStringLiteral("This e-mail address is not valid"));
        auto* password = new RegularPasswordInput();
        password->setLabel(QStringLiteral("Password"));
        grid->addWidget(email, 0, 0);
        grid->addWidget(password, 1, 0);
        auto* remember = new CheckboxLabelled(true, QStringLiteral("Remember me"));
        remember->setOnChanged([](bool) {});
        grid->addWidget(remember, 2, 0);
        auto* sounds = new LabeledSwitcher(true, QStringLiteral("Sounds"));
        sounds->setOnChanged([](bool) {});
        grid->addWidget(sounds, 3, 0);
        auto* row = new QHBoxLayout();
        auto* outline = new PrimaryButtonOutline(QStringLiteral("Later"));
        outline->setOnPressed([] {});
        row->addWidget(outline);
        auto* join = new LabeledOutlineButton(QStringLiteral("Join"));
        join->setOnPressed([] {});
        row->addWidget(join);
        auto* next = new CircleButton();
        next->setOnPressed([] {});
        row->addWidget(next);
        row->addWidget(new LabelButton(QStringLiteral("Urgent"), QColor(0xED4B44), true));
        row->addWidget(new FilterTag(QStringLiteral("Individuals")));
        grid->addLayout(row, 4, 0);
        grid->addWidget(new EmptyPlaceholder({.title = QStringLiteral("No conversations"),
                                              .message = QStringLiteral("Start one with the pencil button"),
                                              .actionLabel = QStringLiteral("New chat"),
                                              .onAction = [] {}}),
                        0, 1, 3, 1);
        grid->addWidget(new ErrorPlaceholder(std::nullopt, std::nullopt, [] {}), 3, 1, 2, 1);
        // Icons: the application's glyphs through the table, enabled and disabled icon buttons.
        auto* icons = new QHBoxLayout();
        icons->addWidget(new RegularDropdown(std::nullopt, QStringLiteral("Choose a channel")), 1);
        icons->addWidget(new CustomCheckBox(true));
        icons->addWidget(new CustomCheckBox(false));
        for (const OrvoContactType type :
             {OrvoContactType::organizationGroup, OrvoContactType::onCallGroup, OrvoContactType::roleGroup}) {
            auto* avatar = new AppLabeledAvatar(40);
            avatar->setName(QStringLiteral("Night Shift"));
            avatar->setContactKind(type, std::nullopt, false);
            icons->addWidget(avatar);
        }
        for (const bool enabled : {true, false}) {
            auto* tool = new QToolButton();
            AppIcons::apply(tool, MaterialIcon::close, 24, currentTheme().primaryColor);
            tool->setAutoRaise(true);
            tool->setEnabled(enabled);
            icons->addWidget(tool);
        }
        grid->addLayout(icons, 5, 0, 1, 2);
        // Together with the palette on the next line this paints the theme's own background behind
        // the controls, so the dark picture does not get a light ground.
        panel.setAutoFillBackground(true);
        panel.setPalette(currentTheme().palette());
        panel.resize(900, 580);
        panel.show();
        test::drainEvents();
        // Saving an image does not create missing directories, so the path is made first. If it
        // exists already this does nothing harmful.
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        const QString file = brightness == Brightness::dark ? QStringLiteral("kit_controls_dark.png")
                                                            : QStringLiteral("kit_controls_light.png");
        EXPECT_TRUE(panel.grab().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        EXPECT_EQ(email->errorView()->text(), QStringLiteral("This e-mail address is not valid"));
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// The platform style darkens the window colour for a check box's outline: near black on the
// dark theme's background, where a person could not see an unchecked box at all.
TEST(KitCheckBox, TheOutlineOfAnUncheckedBoxReadsOnBothThemesBackgrounds) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        QWidget panel;
        auto* column = new QVBoxLayout(&panel);
        auto* unchecked = new QCheckBox(QStringLiteral("Private conversation"));
        auto* checked = new QCheckBox(QStringLiteral("Invite by e-mail"));
        // The checked and the disabled box are there for the saved picture. Only the unchecked one
        // is measured below.
        checked->setChecked(true);
        auto* disabled = new QCheckBox(QStringLiteral("SMS"));
        disabled->setEnabled(false);
        for (QCheckBox* box : {unchecked, checked, disabled}) {
            column->addWidget(box);
        }
        panel.setAutoFillBackground(true);
        panel.resize(260, 120);
        panel.show();
        test::drainEvents();
        const QImage shot = panel.grab().toImage();
        QStyleOptionButton option;
        option.initFrom(unchecked);
        // Asks the style where it draws the indicator instead of assuming a position. The answer
        // is relative to the check box, so it is moved by the box's position to match the picture
        // of the whole panel.
        const QRect indicator = unchecked->style()
                                    ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, unchecked)
                                    .translated(unchecked->pos());
        // Four pixels to the right of the indicator, at half its height, is the plain ground
        // between the box and its text. It serves as the reference for the outline.
        const int background = QColor(shot.pixel(indicator.right() + 4, indicator.center().y())).lightness();
        int strongest = 0;
        // Searches the first three columns at the left edge and keeps the largest difference,
        // because the outline need not lie exactly on the first column. The difference is
        // absolute, so the outline may be lighter or darker than the ground.
        for (int x = indicator.left(); x <= indicator.left() + 2; ++x) {
            strongest = std::max(
                strongest, std::abs(QColor(shot.pixel(x, indicator.center().y())).lightness() - background));
        }
        // Lightness runs from 0 to 255. On a dark ground of 30 the outline therefore has to reach
        // at least 75, since no value below 30 is 45 away from it.
        EXPECT_GE(strongest, 45) << (brightness == Brightness::dark ? "dark" : "light");
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        EXPECT_TRUE(shot.save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                  .filePath(brightness == Brightness::dark
                                                ? QStringLiteral("kit_checkbox_dark.png")
                                                : QStringLiteral("kit_checkbox_light.png"))));
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

} // namespace
} // namespace orvo
