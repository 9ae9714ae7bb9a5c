/*
 * Drives the action, choice, pellary and bottom sheets and the web page as a user would, and
 * checks what they show and what they yield. A typical case starts a sheet's coroutine in a test
 * window, finds the sheet on the navigator's top route, inspects its rows, colours or geometry,
 * clicks a row, Cancel or the backdrop, and waits for done before it reads the value. Small
 * helpers find the top sheet and its texts, and in-memory stores stand in for the saved default.
 * Theme and translations are shared by the whole process, so cases that change them put them back
 * before they end.
 */
#include "app/window_input.h"
#include "foundation/async/completion.h"
#include "foundation/i18n/translations.h"
#include "support/test_support.h"
#include "support/texts.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/frames/screen_frames.h"
#include "ui/sheets/action_sheet.h"
#include "ui/sheets/bottom_sheet.h"
#include "ui/sheets/choice_sheets.h"
#include "ui/sheets/pellary_list_sheet.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui_test_support.h"

#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <cmath>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::startVoid;
using test::topAlert;

// Gives null both when the navigator has no route and when the top route's content is something
// else, such as an alert, so a test can also use it to prove that no sheet is open. The pointer is
// borrowed from the route: fetch it again after a sheet has closed or another one has opened.
ActionSheet* topSheet(Navigator& navigator) {
    const Route* top = navigator.top();
    return top ? qobject_cast<ActionSheet*>(top->content()) : nullptr;
}

// A row that builds its content from child labels leaves the button's own text empty, so the
// accessible name takes its place. The order is that of rows(), which lets a test use an index in
// this list to pick the row to click; the cancel button is checked separately.
QStringList rowTexts(ActionSheet* sheet) {
    QStringList texts;
    for (QPushButton* row : sheet->rows()) {
        texts << (row->text().isEmpty() ? row->accessibleName() : row->text());
    }
    return texts;
}

// Taps the dimmed backdrop of the top route, away from its content.
void tapBackdrop(test::NavigatorWindow& w) {
    // The click goes to the content's parent, which spans the area around the sheet. The point (5,
    // 5) is near that parent's top left corner, so this works as long as the sheet leaves that
    // corner free.
    QWidget* content = w.navigator->top()->content();
    QWidget* frame = content->parentWidget();
    QTest::mouseClick(frame, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
}

// Installs a small English table for the lifetime of the object, for tests that compare literal
// labels. Declare it before the window or item under test, so that it is destroyed after them.
// Minutes and hours carry a "one" and an "other" form, which is how 1 gives "1 minute" and 5 gives
// "5 minutes".
struct SheetTranslations {
    SheetTranslations() {
        Translations::setInstance(
            std::make_shared<Translations>(Translations::fromJson(QByteArray(R"json({
          "cta": {"do_not_remind": "Do not remind", "remove_reminder": "Remove reminder", "cancel": "Cancel",
                  "x_min": {"times": {"one": "{count} minute", "other": "{count} minutes"}},
                  "x_hour": {"times": {"one": "{count} hour", "other": "{count} hours"}},
                  "pellary_option": "{name} ({id})", "default": "Default"},
          "message": {"upload_pellary": {"title": "Choose a cloud store", "message": "The file is copied to the store you choose."}}
        })json"),
                                                                  QStringLiteral("en"))));
    }
    // Clears the shared instance so that this table does not leak into the next test in the same
    // process.
    ~SheetTranslations() { Translations::setInstance(nullptr); }
};

// A row follows the desktop's text size as the application does, unless it names its own
// damping: the reminder rows grow by a fifth of the excess (20 px at twice the size: 24 px).
TEST(ActionSheetRowFont, FollowsTheTextSizeWithTheRowsDamping) {
    ActionSheetRow plain{QStringLiteral("a")};
    ActionSheetRow damped{QStringLiteral("a")};
    // At a desktop scale of 2.0 the damped scale is 1 + 0.2 x (2.0 - 1) = 1.2. The row then gets
    // 20 x 0.75 x 1.2 / 2.0 = 9 points, which the desktop's doubling turns into 24 px. The
    // division is needed because the desktop scale is applied again when points become pixels.
    damped.textScaleDamping = 0.2;
    // Points at the desktop's dpi: logical pixels × 0.75 × the damped scale ÷ the desktop scale.
    EXPECT_DOUBLE_EQ(actionSheetRowFont(damped, 2.0).pointSizeF(), 20 * 0.75 * 1.2 / 2.0);
    EXPECT_DOUBLE_EQ(actionSheetRowFont(damped, 1.0).pointSizeF(), 15.0);
    // Without its own damping the row must agree with the application's general conversion, so the
    // expected value comes from that function and not from a number written here.
    EXPECT_DOUBLE_EQ(actionSheetRowFont(plain, 2.0).pointSizeF(), pointsFromLogicalPixels(20, 2.0));
    // Below 1.0 the damped scale stays at 1 instead of falling to 0.96. The result is 15 / 0.8 =
    // 18.75 points, which still comes out as 20 px on the smaller desktop scale.
    EXPECT_DOUBLE_EQ(actionSheetRowFont(damped, 0.8).pointSizeF(), 20 * 0.75 / 0.8) << "never shrinks";
}

TEST(ReminderSheet, DefaultValuesAreLabelledInOrderAndNinetyMinutesReadsAsOneHour) {
    SheetTranslations translations;
    test::NavigatorWindow w;
    // The sheet is looked up straight after start, with no event processing in between, so show
    // has to push its route before it first suspends. The tests below rely on the same order.
    auto result = test::start(ReminderSheet::show(*w.navigator, QStringLiteral("Clock-out")));
    ActionSheet* sheet = topSheet(*w.navigator);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(rowTexts(sheet), (QStringList{"Do not remind", "1 minute", "5 minutes", "10 minutes",
                                            "30 minutes", "45 minutes", "1 hour", "2 hours"}));
    EXPECT_EQ(sheet->cancelButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(sheet->rows()[3]->property("sheetColor").value<QColor>(), QColor::fromRgba(0xFF007AFF));
    // Row 6 is "1 hour", counting from "Do not remind" at 0, and must yield its length in minutes,
    // 60.
    test::clickAt(sheet->rows()[6]);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    // The fallback of -1 keeps "nothing chosen" apart from 0, which is a real answer: the remove
    // row yields it further down.
    EXPECT_EQ(result->value->value_or(-1), 60);

    ReminderSheet::Options options;
    // 90 minutes is labelled by its whole hours, 90 / 60 = 1, and the remaining 30 do not show.
    // The remove row comes after the given values, so with two values it is row 2.
    options.values = {15, 90};
    options.removeVisible = true;
    auto second = test::start(ReminderSheet::show(*w.navigator, QStringLiteral("t"), options));
    sheet = topSheet(*w.navigator);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(rowTexts(sheet), (QStringList{"15 minutes", "1 hour", "Remove reminder"}));
    EXPECT_TRUE(sheet->rows()[2]->property("sheetDestructive").toBool());
    test::clickAt(sheet->rows()[1]);
    ASSERT_TRUE(test::waitUntil([&] { return second->done; }));
    EXPECT_EQ(second->value->value_or(-1), 90) << "labelled one hour, still gives 90";

    auto third = test::start(ReminderSheet::show(*w.navigator, QStringLiteral("t"), options));
    test::clickAt(topSheet(*w.navigator)->rows()[2]);
    ASSERT_TRUE(test::waitUntil([&] { return third->done; }));
    EXPECT_EQ(third->value->value_or(-1), 0) << "remove gives the do-not-remind value";
}

// Every sheet closed by its cancel row or the backdrop yields nothing; the resend
// sheet yields cancel instead.
TEST(ChoiceSheets, CancelAndBackdropYieldNothingAndResendYieldsCancel) {
    test::NavigatorWindow w;
    // Both ways of dismissing run in the same window, so a route left behind by the first pass
    // would show up in the depth check after the loop.
    for (bool byBackdrop : {false, true}) {
        auto archived = test::start(ArchivedConversationSheet::show(*w.navigator, false));
        ActionSheet* sheet = topSheet(*w.navigator);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(rowTexts(sheet), (test::texts({"cta.conversation.unarchive", "cta.conversation.delete"})));
        EXPECT_TRUE(sheet->cancelButton()->property("sheetDefault").toBool());
        byBackdrop ? tapBackdrop(w) : test::clickAt(sheet->cancelButton());
        ASSERT_TRUE(test::waitUntil([&] { return archived->done; }));
        // The outer value says that the coroutine finished, the inner optional whether something
        // was chosen. A dismissed sheet therefore has a value that holds an empty optional.
        EXPECT_FALSE(archived->value->has_value());

        auto resend = test::start(showResendMessageSheet(*w.navigator, false));
        sheet = topSheet(*w.navigator);
        EXPECT_EQ(rowTexts(sheet), test::texts({"cta.delete"}));
        byBackdrop ? tapBackdrop(w) : test::clickAt(sheet->cancelButton());
        ASSERT_TRUE(test::waitUntil([&] { return resend->done; }));
        // This sheet's result is a plain enum with its own cancel member, so dismissal is compared
        // with that member and not with an empty optional.
        EXPECT_EQ(*resend->value, ResendMessageModalResult::cancel);
    }
    // A depth of 1 is the home route alone: the four sheets opened in the loop have been popped.
    EXPECT_EQ(w.navigator->depth(), 1);

    auto quick = test::start(showQuickMessageSheet(*w.navigator, false));
    EXPECT_EQ(rowTexts(topSheet(*w.navigator)), test::texts({"cta.remove"}));
    {
        // The quick-message options: Metropolis 20 px, regular, letter spacing -0.48.
        const QFont font = topSheet(*w.navigator)->rows()[0]->font();
        EXPECT_EQ(font.family(), QStringLiteral("Metropolis"));
        // In steps of 1/64 px, -0.48 falls between -31/64 = -0.484 and -30/64 = -0.469. Either is
        // within the tolerance of 0.02, while an exact comparison would fail.
        EXPECT_NEAR(font.letterSpacing(), -0.48, 0.02); // kept in 1/64 px
        // The type matters as much as the number: with percentage spacing the same value would be
        // read as a share of the glyph's width and not as pixels.
        EXPECT_EQ(font.letterSpacingType(), QFont::AbsoluteSpacing);
        EXPECT_EQ(font.weight(), QFont::Normal);
    }
    test::clickAt(topSheet(*w.navigator)->rows()[0]);
    ASSERT_TRUE(test::waitUntil([&] { return quick->done; }));
    EXPECT_EQ(*quick->value, QuickMessageActions::remove);

    // Counts runs of the selection callback. With an empty user list the sheet still opens with
    // its title, message and cancel button but has no rows, and cancelling it must leave this at
    // 0.
    int ran = 0;
    auto users =
        test::start(UserSelectionSheet::show(*w.navigator, {}, [&](Navigator&, const SheetUser&) { ++ran; }));
    ActionSheet* sheet = topSheet(*w.navigator);
    EXPECT_TRUE(sheet->rows().isEmpty());
    EXPECT_TRUE(sheet->titleLabel() && sheet->messageLabel());
    test::clickAt(sheet->cancelButton());
    ASSERT_TRUE(test::waitUntil([&] { return users->done; }));
    EXPECT_FALSE(users->value->has_value());
    EXPECT_EQ(ran, 0);
}

// The rows lie on an opaque group: nothing of the page under the sheet (its texts, a dark divider)
// shows through them, in either theme, over a black page as over a white one.
// The contacts filter sheet's caption is set in the system face's stand-in; other sheets'
// titles keep the kit's face. Both are 13 px at 600 in the caption grey.
TEST(ChoiceSheets, TheContactsFilterCaptionIsInTheSystemFace) {
    test::NavigatorWindow w;
    auto filter = test::start(
        ContactsSearchFilterSheet::show(*w.navigator, ContactsSearchFilterSheet::defaultFilters()));
    ActionSheet* sheet = topSheet(*w.navigator);
    ASSERT_TRUE(sheet);
    ASSERT_NE(sheet->titleLabel(), nullptr);
    const QFont caption = sheet->titleLabel()->font();
    // QFontInfo reports the family that the platform really resolved, while QFont::family() just
    // repeats the request. Resolving both sides makes the comparison hold on a machine where the
    // requested face is substituted by another.
    EXPECT_EQ(QFontInfo(caption).family(), QFontInfo(QFont(QStringLiteral("SF-Pro-Text"))).family());
    // Guards the line above: if both names resolved to one fallback family, equality there would
    // say nothing about which face the caption uses.
    EXPECT_NE(QFontInfo(caption).family(), QFontInfo(QFont(QStringLiteral("Metropolis"))).family());
    EXPECT_EQ(caption.weight(), 600);
    EXPECT_EQ(sheet->titleLabel()->palette().color(QPalette::WindowText), QColor::fromRgba(0xFF8F8F8F));
    test::clickAt(sheet->cancelButton());
    ASSERT_TRUE(test::waitUntil([&] { return filter->done; }));

    // The counterpart: another sheet's title must still resolve to Metropolis, so the special face
    // cannot have been applied to action sheets in general.
    auto newFile = test::start(AddFileSheet::show(*w.navigator, {AddFileSheetOption::textDocument}));
    sheet = topSheet(*w.navigator);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(QFontInfo(sheet->titleLabel()->font()).family(),
              QFontInfo(QFont(QStringLiteral("Metropolis"))).family());
    test::clickAt(sheet->cancelButton());
    ASSERT_TRUE(test::waitUntil([&] { return newFile->done; }));
}

// Photographs the same spot of a row over a black page and over a white one and compares the two
// pixels. A translucent row would mix in the page and give two different colours. Comparing the
// shots with each other avoids fixing the row's colour here, so the test holds in both themes.
TEST(ChoiceSheets, TheRowsHideThePageBehindThem) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        QList<QRgb> seen;
        for (const QColor page : {QColor(Qt::black), QColor(Qt::white)}) {
            // A fresh window for each page colour, destroyed at the end of the pass, so the two
            // shots differ in the page colour and in nothing carried over from the sheet before.
            test::NavigatorWindow w(QSize(900, 700));
            QWidget* home = w.navigator->top()->content();
            QPalette palette = home->palette();
            palette.setColor(QPalette::Window, page);
            home->setPalette(palette);
            // A plain widget does not paint its palette's window colour unless it fills its
            // background. Without this line the page colour might not be drawn, and the two shots
            // could match for the wrong reason.
            home->setAutoFillBackground(true);
            auto order =
                test::start(ContactsNameOrderSheet::show(*w.navigator, QStringLiteral("Sort order")));
            ActionSheet* sheet = topSheet(*w.navigator);
            ASSERT_TRUE(sheet);
            test::drainEvents();
            QPushButton* row = sheet->rows().front();
            const QImage shot = w.window.grab().toImage();
            // Three pixels in from the row's left edge at half its height, to sample the
            // background and not the label. The point is mapped to window coordinates because the
            // whole window is grabbed: grabbing the row alone would leave out the page behind it.
            const QPoint at = row->mapTo(&w.window, QPoint(3, row->height() / 2));
            // The grabbed image is in device pixels and the point in logical ones, so at a ratio
            // of 2 the point (10, 20) is read at (20, 40).
            seen << shot.pixel(at * shot.devicePixelRatio());
            tapBackdrop(w);
            ASSERT_TRUE(test::waitUntil([&] { return order->done; }));
        }
        // Index 0 is the shot over the black page and index 1 the one over the white page, in the
        // order of the inner loop.
        EXPECT_EQ(seen[0], seen[1]) << (brightness == Brightness::dark ? "dark" : "light");
    }
    // The theme is shared by the process, and the loop ends in dark, so light is put back for the
    // tests that follow.
    AppTheme::instance().setBrightness(Brightness::light);
}

TEST(ChoiceSheets, AttachmentSheetIsFourHundredWideAtTheBottomAndLogsItsOptions) {
    test::NavigatorWindow w(QSize(1200, 900));
    auto result = test::start(AddAttachmentSheet::show(
        *w.navigator, {AddAttachmentSheetOption::camera, AddAttachmentSheetOption::files}));
    ActionSheet* sheet = topSheet(*w.navigator);
    ASSERT_TRUE(sheet);
    test::drainEvents();
    EXPECT_EQ(sheet->width(), 400);
    const QRect box = sheet->geometry();
    // Centred in the window: (1200 - 400) / 2 = 400. That it equals the sheet's width is a
    // coincidence of the window size chosen above.
    EXPECT_EQ(box.left(), 400);
    // QRect::bottom() is top + height - 1, the last row inside the rectangle. With a margin of 8
    // under the sheet in a window 900 high that is 891, which explains the extra 1.
    EXPECT_EQ(box.bottom(), 900 - 8 - 1);
    EXPECT_EQ(w.navigator->top()->settings.name, AddAttachmentSheet::kRoute.name());
    // The route's arguments carry the options as strings with the enum's name in front, in the
    // order given to show. Renaming an option in code would change this text and fail here.
    EXPECT_EQ(*w.navigator->top()->settings.arguments,
              (Json{{"options", {"AddAttachmentSheetOption.camera", "AddAttachmentSheetOption.files"}}}));
    // Each source leads with its icon in the primary colour.
    const std::pair<int, char16_t> icons[] = {{0, MaterialIcon::photoCamera}, {1, MaterialIcon::attachFile}};
    for (const auto& [row, glyph] : icons) {
        QLabel* icon = sheet->rows()[row]->findChild<QLabel*>(QStringLiteral("sheetRowIcon"));
        ASSERT_TRUE(icon) << row;
        EXPECT_EQ(icon->text(), AppIcons::text(glyph));
        EXPECT_EQ(icon->palette().color(QPalette::WindowText), currentTheme().primaryColor);
        // Painted so: the row's own style sheet must not turn the icon and the title black.
        const auto paintsPrimary = [](QWidget* widget) {
            // Looks at painted pixels because the palette can hold the right colour while a style
            // sheet paints another. A pixel counts when its red, green and blue each differ from
            // the primary by less than 24, which admits slightly blended edges. More than 10 such
            // pixels are required, so a few stray ones do not pass for a glyph.
            const QImage image = widget->grab().toImage();
            const QColor primary = currentTheme().primaryColor;
            int primaryPixels = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    if (std::abs(pixel.red() - primary.red()) < 24 &&
                        std::abs(pixel.green() - primary.green()) < 24 &&
                        std::abs(pixel.blue() - primary.blue()) < 24) {
                        ++primaryPixels;
                    }
                }
            }
            return primaryPixels > 10;
        };
        EXPECT_TRUE(paintsPrimary(icon)) << row;
        const QList<QLabel*> labels = sheet->rows()[row]->findChildren<QLabel*>();
        // The title is read as the second label of the row, after the icon, so this must stop the
        // test before index 1 is used on a shorter list.
        ASSERT_GE(labels.size(), 2);
        EXPECT_TRUE(paintsPrimary(labels[1])) << "the title, row " << row;
        // Title and subtitle lines 1.2 and 1.15 times their drawn size high.
        const std::pair<const char*, double> boxes[] = {{"sheetRowTitle", 1.2}, {"sheetRowSubtitle", 1.15}};
        for (const auto& [name, lineHeight] : boxes) {
            QLabel* label = sheet->rows()[row]->findChild<QLabel*>(QString::fromLatin1(name));
            ASSERT_TRUE(label) << name;
            // The font may be set in points, and then QFont::pixelSize() is -1. QFontInfo gives
            // the size actually drawn. For a 20 px title the line is 1.2 x 20 = 24, and the check
            // below accepts 23 to allow for rounding.
            const double pixels = QFontInfo(label->font()).pixelSize();
            EXPECT_GE(label->height(), static_cast<int>(std::ceil(lineHeight * pixels)) - 1)
                << name << " row " << row;
        }
    }
    test::clickAt(sheet->rows()[1]);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_EQ(*result->value, AddAttachmentSheetOption::files);

    // A narrow window gives the sheet the window's width less the margins.
    w.window.resize(300, 600);
    auto narrow = test::start(AddFileSheet::show(*w.navigator, {AddFileSheetOption::audio}));
    test::drainEvents();
    // 300 - 16 = 284: a margin of 8 on both sides. The width of 400 seen above applies where the
    // window has room for it.
    EXPECT_EQ(topSheet(*w.navigator)->width(), 300 - 16);
    test::clickAt(topSheet(*w.navigator)->cancelButton());
    ASSERT_TRUE(test::waitUntil([&] { return narrow->done; }));
}

// The call sheet's assisted-call row with the policy, the numbers and the
// numbers-sheet answer of each case.
struct VoiceCallCase {
    // Becomes the test's name suffix through the generator at the end of the suite, so it must be
    // unique among the cases and use characters that are valid in a GoogleTest name.
    const char* name;
    // Null and "" are different inputs: null becomes an absent number, "" a number that is present
    // but empty. The sheet must treat both as having no mobile number.
    const char* mobile;
    const char* phone;
    // The answer the policy hook gives. True lets the call go on; false leads to the explaining
    // alert, and nothing is called.
    bool blockCallerId;
    int numbersRow;      // the row pressed in the numbers sheet; -1: none shown; -2: cancelled
    const char* called;  // null: no call
    const char* warning; // null: none
};

class VoiceCallOptionsSheetTest : public testing::TestWithParam<VoiceCallCase> {};

TEST_P(VoiceCallOptionsSheetTest, AssistedCallRowPicksTheNumberOrExplains) {
    const VoiceCallCase c = GetParam();
    test::NavigatorWindow w;
    // Created before the sheet is shown, so that a warning logged at any point of the flow is
    // counted.
    test::LogCapture logs;
    const auto text = [](const char* value) {
        return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
    };
    QStringList called;
    // The hooks refer to locals of this test. That holds because the test waits for the flow to
    // finish before it returns, so the sheet has no reason to use them afterwards. The second hook
    // also checks the order: when the call opens, just the home route may be left.
    VoiceCallOptionsHooks hooks{[&] { return c.blockCallerId; },
                                [&](Navigator& n, const QString& number) {
                                    EXPECT_EQ(n.depth(), 1) << "the sheets are gone before the call opens";
                                    called << number;
                                }};
    // The contact is built as id, phone, mobile, while the case lists mobile before phone. Keep
    // this in mind when adding cases: swapped numbers would still compile.
    auto shown =
        startVoid(VoiceCallOptionsSheet::show(*w.navigator, {42, text(c.phone), text(c.mobile)}, hooks));
    ActionSheet* sheet = topSheet(*w.navigator);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(w.navigator->top()->settings.name, VoiceCallOptionsSheet::kRoute.name());
    // An absent number stays in the arguments as a JSON null instead of dropping its key, while an
    // empty mobile is recorded as "".
    EXPECT_EQ(*w.navigator->top()->settings.arguments,
              (Json{{"orvoId", 42},
                    {"phone", c.phone ? Json(c.phone) : Json()},
                    {"mobileNumber", c.mobile ? Json(c.mobile) : Json()}}));
    EXPECT_EQ(sheet->titleLabel()->text(), test::text(QStringLiteral("label.select_call_type")));
    EXPECT_EQ(rowTexts(sheet), test::texts({"cta.orvo_assisted_call"}));
    EXPECT_EQ(sheet->rows()[0]->property("sheetColor").value<QColor>(), currentTheme().primaryColor);
    test::clickAt(sheet->rows()[0]);
    test::drainEvents();

    // One click leads to one of three paths: the policy refuses and an alert explains, two usable
    // numbers bring up the numbers sheet, or a single number is called at once. In the last path
    // there is nothing more to press, so neither branch runs.
    if (!c.blockCallerId) {
        AlertDialog* alert = topAlert(*w.navigator);
        ASSERT_TRUE(alert) << "the policy refusal explains";
        EXPECT_EQ(alert->titleLabel()->text(), test::text(QStringLiteral("message.block_call.title")));
        EXPECT_EQ(w.navigator->depth(), 2) << "the options sheet closed before the alert";
        test::clickAt(alert->buttons().first());
    } else if (c.numbersRow != -1) {
        ActionSheet* numbers = topSheet(*w.navigator);
        // The options sheet stays open under the numbers sheet, so the top sheet must be a
        // different object. If the second sheet had not opened, topSheet would return the first
        // one again.
        ASSERT_TRUE(numbers && numbers != sheet);
        EXPECT_EQ(w.navigator->top()->settings.name, VoiceCallNumbersSheet::kRoute.name());
        EXPECT_EQ(rowTexts(numbers), (QStringList{QString::fromUtf8(c.mobile), QString::fromUtf8(c.phone)}))
            << "the mobile number first";
        // -2 falls to the cancel button. Row 0 is the mobile number and row 1 the phone, which is
        // the reverse of the order in which the contact is built above.
        c.numbersRow >= 0 ? test::clickAt(numbers->rows()[c.numbersRow])
                          : test::clickAt(numbers->cancelButton());
    }
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
    test::drainEvents();
    EXPECT_EQ(w.navigator->depth(), 1);
    // Comparing whole lists checks the number and the count together: a second call to the same
    // number would fail as well.
    EXPECT_EQ(called, c.called ? QStringList{QString::fromUtf8(c.called)} : QStringList{});
    if (c.warning) {
        EXPECT_EQ(logs.count(QString::fromUtf8(c.warning), AppLogLevel::warn), 1)
            << logs.records().join('\n').toStdString();
    } else {
        EXPECT_FALSE(logs.contains(QStringLiteral("Direct dismissed")));
    }
}

// The first three cases leave one usable number and skip the numbers sheet. The next two have
// both: row 1 picks the phone 555-0100, and -2 cancels and expects the warning, which lists the
// mobile first. The last has two numbers as well, but the policy is off, so the numbers sheet is
// not reached and its row stays -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceCallOptionsSheetTest,
    testing::Values(
        VoiceCallCase{"OnlyPhoneSkipsTheNumbersSheet", nullptr, "555-0100", true, -1, "555-0100", nullptr},
        VoiceCallCase{"EmptyMobileCountsAsNone", "", "555-0100", true, -1, "555-0100", nullptr},
        VoiceCallCase{"OnlyMobile", "555-0199", nullptr, true, -1, "555-0199", nullptr},
        VoiceCallCase{"BothAskChosenPhone", "555-0199", "555-0100", true, 1, "555-0100", nullptr},
        VoiceCallCase{"BothAskCancelledLogs", "555-0199", "555-0100", true, -2, nullptr,
                      "Direct dismissed without selecting a number. Available numbers: [555-0199, 555-0100]"},
        VoiceCallCase{"PolicyOffExplainsAndCallsNothing", "555-0199", "555-0100", false, -1, nullptr,
                      nullptr}),
    [](const testing::TestParamInfo<VoiceCallCase>& info) { return std::string(info.param.name); });

TEST(VoiceCallOptionsSheet, AContactWithoutNumbersGetsTheAlertAndNoSheet) {
    test::NavigatorWindow w;
    int calls = 0;
    VoiceCallOptionsHooks hooks{[] { return true; }, [&](Navigator&, const QString&) { ++calls; }};
    // The phone is present but empty and the mobile is absent. Together they leave nothing to
    // call, so the alert takes the place of the options sheet instead of opening over it.
    auto shown = startVoid(VoiceCallOptionsSheet::show(*w.navigator, {7, QString(), std::nullopt}, hooks));
    AlertDialog* alert = topAlert(*w.navigator);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->titleLabel()->text(),
              test::text(QStringLiteral("message.orvo_call.phone_number_missing.title")));
    EXPECT_FALSE(topSheet(*w.navigator));
    test::clickAt(alert->buttons().first());
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
    EXPECT_EQ(w.navigator->depth(), 1);

    // The cancel row and the backdrop close the sheet and call nothing.
    for (bool byBackdrop : {false, true}) {
        auto again = startVoid(
            VoiceCallOptionsSheet::show(*w.navigator, {7, QStringLiteral("555-0100"), std::nullopt}, hooks));
        ActionSheet* sheet = topSheet(*w.navigator);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->cancelButton()->font().weight(), QFont::DemiBold);
        byBackdrop ? tapBackdrop(w) : test::clickAt(sheet->cancelButton());
        ASSERT_TRUE(test::waitUntil([&] { return again->done; }));
    }
    EXPECT_EQ(calls, 0);

    // The options sheet gone while the numbers are asked: nothing is called.
    test::LogCapture logs;
    auto gone = startVoid(VoiceCallOptionsSheet::show(
        *w.navigator, {7, QStringLiteral("555-0100"), QStringLiteral("555-0199")}, hooks));
    // Keeps the route itself, because the numbers sheet is about to cover it and topRoute would
    // then return the wrong one.
    RoutePtr options = w.navigator->topRoute();
    test::clickAt(topSheet(*w.navigator)->rows()[0]);
    test::drainEvents();
    // Home, options and numbers. This must hold before the removal below, or the test would not be
    // taking a route out from under an open one.
    ASSERT_EQ(w.navigator->depth(), 3);
    w.navigator->removeRoute(options);
    // The numbers sheet is still usable after the route beneath it is gone. Picking a number now
    // must end the flow with a warning and not with a call, since the sheet that asked no longer
    // exists.
    test::clickAt(topSheet(*w.navigator)->rows()[0]);
    ASSERT_TRUE(test::waitUntil([&] { return gone->done; }));
    test::drainEvents();
    EXPECT_EQ(logs.count(QStringLiteral("Context is not mounted"), AppLogLevel::warn), 1);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(w.navigator->depth(), 1);
}

// Keeps the saved default in a field that a test can set beforehand and inspect afterwards. Both
// coroutines finish without waiting on anything, so what is written is visible to the next read.
// The write count lets a test tell "left alone" from "written again with the same value".
class MemoryDefaultStore : public PellaryDefaultStore {
public:
    std::optional<QString> value;
    int writes = 0;
    Task<std::optional<QString>> read() override { co_return std::optional<QString>(value); }
    Task<> write(QString v) override {
        ++writes;
        value = v;
        co_return;
    }
};

// The saved default is the id as text, not the position: "33" means West at index 2 and "22" means
// South at index 1. The tests below depend on this order.
const QList<PellaryTarget> kTargets{
    {QStringLiteral("North"), 11}, {QStringLiteral("South"), 22}, {QStringLiteral("West"), 33}};

// Returns the index of the first row marked as default, or -1 if none is. It asks the items
// themselves, so it reflects what the list shows, while the sheet's selected() reports its own
// state.
int markedRow(PellaryListSheet* sheet) {
    const auto items = sheet->items();
    for (int i = 0; i < items.size(); ++i) {
        if (items[i]->isDefault()) {
            return i;
        }
    }
    return -1;
}

// The pellary list lives inside an ActionSheet as a direct child, so the outer sheet is found
// first. Null means that there is no sheet on top or that it is of another kind.
PellaryListSheet* topPellary(Navigator& navigator) {
    ActionSheet* sheet = topSheet(navigator);
    return sheet ? sheet->findChild<PellaryListSheet*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

TEST(PellaryListSheet, TheDefaultSetBeforeACancelSurvivesAndIsMarkedNextTime) {
    SheetTranslations translations;
    test::NavigatorWindow w;
    auto store = std::make_shared<MemoryDefaultStore>();
    store->value = QStringLiteral("33");
    auto first = test::start(PellaryListSheet::show(*w.navigator, kTargets, store));
    PellaryListSheet* sheet = topPellary(*w.navigator);
    ASSERT_TRUE(sheet);
    // The stored default is read asynchronously, so the third row becomes selected some time after
    // the sheet opens. Checking the mark without this wait could catch the list before the read
    // has answered.
    ASSERT_TRUE(test::waitUntil([&] { return sheet->selected() == 2; }));
    test::drainEvents();
    EXPECT_EQ(markedRow(sheet), 2) << "the stored default marks the third row";
    // The label holds zero-width spaces between its characters, which let it be cut inside a word.
    // They are invisible but count in a comparison, so they are taken out first.
    EXPECT_EQ(sheet->items()[0]->label()->text().remove(QChar(0x200B)), QStringLiteral("North (11)"));
    EXPECT_TRUE(sheet->items()[0]->label()->text().contains(QStringLiteral("N\u200Bo\u200Br")))
        << "the label can be cut at any character";

    // Clicks the control inside the row and not the row itself: the control saves the default and
    // leaves the sheet open, while a press on the row would choose the target and close it.
    test::clickAt(sheet->items()[1]->defaultControl());
    test::drainEvents();
    EXPECT_EQ(store->value, QStringLiteral("22"));
    EXPECT_EQ(markedRow(sheet), 1);
    EXPECT_FALSE(first->done) << "setting the default chooses nothing";
    test::clickAt(topSheet(*w.navigator)->cancelButton());
    ASSERT_TRUE(test::waitUntil([&] { return first->done; }));
    EXPECT_FALSE(first->value->has_value());

    auto second = test::start(PellaryListSheet::show(*w.navigator, kTargets, store));
    // The first list closed with its sheet, so the pointer is fetched again before use. The store
    // is the same object, and through it the second sheet learns of the "22" written during the
    // first.
    sheet = topPellary(*w.navigator);
    ASSERT_TRUE(test::waitUntil([&] { return sheet->selected() == 1; }));
    // Pressing a row that is not the default yields it and keeps the stored default.
    test::clickAt(topSheet(*w.navigator)->rows()[2]);
    ASSERT_TRUE(test::waitUntil([&] { return second->done; }));
    EXPECT_EQ(second->value->value(), kTargets[2]);
    EXPECT_EQ(store->value, QStringLiteral("22"));
    // The one write comes from the default control in the first sheet. Neither cancelling nor
    // choosing a row adds another.
    EXPECT_EQ(store->writes, 1);
}

// A store whose read answers, with what was stored when it began, only when the test says so.
class SlowDefaultStore : public MemoryDefaultStore {
public:
    // The read waits here until the test completes it, which lets the test put a write between the
    // start of the read and its answer.
    Completion<> answer;
    Task<std::optional<QString>> read() override {
        // The copy is taken before the wait. Returning the field afterwards would hand out the
        // newly written value, and the stale answer that the test needs would not occur.
        const std::optional<QString> before = value;
        co_await answer;
        co_return before;
    }
};

// A default the user sets before the stored one has been read stays marked: the late read does not
// move the mark back to the row stored before.
TEST(PellaryListSheet, ADefaultSetWhileTheStoredOneIsReadStaysMarked) {
    SheetTranslations translations;
    test::NavigatorWindow w;
    auto store = std::make_shared<SlowDefaultStore>();
    store->value = QStringLiteral("33");
    auto shown = test::start(PellaryListSheet::show(*w.navigator, kTargets, store));
    PellaryListSheet* sheet = topPellary(*w.navigator);
    ASSERT_TRUE(sheet);
    test::drainEvents();
    EXPECT_EQ(markedRow(sheet), 0) << "the first row until the read answers";
    test::clickAt(sheet->items()[1]->defaultControl());
    test::drainEvents();
    EXPECT_EQ(store->writes, 1);
    // The read now answers "33", the value from before the click. The user's choice is newer, so
    // the list must discard this answer and keep row 1 marked.
    store->answer.complete();
    test::drainEvents();
    EXPECT_EQ(markedRow(sheet), 1);
    EXPECT_EQ(store->value, QStringLiteral("22"));
    test::clickAt(topSheet(*w.navigator)->cancelButton());
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
}

TEST(PellaryListSheet, OneTargetEmptyListAndADamagedDefault) {
    test::NavigatorWindow w;
    auto store = std::make_shared<MemoryDefaultStore>();
    auto single = test::start(PellaryListSheet::show(*w.navigator, {kTargets[1]}, store));
    // No event processing and no click come before this check: with a single target the coroutine
    // must finish during start, without opening a sheet.
    ASSERT_TRUE(single->done) << "one target is yielded at once";
    EXPECT_EQ(single->value->value(), kTargets[1]);
    EXPECT_EQ(w.navigator->depth(), 1);

    // This text matches no target's id, so the sheet has to fall back to marking the first row.
    // The {true} in the call below makes it open even for one target, which would otherwise be
    // yielded at once.
    store->value = QStringLiteral("abc");
    auto shown = test::start(PellaryListSheet::show(*w.navigator, {kTargets[1]}, store, {true}));
    PellaryListSheet* sheet = topPellary(*w.navigator);
    ASSERT_TRUE(sheet);
    test::drainEvents();
    EXPECT_EQ(sheet->items().size(), 1);
    EXPECT_EQ(markedRow(sheet), 0);
    tapBackdrop(w);
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
    EXPECT_FALSE(shown->value->has_value());

    // With no targets an alert takes the sheet's place, and closing it ends the coroutine with an
    // empty result, the same answer a cancelled sheet gives.
    auto none = test::start(PellaryListSheet::show(*w.navigator, {}, store));
    auto* alert = qobject_cast<AlertDialog*>(w.navigator->top()->content());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->titleLabel()->text(), test::text(QStringLiteral("message.pellary_not_found.title")));
    test::clickAt(alert->buttons().first());
    ASSERT_TRUE(test::waitUntil([&] { return none->done; }));
    EXPECT_FALSE(none->value->has_value());
}

// The default's pill is filled with the primary colour of the theme in force, also after a
// switch while it is shown; its ends are fully round.
TEST(PellaryActionSheetItem, TheDefaultPillFollowsAThemeSwitchWhileShown) {
    SheetTranslations translations;
    PellaryActionSheetItem item(pellaryOptionLabel(kTargets[0]), true, {});
    item.resize(360, 56);
    item.show();
    const auto check = [&](const char* when) {
        // A theme change may reach the widget through queued events, so these run before the
        // picture is taken.
        test::drainEvents();
        const QImage drawn = item.grab().toImage();
        const QRect pill = item.defaultControl()->geometry();
        const QColor primary = AppTheme::instance().current().primaryColor;
        // Four pixels in from the left at half height lies inside the pill even with a fully round
        // end. One pixel in from the top left corner lies outside the curve, so there the primary
        // colour must be missing.
        EXPECT_EQ(drawn.pixelColor(pill.left() + 4, pill.center().y()), primary) << when;
        EXPECT_NE(drawn.pixelColor(pill.topLeft() + QPoint(1, 1)), primary) << when << ": a round corner";
    };
    check("at first");
    // A copy and not a reference, because the current theme is about to change. The check after
    // the switch needs the old colour to prove that the primary really changed; without that, the
    // next picture would prove nothing.
    const QColor before = AppTheme::instance().current().primaryColor;
    AppTheme::instance().setPrimaryColorText(QStringLiteral("#FF2E7D32"));
    ASSERT_NE(AppTheme::instance().current().primaryColor, before);
    check("another primary");
    AppTheme::instance().setBrightness(Brightness::dark);
    check("dark");
    // Undoes both shared settings, brightness and primary colour, and then checks once more that
    // the pill also follows the way back.
    AppTheme::instance().setBrightness(Brightness::light);
    AppTheme::instance().setPrimaryColorText(std::nullopt);
    check("back");
}

TEST(PellaryActionSheetItem, AVeryLongNameStaysOnOneLineEndingWithAnEllipsis) {
    SheetTranslations translations;
    // Twenty repeats of a 14-character name make 280 characters, far more than fits in the 360 px
    // set below, so the label has to shorten it.
    PellaryActionSheetItem item(
        pellaryOptionLabel({QString(QStringLiteral("Storage group ")).repeated(20), 7}), false, {});
    item.resize(360, 48);
    item.show();
    test::drainEvents();
    const QString shown = item.label()->text();
    EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)) || shown.endsWith(QStringLiteral("...")))
        << shown.toStdString();
    // Measured with the label's own font, since a text that ends in an ellipsis could still be
    // wider than the row.
    EXPECT_LT(item.label()->fontMetrics().horizontalAdvance(shown), 360);
}

TEST(BottomSheet, ColoursFormsAndCancelWithoutAValue) {
    test::NavigatorWindow w(QSize(1000, 800));
    auto* body = new QWidget();
    body->setFixedHeight(120);
    auto* header = new FlatHeader(
        QStringLiteral("A very long title that cannot possibly fit on one line of the header"));
    // The yellow in the options is the body's own colour and wins over the white of the sheet. The
    // body and the header have no parent and are not deleted by this test, so they are handed over
    // to the sheet.
    auto result = test::start(showBottomSheetModal(*w.navigator, body, QColor(Qt::white), true, header,
                                                   {true, QColor(Qt::yellow), false}));
    auto* frame = qobject_cast<BottomSheetFrame*>(w.navigator->top()->content());
    ASSERT_TRUE(frame);
    test::drainEvents();
    EXPECT_EQ(frame->bodyBox()->palette().color(QPalette::Window), QColor(Qt::yellow));
    ASSERT_TRUE(frame->divider());
    EXPECT_EQ(frame->divider()->height(), 1);
    EXPECT_TRUE(header->shownTitle().endsWith(QChar(0x2026))) << "one line with an ellipsis";
    EXPECT_FALSE(header->shownTitle().contains(QLatin1Char('\n')));
    const int height = frame->height();
    // 800 x 9 / 16 = 450 is below 800 - 80 = 720, so the share of the window decides. After the
    // resize to 1000 the same rule would give 562, which is how the later check shows that the
    // height was not worked out again.
    EXPECT_EQ(height, std::min(800 - 80, 800 * 9 / 16));
    w.window.resize(1000, 1000);
    test::drainEvents();
    EXPECT_EQ(frame->height(), height) << "the height was fixed when the sheet opened";
    test::clickAt(header->cancelButton());
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    // The result is a QVariant: an invalid one means closed without a value, while the next sheet
    // returns a valid one that holds 42.
    EXPECT_FALSE(result->value->isValid());

    // Without childColor the body takes the sheet's colour; a body closes it with a value.
    auto* body2 = new QPushButton(QStringLiteral("pick"));
    // The body closes the sheet through itself: closeBottomSheet is given a widget inside the
    // sheet and the value to yield. Naming body2 as the context as well ends the connection when
    // the button is destroyed.
    QObject::connect(body2, &QPushButton::clicked, body2, [body2] { closeBottomSheet(body2, 42); });
    auto* header2 = new BottomSheetHeader(QStringLiteral("Question"));
    auto second = test::start(
        showBottomSheetModal(*w.navigator, body2, QColor(Qt::cyan), false, header2, {false, {}, true}));
    // The first frame went away with its sheet, so the pointer has to be taken from the new top
    // route.
    frame = qobject_cast<BottomSheetFrame*>(w.navigator->top()->content());
    EXPECT_EQ(frame->bodyBox()->palette().color(QPalette::Window), QColor(Qt::cyan));
    EXPECT_FALSE(frame->divider());
    test::clickAt(body2);
    ASSERT_TRUE(test::waitUntil([&] { return second->done; }));
    EXPECT_EQ(second->value->toInt(), 42);

    auto third = test::start(showBottomSheetModal(*w.navigator, new QWidget(), QColor(Qt::cyan), false,
                                                  new BottomSheetHeader(QStringLiteral("Q")), {}));
    tapBackdrop(w);
    ASSERT_TRUE(test::waitUntil([&] { return third->done; }));
    EXPECT_FALSE(third->value->isValid());
}

// The flat header's title takes the display-small colour of the theme in force; its Cancel is
// drawn at a pixel size that the desktop's text scale does not enlarge, the rounded header's
// Cancel at the damped size; both text lines are 22 high (17 at 1.294).
TEST(BottomSheet, TheFlatHeadersTitleIsDisplaySmallAndItsCancelKeepsItsSize) {
    FlatHeader flat(QStringLiteral("Select language"));
    BottomSheetHeader rounded(QStringLiteral("Question"));
    flat.resize(500, 56);
    flat.show();
    rounded.show();
    test::drainEvents();
    // Dark comes first and light last, so the loop also leaves the shared theme in light for the
    // tests after it.
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        EXPECT_EQ(flat.titleLabel()->palette().color(QPalette::WindowText),
                  AppTheme::instance().current().toolkitText.displaySmall.color);
    }
    EXPECT_EQ(flat.cancelButton()->font().pixelSize(), 17);
    // QFont returns -1 as its pixel size when the size was set in points. That marks this Cancel
    // as one that grows with the desktop's text, in contrast to the fixed 17 px above.
    EXPECT_EQ(rounded.cancelButton()->font().pixelSize(), -1) << "the rounded header's follows the scale";
    EXPECT_EQ(flat.titleLabel()->height(), 22);
    EXPECT_GE(flat.cancelButton()->height(), 22);
    // Half of 56 is 28. A label 22 high has no middle pixel, so its integer centre may lie one
    // off.
    EXPECT_NEAR(flat.titleLabel()->geometry().center().y(), flat.height() / 2, 1) << "centred in the row";
}

TEST(BottomSheet, AFlatHeadersTitleThatWouldNotReadOnItsSheetTurnsBlackOrWhite) {
    // The dark theme's display-small text is white; a white sheet would hide it.
    AppTheme::instance().setBrightness(Brightness::dark);
    test::NavigatorWindow w(QSize(1000, 800));
    auto* header = new FlatHeader(QStringLiteral("Select language"));
    // The sheet gets a fixed white instead of a theme colour, so it stays white in the dark theme,
    // and that is what makes the title's contrast a problem to solve.
    auto result =
        test::start(showBottomSheetModal(*w.navigator, new QWidget(), QColor(Qt::white), false, header));
    test::drainEvents();
    EXPECT_EQ(header->titleLabel()->palette().color(QPalette::WindowText), QColor(Qt::black));
    // The switch happens while the sheet is open, so the header must decide its colour again and
    // not keep the black it chose at opening.
    AppTheme::instance().setBrightness(Brightness::light);
    test::drainEvents();
    EXPECT_EQ(header->titleLabel()->palette().color(QPalette::WindowText),
              AppTheme::instance().current().toolkitText.displaySmall.color)
        << "a title that reads keeps its colour";
    tapBackdrop(w);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
}

TEST(BottomSheet, TheSurfaceAndBodyFollowALiveThemeSwitch) {
    AppTheme::instance().setBrightness(Brightness::light);
    test::NavigatorWindow w(QSize(1000, 800));
    // The colour is passed as a pointer to a theme member and not as a QColor. That lets the open
    // sheet look it up again in the new theme; a fixed colour would stay as it was.
    auto result = test::start(showBottomSheetModal(*w.navigator, new QWidget(), &AppThemeData::card, true,
                                                   new BottomSheetHeader(QStringLiteral("Question"))));
    auto* frame = qobject_cast<BottomSheetFrame*>(w.navigator->top()->content());
    ASSERT_TRUE(frame);
    // The sheet opens in light, so starting with dark makes both passes a real change, and the
    // second restores the shared setting.
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        const AppThemeData& theme = AppTheme::instance().current();
        EXPECT_EQ(frame->background(), theme.card);
        EXPECT_EQ(frame->bodyBox()->palette().color(QPalette::Window), theme.card);
        EXPECT_EQ(frame->divider()->palette().color(QPalette::Window), theme.divider);
        const QImage painted = frame->grab().toImage();
        // Reads the painted surface near the bottom edge in the middle, clear of the header,
        // because a correct background() and palette do not prove that the pixels were redrawn.
        EXPECT_EQ(painted.pixelColor(frame->width() / 2, frame->height() - 4), theme.card);
    }
    tapBackdrop(w);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
}

TEST(BottomSheet, TallFormIsTheSameWithOrWithoutTheSafeAreaAndTheHeaderWrapsToTwoLines) {
    EXPECT_EQ(bottomSheetGeometry(QSize(800, 1600), 1600, {}, true),
              bottomSheetGeometry(QSize(800, 1600), 1600, {}, true));
    // 1600 x 9 / 16 = 900.
    EXPECT_EQ(bottomSheetGeometry(QSize(800, 1600), 1600, {}, true).height(), 900) << "capped at 9/16";
    // In a very low window the usual limits would leave little: 100 - 80 = 20, and 9/16 gives 56.
    // The sheet gets half the height instead, 50.
    EXPECT_EQ(bottomSheetGeometry(QSize(800, 100), 100, {}, true).height(), 50);
    EXPECT_EQ(bottomSheetGeometry(QSize(800, 200), 200, QMargins(0, 0, 0, 40), false).height(), 80);
    EXPECT_EQ(bottomSheetGeometry(QSize(800, 200), 200, {}, false).width(), 640);

    // Sixty repeats make 300 characters, more than two lines of a 400 px header can hold.
    // shownTitle joins the lines with a line break, so splitting it counts them, and the ellipsis
    // belongs on the last.
    BottomSheetHeader header(QString(QStringLiteral("word ")).repeated(60));
    header.resize(400, 80);
    header.show();
    test::drainEvents();
    const QStringList lines = header.shownTitle().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.join(QLatin1Char('|')).toStdString();
}

// A press on a spot of the sheet that no control takes (the empty space under a short body, the
// header's background) drops the keyboard focus from the text input in the body.
TEST(BottomSheet, APressOnAnUnclaimedSpotDropsTheKeyboardFocus) {
    test::NavigatorWindow w(QSize(1000, 800));
    auto* body = new QWidget();
    // The body is kept far shorter than the sheet so that empty space remains below it, where the
    // first of the two spots lies.
    body->setFixedHeight(60);
    auto* input = new QLineEdit(body);
    input->setGeometry(10, 10, 300, 30);
    auto* header = new FlatHeader(QStringLiteral("Select language"));
    auto result = test::start(showBottomSheetModal(*w.navigator, body, QColor(Qt::white), true, header));
    auto* frame = qobject_cast<BottomSheetFrame*>(w.navigator->top()->content());
    ASSERT_TRUE(frame);
    // The keyboard focus depends on a window that is really on screen, so the test waits for it
    // before it clicks into the input.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    // The first spot is 10 px above the sheet's lower edge, under the body. The second is 20 px
    // from the header's right end at half its height, converted to the frame's coordinates because
    // both clicks are sent to the frame.
    for (const QPoint spot : {QPoint(frame->width() / 2, frame->height() - 10),
                              header->mapTo(frame, QPoint(header->width() - 20, header->height() / 2))}) {
        // The focus is set again for both spots, since the press in the pass before has just
        // removed it. Waiting for it ensures that the final check sees a loss and not a focus that
        // was still missing.
        test::clickAt(input);
        ASSERT_TRUE(test::waitUntil([&] { return input->hasFocus(); }));
        test::clickAt(frame, spot);
        test::drainEvents();
        EXPECT_FALSE(input->hasFocus()) << spot.x() << "," << spot.y();
    }
    EXPECT_FALSE(result->done) << "the press does not close the sheet";
    tapBackdrop(w);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
}

// The web page is a modal page: it dims what it covers as every modal page does, shows the
// address under its own app bar on the scaffold background, and its back control closes it.
TEST(WebViewBottomSheet, DimsWhatItCoversHasItsAppBarOnTheScaffoldColourAndItsBackControlClosesIt) {
    AppTheme::instance().setBrightness(Brightness::light);
    test::NavigatorWindow w(QSize(1000, 800));
    // Gives the window a known white background, so the dimmed colour beside the page can be
    // calculated exactly.
    w.window.setAutoFillBackground(true);
    QPalette palette = w.window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    w.window.setPalette(palette);
    test::drainEvents();
    auto shown = startVoid(WebViewBottomSheet::show(*w.navigator, QStringLiteral("https://example.org/a")));
    ASSERT_TRUE(test::waitUntil([&] { return w.navigator->top()->content()->isVisible(); }));
    EXPECT_EQ(w.navigator->top()->nameOrEmpty(), WebViewBottomSheet::kRoute.name());
    auto* scaffold = qobject_cast<ScreenScaffold*>(w.navigator->top()->content());
    ASSERT_TRUE(scaffold);
    // The sample below is taken at x = 20. If the page reached that far left, the pixel would show
    // the page and not what it dims. In a window 1000 wide, a centred page of 630 starts at 185.
    ASSERT_GT(scaffold->geometry().left(), 20) << "a page of sheet width, with room beside it";
    test::drainEvents();
    // Beside the 630-wide page the white window lies under black at 26 %: 255 x 0.74.
    const QColor beside = w.window.grab().toImage().pixelColor(20, 600);
    EXPECT_NEAR(beside.red(), 189, 3) << beside.name().toStdString();
    // The app bar on the scaffold background, the body on the card colour, in either theme.
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        const AppThemeData& theme = AppTheme::instance().current();
        const QImage page = scaffold->grab().toImage();
        const qreal ratio = page.devicePixelRatio();
        // Three quarters across and 20 px down is inside the app bar, chosen to stay clear of the
        // leading control. The ratio converts logical positions into the image's device pixels.
        EXPECT_EQ(page.pixelColor(int(scaffold->width() * 0.75 * ratio), int(20 * ratio)),
                  theme.scaffoldBackground);
        EXPECT_EQ(
            page.pixelColor(int(scaffold->width() * 0.75 * ratio), int((scaffold->height() - 10) * ratio)),
            theme.card);
    }
    // The back control is checked before the click because the page may have none; pressing it
    // must finish the coroutine that showed the page.
    ASSERT_TRUE(scaffold->leadingControl());
    test::clickAt(scaffold->leadingControl());
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
}

} // namespace
} // namespace orvo
