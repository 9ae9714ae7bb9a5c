/*
 * Opens the conversation and file dialogs on a test navigator, answers them with clicks and checks
 * what their callers receive. A dialog is started as a pending task whose holder turns `done` once
 * the route closes, so a test opens it, finds its widgets through the top route, acts, and waits
 * for `done` before reading `value`. Other tests grab the drawn pixels to check colours, sizes and
 * contrast, scaling coordinates by the device pixel ratio where they must. The theme is a shared
 * singleton, so tests that switch it finish on the light one. The send-media tests replace the
 * chat list and the contact picker with a recording fixture.
 */
#include "app/window_input.h"
#include "support/test_support.h"
#include "support/texts.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/conversation_dialogs.h"
#include "ui/dialogs/send_media_file_conversation_dialog.h"
#include "ui/frames/screen_frames.h"
#include "ui/input/orvo_text_field.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/kit_buttons.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orvo {
namespace {

using test::startVoid;
using test::topAlert;

// The dialog's button that reads the text of `key` (or `key` itself, a plain label).
QPushButton* buttonNamed(QWidget* dialog, const QString& key) {
    // Returns the first match in child order, or null when no button reads that text. Most callers
    // click the result directly, so a wrong key shows up at the click and not here.
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == test::textOrSelf(key)) {
            return b;
        }
    }
    return nullptr;
}

// One row of the rename table: the current name, what the user types over the proposal, and what
// should come out. `result` is not compared when saving is disabled, because the test then leaves
// through Cancel.
struct SaveCase {
    const char* current;
    const char* typed; // null: keep the proposal
    const char* proposed;
    const char* result;
    bool saveEnabled;
};

class SaveFileDialogTest : public testing::TestWithParam<SaveCase> {};

TEST_P(SaveFileDialogTest, ProposesTheNameWithoutItsLastExtensionAndKeepsTheExtension) {
    const SaveCase c = GetParam();
    test::NavigatorWindow w;
    SaveFileDialogOptions options;
    options.isRename = true;
    // The dialog is open once this returns, but its answer is not there yet. `result` is the
    // holder to poll.
    auto result = test::start(
        showSaveFileDialog(*w.navigator, QString::fromUtf8(c.current), QStringLiteral("Rename"), options));
    AlertDialog* dialog = topAlert(*w.navigator);
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<OrvoTextField*>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->toPlainText(), QString::fromUtf8(c.proposed));
    if (c.typed) {
        field->setPlainText(QString::fromUtf8(c.typed));
    }
    // The buttons are taken by position: Save is last and Cancel first.
    QPushButton* save = dialog->buttons().last();
    EXPECT_EQ(save->isEnabled(), c.saveEnabled);
    // An unusable name still needs the dialog closed, so the pending task can end before the
    // window is destroyed.
    if (!c.saveEnabled) {
        test::clickAt(dialog->buttons().first());
        ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
        EXPECT_TRUE(result->value->isCancel());
        return;
    }
    test::clickAt(save);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_TRUE(result->value->isSave());
    EXPECT_EQ(result->value->fileName, QString::fromUtf8(c.result));
}

// What the rows pin down: a trailing space is trimmed before the extension returns, so "summary "
// becomes "summary.pdf". Of "a.pdf.pdf" just the last extension is held back. The leading dot of
// ".env" starts a name and not an extension, so "prod.env" gains nothing. A colon, a slash, curly
// quotes or blanks alone disable Save.
INSTANTIATE_TEST_SUITE_P(Names, SaveFileDialogTest,
                         testing::Values(SaveCase{"report.pdf", nullptr, "report", "report.pdf", true},
                                         SaveCase{"report.pdf", "summary ", "report", "summary.pdf", true},
                                         SaveCase{"a.pdf.pdf", nullptr, "a.pdf", "a.pdf.pdf", true},
                                         SaveCase{"notes", nullptr, "notes", "notes", true},
                                         SaveCase{".env", nullptr, ".env", ".env", true},
                                         SaveCase{".env", "prod.env", ".env", "prod.env", true},
                                         SaveCase{"report.pdf", "re:port", "report", "", false},
                                         SaveCase{"report.pdf", "a/b", "report", "", false},
                                         SaveCase{"report.pdf", "\u201Cquoted\u201D", "report", "", false},
                                         SaveCase{"report.pdf", "   ", "report", "", false}));

TEST(SaveFileDialog, NewFileProposesTheTypeAndTimeAndCancelStillCarriesNameAndFlag) {
    // A fixed date makes the whole name comparable: 7 March 2024 at 14:05:09 becomes
    // 03-07-24_140509 after the type's word. A given prefix such as "scan" takes the place of that
    // word.
    EXPECT_EQ(proposedFileName(QStringLiteral("x.jpg"), false, std::nullopt, MediaFileType::image,
                               QDateTime(QDate(2024, 3, 7), QTime(14, 5, 9))),
              QStringLiteral("image-03-07-24_140509"));
    EXPECT_EQ(proposedFileName(QStringLiteral("x.jpg"), false, QStringLiteral("scan"), MediaFileType::image,
                               QDateTime(QDate(2024, 3, 7), QTime(14, 5, 9))),
              QStringLiteral("scan-03-07-24_140509"));

    test::NavigatorWindow w;
    SaveFileDialogOptions options;
    options.fileType = MediaFileType::image;
    // The setting is on, so the switch starts on and the click below turns it off. The cancelled
    // result must carry that changed flag, not the initial one.
    options.autoUploadToPellary = true;
    auto result = test::start(
        showSaveFileDialog(*w.navigator, QStringLiteral("photo.jpg"), QStringLiteral("Save"), options));
    AlertDialog* dialog = topAlert(*w.navigator);
    auto* upload = dialog->findChild<LabeledSwitcher*>();
    ASSERT_TRUE(upload);
    EXPECT_TRUE(upload->value()) << "starts from the automatic-upload setting";
    test::clickAt(upload->switchButton());
    test::clickAt(dialog->buttons().first());
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_TRUE(result->value->isCancel());
    // The middle of the name is the current time, so just the prefix and the extension taken from
    // photo.jpg are compared.
    EXPECT_TRUE(result->value->fileName.startsWith(QStringLiteral("image-")));
    EXPECT_TRUE(result->value->fileName.endsWith(QStringLiteral(".jpg")));
    EXPECT_FALSE(result->value->uploadToPellary);
}

// The dialog's upload switch is its own: 40 x 20, grey while off, the primary colour while on.
TEST(SaveFileDialog, TheUploadSwitchIsFortyByTwentyGreyOffAndPrimaryOn) {
    test::NavigatorWindow w;
    SaveFileDialogOptions options;
    // The upload option is left at its default here, and the switch is expected to start off.
    options.fileType = MediaFileType::document;
    auto result = test::start(
        showSaveFileDialog(*w.navigator, QStringLiteral("notes.txt"), QStringLiteral("Save"), options));
    AlertDialog* dialog = topAlert(*w.navigator);
    auto* upload = dialog->findChild<LabeledSwitcher*>();
    ASSERT_TRUE(upload);
    SlidingSwitch* button = upload->switchButton();
    EXPECT_EQ(button->size(), QSize(40, 20));
    // The track away from the knob: its right end while off, its left end while on.
    const auto trackAt = [button](bool knobLeft) {
        // Samples the track at half height, 5 from the right end or 4 from the left, whichever end
        // the knob has left free. On the 40 wide switch that is x = 35 while off and x = 4 while
        // on. Grabs are in device pixels, hence the ratio.
        const QImage image = button->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const int x = knobLeft ? button->width() - 5 : 4;
        return image.pixelColor(qRound(x * ratio), qRound(button->height() / 2 * ratio)).rgb();
    };
    // The pictures are saved for looking at; no check compares them.
    const QDir shots(QStringLiteral(ORVO_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    EXPECT_FALSE(upload->value());
    EXPECT_EQ(trackAt(true), QColor(0x9E, 0x9E, 0x9E).rgb());
    w.window.grab().save(shots.filePath(QStringLiteral("save_dialog_upload_off.png")));
    test::clickAt(button);
    ASSERT_TRUE(upload->value());
    EXPECT_EQ(trackAt(false), currentTheme().primaryColor.rgb());
    w.window.grab().save(shots.filePath(QStringLiteral("save_dialog_upload_on.png")));
    test::clickAt(dialog->buttons().first());
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    // Cancelling again hands back the state of the switch, this time on.
    EXPECT_TRUE(result->value->uploadToPellary);
}

// Covers how an answer is told apart from no answer. The large-group warning turns a missing
// answer into false, the edit-options dialog keeps cancel separate from false, and the success
// alert closes by its button but not by a tap beside it.
TEST(ConversationDialogs, LargeGroupMpcAndSuccessAnswers) {
    test::NavigatorWindow w;
    auto large = test::start(showSendLargeGroupWarningDialog(*w.navigator, 120));
    AlertDialog* dialog = topAlert(*w.navigator);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->buttons().first()->text(), test::text(QStringLiteral("cta.no")));
    // Removing the route closes the dialog without pressing a button, so nothing hands over a
    // value and the result has to come from the dialog's own default.
    w.navigator->removeRoute(w.navigator->topRoute()); // closed without an answer
    ASSERT_TRUE(test::waitUntil([&] { return large->done; }));
    EXPECT_FALSE(*large->value);

    auto mpc = test::start(showMpcEditOptionsDialog(*w.navigator, true));
    // The previous alert went away with its route, so the pointer is fetched again before use.
    dialog = topAlert(*w.navigator);
    EXPECT_EQ(dialog->titleLabel()->text(), test::text(QStringLiteral("message.mpc_from_spc_options_alert")));
    test::clickAt(buttonNamed(dialog, QStringLiteral("cta.cancel")));
    ASSERT_TRUE(test::waitUntil([&] { return mpc->done; }));
    // The outer optional says that the task has produced a result, the inner one whether the user
    // chose. Cancel leaves the inner one empty, while "create new" below fills it with false.
    EXPECT_FALSE(mpc->value->has_value()) << "cancel is not false";
    auto mpc2 = test::start(showMpcEditOptionsDialog(*w.navigator));
    test::clickAt(buttonNamed(topAlert(*w.navigator), QStringLiteral("cta.create_new")));
    ASSERT_TRUE(test::waitUntil([&] { return mpc2->done; }));
    EXPECT_EQ(*mpc2->value, std::optional<bool>(false));

    auto success =
        startVoid(showSuccessAlertDialog(*w.navigator, QStringLiteral("Saved"), QStringLiteral("Done")));
    EXPECT_EQ(w.navigator->top()->settings.name, QStringLiteral("SuccessAlertDialog"));
    EXPECT_EQ(*w.navigator->top()->settings.arguments, (Json{{"title", "Done"}, {"message", "Saved"}}));
    // The content's parent covers the area around the dialog, and (5, 5) lies in its corner, clear
    // of the dialog itself.
    QTest::mouseClick(w.navigator->top()->content()->parentWidget(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(5, 5));
    test::drainEvents();
    EXPECT_FALSE(success->done) << "a tap outside does not close it";
    test::clickAt(topAlert(*w.navigator)->buttons().first());
    ASSERT_TRUE(test::waitUntil([&] { return success->done; }));
}

// With checkType set, confirming the subject opens a second question above the first dialog.
// Cancelling that question must return to the same page with its text intact, and answering it
// completes both. A broadcast skips the question though the options are the same.
TEST(CreateConversationSubjectDialog, ACancelledTypeQuestionKeepsTheDialogAndABroadcastNeverAsks) {
    test::NavigatorWindow w;
    SubjectDialogContact contact{1002, QStringLiteral("<b>Ann</b> Lee"), OrvoContactType::user,
                                 PresenceStatus::online, std::nullopt};
    CreateConversationSubjectDialog::Options options;
    options.checkType = true;
    options.mediaFileToSendId = 41;
    int results = 0;
    options.onResult = [&](Navigator&, const SubjectModel&) { ++results; };
    auto result = test::start(CreateConversationSubjectDialog::show(*w.navigator, contact, false, options));
    EXPECT_EQ(w.navigator->top()->settings.name, QStringLiteral("ConversationSubjectDialog"));
    // The ids as the numbers they are.
    EXPECT_EQ(*w.navigator->top()->settings.arguments, (Json{{"contact", 1002},
                                                             {"continueCreationFlow", false},
                                                             {"checkType", true},
                                                             {"isBroadcast", false},
                                                             {"mediaFileToSend", 41},
                                                             {"popPreviousRoutes", true}}));
    // Kept for comparison: the same pointer after the cancelled question shows that the page
    // survived and was not rebuilt.
    QWidget* page = w.navigator->top()->content();
    auto* field = page->findChild<OrvoTextField*>();
    field->setPlainText(QStringLiteral("Rounds"));
    test::clickAt(page->findChild<PrimaryColoredButton*>());
    AlertDialog* type = topAlert(*w.navigator);
    ASSERT_TRUE(type);
    test::clickAt(buttonNamed(type, QStringLiteral("cta.cancel")));
    test::drainEvents();
    EXPECT_EQ(w.navigator->top()->content(), page) << "the subject dialog stays";
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Rounds"));
    // A second press asks the question again, and this time the chat type is chosen. The count of
    // one below shows that the cancelled round reported no result.
    test::clickAt(page->findChild<PrimaryColoredButton*>());
    test::clickAt(buttonNamed(topAlert(*w.navigator), QStringLiteral("cta.group_chat")));
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_EQ(result->value->value(), (SubjectModel{QStringLiteral("Rounds"), ConversationType::chat}));
    EXPECT_EQ(results, 1);

    auto broadcast = test::start(CreateConversationSubjectDialog::show(*w.navigator, contact, true, options));
    page = w.navigator->top()->content();
    test::clickAt(page->findChild<PrimaryColoredButton*>());
    // Nobody answers a type question here, so one being asked would leave the task pending and
    // this wait would time out.
    ASSERT_TRUE(test::waitUntil([&] { return broadcast->done; }));
    EXPECT_EQ(broadcast->value->value(), (SubjectModel{QString(), ConversationType::sentBroadcast}))
        << "an empty subject is valid and no type question was asked";
}

// The contrast ratio of two colours as the web's accessibility guidelines define it.
double subjectContrast(const QColor& a, const QColor& b) {
    // Undoes the screen's gamma per channel, then weighs the channels by how bright they look.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Dividing the lighter by the darker makes the argument order irrelevant. Equal colours give
    // 1, and white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The subject page's Cancel sits on the navy page below the card, and reads there in
// both themes.
TEST(CreateConversationSubjectDialog, CancelReadsOnTheNavyPageInBothThemes) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        // Set before the window and dialog are built, so both are created under the theme being
        // tested.
        AppTheme::instance().setBrightness(brightness);
        test::NavigatorWindow w;
        SubjectDialogContact contact{1002, QStringLiteral("Ann Lee"), OrvoContactType::user,
                                     PresenceStatus::online, std::nullopt};
        auto result = test::start(CreateConversationSubjectDialog::show(*w.navigator, contact, false, {}));
        QWidget* page = w.navigator->top()->content();
        auto* cancel = page->findChild<QPushButton*>(QStringLiteral("subjectCancel"));
        ASSERT_TRUE(cancel);
        test::drainEvents();
        const QImage shot = page->grab().toImage();
        const QDir shots(QStringLiteral(ORVO_SCREENSHOT_DIR));
        QDir().mkpath(shots.path());
        shot.save(shots.filePath(
            QStringLiteral("subject_dialog_%1.png").arg(brightness == Brightness::dark ? "dark" : "light")));
        const qreal ratio = shot.devicePixelRatio();
        // The background is read from the page's corner and not taken from a constant, so the
        // contrast is measured against what is really drawn.
        const QColor navy = shot.pixelColor(int(2 * ratio), int(2 * ratio));
        const QRect area(cancel->mapTo(page, QPoint(0, 0)) * ratio, cancel->size() * ratio);
        // Starts at 1, the lowest possible ratio, and keeps the best pixel of the button. The
        // solid parts of the letters decide it, since softened edges blend into the page and score
        // lower.
        double best = 1.0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                best = std::max(best, subjectContrast(shot.pixelColor(x, y), navy));
            }
        }
        // 4.5 is the guidelines' minimum for text of normal size.
        EXPECT_GE(best, 4.5) << (brightness == Brightness::dark ? "dark" : "light");
        QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
        ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
        // A cancelled subject dialog finishes with an empty result, not with an empty subject.
        EXPECT_FALSE(result->value->has_value());
    }
    // The theme outlives this test, so light is restored for the ones that follow.
    AppTheme::instance().setBrightness(Brightness::light);
}

// The card sits in a column 630 wide (the whole width of a narrower window), 34 from its sides,
// and its subject field has no border and an inner padding of 20.
TEST(CreateConversationSubjectDialog, TheCardFillsTheLargeColumnOrANarrowerWindowAroundABorderlessField) {
    // At 1200 the column stays 630 and the card is 630 - 68 = 562 wide, starting at (1200 - 562) /
    // 2 = 319. At 500 the column is the window, so the card is 432 wide and starts at 34.
    for (const auto& [windowWidth, cardWidth] : {std::pair{1200, 630 - 68}, std::pair{500, 500 - 68}}) {
        test::NavigatorWindow w(QSize(windowWidth, 800));
        SubjectDialogContact contact{1002, QStringLiteral("Ann Lee"), OrvoContactType::user,
                                     PresenceStatus::online, std::nullopt};
        auto result = test::start(CreateConversationSubjectDialog::show(*w.navigator, contact, false, {}));
        QWidget* page = w.navigator->top()->content();
        test::drainEvents();
        auto* card = page->findChild<QWidget*>(QStringLiteral("subjectCard"));
        ASSERT_TRUE(card);
        EXPECT_EQ(page->width(), windowWidth);
        EXPECT_NEAR(card->width(), cardWidth, 1) << windowWidth;
        EXPECT_NEAR(card->mapTo(page, QPoint(0, 0)).x(), (windowWidth - cardWidth) / 2, 1) << windowWidth;
        // The field draws no border of its own: its edge is the card's colour.
        auto* field = page->findChild<QWidget*>(QStringLiteral("subjectField"));
        ASSERT_TRUE(field);
        const QImage shot = card->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        const QPoint edge = field->mapTo(card, QPoint(0, field->height() / 2));
        // The reference colour is taken 8 inside the card's left edge, in the padding beside the
        // field and at the same height as the two edge samples.
        const QColor cardColour = shot.pixelColor(int(8 * ratio), int(edge.y() * ratio));
        // The first and the last column of the field; a border would differ from the card's colour
        // in either.
        for (const int x : {edge.x(), edge.x() + field->width() - 1}) {
            EXPECT_EQ(shot.pixelColor(int(x * ratio), int(edge.y() * ratio)), cardColour) << windowWidth;
        }
        // The text starts 20 inside the field, which keeps room for its line below.
        auto* text = static_cast<OrvoTextField*>(field);
        // The caret of an empty field stands where the first letter will go, so its position gives
        // the inner padding directly.
        const QRect caret = text->cursorRect();
        EXPECT_NEAR(caret.left(), 20, 1) << windowWidth;
        EXPECT_NEAR(caret.top(), 20, 1) << windowWidth;
        EXPECT_GE(text->viewport()->height() - caret.bottom(), 19) << windowWidth;
        auto* cancel = page->findChild<QPushButton*>(QStringLiteral("subjectCancel"));
        QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
        ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    }
}

// Walks one open dialog through its refusals and then its success. The number 000 cannot be
// dialled, so the direct call leaves the dialog in place. The assisted call raises an alert while
// the policy is off and goes through once it is on.
TEST(AssistedCallDialog, PolicyOffKeepsTheDialogAndAnUncallableNumberOnlyLogs) {
    test::NavigatorWindow w;
    bool block = false;
    QStringList started;
    QList<QUrl> opened;
    // In order: whether the policy is on, the start of an assisted call, whether a URL can be
    // opened, and opening it. The policy is read through a reference, so changing `block` later
    // affects the dialog that is already open.
    AssistedCallHooks hooks{[&] { return block; }, [&](const QString& n) { started << n; },
                            [](const QUrl& url) { return url.path() != QLatin1String("000"); },
                            [&](const QUrl& url) { opened << url; }};
    auto first = startVoid(showOrvoAssistedCallDialog(*w.navigator, QStringLiteral("000"), hooks));
    AlertDialog* dialog = topAlert(*w.navigator);
    // Its two calls are drawn as the alert's text buttons, not as raised push buttons.
    for (const char* key : {"cta.orvo_assisted_call", "cta.direct_call"}) {
        QPushButton* call = buttonNamed(dialog, QString::fromLatin1(key));
        ASSERT_NE(call, nullptr) << key;
        EXPECT_TRUE(call->isFlat()) << key;
        // The Active group is named outright, so the colour read does not depend on whether the
        // window has focus.
        EXPECT_EQ(call->palette().color(QPalette::Active, QPalette::ButtonText),
                  currentTheme().textButtonForeground)
            << key;
    }
    test::clickAt(buttonNamed(dialog, QStringLiteral("cta.direct_call")));
    EXPECT_EQ(topAlert(*w.navigator), dialog) << "cannot call: the dialog stays";
    test::clickAt(buttonNamed(dialog, QStringLiteral("cta.orvo_assisted_call")));
    // The alert lies above the call dialog, which stays beneath it. Dismissing the alert must
    // bring the very same dialog back to the top.
    AlertDialog* blocked = topAlert(*w.navigator);
    ASSERT_NE(blocked, dialog);
    EXPECT_EQ(blocked->titleLabel()->text(), test::text(QStringLiteral("message.block_call.title")));
    test::clickAt(blocked->buttons().first());
    test::drainEvents();
    EXPECT_EQ(topAlert(*w.navigator), dialog);
    // From here the same button succeeds: the dialog closes and the number reaches the second
    // hook.
    block = true;
    test::clickAt(buttonNamed(dialog, QStringLiteral("cta.orvo_assisted_call")));
    ASSERT_TRUE(test::waitUntil([&] { return first->done; }));
    EXPECT_EQ(started, QStringList{QStringLiteral("000")});

    auto second = startVoid(showOrvoAssistedCallDialog(*w.navigator, QStringLiteral("+15551234"), hooks));
    test::clickAt(buttonNamed(topAlert(*w.navigator), QStringLiteral("cta.direct_call")));
    ASSERT_TRUE(test::waitUntil([&] { return second->done; }));
    // One entry in total shows that the refused 000 from the first dialog was not opened either.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(), QStringLiteral("tel:+15551234"));
}

// The colours these dialogs pick for themselves follow a switch of the desktop's scheme made while
// they are open, as the kit around them does: the subject card, the success title and the call
// dialog's explanation.
TEST(ConversationDialogs, TheirOwnColoursFollowALiveThemeSwitch) {
    // Starts from light so that the first switch in the loops, to dark, is a real change under an
    // open dialog.
    AppTheme::instance().setBrightness(Brightness::light);
    test::NavigatorWindow w;
    SubjectDialogContact contact{1002, QStringLiteral("Ann Lee"), OrvoContactType::user,
                                 PresenceStatus::online, std::nullopt};
    auto subject = test::start(CreateConversationSubjectDialog::show(*w.navigator, contact, false, {}));
    QWidget* page = w.navigator->top()->content();
    auto* card = page->findChild<QWidget*>(QStringLiteral("subjectCard"));
    ASSERT_TRUE(card);
    // Drains the events first so that the repaint caused by a theme switch is finished, then reads
    // a point 8 inside the card's left edge at half its height.
    const auto cardColour = [&] {
        test::drainEvents();
        const QImage shot = card->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        return shot.pixelColor(int(8 * ratio), int(card->height() / 2 * ratio));
    };
    // Dark and then light tests both directions and leaves the singleton on light for the next
    // dialog and the next test.
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        EXPECT_EQ(cardColour(), AppTheme::instance().current().card);
    }
    auto* cancel = page->findChild<QPushButton*>(QStringLiteral("subjectCancel"));
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    ASSERT_TRUE(test::waitUntil([&] { return subject->done; }));

    auto success =
        startVoid(showSuccessAlertDialog(*w.navigator, QStringLiteral("Saved"), QStringLiteral("Done")));
    // The title is found by its text; if several labels matched, the last would be kept. The label
    // is looked up once, before the switches, so the same widget has to change colour.
    QLabel* title = nullptr;
    for (QLabel* label : topAlert(*w.navigator)->findChildren<QLabel*>()) {
        title = label->text() == QStringLiteral("Done") ? label : title;
    }
    ASSERT_TRUE(title);
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        EXPECT_EQ(title->palette().color(QPalette::WindowText),
                  AppTheme::instance().current().textTheme.headline.color);
    }
    test::clickAt(topAlert(*w.navigator)->buttons().first());
    ASSERT_TRUE(test::waitUntil([&] { return success->done; }));

    auto call = startVoid(showOrvoAssistedCallDialog(*w.navigator, QStringLiteral("+15551234"), {}));
    QLabel* body = nullptr;
    for (QLabel* label : topAlert(*w.navigator)->findChildren<QLabel*>()) {
        body = label->text() == test::text(QStringLiteral("cta.call_to_body")) ? label : body;
    }
    ASSERT_TRUE(body);
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        EXPECT_EQ(body->palette().color(QPalette::WindowText),
                  AppTheme::instance().current().scheme.tertiary);
    }
    // The call dialog closes on a click beside it, unlike the success alert, so this ends the task
    // without starting a call. Its hooks are empty, so no call button may be pressed here.
    QTest::mouseClick(w.navigator->top()->content()->parentWidget(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(5, 5));
    ASSERT_TRUE(test::waitUntil([&] { return call->done; }));
}

// The success mark is the icon font's check glyph, 15 across, in the middle of its green ring.
TEST(ConversationDialogs, TheSuccessMarkIsTheIconFontsCheckGlyph) {
    // The reference glyph is drawn from the icon font, so the font has to be loaded before
    // anything is rendered or compared.
    AppTheme::loadFonts();
    ASSERT_TRUE(AppIcons::isLoaded());
    test::NavigatorWindow w;
    auto success =
        startVoid(showSuccessAlertDialog(*w.navigator, QStringLiteral("Saved"), QStringLiteral("Done")));
    auto* mark = topAlert(*w.navigator)->findChild<QWidget*>(QStringLiteral("successMark"));
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->size(), QSize(50, 50));
    test::drainEvents();
    // Both pictures are brought to the same format with an alpha channel, so the glyph's coverage
    // can be read per pixel and set against the drawn colour.
    const QImage shot = mark->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage glyph = AppIcons::pixmap(MaterialIcon::check, 15, QColor::fromRgba(0xFF29B100))
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    const QColor green = QColor::fromRgba(0xFF29B100);
    // Sums the three channel differences and allows less than 90 in all, enough for slight
    // blending. The green is (41, 177, 0), so white differs by 214 + 78 + 255 = 547 and is clearly
    // rejected.
    const auto isGreen = [&](const QColor& c) {
        return std::abs(c.red() - green.red()) + std::abs(c.green() - green.green()) +
                   std::abs(c.blue() - green.blue()) <
               90;
    };
    int inked = 0;
    int wrong = 0;
    for (int y = 0; y < 15; ++y) {
        for (int x = 0; x < 15; ++x) {
            const int alpha = glyph.pixelColor(x, y).alpha();
            if (alpha > 30 && alpha < 200) {
                continue; // the glyph's soft edge may fall either way
            }
            const bool ink = alpha >= 200;
            // The glyph is 15 across in a mark of 50, so it starts at (50 - 15) / 2 = 17.5, which
            // is drawn at 18.
            const bool drawn = isGreen(shot.pixelColor(18 + x, 18 + y));
            inked += ink ? 1 : 0;
            wrong += drawn != ink ? 1 : 0;
        }
    }
    // Guards the comparison itself: an empty glyph would agree with an empty mark and pass the
    // next check.
    EXPECT_GE(inked, 8) << "the check glyph has ink";
    // Up to three of the 225 compared positions may disagree, which leaves room for small
    // differences in rasterising.
    EXPECT_LE(wrong, 3) << "the mark's middle is the glyph: " << wrong;
    // The middle of the top edge of the 50 wide mark, where the ring touches its bounds.
    EXPECT_TRUE(isGreen(shot.pixelColor(25, 0))) << "the ring";
    test::clickAt(topAlert(*w.navigator)->buttons().first());
    ASSERT_TRUE(test::waitUntil([&] { return success->done; }));
}

// The chat list's part of the send-media dialog, recorded: each built section
// has a conversation row and a new-conversation action.
struct SendMediaFixture {
    test::NavigatorWindow w;
    int sectionsBuilt = 0;
    QStringList sectionTitles;
    QStringList opened;
    QList<qint64> started;
    // The route names as they stood when a hook ran. Reading them inside the hook is what proves
    // the order: after the task ends, the stack would look the same whichever came first.
    QStringList routesAtAction;
    // The pending contact choice, replaced at each pick. The test completes it to play the user,
    // and it is empty until the picker has been called once.
    std::optional<Completion<std::optional<qint64>>> contactAnswer;

    // Builds the stack Home, FilesPage, FileInfo, so that returning to the starting page has to
    // remove a page besides the dialog.
    SendMediaFixture() {
        w.navigator->push(RouteSettings{QStringLiteral("FilesPage"), std::nullopt}, new QWidget());
        w.navigator->push(RouteSettings{QStringLiteral("FileInfo"), std::nullopt}, new QWidget());
    }
    // The hooks hold a pointer to this fixture, so it must outlive the dialogs they are given to.
    SendMediaFileConversationHooks hooks() {
        SendMediaFileConversationHooks h;
        h.buildSection = [this](const QString& title, std::function<void(const QString&)> onConversation,
                                std::function<void()> onNew) {
            ++sectionsBuilt;
            sectionTitles << title;
            // Laid out so the two buttons lie side by side: without a layout both sit at the
            // section's corner and the later one covers the row.
            auto* section = new QWidget();
            auto* column = new QVBoxLayout(section);
            auto* row = new QPushButton(QStringLiteral("c-1"), section);
            row->setObjectName(QStringLiteral("row"));
            // The callback is captured by value, because the parameter is gone by the time the
            // button is clicked.
            QObject::connect(row, &QPushButton::clicked, section,
                             [onConversation] { onConversation("c-1"); });
            auto* create = new QPushButton(QStringLiteral("new"), section);
            create->setObjectName(QStringLiteral("new"));
            column->addWidget(row);
            column->addWidget(create);
            QObject::connect(create, &QPushButton::clicked, section, onNew);
            return section;
        };
        h.pickContact = [this](Navigator&) -> QCoro::Task<std::optional<qint64>> {
            contactAnswer.emplace();
            // A copy that shares the pending answer is held in the coroutine, so a later pick can
            // replace the member without disturbing this wait. Nothing is read through the
            // captured pointer after the wait, by which time the hooks may be gone.
            Completion<std::optional<qint64>> answer = *contactAnswer;
            const std::optional<qint64> contact = co_await answer;
            co_return contact;
        };
        h.openConversation = [this](Navigator& n, const QString& uuid) {
            routesAtAction = n.routeNames();
            opened << uuid;
        };
        h.createChatWithContact = [this](Navigator& n, qint64 id) {
            routesAtAction = n.routeNames();
            started << id;
        };
        return h;
    }
    // Null when the stack has no top route or when another page is on top.
    SendMediaFileConversationDialog* dialog() const {
        const Route* top = w.navigator->top();
        return top ? qobject_cast<SendMediaFileConversationDialog*>(top->content()) : nullptr;
    }
    // Clicks a section button as a user would, after checking that it is the widget actually found
    // at its place. The dialog must be on top, since the lookup goes straight through it. A failed
    // check ends this helper but not the calling test.
    void press(const char* name) {
        auto* button = dialog()->section()->findChild<QPushButton*>(name);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
        test::drainEvents();
        ASSERT_EQ(test::widgetUnder(button), button) << name << " is covered where it is drawn";
        test::clickAt(button);
    }
};

// The stack after popping back: both the dialog and FileInfo are gone.
const QStringList kBackAtFiles{QStringLiteral("Home"), QStringLiteral("FilesPage")};

// The page name passed to show() is the one to return to. Pressing the row has to pop down to that
// page first and open the conversation second, which the names recorded in the hook confirm.
TEST(SendMediaFileConversationDialog, APressedConversationOpensAfterPoppingBackToTheStartingPage) {
    SendMediaFixture f;
    const Json file{{"id", "m-7"}, {"name", "scan.pdf"}};
    auto shown = startVoid(
        SendMediaFileConversationDialog::show(*f.w.navigator, file, QStringLiteral("FilesPage"), f.hooks()));
    ASSERT_TRUE(f.dialog());
    EXPECT_EQ(f.w.navigator->top()->settings.name, SendMediaFileConversationDialog::kRoute.name());
    // The file's JSON is carried whole in the route's arguments under "mediaFile".
    EXPECT_EQ(*f.w.navigator->top()->settings.arguments, (Json{{"mediaFile", file}}));
    EXPECT_EQ(f.w.navigator->top()->kind, RouteKind::modalPage);
    auto* scaffold = f.dialog()->findChild<ScreenScaffold*>();
    ASSERT_TRUE(scaffold && scaffold->appBar());
    EXPECT_EQ(scaffold->appBar()->titleLabel()->text(),
              test::text(QStringLiteral("cta.select_conversation")));
    EXPECT_EQ(f.sectionTitles, QStringList{test::text(QStringLiteral("label.choose_conversation_send"))});
    f.press("row");
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
    EXPECT_EQ(f.opened, QStringList{QStringLiteral("c-1")});
    EXPECT_EQ(f.routesAtAction, kBackAtFiles) << "popped to the starting page before opening";

    // A second showing builds a section of its own; its cancel closes it and nothing opens.
    auto again = startVoid(
        SendMediaFileConversationDialog::show(*f.w.navigator, file, QStringLiteral("FilesPage"), f.hooks()));
    EXPECT_EQ(f.sectionsBuilt, 2);
    ASSERT_TRUE(f.dialog()->cancelButton());
    test::clickAt(f.dialog()->cancelButton());
    ASSERT_TRUE(test::waitUntil([&] { return again->done; }));
    EXPECT_EQ(f.w.navigator->routeNames(), kBackAtFiles);
    // The one entry is from the first showing; the cancelled one added none.
    EXPECT_EQ(f.opened.size(), 1);
}

// Three picks, three outcomes: an empty answer keeps the dialog, a contact closes it and starts a
// chat, and an answer that arrives after the dialog was cancelled does nothing.
TEST(SendMediaFileConversationDialog, ANewConversationStartsOnlyWithAPickedContactWhileTheDialogIsShown) {
    SendMediaFixture f;
    const QStringList withDialog{QStringLiteral("Home"), QStringLiteral("FilesPage"),
                                 QStringLiteral("FileInfo"), SendMediaFileConversationDialog::kRoute.name()};
    auto shown = startVoid(SendMediaFileConversationDialog::show(*f.w.navigator, Json::object(),
                                                                 QStringLiteral("FilesPage"), f.hooks()));
    // Nothing picked: the dialog stays.
    f.press("new");
    ASSERT_TRUE(f.contactAnswer);
    // An empty value stands for a picker closed without a choice. The task is still pending
    // afterwards, and the same dialog is used again below.
    f.contactAnswer->complete(std::nullopt);
    test::drainEvents();
    EXPECT_EQ(f.w.navigator->routeNames(), withDialog);
    EXPECT_TRUE(f.started.isEmpty());

    // This press makes a fresh pending answer, as the first one is already used up.
    f.press("new");
    f.contactAnswer->complete(std::optional<qint64>(77));
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
    EXPECT_EQ(f.started, QList<qint64>{77});
    EXPECT_EQ(f.routesAtAction, kBackAtFiles);

    // The dialog closed while the contact was being picked: the pick is dropped.
    f.w.navigator->push(RouteSettings{QStringLiteral("FileInfo"), std::nullopt}, new QWidget());
    auto closed = startVoid(SendMediaFileConversationDialog::show(*f.w.navigator, Json::object(),
                                                                  QStringLiteral("FilesPage"), f.hooks()));
    f.press("new");
    // Cancelling while the picker is still waiting leaves its coroutine suspended, with the
    // dialog's own task already done.
    test::clickAt(f.dialog()->cancelButton());
    ASSERT_TRUE(test::waitUntil([&] { return closed->done; }));
    // The late answer resumes that coroutine, and draining the events gives it every chance to
    // act. Contact 78 must not join the list, and FileInfo must still be on top, so no pop
    // happened either.
    f.contactAnswer->complete(std::optional<qint64>(78));
    test::drainEvents();
    EXPECT_EQ(f.started, QList<qint64>{77});
    EXPECT_EQ(f.w.navigator->routeNames(),
              (QStringList{QStringLiteral("Home"), QStringLiteral("FilesPage"), QStringLiteral("FileInfo")}));
}

} // namespace
} // namespace orvo
