/*
 * Checks the application's dialogs, alerts, progress modals and toasts by driving them through a
 * real navigator inside a test window. A typical test opens a window, starts the coroutine that
 * shows a question, finds the widget on top of the navigator, then sends keys or clicks and waits
 * for the coroutine's result. Navigator depth serves as the measure of what is open: 1 is the bare
 * window, 2 one route above it, 3 a second above that. Theme tests change the shared AppTheme
 * instance, so they end by putting the light theme back. Layout and colour tests read geometry or
 * pixels, and first let pending events run where a change has yet to settle.
 */
#include "app/window_input.h"
#include "foundation/async/completion.h"
#include "support/test_support.h"
#include "support/texts.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/regular_text_input.h"
#include "ui/theme/app_theme.h"
#include "ui_test_support.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orvo {
namespace {

using namespace std::chrono_literals;

using test::topAlert;

// The dialog's button that reads the text of `key` (or `key` itself, a plain label).
QPushButton* button(AlertDialog* dialog, const QString& key) {
    // The key is looked up again for each comparison, so a button matches by the text it shows
    // now. The first match wins.
    for (QPushButton* b : dialog->buttons()) {
        if (b->text() == test::textOrSelf(key)) {
            return b;
        }
    }
    // Null means that no button reads this text, which lets a test use the result directly as a
    // yes/no check.
    return nullptr;
}

// Two Return presses arrive with no release between them, as when a key is held down. The counter
// placed after the await shows whether the question resumed its caller once, and the final depth
// of 1 shows that the dialog took no other route with it.
TEST(DeleteConfirmationDialog, EnterAnswersTrueOnceAndRepeatsAreIgnored) {
    test::NavigatorWindow w;
    int answers = 0;
    // The lambda captures nothing and takes what it needs as parameters. A coroutine keeps its
    // parameters in its own frame, while captures live in the lambda object, which is a temporary
    // here and is gone once this statement ends, before the answer arrives.
    auto result = test::start([](Navigator& nav, int& answers) -> QCoro::Task<bool> {
        const bool yes = co_await DeleteConfirmationDialog::show(nav, {});
        ++answers;
        co_return yes;
    }(*w.navigator, answers));
    AlertDialog* dialog = topAlert(*w.navigator);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(w.navigator->top()->settings.name, QStringLiteral("DeleteConfirmationDialog"));
    EXPECT_FALSE(dialog->titleLabel()) << "no title line for an absent title";
    QTest::keyPress(dialog, Qt::Key_Return);
    QTest::keyPress(dialog, Qt::Key_Return, Qt::NoModifier, -1); // repeat-like second press
    QTest::keyRelease(dialog, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_TRUE(*result->value);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(w.navigator->depth(), 1);
}

// Qt reports the main Enter as Key_Return and the keypad's as Key_Enter, so a dialog can treat
// them differently. Here only the first may confirm a deletion.
TEST(DeleteConfirmationDialog, KeypadEnterDoesNothingAndLabelsFollowUseTranslate) {
    test::NavigatorWindow w;
    DeleteConfirmationDialog::Options options;
    // This sets a title that is empty, where the previous test gives no title at all. Both must
    // leave out the title line.
    options.title = QString();
    options.cancelText = QStringLiteral("Keep it");
    auto result = test::start(DeleteConfirmationDialog::show(*w.navigator, options));
    AlertDialog* dialog = topAlert(*w.navigator);
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->titleLabel()) << "an empty title shows no line";
    EXPECT_TRUE(button(dialog, QStringLiteral("Keep it")));
    QTest::keyClick(dialog, Qt::Key_Enter, Qt::KeypadModifier);
    // Pending events run first, so that an answer given by the key would have shown up before the
    // check that the question is still open.
    test::drainEvents();
    EXPECT_FALSE(result->done);
    test::clickAt(button(dialog, QStringLiteral("Keep it")));
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_FALSE(*result->value);
}

// Tab goes round the question's own buttons, never to the page beneath, so Enter, wherever
// the keyboard has moved the focus, still confirms.
TEST(DeleteConfirmationDialog, TabStaysInTheDialogAndEnterStillConfirms) {
    test::NavigatorWindow w;
    // The page beneath holds two fields that can take the focus. Without them Tab would have
    // nowhere to escape to, and the test would pass even if the dialog let the focus out.
    auto* page = new QWidget();
    auto* below = new QLineEdit(page);
    auto* belowToo = new QLineEdit(page);
    // No layout places the fields, so without this move the second would lie exactly on top of the
    // first.
    belowToo->move(0, 40);
    w.navigator->push(RouteSettings{QStringLiteral("Page"), std::nullopt}, page);
    // The focus starts on the page, so the dialog has to take the keyboard over from a field that
    // had it.
    below->setFocus();
    auto result = test::start(DeleteConfirmationDialog::show(*w.navigator, {}));
    AlertDialog* dialog = topAlert(*w.navigator);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(test::waitPressable(dialog->buttons().last()));
    // Several Tabs in a row make the focus wrap round, which is the moment when it could slip to
    // the page beneath. Each stop has to be the dialog itself or something inside it.
    for (int i = 0; i < 5; ++i) {
        test::keyInWindow(&w.window, Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        EXPECT_TRUE(focused == dialog || dialog->isAncestorOf(focused))
            << "Tab " << i + 1 << " left the dialog for "
            << (focused ? focused->metaObject()->className() : "nothing");
    }
    // One step back moves the focus again, in the other direction, before Return is pressed. The
    // answer must be true whichever button holds the focus by then.
    test::keyInWindow(&w.window, Qt::Key_Backtab);
    test::keyInWindow(&w.window, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_TRUE(*result->value);
    // Keys meant for the dialog must not have reached the field that had the focus before it
    // opened.
    EXPECT_TRUE(below->text().isEmpty());
}

// Every yes/no question closed without an answer yields false.
TEST(YesNoDialogs, ClosedWithoutAnAnswerIsFalse) {
    // The table gives four differently shaped show functions one signature, so that a single loop
    // can put them to the same test. A new yes/no question is covered by adding a line here.
    const std::vector<std::function<QCoro::Task<bool>(Navigator&)>> dialogs{
        [](Navigator& n) { return showConfirmationDialog(n, QStringLiteral("Sure?")); },
        [](Navigator& n) {
            return ConfirmationI18nDialog::show(n, QStringLiteral("message.issue.unexpected"),
                                                QStringLiteral("label.appName"));
        },
        [](Navigator& n) { return DeleteConfirmationDialog::show(n, {}); },
        [](Navigator& n) { return LogoutDialog::show(n); },
    };
    for (const auto& show : dialogs) {
        test::NavigatorWindow w;
        auto result = test::start(show(*w.navigator));
        // The window's own route plus the question. The check also makes sure that the removal
        // below takes away the question and not the base route.
        ASSERT_EQ(w.navigator->depth(), 2);
        // The route is removed from outside, with no button pressed. The waiting coroutine must
        // still finish, and with a plain false, so a caller never takes a closed question for
        // consent.
        w.navigator->removeRoute(w.navigator->topRoute());
        ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
        EXPECT_FALSE(*result->value);
    }
}

// A tap beside the box is tried on two questions with opposite rules: the plain confirmation
// ignores it, the quit question takes it as cancel.
TEST(YesNoDialogs, ButtonsAnswerAndABarrierTapClosesOnlyWhereAllowed) {
    test::NavigatorWindow w;
    ConfirmationOptions options;
    options.showNegativeAction = false;
    // The title contains markup on purpose. It has to be shown as plain text, so that a name or
    // message put in a question cannot change how the question looks.
    auto confirm = test::start(showConfirmationDialog(*w.navigator, QStringLiteral("<b>x</b>"), options));
    AlertDialog* dialog = topAlert(*w.navigator);
    ASSERT_EQ(dialog->buttons().size(), 1);
    // The single remaining button must not carry the mark of a default button.
    EXPECT_FALSE(dialog->buttons()[0]->property("orvoDefault").toBool());
    EXPECT_EQ(dialog->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(dialog->messageLabel()) << "no message, no content line";
    // Not dismissible: a tap beside the box does nothing.
    QTest::mouseClick(w.navigator->top()->content()->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    // Running the pending events gives the tap its chance to close the dialog; without this the
    // check below could pass too early.
    test::drainEvents();
    EXPECT_FALSE(confirm->done);
    test::clickAt(dialog->buttons()[0]);
    ASSERT_TRUE(test::waitUntil([&] { return confirm->done; }));
    EXPECT_TRUE(*confirm->value);

    auto quit = test::start(QuitAppDialog::show(*w.navigator));
    ASSERT_EQ(topAlert(*w.navigator)->buttons().size(), 3);
    // The same point as before, 5 pixels in from the corner of the widget around the box. This
    // time the tap ends the question, and its result is the cancel value, not a missing one.
    QTest::mouseClick(w.navigator->top()->content()->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(test::waitUntil([&] { return quit->done; }));
    EXPECT_EQ(*quit->value, QuitAppDialogResult::cancel);
}

// The contrast ratio of two colours as the web's accessibility guidelines define it.
double contrast(const QColor& a, const QColor& b) {
    // Luminance weighs the three channels by how bright the eye finds them. The weights add up to
    // 1, so white comes out as 1 and black as 0.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            // Undoes the screen's gamma: dark values follow a straight line, the others a power
            // curve. A full channel gives ((1 + 0.055) / 1.055) to the power 2.4, which is 1.
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
    // give 1, the lowest result; black and white give 1.05 / 0.05 = 21. The 0.05 also keeps the
    // division away from zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every answer of a dialog, Cancel included, reads on the dialog's surface as drawn in the
// dark theme, whatever brand colour the organisation configured (the default blue is dark).
TEST(DialogButtons, EveryAnswerReadsOnTheDarkSurfaceWhateverTheBrandColour) {
    const std::optional<QString> saved;
    for (const std::optional<QString>& brand :
         {std::optional<QString>(), std::optional<QString>("#0A5EA8"), std::optional<QString>("#1B1B1B"),
          std::optional<QString>("#FFFFFF")}) {
        // Colour and brightness are set before the window and the dialog are made, so both are
        // built in the theme under test. No colour, a blue, a near black and a white are tried in
        // turn.
        AppTheme::instance().setPrimaryColorText(brand);
        AppTheme::instance().setBrightness(Brightness::dark);
        test::NavigatorWindow w;
        auto confirm = test::start(showConfirmationDialog(*w.navigator, QStringLiteral("Leave?")));
        AlertDialog* dialog = topAlert(*w.navigator);
        ASSERT_EQ(dialog->buttons().size(), 2);
        const QImage shot = dialog->grab().toImage();
        // The grabbed image is measured in device pixels and the widgets in logical ones, so
        // positions are multiplied by this ratio before they are used on the image.
        const qreal ratio = shot.devicePixelRatio();
        // A point in the middle, 2 logical pixels under the top edge, stands for the bare surface.
        // For a dialog 400 wide at a ratio of 2 that is pixel (400, 4).
        const QColor surface = shot.pixelColor(int(dialog->width() / 2 * ratio), int(2 * ratio));
        for (QPushButton* button : dialog->buttons()) {
            const QRect area(button->mapTo(dialog, QPoint(0, 0)) * ratio, button->size() * ratio);
            // 1.0 is the contrast of a colour with itself, so a button with nothing visible on it
            // keeps this value and fails the check.
            double best = 1.0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    // The edges of letters are blended with the surface and read weaker than their
                    // ink, so the strongest pixel is taken as the colour of the label.
                    best = std::max(best, contrast(shot.pixelColor(x, y), surface));
                }
            }
            // 4.5 is the least contrast the accessibility guidelines accept for text of normal
            // size.
            EXPECT_GE(best, 4.5) << brand.value_or(QStringLiteral("default")).toStdString() << " "
                                 << button->text().toStdString();
        }
        // The question is answered before the window goes out of scope, so its coroutine ends
        // while the navigator still exists.
        test::clickAt(dialog->buttons()[0]);
        ASSERT_TRUE(test::waitUntil([&] { return confirm->done; }));
    }
    // The theme is one shared instance that outlives the test. The brand colour is cleared and the
    // light theme set, so that later tests do not start from the last colour of the loop.
    AppTheme::instance().setPrimaryColorText(saved);
    AppTheme::instance().setBrightness(Brightness::light);
}

// A question's text buttons take the theme's text-button colours as drawn, and follow a switch
// between light and dark while the question is open: enabled in the primary colour, disabled grey.
TEST(DialogButtons, TextButtonsFollowTheThemeAndTheirStateWhileOpen) {
    AppTheme::loadFonts();
    AppTheme::instance().setBrightness(Brightness::light);
    test::NavigatorWindow w;
    auto confirm = test::start(showConfirmationDialog(*w.navigator, QStringLiteral("Leave?")));
    AlertDialog* dialog = topAlert(*w.navigator);
    ASSERT_EQ(dialog->buttons().size(), 2);
    // The ink of a button's label furthest from the dialog's surface.
    const auto inkOf = [&](QPushButton* button) {
        const QImage shot = dialog->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        const QColor surface = shot.pixelColor(int(dialog->width() / 2 * ratio), int(2 * ratio));
        const QRect area(button->mapTo(dialog, QPoint(0, 0)) * ratio, button->size() * ratio);
        QColor ink = surface;
        double best = 1.0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const double c = contrast(shot.pixelColor(x, y), surface);
                // Colour and contrast are kept together: the ink changes only when a pixel stands
                // out more than the best one so far. A blank button returns the surface colour
                // itself.
                if (c > best) {
                    best = c;
                    ink = shot.pixelColor(x, y);
                }
            }
        }
        return ink;
    };
    // Thin strokes may not reach the exact text colour when they are smoothed, so each channel may
    // be off by up to 9.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) < 10 && std::abs(a.green() - b.green()) < 10 &&
               std::abs(a.blue() - b.blue()) < 10;
    };
    QPushButton* cancel = dialog->buttons()[0];
    EXPECT_TRUE(near(inkOf(cancel), currentTheme().textButtonForeground))
        << inkOf(cancel).name().toStdString();
    // The dialog stays open through the switch. The events that follow it have to run before the
    // next picture, or the old colours would still be read.
    AppTheme::instance().setBrightness(Brightness::dark);
    test::drainEvents();
    EXPECT_TRUE(near(inkOf(cancel), currentTheme().textButtonForeground))
        << inkOf(cancel).name().toStdString();
    // In the dark theme too, a disabled button must change its drawn colour and not just refuse
    // clicks.
    cancel->setEnabled(false);
    test::drainEvents();
    EXPECT_TRUE(near(inkOf(cancel), currentTheme().textButtonDisabledForeground))
        << inkOf(cancel).name().toStdString();
    const QImage dark = dialog->grab().toImage();
    // Saving an image does not create missing folders, so the folder is made first. Nothing
    // compares the pictures; they are left for a person to look at.
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    dark.save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QStringLiteral("text_buttons_dark.png")));
    // The question's title follows the switch too: white ink on the dark surface.
    int white = 0;
    // Counts nearly white pixels in the top 40 logical pixels, the strip that holds the title.
    // Each comparison adds 1 or 0 to the count. The limit of 10 is low, since thin letters have
    // few pixels of full brightness.
    for (int y = 0; y < int(40 * dark.devicePixelRatio()); ++y) {
        for (int x = 0; x < dark.width(); ++x) {
            white += dark.pixelColor(x, y).lightness() > 230;
        }
    }
    EXPECT_GT(white, 10) << "the title reads in the dark theme";
    // A disabled button ignores clicks, so Cancel is enabled again before it is used to end the
    // question.
    cancel->setEnabled(true);
    AppTheme::instance().setBrightness(Brightness::light);
    test::drainEvents();
    dialog->grab().save(
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QStringLiteral("text_buttons_light.png")));
    test::clickAt(cancel);
    ASSERT_TRUE(test::waitUntil([&] { return confirm->done; }));
}

// Three spaces match the pattern, which forbids only certain characters, so their refusal shows
// that a blank name is turned down separately. A colon is refused by the pattern itself. Spaces
// around a good name do no harm.
TEST(ConfirmationInputDialog, SaveFollowsTheNamePattern) {
    const QRegularExpression fileName(QStringLiteral("^[^\\\\/:*?\"'<>|\u2018\u2019\u201C\u201D]+$"));
    EXPECT_FALSE(ConfirmationInputDialog::isValidName(QStringLiteral("   "), fileName));
    EXPECT_FALSE(ConfirmationInputDialog::isValidName(QStringLiteral("a:b"), fileName));
    EXPECT_TRUE(ConfirmationInputDialog::isValidName(QStringLiteral("  report.pdf  "), fileName));
}

// Tab goes from the name to Cancel, then Save (enabled once the name is valid), and back to
// the name: the order a person reads, though the field was added after the buttons.
TEST(ConfirmationInputDialog, TabGoesFromTheNameToTheButtonsAndRoundAgain) {
    test::NavigatorWindow w;
    // The dialog works on this string through a pointer, so it has to live until the dialog has
    // finished. That is why the test waits for the result before it returns.
    QString text = QStringLiteral("report");
    auto shown =
        test::start(ConfirmationInputDialog::show(*w.navigator, nullptr, &text, QStringLiteral("Save it"),
                                                  QRegularExpression(QStringLiteral("^[^:]+$"))));
    AlertDialog* dialog = topAlert(*w.navigator);
    ASSERT_TRUE(dialog);
    // The name is edited in a plain text editor, which by default types a tab character on Tab
    // instead of passing the focus on. The dialog has to turn that off, and the check on the text
    // at the end notices if it does not.
    auto* field = dialog->findChild<QPlainTextEdit*>();
    // The field must be on screen and ready before the click, otherwise the focus would not reach
    // it and the Tab order would start somewhere else.
    ASSERT_TRUE(test::waitPressable(field));
    test::clickAt(field);
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    const QList<QWidget*> expected{dialog->buttons().first(), dialog->buttons().last(), field};
    for (QWidget* next : expected) {
        test::keyInWindow(&w.window, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    EXPECT_EQ(text, QStringLiteral("report")) << "Tab moved the focus, it typed nothing";
    test::clickAt(dialog->buttons().first());
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
}

// A person sees that Save is off while the name is not valid: no pixel of the button is drawn
// in the enabled text colour, which it takes again once the name is valid.
TEST(ConfirmationInputDialog, ADisabledSaveIsDrawnDisabled) {
    // The colon makes the starting name invalid under the pattern, so the dialog opens with Save
    // already disabled.
    test::NavigatorWindow w;
    QString text = QStringLiteral("a:b");
    auto shown =
        test::start(ConfirmationInputDialog::show(*w.navigator, nullptr, &text, QStringLiteral("Save it"),
                                                  QRegularExpression(QStringLiteral("^[^:]+$"))));
    AlertDialog* dialog = topAlert(*w.navigator);
    ASSERT_TRUE(dialog);
    QPushButton* save = dialog->buttons().last();
    // Both sides of the later comparison need the same form: this value is fully opaque, and
    // converting the picture to RGB32 makes its pixels opaque too.
    const QRgb enabledText = currentTheme().textButtonForeground.rgb();
    const auto drawnInEnabledColour = [&] {
        const QImage drawn = save->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                // The match is exact, unlike the tolerance used for ink elsewhere. One fully inked
                // pixel is enough to call the button enabled, so smoothed edges do not matter.
                if (drawn.pixel(x, y) == enabledText) {
                    return true;
                }
            }
        }
        return false;
    };
    ASSERT_FALSE(save->isEnabled());
    EXPECT_FALSE(drawnInEnabledColour());
    auto* field = dialog->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(field);
    field->setFocus();
    // The caret goes behind the last letter, so that Backspace removes from the end.
    QTest::keyClick(field, Qt::Key_End);
    // The name goes from a:b to a: and then to a. The first step still has the colon and is
    // invalid; only the second makes the name acceptable.
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(field, Qt::Key_Backspace);
    }
    // No wait comes before this check: Save has to follow the text while the key is being handled.
    ASSERT_TRUE(save->isEnabled());
    EXPECT_TRUE(drawnInEnabledColour());
    test::clickAt(save);
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
    // Save answers true, and the caller finds the edited name in its own string.
    EXPECT_TRUE(*shown->value);
    EXPECT_EQ(text, QStringLiteral("a"));
}

// The name field is the kit's input: the text sits midway in a box at least 48 high,
// filled with the page's colour in either theme.
TEST(ConfirmationInputDialog, TheNameSitsMidwayInABoxFilledWithThePageColour) {
    // Each theme gets its own window, opened after the switch, so this tests a dialog built in
    // that theme and not one that is recoloured while open.
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(brightness == Brightness::dark ? "dark" : "light");
        AppTheme::instance().setBrightness(brightness);
        test::NavigatorWindow w;
        QString text = QStringLiteral("report.pdf");
        auto shown =
            test::start(ConfirmationInputDialog::show(*w.navigator, nullptr, &text, QStringLiteral("Save it"),
                                                      QRegularExpression(QStringLiteral("^[^:]+$"))));
        AlertDialog* dialog = topAlert(*w.navigator);
        ASSERT_TRUE(dialog);
        auto* input = dialog->findChild<RegularTextInput*>();
        ASSERT_TRUE(input);
        // Layout has to settle before heights and the caret's position mean anything.
        test::drainEvents();
        QWidget* box = input->field()->parentWidget();
        EXPECT_GE(box->height(), 48);
        QPlainTextEdit* field = input->field();
        // The caret's rectangle is given relative to the editor's viewport and has to be mapped to
        // the box before the two can be compared. In a box 48 high the middle is 24, so the line's
        // centre may lie between 21 and 27.
        const int lineMiddle = field->viewport()->mapTo(box, field->cursorRect().center()).y();
        EXPECT_LE(std::abs(lineMiddle - box->height() / 2), 3) << lineMiddle << " in " << box->height();
        const QImage drawn = box->grab().toImage();
        // Sampled near the left edge at half height, where the box's fill should show. The match
        // with the page's colour is exact.
        EXPECT_EQ(drawn.pixelColor(6, box->height() / 2).rgb(), currentTheme().scaffoldBackground.rgb());
        test::clickAt(dialog->buttons().first());
        ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// An action that fails and one that succeeds at once are run one after the other in the same
// window. After each the depth must be back to 1, so a modal left behind by the first would show
// up in the second.
TEST(ProcessingModal, AThrowingActionRemovesTheModalAndPassesTheSameErrorOn) {
    test::NavigatorWindow w;
    const StateError thrown(QStringLiteral("upload failed"));
    bool sawModal = false;
    auto result = test::start(ProcessingModal::showModal<int>(
        *w.navigator,
        [&]() -> QCoro::Task<int> {
            // Read as the action's first step, so it proves that the modal is already on top when
            // the work begins.
            sawModal = w.navigator->top()->settings.name == ProcessingModal::kRoute.name();
            QTimer timer;
            timer.start(20ms);
            // The short wait suspends the action, so the error is thrown later, from the event
            // loop, and not during the call that shows the modal. The error has to survive that
            // detour.
            co_await timer;
            throw thrown;
        },
        QStringLiteral("Uploading")));
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_TRUE(sawModal);
    EXPECT_EQ(w.navigator->depth(), 1);
    ASSERT_TRUE(result->error);
    try {
        // Rethrowing is the way to look inside a stored exception. An error of another type would
        // pass this handler by and fail the test, so both the type and the text are checked.
        std::rethrow_exception(result->error);
    } catch (const StateError& error) {
        EXPECT_EQ(error.toString(), thrown.toString());
    }

    // This action never suspends, so it is finished before anything has waited for it. The modal
    // must still be taken away and the value 7 handed on.
    auto ok =
        test::start(ProcessingModal::showModal<int>(*w.navigator, []() -> QCoro::Task<int> { co_return 7; }));
    ASSERT_TRUE(test::waitUntil([&] { return ok->done; }));
    EXPECT_EQ(*ok->value, 7);
    EXPECT_EQ(w.navigator->depth(), 1);
}

// A pop attempt on the progress modal asks the cancellation question: no leaves it, yes closes
// it, and the action runs on, its result still reaching the caller when it ends.
TEST(ProcessingModal, APopAsksFirstAndYesClosesItWhileTheActionRunsOn) {
    test::NavigatorWindow w;
    // The test decides when the work ends. The action holds a copy of this object, and completing
    // the one kept here must wake it, so the copies share one state.
    Completion<int> work;
    auto result = test::start(ProcessingModal::showModal<int>(
        *w.navigator,
        [work]() -> QCoro::Task<int> {
            const int value = co_await work;
            co_return value;
        },
        QStringLiteral("Saving")));
    ASSERT_EQ(w.navigator->top()->settings.name, ProcessingModal::kRoute.name());
    // Keeping the route lets the test ask whether it is still active after the navigator has let
    // it go.
    const RoutePtr modal = w.navigator->topRoute();
    EXPECT_TRUE(qobject_cast<AlertDialog*>(modal->content())->buttons().isEmpty());

    // The attempt is refused at once with false, and the question appears above the modal. Depth 3
    // is the window, the modal and the question.
    EXPECT_FALSE(w.navigator->maybePop());
    ASSERT_TRUE(test::waitUntil([&] { return w.navigator->depth() == 3; }));
    test::clickAt(button(topAlert(*w.navigator), QStringLiteral("cta.no")));
    ASSERT_TRUE(test::waitUntil([&] { return w.navigator->depth() == 2; }));
    // After a no, the same modal is still there, not a new one in its place.
    EXPECT_TRUE(modal->isActive());

    EXPECT_FALSE(w.navigator->maybePop());
    ASSERT_TRUE(test::waitUntil([&] { return w.navigator->depth() == 3; }));
    test::clickAt(button(topAlert(*w.navigator), QStringLiteral("cta.yes")));
    // Yes closes the question and the modal together, so the depth falls from 3 to 1.
    ASSERT_TRUE(test::waitUntil([&] { return !modal->isActive(); }));
    EXPECT_EQ(w.navigator->depth(), 1);
    EXPECT_FALSE(result->done) << "the action runs on";

    // The work ends after its modal has gone. The caller still gets 42, and the depth stays at 1,
    // so the late ending does not remove some other route.
    work.complete(42);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    ASSERT_TRUE(result->value.has_value());
    EXPECT_EQ(*result->value, 42);
    EXPECT_EQ(w.navigator->depth(), 1);
}

// Unlike the modal that wraps an action, this dialog hands its route to the caller and never
// closes itself: Cancel asks, a yes runs the callback, and removing the route is left to the
// caller.
TEST(ProcessingDialog, RefusesPopsAndCancelOnlyAsks) {
    test::NavigatorWindow w;
    int cancels = 0;
    RoutePtr route = ProcessingDialog::show(*w.navigator, QStringLiteral("Working"), [&] { ++cancels; });
    EXPECT_FALSE(w.navigator->maybePop());
    auto* dialog = qobject_cast<AlertDialog*>(route->content());
    test::clickAt(dialog->buttons().first());
    ASSERT_TRUE(test::waitUntil([&] { return w.navigator->depth() == 3; }));
    // Answer no: the dialog and the work stay.
    test::clickAt(button(topAlert(*w.navigator), QStringLiteral("cta.no")));
    ASSERT_TRUE(test::waitUntil([&] { return w.navigator->depth() == 2; }));
    EXPECT_EQ(cancels, 0);
    // Cancel must work a second time after a no, so the first refusal may not leave the button
    // dead.
    test::clickAt(dialog->buttons().first());
    ASSERT_TRUE(test::waitUntil([&] { return w.navigator->depth() == 3; }));
    test::clickAt(button(topAlert(*w.navigator), QStringLiteral("cta.yes")));
    ASSERT_TRUE(test::waitUntil([&] { return cancels == 1; }));
    EXPECT_TRUE(route->isActive()) << "the caller removes it";
    w.navigator->removeRoute(route);

    // With no callback there is nothing to cancel with, so the dialog has no button at all.
    RoutePtr plain = ProcessingDialog::show(*w.navigator, QStringLiteral("Working"));
    EXPECT_TRUE(qobject_cast<AlertDialog*>(plain->content())->buttons().isEmpty());
}

// Works out the sizes without a window. A normal box is 630 wide, less where the window is narrow:
// at 600 wide it keeps 24 free on each side, 600 - 48 = 552. Its height is 1050 / 1.75 = 600. For
// the page, the sheet form starts 28 down and loses that height, 1050 - 28 = 1022, while the
// full-screen form starts at 0.
TEST(FramedDialog, WidthsAndHeightsInA1050Window) {
    const QSize window(1050, 1050);
    const QRect normal = framedDialogBox(window, false);
    EXPECT_EQ(normal.width(), 630);
    EXPECT_EQ(normal.height(), 600);
    EXPECT_EQ(normal.left(), (1050 - 630) / 2);
    const QRect extended = framedDialogBox(window, true);
    EXPECT_EQ(extended.width(), 960);
    EXPECT_EQ(extended.height(), 630);
    EXPECT_EQ(framedDialogBox(QSize(600, 1050), false).width(), 552) << "24 from each side";
    EXPECT_EQ(modalPageGeometry(window, true, false), QRect(210, 0, 630, 1050));
    EXPECT_EQ(modalPageGeometry(window, false, false), QRect(210, 28, 630, 1022));
    EXPECT_EQ(modalPageGeometry(QSize(1200, 800), false, true), QRect(120, 28, 960, 772));
    // The extended full-screen page takes the whole window, while the extended sheet above it
    // stays 960 wide, centred at (1200 - 960) / 2 = 120.
    EXPECT_EQ(modalPageGeometry(QSize(1200, 800), true, true), QRect(0, 0, 1200, 800));
}

TEST(FramedDialog, CloseButtonAndBarrier) {
    test::NavigatorWindow w;
    auto result = test::start(ModalDialog::show(*w.navigator, new QLabel(QStringLiteral("content")),
                                                QStringLiteral("Title"),
                                                ModalDialog::Options{true, false, {}, {}, {}}));
    ASSERT_EQ(w.navigator->depth(), 2);
    // The shown dialog must have the very box that the sizing function gives for this window,
    // which ties the widget to the numbers tested above.
    EXPECT_EQ(w.navigator->top()->content()->geometry(), framedDialogBox(w.window.size(), false));
    QTest::mouseClick(w.navigator->top()->content()->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    // Closing without a choice still completes the call, with an invalid value to tell it apart
    // from a real result.
    EXPECT_FALSE(result->value->isValid());
}

// A switch between light and dark while the framed dialog is open redraws its header in the
// new theme's colours.
TEST(FramedDialog, TheHeaderFollowsAThemeSwitchWhileOpen) {
    // The dialog is built in the light theme, so the first step of the loop below is a real
    // switch.
    AppTheme::instance().setBrightness(Brightness::light);
    test::NavigatorWindow w;
    ModalDialog::Options options;
    options.subtitle = QStringLiteral("Subtitle");
    auto result = test::start(ModalDialog::show(*w.navigator, new QLabel(QStringLiteral("content")),
                                                QStringLiteral("Title"), options));
    auto* title = w.window.findChild<QLabel*>(QStringLiteral("ModalDialogTitle"));
    ASSERT_NE(title, nullptr);
    QLabel* subtitle = nullptr;
    // The subtitle is picked by its text from the labels that share the title's parent. The
    // conditional keeps an earlier match when a later label reads differently.
    for (QLabel* label : title->parentWidget()->findChildren<QLabel*>()) {
        subtitle = label->text() == QStringLiteral("Subtitle") ? label : subtitle;
    }
    ASSERT_NE(subtitle, nullptr);
    // Dark and then light again, so each pass changes the theme, and the header is shown to follow
    // in both directions.
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        EXPECT_EQ(title->palette().color(QPalette::WindowText), currentTheme().textTheme.dialogTitle.color);
        EXPECT_EQ(subtitle->palette().color(QPalette::WindowText), currentTheme().textTheme.dialogBody.color);
    }
    ASSERT_NE(AppTheme::instance().light().textTheme.dialogTitle.color,
              AppTheme::instance().dark().textTheme.dialogTitle.color)
        << "the two themes' titles differ, or the test shows nothing";
    w.navigator->removeRoute(w.navigator->topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
}

// Not given, the framed dialog takes the full-screen form (centred in the window); off, the
// sheet form centres it in the page under the 28 top margin.
TEST(FramedDialog, FullScreenFormUnlessTheSheetFormIsAsked) {
    // The left edge is (1200 - 630) / 2 = 285, or (1200 - 960) / 2 = 120 extended. In the
    // full-screen form the top is (1050 - 600) / 2 = 225, or 210 extended. The sheet form centres
    // in the 1022 left under its margin: 28 + (1022 - 600) / 2 = 239, or 28 + (1022 - 630) / 2 =
    // 224.
    struct Case {
        std::optional<bool> fullscreenDialog;
        bool extended;
        QRect box;
    };
    // Window 1200 x 1050: the box is 600 high (1050 / 1.75), or 630 extended.
    for (const Case& c :
         {Case{std::nullopt, false, QRect(285, 225, 630, 600)}, Case{true, true, QRect(120, 210, 960, 630)},
          Case{false, false, QRect(285, 239, 630, 600)}, Case{false, true, QRect(120, 224, 960, 630)}}) {
        test::NavigatorWindow w;
        ModalDialog::Options options;
        options.fullscreenDialog = c.fullscreenDialog;
        options.extended = c.extended;
        auto result = test::start(ModalDialog::show(*w.navigator, new QLabel(QStringLiteral("content")),
                                                    QStringLiteral("Title"), options));
        ASSERT_EQ(w.navigator->depth(), 2);
        EXPECT_EQ(w.navigator->top()->content()->geometry(), c.box)
            << c.fullscreenDialog.value_or(true) << " " << c.extended;
        w.navigator->removeRoute(w.navigator->topRoute());
        ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    }
}

// In a window too short for the extended box under the sheet's 28 top margin, the box takes the
// page's height and stays in the window, where it would otherwise stand above the page and below
// the window's bottom edge.
TEST(FramedDialog, TheSheetFormKeepsAnExtendedBoxInsideItsPage) {
    // In a window 600 high the sheet's page has 600 - 28 = 572. The extended box is cut to that,
    // while the normal one, 600 / 1.75 = 342.86 cut to 342, fits as it is and shows that the limit
    // touches only boxes that are too tall.
    for (const bool extended : {true, false}) {
        test::NavigatorWindow w(QSize(1200, 600));
        ModalDialog::Options options;
        options.fullscreenDialog = false;
        options.extended = extended;
        auto result = test::start(ModalDialog::show(*w.navigator, new QLabel(QStringLiteral("content")),
                                                    QStringLiteral("Title"), options));
        ASSERT_EQ(w.navigator->depth(), 2);
        const QRect page = modalPageGeometry(w.window.size(), false, extended);
        const QRect box = w.navigator->top()->content()->geometry();
        EXPECT_TRUE(page.contains(box)) << extended << " box " << box.y() << "+" << box.height();
        EXPECT_EQ(box.height(), extended ? 572 : 342) << "the page's height, or 600 / 1.75";
        w.navigator->removeRoute(w.navigator->topRoute());
        ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    }
}

// Colours are compared as alpha, red, green and blue, so the leading FF also checks that each is
// fully opaque.
TEST(Toasts, ColoursTextsAndLifetime) {
    EXPECT_EQ(flushbarColor(FlushbarType::info).rgba(), 0xFF0069A6u);
    EXPECT_EQ(flushbarColor(FlushbarType::success).rgba(), 0xFF00CA3Eu);
    EXPECT_EQ(flushbarColor(FlushbarType::error).rgba(), 0xFFED4B44u);
    test::NavigatorWindow w;
    // The toast's own call yields no value, so a small coroutine awaits it and returns true, which
    // gives the test a result to wait for. The navigator comes in as a parameter and so stays
    // reachable after the lambda itself is gone.
    auto toast = test::start([](Navigator& n) -> QCoro::Task<bool> {
        co_await showFlushbarToast(n, FlushbarType::error, QStringLiteral("<b>as typed</b>"),
                                   FlushbarOptions{50ms, std::nullopt, {}, false});
        co_return true;
    }(*w.navigator));
    auto* label = w.navigator->top()->content()->findChild<QLabel*>(QStringLiteral("ToastMessage"));
    ASSERT_TRUE(label);
    // The label holds the markup unchanged and shows it as plain text, so a message with angle
    // brackets appears as it was typed.
    EXPECT_EQ(label->text(), QStringLiteral("<b>as typed</b>"));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.navigator->top()->content()->parentWidget()->geometry().top(), 0);
    // Nothing touches the toast here: it has to end by itself when its 50 ms are over.
    ASSERT_TRUE(test::waitUntil([&] { return toast->done; }));
    EXPECT_EQ(w.navigator->depth(), 1);
}

// Every toast's route is named in the navigation log, as the dialogs' routes are: the line
// says where it came and went, never "null".
TEST(Toasts, TheNavigationLogNamesTheToastRoute) {
    test::NavigatorWindow w;
    // The capture starts before the toast is shown, so it sees both the line for its arrival and
    // the one for its departure.
    test::LogCapture log;
    auto toast = test::startVoid(showFlushbarMessageUpdate(*w.navigator, QStringLiteral("updated")));
    ASSERT_EQ(w.navigator->depth(), 2);
    EXPECT_EQ(w.navigator->top()->nameOrEmpty(), QStringLiteral("Flushbar"));
    w.navigator->removeRoute(w.navigator->topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return toast->done; }));
    const QString all = log.records().join(u'\n');
    EXPECT_TRUE(all.contains(QStringLiteral(" to Flushbar"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("POP Route from Flushbar to "))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("to null"))) << all.toStdString();
}

// A person swipes a toast away up or sideways; a plain press or a pull down leaves it.
TEST(Toasts, ASwipeUpOrSidewaysTakesTheBarAwayBeforeItsTime) {
    // Each case is a distance from press to release and whether the bar should go. Upwards is
    // negative y, so (0, -40) is a swipe up and (0, 40) a pull down.
    struct Case {
        QPoint moved;
        bool gone;
    };
    for (const Case& c : {Case{QPoint(0, 0), false}, Case{QPoint(0, -40), true}, Case{QPoint(90, 0), true},
                          Case{QPoint(-90, 0), true}, Case{QPoint(0, 40), false}}) {
        SCOPED_TRACE(testing::Message() << c.moved.x() << "," << c.moved.y());
        test::NavigatorWindow w;
        auto toast =
            test::startVoid(showFlushbarToast(*w.navigator, FlushbarType::info, QStringLiteral("note"),
                                              FlushbarOptions{60s, std::nullopt, {}, false}));
        QWidget* bar = w.navigator->top()->content();
        const QPoint from = test::windowPoint(bar);
        // The press and release go to the window, not straight to the bar, so they travel the way
        // real input does. No move is sent between them, so the distance has to come from the two
        // end points.
        QTest::mousePress(w.window.windowHandle(), Qt::LeftButton, {}, from);
        QTest::mouseRelease(w.window.windowHandle(), Qt::LeftButton, {}, from + c.moved);
        QCoreApplication::processEvents();
        // The toast would stay for 60 seconds, so an end within 200 ms can only come from the
        // swipe. Where the bar should stay, the wait runs its full time and returns false.
        EXPECT_EQ(test::waitUntil([&] { return toast->done; }, 200ms), c.gone);
        EXPECT_EQ(w.navigator->depth(), c.gone ? 1 : 2);
    }
}

// A toast blocks nothing beneath it: while it shows, a press beside a dismissible dialog and
// Escape still close the dialog, and the toast stays for its time.
TEST(Toasts, APressBesideTheDialogBeneathOrEscapeStillClosesIt) {
    // The two ways of closing are tried in separate windows, since each of them uses up the
    // dialog.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "press beside");
        test::NavigatorWindow w;
        ModalDialog::Options options;
        options.barrierDismissible = true;
        auto dialog =
            test::start(ModalDialog::show(*w.navigator, new QLineEdit(), QStringLiteral("Note"), options));
        auto toast =
            test::startVoid(showFlushbarToast(*w.navigator, FlushbarType::info, QStringLiteral("Saved"),
                                              FlushbarOptions{60s, std::nullopt, {}, false}));
        QCoreApplication::processEvents();
        // The window's route, the dialog and the toast on top. The toast must be in place before
        // the input is sent, or the test would not show that it lets the input through.
        ASSERT_EQ(w.navigator->depth(), 3);
        if (escape) {
            QTest::keyClick(w.window.windowHandle(), Qt::Key_Escape);
        } else {
            // The point lies beside the dialog's box and well below the toast at the top of the
            // window.
            QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, QPoint(40, 600));
        }
        ASSERT_TRUE(test::waitUntil([&] { return dialog->done; }, 2s));
        ASSERT_TRUE(dialog->value.has_value());
        EXPECT_FALSE(dialog->value->isValid());
        EXPECT_FALSE(toast->done);
        // The dialog leaves from the middle of the stack: the toast above it keeps its place on
        // top, and the depth drops from 3 to 2.
        EXPECT_EQ(w.navigator->top()->kind, RouteKind::toast);
        EXPECT_EQ(w.navigator->depth(), 2);
    }
}

TEST(AlertModal, ShowsTheIconAboveTheTitleAndAFilledAction) {
    test::NavigatorWindow w;
    QPixmap glyph(64, 64);
    // A new pixmap has undefined contents until it is filled.
    glyph.fill(Qt::red);
    AlertModal::Options options;
    options.icon = QIcon(glyph);
    auto shown = test::startVoid(AlertModal::show(*w.navigator, QStringLiteral("Title"), options));
    AlertDialog* dialog = topAlert(*w.navigator);
    ASSERT_TRUE(dialog);
    // The positions compared below are only right once the layout has run.
    QCoreApplication::processEvents();
    auto* icon = dialog->findChild<QLabel*>(QStringLiteral("AlertModalIcon"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->pixmap().size(), QSize(64, 64));
    EXPECT_LT(icon->geometry().bottom(), dialog->titleLabel()->geometry().top());
    QPushButton* action = dialog->buttons().first();
    const QImage drawn = dialog->grab().toImage();
    const QPoint centre = action->geometry().center();
    // The sample lies a third of the button's width left of its centre, to hit the fill and not
    // the label in the middle. For a button 90 wide that is 30 to the left.
    EXPECT_EQ(drawn.pixelColor(centre.x() - action->width() / 3, centre.y()).rgb(),
              currentTheme().filledButtonBackground.rgb());
    test::clickAt(action);
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
}

// The arguments record what the caller passed, not what is shown: the action text is null there,
// while the button falls back to the translated OK label.
TEST(AlertModal, RouteArgumentsAndTheOkLabel) {
    test::NavigatorWindow w;
    auto shown = test::start([](Navigator& n) -> QCoro::Task<bool> {
        co_await AlertModal::show(n, QStringLiteral("Title"), {});
        co_return true;
    }(*w.navigator));
    EXPECT_EQ(w.navigator->top()->settings.name, QStringLiteral("AlertModal"));
    const Json& args = *w.navigator->top()->settings.arguments;
    EXPECT_EQ(args["title"], "Title");
    EXPECT_TRUE(args["actionText"].is_null());
    EXPECT_EQ(args["useTranslate"], false);
    AlertDialog* dialog = topAlert(*w.navigator);
    ASSERT_EQ(dialog->buttons().size(), 1);
    EXPECT_EQ(dialog->buttons()[0]->text(), test::text(QStringLiteral("cta.ok")));
    test::clickAt(dialog->buttons()[0]);
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
    // The no-internet alert is built from translated texts, so its flag is true where the plain
    // alert's is false. It returns its route, which the test then removes itself.
    RoutePtr offline = AlertModal::pushNoInternet(*w.navigator);
    EXPECT_EQ((*offline->settings.arguments)["useTranslate"], true);
    w.navigator->removeRoute(offline);
}

// The alert's message stands 4 under its title, in the no-internet alert too.
TEST(AlertModal, TheMessageStandsFourUnderTheTitle) {
    test::NavigatorWindow w;
    AlertModal::Options options;
    options.message = QStringLiteral("The ward's printer is offline.");
    auto shown = test::startVoid(AlertModal::show(*w.navigator, QStringLiteral("Printer"), options));
    RoutePtr offline = AlertModal::pushNoInternet(*w.navigator);
    QCoreApplication::processEvents();
    for (const RoutePtr& route : w.navigator->routes()) {
        auto* dialog = qobject_cast<AlertDialog*>(route->content());
        // The window's base route is in the list too, and its content need not be an alert, so
        // such routes are passed over.
        if (dialog == nullptr) {
            continue;
        }
        SCOPED_TRACE(dialog->titleLabel()->text().toStdString());
        ASSERT_TRUE(dialog->isVisible());
        // The bottom of a QRect is its last row, not the one after it, hence the extra 1. A title
        // with top 24 and height 20 ends at row 43; a message at 48 gives 48 - 43 - 1 = 4.
        EXPECT_EQ(dialog->messageLabel()->geometry().top() - dialog->titleLabel()->geometry().bottom() - 1,
                  4);
    }
    // The no-internet alert lies on top and has to go first, so that the topmost alert is the
    // printer one, whose button ends the waiting call.
    w.navigator->removeRoute(offline);
    test::clickAt(topAlert(*w.navigator)->buttons().first());
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
}

// The vertical gap between two of a dialog's parts, in the dialog's own coordinates.
int gapBetween(QWidget* dialog, QWidget* above, QWidget* below) {
    // Mapping both edges to the dialog makes the result right even when the two parts have
    // different parents. The height gives the row just after the part, so no correction by 1 is
    // needed: a bottom edge at 88 and a top at 104 give 16.
    const int aboveBottom = above->mapTo(dialog, QPoint(0, above->height())).y();
    return below->mapTo(dialog, QPoint(0, 0)).y() - aboveBottom;
}

// The one-button alert's column: the icon 16 above the title, the message 4 under it, the
// action 8 under the message, inside padding of 24 at the sides and top and 16 at the bottom.
TEST(AlertModal, ItsPartsStandAtTheirGapsInsideItsPadding) {
    test::NavigatorWindow w;
    QPixmap glyph(64, 64);
    glyph.fill(Qt::red);
    AlertModal::Options options;
    options.icon = QIcon(glyph);
    options.message = QStringLiteral("The ward's printer is offline.");
    auto shown = test::startVoid(AlertModal::show(*w.navigator, QStringLiteral("Printer"), options));
    AlertDialog* dialog = topAlert(*w.navigator);
    ASSERT_TRUE(dialog);
    QCoreApplication::processEvents();
    auto* icon = dialog->findChild<QLabel*>(QStringLiteral("AlertModalIcon"));
    ASSERT_TRUE(icon);
    QPushButton* action = dialog->buttons().first();
    // Read from the top down: the icon starts at 24 and is 64 high, so it ends at 88, and the
    // title begins 16 further on at 104.
    EXPECT_EQ(icon->geometry().top(), 24);
    EXPECT_EQ(icon->height(), 64);
    EXPECT_EQ(gapBetween(dialog, icon, dialog->titleLabel()), 16);
    EXPECT_EQ(gapBetween(dialog, dialog->titleLabel(), dialog->messageLabel()), 4);
    EXPECT_EQ(gapBetween(dialog, dialog->messageLabel(), action), 8);
    // The dialog's height less the button's lower edge is the padding left at the bottom.
    EXPECT_EQ(dialog->height() - action->mapTo(dialog, QPoint(0, action->height())).y(), 16);
    EXPECT_EQ(action->mapTo(dialog, QPoint(0, 0)).x(), 24);
    test::clickAt(action);
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
}

// The progress dialog's spinner has 16 above it, under the title, and 16 below it: down to
// the Cancel when there is one, else down to the dialog's bottom padding.
TEST(ProcessingDialog, TheSpinnerStandsSixteenUnderTheTitleAndSixteenAboveTheCancel) {
    for (const bool withCancel : {true, false}) {
        SCOPED_TRACE(withCancel ? "with Cancel" : "without Cancel");
        test::NavigatorWindow w;
        // An empty callback is enough to make the Cancel button appear; what it does plays no part
        // in the layout.
        RoutePtr route = withCancel ? ProcessingDialog::show(*w.navigator, QStringLiteral("Working"), [] {})
                                    : ProcessingDialog::show(*w.navigator, QStringLiteral("Working"));
        auto* dialog = qobject_cast<AlertDialog*>(route->content());
        ASSERT_TRUE(dialog);
        QCoreApplication::processEvents();
        auto* spinner = dialog->findChild<QProgressBar*>();
        ASSERT_TRUE(spinner);
        EXPECT_EQ(gapBetween(dialog, dialog->titleLabel(), spinner), 16);
        const int spinnerBottom = spinner->mapTo(dialog, QPoint(0, spinner->height())).y();
        if (withCancel) {
            EXPECT_EQ(gapBetween(dialog, spinner, dialog->buttons().first()), 16);
        } else {
            // With no button below, the spinner's own 16 and the dialog's bottom padding of 16 add
            // up to 32.
            EXPECT_EQ(dialog->height() - spinnerBottom, 16 + 16) << "16 under it, then the bottom padding";
        }
        // The dialog does not end by itself, so each pass removes its route before the window is
        // destroyed.
        w.navigator->removeRoute(route);
    }
}

} // namespace
} // namespace orvo
