// The quick-message list and editor in a real window over the stand-in's quick-message
// endpoints and alice's encrypted user database, pressed and typed through the window.
#include "app/window_input.h"
#include "database/repositories/chat_repository.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/conversation/conversation_fixture.h"
#include "features/conversation/conversation_quick_messages_edit.h"
#include "features/conversation/conversation_quick_messages_list.h"
#include "features/conversation/quick_messages_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "support/test_routes.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/frames/search_bars.h"
#include "ui/input/clipboard_service.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/placeholders.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>

#include <cmath>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;
using test::waitUntil;

// Drives the quick message list and editor with key and mouse events on a shown window, then
// checks the widgets, the cubit's state, the stored messages and the requests the service
// recorded. A single cubit serves the pages a test opens, so a message or search term left by one
// step is there for the next. Pages are pushed on a navigator above a plain Home page. Results
// arrive asynchronously, so a step waits for a condition or drains the events before it reads what
// the last input did.
class QuickMessagesScreensTest : public test::ConversationTest {
protected:
    // The list pushed as its route, once its holder has read the messages; null, after a
    // failure, when it never does.
    ConversationQuickMessagesList* openList() {
        auto* list = new ConversationQuickMessagesList(cubit, *navigator);
        navigator->push(
            RouteSettings{QString::fromLatin1(ConversationQuickMessagesList::kRouteName), std::nullopt}, list,
            RouteKind::modalPage);
        // Waits on the status and not on a row count, because a user without messages is a valid
        // case here and would never gain a row.
        if (!waitUntil([&] { return cubit.state().status == StateStatus::success; })) {
            // ADD_FAILURE records the failure without returning. A fatal ASSERT works only in a
            // function returning void, so callers check for the null themselves.
            ADD_FAILURE() << "the quick messages were never read";
            return nullptr;
        }
        return list;
    }

    void SetUp() override {
        // The base fixture goes up first and comes down last, so the window, the navigator and the
        // cubit's work stay inside its lifetime.
        test::ConversationTest::SetUp();
        // The initialiser of a static local runs once per process, so the fonts are loaded for the
        // first test and kept for the later ones.
        static const bool fontsLoaded = [] {
            AppTheme::loadFonts();
            return true;
        }();
        (void)fontsLoaded;
        window = std::make_unique<QWidget>();
        // The window is the parent and deletes the stack, hence the raw pointer. No layout ties
        // the two together, so whoever resizes one must resize the other as well.
        pages = new QStackedWidget(window.get());
        window->resize(720, 640);
        pages->resize(720, 640);
        navigator = std::make_unique<Navigator>(window.get(), pages);
        InAppModalProvider::remember(*navigator);
        // Home stays at the bottom of the stack, which lets popUntilIsFirst close whatever lists,
        // editors and alerts a test has opened and still leave a page.
        navigator->push(RouteSettings{QStringLiteral("Home"), std::nullopt}, new QWidget());
        window->show();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no keys are sent to a
        // window that was never exposed. TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        // The order matters: forget needs the navigator alive, the navigator was built on the
        // window and its stack, and the pages were built on the cubit, which closes once they are
        // gone.
        InAppModalProvider::forget(*navigator);
        navigator.reset();
        window.reset();
        await(cubit.close());
        // The theme is one instance for the whole process, so a test that ends in dark would
        // otherwise hand dark to the next one.
        AppTheme::instance().setBrightness(Brightness::light);
        test::ConversationTest::TearDown();
    }

    // Without a message the editor adds a new entry, with one it edits that entry. The page is
    // pushed under the route's own settings because editorOpen looks for it by route name.
    ConversationQuickMessagesEdit& openEditor(std::optional<QuickMessageEntity> message,
                                              const QString& text) {
        auto* editor = new ConversationQuickMessagesEdit(cubit, *navigator, std::move(message), text, false);
        navigator->push(
            routes::kConversationQuickMessagesAdd.settings(ConversationQuickMessagesEdit::addArguments(text)),
            editor, RouteKind::modalPage);
        test::drainEvents();
        return *editor;
    }
    // Asks the navigator's routes and not the widgets, so an editor covered by a toast or an alert
    // still counts as open.
    bool editorOpen() const {
        return navigator->routeNames().contains(
            QString::fromLatin1(ConversationQuickMessagesEdit::kRouteName));
    }
    // Whether a toast (or any covering route) shows `text`.
    bool shows(const QString& text) const {
        // Goes through the whole stack, since a toast or alert is a route of its own above the
        // page. The match is on a part of the label, and a label counts even when another route
        // covers it.
        for (const RoutePtr& route : navigator->routes()) {
            if (route->content() == nullptr) {
                continue;
            }
            for (const QLabel* label : route->content()->findChildren<QLabel*>()) {
                if (label->text().contains(text)) {
                    return true;
                }
            }
        }
        return false;
    }
    // The click gives the field the focus, and the keys then go to the window, which passes them
    // to the focused widget. Text must be Latin-1, because toLatin1 turns other characters into 0.
    // In a field that already holds text, typing starts where the click left the caret.
    void typeInto(QWidget* field, const QString& text) {
        test::clickAt(field);
        for (const QChar c : text) {
            QTest::keyClick(window->windowHandle(), c.toLatin1());
        }
        test::drainEvents();
    }
    // Returns the paths of the recorded quick message requests with this method. Calls made while
    // a test sets up its data are in there too, so tests either take a count beforehand or include
    // those calls in the expected number.
    QStringList calls(const char* method) {
        QStringList out;
        for (const Json& request : service->requests()) {
            if (QString::fromStdString(request["path"].get<std::string>())
                    .contains(QStringLiteral("/quick_messages/")) &&
                request["method"] == method) {
                out << QString::fromStdString(request["path"].get<std::string>());
            }
        }
        return out;
    }
    // Saves the window twice, as name_light.png and name_dark.png, and fails the test when a file
    // can't be written.
    void screenshot(const QString& name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(brightness);
            test::drainEvents();
            EXPECT_TRUE(window->grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                    .filePath(name + (brightness == Brightness::dark ? QStringLiteral("_dark.png")
                                                                     : QStringLiteral("_light.png")))));
        }
        // Ends in light whatever was shown before, so a test that needs dark afterwards has to set
        // it again.
        AppTheme::instance().setBrightness(Brightness::light);
    }
    // Expected texts come from the application's own translations, so a reworded label doesn't
    // break a check.
    static QString tr(const QString& key) { return Translations::instance()->tr(key); }

    // Members are destroyed in reverse order, so standing first keeps the cubit alive longer than
    // the window and the navigator, even when they were not reset by hand.
    QuickMessagesCubit cubit;
    std::unique_ptr<QWidget> window;
    QStackedWidget* pages = nullptr;
    std::unique_ptr<Navigator> navigator;
};

TEST_F(QuickMessagesScreensTest, AnEightHundredCharacterMessageOpensTheEditorWithItsFirstFiveHundred) {
    // The two leading blanks show that trimming comes before the cut: cutting first would keep the
    // blanks and 498 letters, and the field would not hold 500.
    const QString text = QStringLiteral("  ") + QString(800, QLatin1Char('x'));
    ConversationQuickMessagesEdit& editor = openEditor(std::nullopt, text);
    EXPECT_EQ(editor.field()->toPlainText(), QString(500, QLatin1Char('x')));
    screenshot(QStringLiteral("quick_message_editor"));
}

// A symbol of two units across the limit is left out whole, not cut in half.
TEST_F(QuickMessagesScreensTest, TheCutAtFiveHundredNeverSplitsASymbol) {
    // This symbol lies outside the basic plane and takes two UTF-16 units, which is what QString
    // counts. With 499 letters before it, it fills units 500 and 501, so the limit falls in its
    // middle. The expected text also shows that "tail" does not move up into the unit left free.
    const QString emoji = QString::fromUcs4(U"\U0001F3E5");
    const QString text = QString(499, QLatin1Char('x')) + emoji + QStringLiteral("tail");
    ConversationQuickMessagesEdit& editor = openEditor(std::nullopt, text);
    EXPECT_EQ(editor.field()->toPlainText(), QString(499, QLatin1Char('x')));
}

// At the limit, what is typed or pasted keeps only what fits, and the text already there stays
// whole: a key pressed at the start of a full field changes nothing.
TEST_F(QuickMessagesScreensTest, TypingOrPastingPastTheLimitKeepsTheTextThereWhole) {
    // 494 letters and "tail" make 498 units, which leaves room for exactly two more.
    const QString tail = QString(494, QLatin1Char('x')) + QStringLiteral("tail");
    ConversationQuickMessagesEdit& editor = openEditor(std::nullopt, tail);
    ASSERT_TRUE(test::waitPressable(editor.field()));
    test::clickAt(editor.field());
    // Ctrl+Home puts the caret at the very start. Typing there tells a field that refuses the
    // surplus from one that inserts it and cuts the end: Q and R fit, S is dropped, and "tail"
    // must survive.
    QTest::keyClick(window->windowHandle(), Qt::Key_Home, Qt::ControlModifier);
    for (const char c : std::string("QRS")) {
        QTest::keyClick(window->windowHandle(), c);
    }
    test::drainEvents();
    EXPECT_EQ(editor.field()->toPlainText(), QStringLiteral("QR") + tail);
    EXPECT_EQ(editor.field()->textCursor().position(), 2) << "the caret stays where the typing went";

    // Removes R and Q again, which brings the text back to 498 units with the caret at the start.
    // Of the five pasted letters only the first two then fit.
    QTest::keyClick(window->windowHandle(), Qt::Key_Backspace);
    QTest::keyClick(window->windowHandle(), Qt::Key_Backspace);
    QGuiApplication::clipboard()->setText(QStringLiteral("ABCDE"));
    QTest::keyClick(window->windowHandle(), Qt::Key_V, Qt::ControlModifier);
    test::drainEvents();
    EXPECT_EQ(editor.field()->toPlainText(), QStringLiteral("AB") + tail);
}

// The body has no border to aim at: typing right after the editor opens writes into it,
// after the starting text.
// The editor stands in the kit's screen frame: "cancel" is drawn in the primary colour and
// closes it, and the field keeps 16 at its sides.
TEST_F(QuickMessagesScreensTest, TheEditorStandsInTheKitsScreenFrame) {
    ConversationQuickMessagesEdit& editor = openEditor(std::nullopt, QStringLiteral("Bed 4"));
    const QImage shot = window->grab().toImage();
    const QColor primary = currentTheme().primaryColor;
    // The button's rectangle in window coordinates, used below as pixel positions in the grabbed
    // image. The two agree at a device pixel ratio of 1.
    const QRect cancel(editor.cancelButton()->mapTo(window.get(), QPoint()), editor.cancelButton()->size());
    bool primaryText = false;
    for (int y = cancel.top(); y <= cancel.bottom() && !primaryText; ++y) {
        for (int x = cancel.left(); x <= cancel.right() && !primaryText; ++x) {
            // One exact match is enough. The smoothed edges of the letters are blends with the
            // background, and the full colour appears only inside the strokes.
            primaryText = shot.pixelColor(x, y) == primary;
        }
    }
    EXPECT_TRUE(primaryText) << "\"cancel\" is drawn in the primary colour";
    EXPECT_EQ(editor.field()->mapTo(window.get(), QPoint()).x(), 16);
    // What is left of the window to the right of the field: at 720 wide, a field of 688 starting
    // at 16 leaves 16.
    EXPECT_EQ(window->width() - (editor.field()->mapTo(window.get(), QPoint()).x() + editor.field()->width()),
              16);
    test::clickAt(editor.cancelButton());
    EXPECT_TRUE(waitUntil([&] { return !editorOpen(); }));
}

TEST_F(QuickMessagesScreensTest, TypingRightAfterTheEditorOpensWritesIntoItsField) {
    ConversationQuickMessagesEdit& editor = openEditor(std::nullopt, QStringLiteral("Bed"));
    // No click comes first, so the editor has to take the focus by itself. The typed " 4" must
    // land after "Bed", which also fixes the starting caret at the end of the text.
    ASSERT_TRUE(waitUntil([&] { return window->focusWidget() == editor.field(); }));
    for (const char c : std::string(" 4")) {
        QTest::keyClick(window->windowHandle(), c);
    }
    EXPECT_EQ(editor.field()->toPlainText(), QStringLiteral("Bed 4"));
}

// The editor's field is the application's own: a copy keeps the text for the app, and a
// paste of a lone space (what the system clipboard holds for it) brings that text back.
TEST_F(QuickMessagesScreensTest, CopyAndPasteInTheEditorFollowTheApplicationsKeptCopy) {
    // The kept copy is static and outlives a test, so it is cleared both here and at the end.
    // Otherwise an older copy could satisfy the check below.
    ClipboardService::cleanCopiedValue();
    ConversationQuickMessagesEdit& editor = openEditor(std::nullopt, QStringLiteral("Bed 4 clear"));
    test::clickAt(editor.field());
    QTest::keyClick(window->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    const std::optional<AppClipboardData> kept = ClipboardService::fetchStoredValue();
    ASSERT_TRUE(kept.has_value()) << "copy reached the kept copy";
    EXPECT_EQ(kept->text, QStringLiteral("Bed 4 clear"));

    // Overwrites the system clipboard, so the text pasted below can come only from the kept copy.
    // An ordinary paste would add just a space after the line break.
    QGuiApplication::clipboard()->setText(QStringLiteral(" "));
    // Ctrl+End drops the selection left by Ctrl+A. Without it Return would replace the whole text,
    // and only one copy would remain after the paste.
    QTest::keyClick(window->windowHandle(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    QTest::keyClick(window->windowHandle(), Qt::Key_V, Qt::ControlModifier);
    test::drainEvents();
    EXPECT_EQ(editor.field()->toPlainText(), QStringLiteral("Bed 4 clear\nBed 4 clear"));
    ClipboardService::cleanCopiedValue();
}

TEST_F(QuickMessagesScreensTest, BlanksAreRefusedAndADuplicateKeepsTheEditorOpenWithoutAPost) {
    ASSERT_TRUE(await(cubit.addNew(QStringLiteral("On my way"))));
    ConversationQuickMessagesEdit& blank = openEditor(std::nullopt, QStringLiteral("   "));
    test::clickAt(blank.doneButton());
    EXPECT_TRUE(
        waitUntil([&] { return shows(tr(QStringLiteral("message.conversation.empty_qm_warning.title"))); }));
    // Closes both the warning and the blank editor, so editorOpen below can be true only for the
    // second editor.
    navigator->popUntilIsFirst();
    // Counted after addNew has sent its own POST, so any rise from here on would come from the
    // duplicate.
    const qsizetype posts = calls("POST").size();
    // The blanks around the text check that it is compared with the stored messages after
    // trimming.
    ConversationQuickMessagesEdit& editor = openEditor(std::nullopt, QStringLiteral(" On my way "));
    test::clickAt(editor.doneButton());
    EXPECT_TRUE(waitUntil([&] { return shows(tr(QStringLiteral("cta.quick_message_exists"))); }));
    EXPECT_TRUE(editorOpen());
    EXPECT_EQ(calls("POST").size(), posts);
}

// A refused save leaves the typing in the field: the alert's OK or the toast gives the focus
// back to where it was, and a press on done must not have taken it (a space would save again).
TEST_F(QuickMessagesScreensTest, TypingAfterARefusedSaveGoesOnInTheField) {
    ASSERT_TRUE(await(cubit.addNew(QStringLiteral("On my way"))));
    ConversationQuickMessagesEdit& blank = openEditor(std::nullopt, QStringLiteral("   "));
    ASSERT_TRUE(test::waitPressable(blank.doneButton()));
    test::clickAt(blank.doneButton());
    AlertDialog* alert = nullptr;
    // The alert is looked up anew at each poll and accepted only once it has buttons, because the
    // next step presses the first of them.
    ASSERT_TRUE(waitUntil([&] {
        alert = window->findChild<AlertDialog*>();
        return alert != nullptr && !alert->buttons().isEmpty();
    }));
    ASSERT_TRUE(test::waitPressable(alert->buttons().first()));
    test::clickAt(alert->buttons().first());
    // The keys go to whatever has the focus, so the alert must be gone before the next one is
    // sent.
    ASSERT_TRUE(waitUntil([&] { return window->findChild<AlertDialog*>() == nullptr; }));
    // Sent without clicking the field, so the letter arrives there only if the focus came back.
    // The three blanks are still in the field, hence the trimmed comparison.
    QTest::keyClick(window->windowHandle(), 'x');
    test::drainEvents();
    EXPECT_EQ(blank.field()->toPlainText().trimmed(), QStringLiteral("x"));
    navigator->popUntilIsFirst();

    ConversationQuickMessagesEdit& editor = openEditor(std::nullopt, QStringLiteral("On my way"));
    // Becomes null when the editor is deleted, so the test can stop before it reads a field that
    // no longer exists.
    const QPointer<ConversationQuickMessagesEdit> alive(&editor);
    ASSERT_TRUE(test::waitPressable(editor.doneButton()));
    test::clickAt(editor.doneButton());
    ASSERT_TRUE(waitUntil([&] { return shows(tr(QStringLiteral("cta.quick_message_exists"))); }));
    // The toast can be up while the save is still finishing. Waiting for it to end keeps the count
    // below from being taken too early.
    ASSERT_TRUE(waitUntil([&] { return !editor.isBusy(); }));
    const qsizetype posts = calls("POST").size();
    for (const char c : std::string(" soon")) {
        QTest::keyClick(window->windowHandle(), c);
    }
    test::drainEvents();
    EXPECT_EQ(calls("POST").size(), posts) << "the space pressed done again";
    ASSERT_TRUE(alive) << "the keys closed the editor";
    EXPECT_EQ(editor.field()->toPlainText(), QStringLiteral("On my way soon"));
}

TEST_F(QuickMessagesScreensTest, AServerFailureOnAddShowsTheServerToastNotExists) {
    // Makes the service answer quick message requests with 503, so the add fails at the server and
    // not in the editor's own checks.
    service->configure(Json{{"fail_status", {{"/quick_messages/", 503}}}});
    ConversationQuickMessagesEdit& editor = openEditor(std::nullopt, QString());
    typeInto(editor.field(), QStringLiteral("Bed 4 clear"));
    test::clickAt(editor.doneButton());
    EXPECT_TRUE(waitUntil([&] { return shows(tr(QStringLiteral("message.issue.server"))); }));
    // Checked once the server toast is up. Before the answer arrived, the missing text would prove
    // nothing.
    EXPECT_FALSE(shows(tr(QStringLiteral("cta.quick_message_exists"))));
    EXPECT_TRUE(editorOpen());
    EXPECT_FALSE(editor.isBusy());
}

TEST_F(QuickMessagesScreensTest, AFailingEditKeepsTheOldEntryAndTheEditorAndASuccessfulOneCloses) {
    ASSERT_TRUE(await(cubit.addNew(QStringLiteral("Old text"))));
    // Read back from the repository, so the entry carries the id it was stored under, which the
    // editor needs to replace it. It is the only message, so front() is the right one.
    const QuickMessageEntity old = await(ChatRepository::getAllQuickMessages()).front();
    service->configure(Json{{"fail_status", {{"/quick_messages/", 503}}}});
    ConversationQuickMessagesEdit& failing = openEditor(old, old.message);
    typeInto(failing.field(), QStringLiteral(" and more"));
    test::clickAt(failing.doneButton());
    // The first POST was addNew's and the second is the edit's. The count is needed beside isBusy,
    // which is also false before the save has begun.
    ASSERT_TRUE(waitUntil([&] { return !failing.isBusy() && calls("POST").size() == 2; }));
    EXPECT_TRUE(editorOpen());
    EXPECT_FALSE(shows(tr(QStringLiteral("label.success"))));
    // An edit posts the new text, and the old entry must not be deleted when that post fails, or
    // the user would be left with neither.
    EXPECT_TRUE(calls("DELETE").isEmpty());
    EXPECT_EQ(await(ChatRepository::getAllQuickMessages()).front().message, QStringLiteral("Old text"));
    // Lifts the 503. The field still holds "Old text and more", so the next press on done repeats
    // the save without any new typing.
    service->configure(Json{{"fail_status", Json::object()}});
    // The error toast floats over the editor's bar until it has gone.
    ASSERT_TRUE(waitUntil([&] { return !shows(tr(QStringLiteral("message.issue.server"))); },
                          std::chrono::seconds(8)));
    test::clickAt(failing.doneButton());
    EXPECT_TRUE(waitUntil([&] { return !editorOpen(); }));
    // The toast is a separate route, so it is still found after the editor's route has left the
    // stack.
    EXPECT_TRUE(waitUntil([&] { return shows(tr(QStringLiteral("label.success"))); }));
    EXPECT_EQ(await(ChatRepository::getAllQuickMessages()).front().message,
              QStringLiteral("Old text and more"));
}

TEST_F(QuickMessagesScreensTest, TheListOpensUnfilteredLeavesNoTermAndAClickChoosesAText) {
    auto* empty = new ConversationQuickMessagesList(cubit, *navigator);
    navigator->push(
        RouteSettings{QString::fromLatin1(ConversationQuickMessagesList::kRouteName), std::nullopt}, empty,
        RouteKind::modalPage);
    ASSERT_TRUE(waitUntil([&] { return cubit.state().status == StateStatus::success; }));
    EXPECT_TRUE(empty->showsPlaceholder());
    screenshot(QStringLiteral("quick_messages_list_empty"));
    navigator->popUntilIsFirst();
    // The list shows the highest id first and ids grow with each add, so "Bed 2 clear" is on top.
    // Filtered by "Bed", row 0 is "Bed 2 clear" and row 1 is "Bed 1 clear".
    for (const char* text : {"Bed 1 clear", "Call me back", "Bed 2 clear"}) {
        ASSERT_TRUE(await(cubit.addNew(QString::fromLatin1(text))));
    }
    // Leaves a term in the shared cubit that matches one message of three. The list opened next
    // has to drop it, or it would start with a single row.
    await(cubit.search(QStringLiteral("Call")));
    ASSERT_EQ(cubit.state().searchResult.size(), 1U);

    auto* list = new ConversationQuickMessagesList(cubit, *navigator);
    // The route is kept because its result carries the chosen text back to whoever opened the
    // list.
    RoutePtr route = navigator->push(
        RouteSettings{QString::fromLatin1(ConversationQuickMessagesList::kRouteName), std::nullopt}, list,
        RouteKind::modalPage);
    // The status is already success from the first list, so waiting on it would pass at once. The
    // counts in the cubit and in the model show that this list has loaded all three.
    ASSERT_TRUE(waitUntil([&] {
        return cubit.state().searchResult.size() == 3 && list->model()->rowCount() == 3;
    })) << "opened unfiltered";
    EXPECT_EQ(list->model()->rowAt(0).message, QStringLiteral("Bed 2 clear")) << "highest id first";
    screenshot(QStringLiteral("quick_messages_list"));
    typeInto(list->search()->field(), QStringLiteral("Bed"));
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 2; }));
    // A view lays out its rows lazily. Forcing it here makes visualRect return the places of the
    // filtered rows.
    list->list()->doItemsLayout();
    const QRect row = list->list()->visualRect(list->model()->index(1));
    const QRect bubble =
        QuickMessageBubbleDelegate::bubbleRect(row, list->model()->rowAt(1).message, list->list()->font());
    // Aims 20 px inside the bubble's right edge, because the row is larger than the bubble and a
    // point taken from the row could miss it.
    test::clickAt(list->list()->viewport(), QPoint(bubble.right() - 20, bubble.center().y()));
    ASSERT_TRUE(waitUntil([&] { return route->result.isCompleted(); }));
    QVariant chosen;
    // The route and the target are parameters because a coroutine copies those into its frame.
    // Captures would live in the lambda object, a temporary that is gone after this statement,
    // while the coroutine may still be waiting.
    runDetached([](RoutePtr r, QVariant* out) -> QCoro::Task<> { *out = co_await r->result; }(route, &chosen),
                QStringLiteral("result"));
    ASSERT_TRUE(waitUntil([&] { return chosen.isValid(); }));
    EXPECT_EQ(chosen.toString(), QStringLiteral("Bed 1 clear"));
    // The cubit outlives the list, so the term "Bed" has to be cleared on leaving, which brings
    // back all three messages.
    EXPECT_TRUE(waitUntil([&] {
        return cubit.state().searchTerm.isEmpty() && cubit.state().searchResult.size() == 3;
    })) << "leaving the list leaves no term";
}

// The empty list's placeholder: the kit's 80 px picture and its bold button wrapped to its
// label, which a press opens the editor with.
TEST_F(QuickMessagesScreensTest, TheEmptyListsPlaceholderButtonOpensTheEditor) {
    test::TestRoutes routes;
    // The placeholder's button opens the editor through its route, so the route needs a builder
    // here. Elsewhere the tests push the editor themselves.
    routes.route(routes::kConversationQuickMessagesAdd, [this](const QuickMessageEditArgs& arguments) {
        NamedRoute route;
        route.content = new ConversationQuickMessagesEdit(
            cubit, *navigator, std::nullopt, arguments.text.value_or(QString()), arguments.isOmbrix);
        route.kind = RouteKind::modalPage;
        return route;
    });
    ConversationQuickMessagesList* list = openList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->showsPlaceholder());
    auto* placeholder = list->findChild<EmptyPlaceholder*>(QStringLiteral("quickMessagesEmpty"));
    ASSERT_NE(placeholder, nullptr);
    QSize picture;
    for (const QLabel* label : placeholder->findChildren<QLabel*>()) {
        if (!label->pixmap().isNull()) {
            // The device-independent size leaves the screen's scale out: a picture of 160 pixels
            // at a ratio of 2 counts as 80.
            picture = label->pixmap().deviceIndependentSize().toSize();
        }
    }
    EXPECT_EQ(picture, QSize(80, 80));
    auto* button = qobject_cast<PrimaryButton*>(placeholder->action());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->labelFont().weight(), QFont::Bold);
    EXPECT_EQ(button->padding(), QSize(34, 6));
    // A button stretched across the placeholder would fail this, whatever the length of the
    // translated label.
    EXPECT_LT(button->width(), placeholder->width() / 2) << "wrapped to its label";
    test::clickAt(button);
    EXPECT_TRUE(waitUntil([&] { return editorOpen(); }));
}

// A click outside the fields (here on the title) takes the typing out of the search field.
TEST_F(QuickMessagesScreensTest, AClickOutsideTheFieldsEndsTheTypingInTheSearch) {
    ConversationQuickMessagesList* list = openList();
    ASSERT_NE(list, nullptr);
    QLabel* title = nullptr;
    for (QLabel* label : list->findChildren<QLabel*>()) {
        if (label->text() == tr(QStringLiteral("label.title.quickMessages"))) {
            title = label;
        }
    }
    ASSERT_NE(title, nullptr);
    ASSERT_TRUE(test::waitPressable(list->search()->field()));
    typeInto(list->search()->field(), QStringLiteral("a"));
    // Shows that the field really had the focus, so that losing it below is the work of the click
    // on the title.
    ASSERT_TRUE(list->search()->field()->hasFocus());
    ASSERT_TRUE(test::waitPressable(title));
    test::clickAt(title);
    test::drainEvents();
    EXPECT_FALSE(list->search()->field()->hasFocus());
    // Sent to the window with no click on a field, so the letter would end up in the search if
    // that were still taking the typing.
    QTest::keyClick(window->windowHandle(), 'b');
    test::drainEvents();
    EXPECT_EQ(list->search()->field()->toPlainText(), QStringLiteral("a"));
}

// The empty list's picture is drawn in the hint colour of the theme shown, also after a
// switch while the list is open.
TEST_F(QuickMessagesScreensTest, TheEmptyListsPictureFollowsAThemeSwitch) {
    ConversationQuickMessagesList* list = openList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->showsPlaceholder());
    auto* placeholder = list->findChild<EmptyPlaceholder*>(QStringLiteral("quickMessagesEmpty"));
    ASSERT_NE(placeholder, nullptr);
    // The colour of the picture's most opaque pixel.
    const auto pictureColour = [placeholder] {
        QColor best;
        for (const QLabel* label : placeholder->findChildren<QLabel*>()) {
            const QImage image = label->pixmap().toImage();
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    // The first pixel is taken whatever its alpha, since best starts out invalid.
                    // After that only a higher alpha replaces it, which steers clear of the faint
                    // edge pixels.
                    if (!best.isValid() || c.alpha() > best.alpha()) {
                        best = c;
                    }
                }
            }
        }
        // Both sides of the comparison get full alpha, so only the colour counts and not how
        // opaque the picture or the hint colour is.
        best.setAlpha(255);
        return best.rgb();
    };
    // Dark goes first because the fixture leaves light behind after a test, so both passes are
    // real switches with the list open.
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        QColor hint = currentTheme().hintColor;
        hint.setAlpha(255);
        EXPECT_EQ(pictureColour(), hint.rgb()) << (brightness == Brightness::dark ? "dark" : "light");
    }
}

// The bar's back and add icons take a primary colour the organisation changes while the list shows.
TEST_F(QuickMessagesScreensTest, TheBarsIconsFollowAChangeOfThePrimaryColour) {
    ConversationQuickMessagesList* list = openList();
    ASSERT_NE(list, nullptr);
    auto* back = list->findChild<QToolButton*>(QStringLiteral("quickMessagesBack"));
    auto* add = list->findChild<QToolButton*>(QStringLiteral("quickMessagesAdd"));
    ASSERT_NE(back, nullptr);
    ASSERT_NE(add, nullptr);
    const auto drawsIn = [](const QToolButton* button, QRgb colour) {
        const QImage image = button->icon().pixmap(button->iconSize()).toImage();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Half-transparent edge pixels are skipped, as their stored colour may be rounded.
                // The mask drops the alpha byte, so 0xFF2E7D32 is compared as 2E7D32.
                if (c.alpha() == 255 && (c.rgb() & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                    return true;
                }
            }
        }
        return false;
    };
    // A change of the colour fades in over the theme's transition.
    const auto settle = [] {
        ASSERT_TRUE(test::waitUntil([] { return !AppTheme::instance().isTransitioning(); }, 5s));
        test::drainEvents();
    };
    AppTheme::instance().setPrimaryColorText(QStringLiteral("#2E7D32"));
    settle();
    EXPECT_TRUE(drawsIn(back, 0xFF2E7D32));
    EXPECT_TRUE(drawsIn(add, 0xFF2E7D32));
    // Takes the organisation's colour away again. The icons must lose the green too, which shows
    // that they are redrawn in both directions.
    AppTheme::instance().setPrimaryColorText(std::nullopt);
    settle();
    EXPECT_FALSE(drawsIn(back, 0xFF2E7D32));
    EXPECT_FALSE(drawsIn(add, 0xFF2E7D32));
}

// The search field is filled with the theme's inverse surface: black at 12 % over the bar in
// light, the opaque lifted grey in dark, and it follows a switch while the list is open.
TEST_F(QuickMessagesScreensTest, TheSearchFieldTakesTheInverseSurfaceInBothThemes) {
    ConversationQuickMessagesList* list = openList();
    ASSERT_NE(list, nullptr);
    auto* box = list->search()->findChild<QWidget*>(QStringLiteral("searchBox"));
    ASSERT_NE(box, nullptr);
    // In the box's top padding, clear of the glyph and the hint; and just above the box.
    const auto pixel = [&](QPoint at) {
        test::drainEvents();
        // mapTo also takes points outside the widget, so a y of -2 gives the bar just above the
        // box.
        const QPoint inWindow = box->mapTo(window.get(), at);
        return window->grab().toImage().pixelColor(inWindow);
    };
    const QPoint inside(box->width() / 2, 2);
    const QPoint outside(box->width() / 2, -2);
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        const QColor field = currentTheme().scheme.inverseSurface;
        // The bar's own colour as drawn, needed because a see-through fill shows a mix of the two.
        const QColor under = pixel(outside);
        const auto blend = [&](double top, double bottom) {
            // Plain source-over blending: the fill weighted by its alpha, the bar by the rest.
            // Black at alpha 31 of 255 over white gives 255 - 31 = 224. An opaque fill leaves
            // nothing of the bar.
            return top * field.alphaF() + bottom * (1 - field.alphaF());
        };
        const QColor expected = QColor::fromRgbF(static_cast<float>(blend(field.redF(), under.redF())),
                                                 static_cast<float>(blend(field.greenF(), under.greenF())),
                                                 static_cast<float>(blend(field.blueF(), under.blueF())));
        const QColor shown = pixel(inside);
        // The differences of the three channels are added up and may reach 6, about 2 for each,
        // which leaves room for rounding in the blend.
        EXPECT_LE(std::abs(shown.red() - expected.red()) + std::abs(shown.green() - expected.green()) +
                      std::abs(shown.blue() - expected.blue()),
                  6)
            << (brightness == Brightness::dark ? "dark: " : "light: ") << shown.name().toStdString()
            << " instead of " << expected.name().toStdString();
    }
    // Light was the last pass of the loop, so this reads the light theme: 0x1F is 31, and 31 of
    // 255 is about 12 %.
    EXPECT_EQ(currentTheme().scheme.inverseSurface, QColor(0, 0, 0, 0x1F));
    AppTheme::instance().setBrightness(Brightness::dark);
    // The dark fill is opaque, so the pixel is the fill itself and can be compared exactly.
    EXPECT_EQ(pixel(inside), QColor(0x34, 0x34, 0x34));
    screenshot(QStringLiteral("quick_messages_search"));
}

// The workspace's own quick message: the editor stays under the success toast and closes
// once the toast has gone (here swiped away, as a person may).
TEST_F(QuickMessagesScreensTest, TheWorkspaceSaveClosesTheEditorOnlyAfterItsToast) {
    // Records each text and finishes at once, so a slow save can't be what keeps the editor open
    // below. Only the toast is left to wait for.
    struct Workspace : OmbrixQuickMessages {
        QStringList created;
        Task<> createQuickMessage(QString text) override {
            created << text;
            co_return;
        }
    } workspace;
    auto* editor =
        new ConversationQuickMessagesEdit(cubit, *navigator, std::nullopt, QString(), true, &workspace);
    navigator->push(routes::kConversationQuickMessagesAdd.settings(
                        ConversationQuickMessagesEdit::addArguments(std::nullopt, true)),
                    editor, RouteKind::modalPage);
    test::drainEvents();
    typeInto(editor->field(), QStringLiteral("Bring your card"));
    test::clickAt(editor->doneButton());
    const QString created = tr(QStringLiteral("cta.quick_message_created"));
    ASSERT_TRUE(waitUntil([&] { return shows(created); }));
    EXPECT_EQ(workspace.created, QStringList{QStringLiteral("Bring your card")});
    // Gives an editor that closes right after the save the chance to do so before the check.
    test::drainEvents();
    EXPECT_TRUE(editorOpen()) << "the editor waits for the toast";
    EXPECT_TRUE(editor->isBusy()) << "and a second press saves nothing more";

    // The same search as in shows, but it keeps the label, because the swipe has to start on it.
    const QLabel* toast = nullptr;
    for (const RoutePtr& route : navigator->routes()) {
        for (const QLabel* label : route->content()->findChildren<QLabel*>()) {
            if (label->text().contains(created)) {
                toast = label;
            }
        }
    }
    ASSERT_NE(toast, nullptr);
    const QPoint from = test::windowPoint(toast);
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, from);
    // Moves 40 px up, as y grows downwards, with the button still held from the press.
    QTest::mouseMove(window->windowHandle(), from - QPoint(0, 40));
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, from - QPoint(0, 40));
    EXPECT_TRUE(waitUntil([&] { return !shows(created) && !editorOpen(); }));
    // Counted again after the editor has closed, so a second save on the way out would show.
    EXPECT_EQ(workspace.created.size(), 1);
}

// A bubble's lines are 1.39 times the 18-pixel type, however tall the face's own lines are.
TEST(QuickMessageBubble, LinesAreOnePointThirtyNineTimesTheType) {
    QFont font;
    font.setPixelSize(18);
    const QRect row(0, 0, 480, 0);
    // One line is 18 * 1.39 = 25.02, rounded up to 26, plus 12 above and below: 50. Three lines
    // are 75.06, so 76 and 100 in all. Rounding happens once for the whole text; line by line it
    // would give 78. The row's height of 0 shows that the bubble doesn't take its height from the
    // row.
    for (const int lines : {1, 3}) {
        const QString text = QStringList(lines, QStringLiteral("Bed")).join(QLatin1Char('\n'));
        EXPECT_EQ(QuickMessageBubbleDelegate::bubbleRect(row, text, font).height(),
                  static_cast<int>(std::ceil(lines * 18 * 1.39)) + 2 * 12)
            << lines << " lines";
    }
}

// A press held on a bubble offers its actions instead of choosing it; the list stays open.
TEST_F(QuickMessagesScreensTest, AHeldPressOffersTheActionsAndChoosesNothing) {
    ASSERT_TRUE(await(cubit.addNew(QStringLiteral("Call me back"))));
    auto* list = new ConversationQuickMessagesList(cubit, *navigator);
    RoutePtr route = navigator->push(
        RouteSettings{QString::fromLatin1(ConversationQuickMessagesList::kRouteName), std::nullopt}, list,
        RouteKind::modalPage);
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 1; }));
    list->list()->doItemsLayout();
    const QRect row = list->list()->visualRect(list->model()->index(0));
    const QRect bubble =
        QuickMessageBubbleDelegate::bubbleRect(row, list->model()->rowAt(0).message, list->list()->font());
    // Taken with the list already open, so one more route means exactly the action sheet.
    const int depth = navigator->depth();
    QWidget* viewport = list->list()->viewport();
    const QPoint at = viewport->mapTo(window.get(), QPoint(bubble.right() - 20, bubble.center().y()));
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, at);
    // Holds 100 ms beyond the limit, so the long press has fired before the button is let go.
    QTest::qWait(ConversationQuickMessagesList::kLongPressMs + 100);
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == depth + 1; })) << "the action sheet opens";
    // Lets the release be handled, since that is the moment an ordinary click would choose the
    // text.
    test::drainEvents();
    EXPECT_FALSE(route->result.isCompleted()) << "nothing was chosen";
}

// A click is a press and a release on the same bubble: a press on one bubble let go over
// another chooses neither.
TEST_F(QuickMessagesScreensTest, APressLetGoOverAnotherBubbleChoosesNeither) {
    for (const char* text : {"Bed 1 clear", "Call me back"}) {
        ASSERT_TRUE(await(cubit.addNew(QString::fromLatin1(text))));
    }
    auto* list = new ConversationQuickMessagesList(cubit, *navigator);
    RoutePtr route = navigator->push(
        RouteSettings{QString::fromLatin1(ConversationQuickMessagesList::kRouteName), std::nullopt}, list,
        RouteKind::modalPage);
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 2; }));
    list->list()->doItemsLayout();
    QWidget* viewport = list->list()->viewport();
    // The bubble is found in the viewport's coordinates and mapped to the window's, because the
    // mouse events are sent to the window.
    const auto bubbleAt = [&](int row) {
        const QRect bubble = QuickMessageBubbleDelegate::bubbleRect(
            list->list()->visualRect(list->model()->index(row)), list->model()->rowAt(row).message,
            QuickMessageBubbleDelegate::bubbleFont());
        return viewport->mapTo(window.get(), QPoint(bubble.right() - 20, bubble.center().y()));
    };
    // Row 0 is "Call me back", added last, and row 1 is "Bed 1 clear". The button stays down
    // between them, so neither bubble gets both the press and the release.
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, bubbleAt(0));
    QTest::mouseMove(window->windowHandle(), bubbleAt(1));
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, bubbleAt(1));
    test::drainEvents();
    EXPECT_FALSE(route->result.isCompleted()) << "nothing was chosen";
    EXPECT_TRUE(route->isActive());
}

// Each row is as high as its bubble at the list's current width: a list that loses its scroll
// bar, or is laid out while covered by the editor, leaves no gap under a long bubble.
TEST_F(QuickMessagesScreensTest, RowsFollowTheListsWidthAndLeaveNoGapUnderALongBubble) {
    // Twelve times 20 characters and 11 blanks make 251, well under the editor's 500 but enough to
    // wrap over several lines, so the bubble's height depends on the width.
    const QString longText = QStringList(12, QStringLiteral("Long text number one")).join(QLatin1Char(' '));
    ASSERT_TRUE(await(cubit.addNew(longText)));
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(await(cubit.addNew(QStringLiteral("Short reply %1").arg(i))));
    }
    auto* list = new ConversationQuickMessagesList(cubit, *navigator);
    navigator->push(
        RouteSettings{QString::fromLatin1(ConversationQuickMessagesList::kRouteName), std::nullopt}, list,
        RouteKind::modalPage);
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 13; }));
    test::drainEvents();
    // The scroll bar has to be there first, or its disappearance below would not change the width.
    ASSERT_TRUE(list->list()->verticalScrollBar()->isVisible()) << "the full list scrolls";
    const auto rowFitsItsBubble = [&](int row) {
        const QRect rect = list->list()->visualRect(list->model()->index(row));
        const QRect bubble = QuickMessageBubbleDelegate::bubbleRect(rect, list->model()->rowAt(row).message,
                                                                    QuickMessageBubbleDelegate::bubbleFont());
        // A row is its bubble plus 12 px of spacing. Any other difference means the height was
        // worked out for another width.
        return rect.height() == bubble.height() + 12;
    };
    // Only the long message contains "Long", so 13 rows become one and the list no longer needs
    // its scroll bar.
    typeInto(list->search()->field(), QStringLiteral("Long"));
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 1; }));
    EXPECT_TRUE(waitUntil([&] {
        return !list->list()->verticalScrollBar()->isVisible() && rowFitsItsBubble(0);
    })) << "the row follows the width the scroll bar gave back";
    window->resize(1000, 640);
    // The stack doesn't follow the window by itself. At the greater width the text wraps into
    // fewer lines, so a row height kept from before would leave a gap.
    pages->resize(1000, 640);
    EXPECT_TRUE(waitUntil([&] { return rowFitsItsBubble(0); })) << "and a wider window";
}

} // namespace
} // namespace orvo
