/*
 * Drives a Navigator in a test window and checks what its stack of routes does: popping with
 * results and back to a named route, keeping keyboard focus within modal routes, masking logged
 * arguments and standing in for views that fail to build. The window starts with one route, Home,
 * which each expected depth counts. Results and closings reach the tests through coroutines, so a
 * test starts the coroutine, pops the route and then waits for the started task to be done. Focus
 * checks activate the window before a field takes the focus.
 */
#include "app/window_input.h"
#include "support/test_support.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/route_arguments_mask.h"
#include "ui/sheets/bottom_sheet.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvo {
namespace {

RouteSettings named(const char* name, std::optional<Json> arguments = std::nullopt) {
    return RouteSettings{QString::fromLatin1(name), std::move(arguments)};
}

TEST(Navigator, PushPopAndResults) {
    test::NavigatorWindow w;
    RoutePtr a = w.navigator->push(named("A"), new QLabel(QStringLiteral("a")));
    RoutePtr dialog = w.navigator->push(named("Dialog"), new QLabel(QStringLiteral("d")), RouteKind::dialog);
    EXPECT_EQ(w.navigator->routeNames(), (QStringList{"Home", "A", "Dialog"}));
    // The route goes in as a parameter, which the coroutine frame keeps. A capture would live in
    // the lambda object, and that temporary is gone at the end of this statement while the
    // coroutine still waits.
    auto result =
        test::start([](RoutePtr r) -> QCoro::Task<QVariant> { co_return co_await r->result; }(dialog));
    EXPECT_TRUE(w.navigator->maybePop(42));
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_EQ(result->value->toInt(), 42);
    EXPECT_FALSE(dialog->isActive());
    // This pop takes A away. Only Home is left then, so the next call returns false and the depth
    // stays at 1.
    EXPECT_TRUE(w.navigator->maybePop());
    EXPECT_FALSE(w.navigator->maybePop()) << "the first route stays";
    EXPECT_EQ(w.navigator->depth(), 1);
}

TEST(Navigator, PopUntilByNameAndTheProcessingDialogStop) {
    test::NavigatorWindow w;
    for (const char* name : {"A", "B", "C", "D"}) {
        w.navigator->push(named(name), new QWidget());
    }
    // The named route itself stays: from Home, A, B, C, D only D and C go.
    w.navigator->popUntilRouteName(QStringLiteral("B"));
    EXPECT_EQ(w.navigator->routeNames(), (QStringList{"Home", "A", "B"}));
    // With true as the third argument the named route goes too, so B and A are both removed and
    // Home is left.
    w.navigator->popUntilRouteName(QStringLiteral("A"), QVariant(), true);
    EXPECT_EQ(w.navigator->routeNames(), (QStringList{"Home"}));
    w.navigator->popUntilRouteName(QStringLiteral("Missing"));
    EXPECT_EQ(w.navigator->depth(), 1);

    w.navigator->push(named("A"), new QWidget());
    // The handler does nothing, yet its presence is what makes maybePop() return false for this
    // route further down.
    RoutePtr processing = w.navigator->push(named("ProcessingDialog"), new QWidget(), RouteKind::popup,
                                            [](Route& r) { r.onPopAttempt = [] {}; });
    w.navigator->push(named("Toast"), new QWidget(), RouteKind::toast);
    w.navigator->push(named("Other"), new QWidget(), RouteKind::dialog);
    // From Home, A, ProcessingDialog, Toast, Other the two upper routes go. True means it stopped
    // at the processing dialog, and A beneath it is untouched.
    EXPECT_TRUE(w.navigator->popUntilFirstOrProcessingDialog());
    EXPECT_EQ(w.navigator->routeNames(), (QStringList{"Home", "A", "ProcessingDialog"}));
    EXPECT_FALSE(w.navigator->maybePop()) << "the processing dialog refuses pops";
    // removeRoute() takes the route out although it refuses pops. The same call as before now
    // finds no processing dialog, goes down to Home and returns false.
    w.navigator->removeRoute(processing);
    EXPECT_FALSE(w.navigator->popUntilFirstOrProcessingDialog());
    EXPECT_EQ(w.navigator->routeNames(), (QStringList{"Home"}));
    // A toast directly above the first route is removed.
    w.navigator->push(named("Toast"), new QWidget(), RouteKind::toast);
    w.navigator->popUntilIsFirst();
    EXPECT_EQ(w.navigator->depth(), 1);
}

// Escape closes a dismissible overlay wherever the focus is: inside it, behind it, or nowhere
// (a focused row was rebuilt away); an overlay that is not dismissible stays.
TEST(Navigator, EscapeClosesADismissibleOverlayWhereverTheFocusIs) {
    test::NavigatorWindow w;
    auto* behind = new QLineEdit();
    w.navigator->push(named("Page"), behind);
    const auto dismissible = [](Route& r) { r.barrierDismissible = true; };
    for (const char* focus : {"inside", "behind", "nowhere"}) {
        SCOPED_TRACE(focus);
        auto* field = new QLineEdit();
        // Each round pushes a fresh sheet over the same page. A sheet that Escape failed to close
        // would also spoil the expected names of the rounds after it.
        w.navigator->push(named("Sheet"), field, RouteKind::dialog, dismissible);
        QApplication::setActiveWindow(&w.window);
        if (QByteArray(focus) == "inside") {
            field->setFocus();
        } else if (QByteArray(focus) == "behind") {
            behind->setFocus();
        } else if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();
        }
        // The key goes to the native window, not to a chosen widget, so Qt's own dispatch decides
        // who gets it. That also works when no widget has the focus.
        QTest::keyClick(w.window.windowHandle(), Qt::Key_Escape);
        EXPECT_EQ(w.navigator->routeNames(), (QStringList{"Home", "Page"}));
    }
    // Pushed without the dismissible callback, so Escape must leave it on the stack even with the
    // focus on the page behind.
    w.navigator->push(named("Lock"), new QLineEdit(), RouteKind::dialog);
    behind->setFocus();
    QTest::keyClick(w.window.windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(w.navigator->routeNames(), (QStringList{"Home", "Page", "Lock"}));
}

// A page with two fields, the second one focused, as a person leaves it to open a modal.
struct PageWithFields {
    // Plain pointers: the page widget becomes the parent of both fields when they join its layout,
    // so they are valid only as long as that page is.
    QLineEdit* first = new QLineEdit();
    QLineEdit* second = new QLineEdit();

    explicit PageWithFields(Navigator& navigator) {
        auto* page = new QWidget();
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(first);
        layout->addWidget(second);
        layout->addStretch();
        navigator.push(named("Page"), page);
        // A widget gets the real keyboard focus only in an active window, so the activation is
        // asked for before setFocus().
        QApplication::setActiveWindow(navigator.window());
        second->setFocus();
    }
};

// Two fields of the modal's own, the lower one added first: reading order is not the order
// of creation.
QWidget* modalBody(QLineEdit*& upper, QLineEdit*& lower) {
    auto* body = new QWidget();
    // The body has no layout to work out a size from, so the minimum makes the room: the lower
    // field ends at 80 + 32 = 112, within 160.
    body->setMinimumHeight(160);
    // Qt's default tab chain follows creation order, which would put the lower field before the
    // upper one. The geometry below gives the opposite reading order.
    lower = new QLineEdit(body);
    upper = new QLineEdit(body);
    upper->setGeometry(16, 16, 200, 32);
    lower->setGeometry(16, 80, 200, 32);
    return body;
}

// isAncestorOf() is false for the widget itself, hence the separate comparison. No focus at all
// counts as outside.
bool within(const QWidget* content, const QWidget* focused) {
    return focused != nullptr && (focused == content || content->isAncestorOf(focused));
}

// While a bottom sheet or a framed dialog is on top, Tab and Shift+Tab go round its own
// controls in reading order and never reach the page beneath; closed, it gives the focus back
// to the field that had it.
TEST(Navigator, TabStaysInsideAModalRouteAndTheFocusReturnsWhenItCloses) {
    for (const bool sheet : {true, false}) {
        SCOPED_TRACE(sheet ? "bottom sheet" : "framed dialog");
        test::NavigatorWindow w;
        PageWithFields page(*w.navigator);
        // The second field must really hold the focus before the modal opens, because it is the
        // one expected to get it back at the end.
        ASSERT_TRUE(test::waitUntil([&] { return page.second->hasFocus(); }));
        QLineEdit* upper = nullptr;
        QLineEdit* lower = nullptr;
        QWidget* body = modalBody(upper, lower);
        std::shared_ptr<test::Started<QVariant>> shown;
        if (sheet) {
            shown = test::start(showBottomSheetModal(*w.navigator, body, QColor(Qt::white), false,
                                                     new BottomSheetHeader(QStringLiteral("Sheet"))));
        } else {
            shown = test::start(ModalDialog::show(*w.navigator, body, QStringLiteral("Framed"), {}));
        }
        // The route's whole content is the boundary, not just the body, so controls that the modal
        // puts around the body count as inside.
        QWidget* content = w.navigator->top()->content();
        ASSERT_TRUE(test::waitPressable(lower));
        test::clickAt(upper);
        ASSERT_TRUE(test::waitUntil([&] { return upper->hasFocus(); }));
        QList<QWidget*> seen;
        // The check runs after each press, so the first step out of the modal is the one reported.
        // The lower field is only noted when met, since the modal may have other controls in the
        // round.
        for (int i = 0; i < 8; ++i) {
            test::keyInWindow(&w.window, Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(within(content, focused))
                << "Tab " << i + 1 << " reached "
                << (focused ? focused->metaObject()->className() : "nothing")
                << (focused == page.first || focused == page.second ? " on the page beneath" : "");
            if (focused == lower) {
                seen << focused;
            }
        }
        EXPECT_FALSE(seen.isEmpty()) << "Tab went round without the lower field";
        // Clicking the upper field again gives a known start, so exactly one Tab has to land on
        // the lower field.
        test::clickAt(upper);
        test::keyInWindow(&w.window, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), lower) << "the field drawn below comes next";
        for (int i = 0; i < 8; ++i) {
            test::keyInWindow(&w.window, Qt::Key_Backtab);
            ASSERT_TRUE(within(content, QApplication::focusWidget())) << "Shift+Tab " << i + 1;
        }
        // Typing shows where keys really end up: the character must not appear in either field of
        // the page beneath.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x"));
        EXPECT_TRUE(page.first->text().isEmpty());
        EXPECT_TRUE(page.second->text().isEmpty());
        w.navigator->maybePop();
        ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
        // The focus is waited for separately, as it may come back later than the result of the
        // modal.
        EXPECT_TRUE(test::waitUntil([&] { return page.second->hasFocus(); }))
            << "the focus went to "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
    }
}

// The focus left on the page beneath (its focused control in the modal went away): Tab takes
// it into the modal, not on along the page. A toast covers nothing and traps nothing.
TEST(Navigator, TabFromThePageBeneathGoesIntoTheModalAndAToastTrapsNothing) {
    test::NavigatorWindow w;
    PageWithFields page(*w.navigator);
    QLineEdit* upper = nullptr;
    QLineEdit* lower = nullptr;
    auto shown =
        test::start(ModalDialog::show(*w.navigator, modalBody(upper, lower), QStringLiteral("Framed"), {}));
    QWidget* content = w.navigator->top()->content();
    ASSERT_TRUE(test::waitPressable(upper));
    // With the modal still on top the focus is put on the page. Ordinary tabbing would go on to
    // the second field; here it must enter the modal.
    page.first->setFocus();
    test::keyInWindow(&w.window, Qt::Key_Tab);
    EXPECT_TRUE(within(content, QApplication::focusWidget()));
    w.navigator->maybePop();
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));

    w.navigator->push(named("Toast"), new QLabel(QStringLiteral("Saved")), RouteKind::toast);
    // The toast is now the top route, yet Tab follows the page's own order from the first field to
    // the second.
    page.first->setFocus();
    test::keyInWindow(&w.window, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page.second);
}

TEST(Navigator, TheLogMasksSecretsAtAnyDepth) {
    test::NavigatorWindow w;
    test::LogCapture log;
    // Secrets sit at three depths: at the top level, in a nested object and in objects inside an
    // array. The user id, the expiry and the title are harmless neighbours, and the id and title
    // must still be readable in the log.
    const Json arguments = {
        {"userId", 17},
        {"password", "hunter2-pw"},
        {"response", {{"access_token", "at-123456"}, {"refresh_token", "rt-654321"}, {"expires", 60}}},
        {"items", Json::array({{{"text", "private message body"}}, {{"pinCode", "4711"}}})},
        {"apiKey", "k-999"},
        {"message", "hello there"},
        {"title", "Visible title"}};
    w.navigator->push(named("SetPassword", arguments), new QWidget());
    w.navigator->push(named("Next"), new QWidget());
    w.navigator->maybePop();
    // All records are searched as one text, so a secret fails the test whether the push or the pop
    // logged it.
    const QString all = log.records().join(u'\n');
    for (const char* secret :
         {"hunter2-pw", "at-123456", "rt-654321", "private message body", "4711", "k-999", "hello there"}) {
        EXPECT_FALSE(all.contains(QString::fromLatin1(secret))) << secret;
    }
    EXPECT_TRUE(all.contains(QStringLiteral("PUSH Route from Home to SetPassword { ")));
    EXPECT_TRUE(all.contains(QStringLiteral("\"password\":\"<SECRET>\"")));
    EXPECT_TRUE(all.contains(QStringLiteral("\"access_token\":\"<SECRET>\"")));
    EXPECT_TRUE(all.contains(QStringLiteral("\"text\":\"<SECRET>\"")));
    EXPECT_TRUE(all.contains(QStringLiteral("Visible title")));
    EXPECT_TRUE(all.contains(QStringLiteral("\"userId\":17")));
    EXPECT_TRUE(all.contains(QStringLiteral("POP Route from Next to SetPassword")));
}

// A builder that throws never takes its caller down: the failure page takes the view's
// place under the route's own settings, given what was thrown; without a failure page, or
// when that page cannot be built either, the failure is logged and nothing is pushed.
TEST(Navigator, ARouteWhoseViewFailsToBuildShowsTheFailurePageInItsPlace) {
    test::NavigatorWindow w;
    test::LogCapture log;
    // The return type has to be written out: a body that only throws would be deduced as void.
    const auto failing = []() -> BuiltRoute { throw std::runtime_error("the view's model is gone"); };
    EXPECT_EQ(w.navigator->pushBuilt(named("Broken"), failing), nullptr);
    EXPECT_EQ(w.navigator->depth(), 1);
    EXPECT_TRUE(log.records().join(u'\n').contains(QStringLiteral("the view's model is gone")));

    std::vector<ViewFailure> seen;
    QLabel* page = nullptr;
    w.navigator->setFailurePage([&](Navigator&, const ViewFailure& failure) -> QWidget* {
        // The failure is copied, which keeps its exception pointer usable after the callback
        // returns. The test rethrows it below to check the original type.
        seen.push_back(failure);
        return page = new QLabel(QStringLiteral("failure"));
    });
    RoutePtr shown = w.navigator->pushBuilt(named("Broken", Json{{"id", 7}}), failing);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].routeName, QStringLiteral("Broken"));
    EXPECT_THROW(std::rethrow_exception(seen[0].exception), std::runtime_error);
    EXPECT_EQ(shown->content(), page);
    // The builder threw before it could name a kind, so the route that shows the failure is a
    // plain page.
    EXPECT_EQ(shown->kind, RouteKind::page);
    EXPECT_EQ(w.navigator->routeNames(), (QStringList{"Home", "Broken"}));
    EXPECT_EQ(shown->settings.arguments, (Json{{"id", 7}}));

    // A dialog that builds is pushed as it is, the failure page untouched.
    RoutePtr dialog = w.navigator->pushBuilt(named("Fine"), [] {
        return BuiltRoute{new QLabel(QStringLiteral("fine")), RouteKind::dialog, {}};
    });
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->kind, RouteKind::dialog);
    EXPECT_EQ(seen.size(), 1u);

    w.navigator->setFailurePage(
        [](Navigator&, const ViewFailure&) -> QWidget* { throw std::logic_error("no holders"); });
    // The failure page throws as well, so nothing is added: the depth stays at 3 with Home, Broken
    // and Fine.
    EXPECT_EQ(w.navigator->pushBuilt(named("Broken"), failing), nullptr);
    EXPECT_EQ(w.navigator->depth(), 3);
}

// A view built once an awaited answer came back goes through the navigator too: a builder
// that throws there gets the failure page where the view was to go (its route, or the failure
// page's own when the route has no name), and the coroutine goes on once that page closes.
TEST(Navigator, AViewBuiltInsideACoroutineThatThrowsShowsTheFailurePageAndTheCoroutineGoesOn) {
    test::NavigatorWindow w;
    w.navigator->setFailurePage([](Navigator&, const ViewFailure& failure) -> QWidget* {
        auto* page = new QLabel(failure.routeName);
        page->setObjectName(QStringLiteral("AppFailure"));
        return page;
    });
    const auto failing = []() -> QWidget* { throw std::out_of_range("the picker's list is gone"); };
    Completion<> answer;
    bool resumed = false;
    // Starts out valid, so the invalid value expected at the end proves that the coroutine
    // assigned the result of a pop without a value.
    QVariant closedWith = 1;
    // The coroutine gets its own copy of the completion, and completing the test's copy resumes
    // it. The references point to locals that must outlive the wait.
    Task<> running = [](Navigator& navigator, Completion<> answer, ViewBuilder build, bool& resumed,
                        QVariant& closedWith) -> Task<> {
        co_await answer;
        closedWith = co_await navigator.pushAndWait(named("Picker"), build, RouteKind::modalPage);
        resumed = true;
    }(*w.navigator, answer, failing, resumed, closedWith);
    answer.complete();
    ASSERT_TRUE(test::waitUntil([&] { return w.navigator->depth() == 2; }));
    EXPECT_EQ(w.navigator->routeNames(), (QStringList{"Home", "Picker"}));
    EXPECT_EQ(w.navigator->top()->content()->objectName(), QStringLiteral("AppFailure"));
    // The failure page is on the stack but not closed, so the coroutine is still waiting in
    // pushAndWait().
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(w.navigator->maybePop());
    ASSERT_TRUE(test::waitUntil([&] { return resumed; }));
    EXPECT_FALSE(closedWith.isValid());

    // Without a route name the failure page's object name is used, and the popup asked for becomes
    // a page.
    RoutePtr nameless = w.navigator->push(RouteSettings{}, failing, RouteKind::popup);
    ASSERT_NE(nameless, nullptr);
    EXPECT_EQ(nameless->nameOrEmpty(), QStringLiteral("AppFailure"));
    EXPECT_EQ(nameless->kind, RouteKind::page);

    // Every build the navigator makes passes its hook by the view's name.
    QStringList built;
    // The hook stands between the navigator and the builder: it has to call build() itself, and a
    // throw from it counts as a failed build.
    w.navigator->setBuildHook([&](const QString& name, const ViewBuilder& build) -> QWidget* {
        built << name;
        if (name == QLatin1String("Pane")) {
            throw std::out_of_range("the pane cannot be built");
        }
        return build();
    });
    // buildInPlace() hands back a widget without pushing a route, so the test owns it.
    std::unique_ptr<QWidget> pane(
        w.navigator->buildInPlace(QStringLiteral("Pane"), [] { return new QLabel; }));
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->objectName(), QStringLiteral("AppFailure"));
    ASSERT_NE(w.navigator->push(
                  named("Fine"), [] { return new QLabel; }, RouteKind::dialog),
              nullptr);
    EXPECT_EQ(w.navigator->top()->kind, RouteKind::dialog);
    // The failure page made for Pane is not listed, so building it did not go through the hook.
    EXPECT_EQ(built, (QStringList{"Pane", "Fine"}));
}

TEST(RouteArgumentsMask, KeysByTheirWords) {
    // Keys are matched by word, across camel case and underscores and whatever the case:
    // newPassword, access_token and TOKEN are all masked.
    for (const char* key :
         {"password", "newPassword", "access_token", "refreshToken", "pin", "pinCode", "secret",
          "clientSecret", "code", "verification_code", "key", "apiKey", "text", "message", "TOKEN"}) {
        EXPECT_TRUE(isMaskedRouteArgumentKey(QString::fromLatin1(key))) << key;
    }
    // Letters inside a longer word do not count: monkey contains key and shipping contains pin.
    // The plural messages and the compound actionText stay readable as well.
    for (const char* key : {"title", "userId", "shipping", "monkey", "barcodeScanning", "messages",
                            "actionText", "conversationId", "useTranslate"}) {
        EXPECT_FALSE(isMaskedRouteArgumentKey(QString::fromLatin1(key))) << key;
    }
}

} // namespace
} // namespace orvo
