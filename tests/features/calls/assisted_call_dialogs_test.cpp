// The dial pad, the assisted-call dialog and its request dialog against the stand-in and
// a real encrypted store, pressed and typed through the window at the controls.
#include "features/calls/calls_cubit.h"
#include "features/calls/modals/voice_calls_dialogs.h"

#include "app/window_input.h"
#include "database/repositories/calls_repository.h"
#include "database/repositories/contacts_repository.h"
#include "foundation/i18n/translations.h"
#include "foundation/utils/string_utils.h"
#include "support/database_test_support.h"
#include "support/local_service.h"
#include "support/signed_in_networking.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/buttons.h"

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QLabel>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// One id serves both the scratch databases and the sign-in event, which keeps the stored data and
// the signed-in user in agreement.
constexpr qint64 kAlice = 1001;

// Googletest builds a new fixture for each test, so the databases, the service, the cubit and the
// window start afresh every time. The members are constructed before SetUp runs, which means the
// cubit already exists when the sign-in event is sent.
class AssistedCallDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Networking goes in before the sign-in event, so a request made in response to that event
        // already has the local service to go to.
        installSignedInNetworking(service);
        AuthorizationEventsBlocMixin::emitSignIn(kAlice, false);
        drainEvents();
    }
    void TearDown() override {
        // The order matters: the routes close while the cubit they point to is still open, then
        // the cubit's close is awaited, and only after that are the event bus and the networking
        // taken away. Events are drained between the steps so that queued work runs while what it
        // needs is still there.
        window.navigator->popUntilIsFirst();
        drainEvents();
        await(calls.close());
        drainEvents();
        AuthorizationEventsBlocMixin::resetBusForTesting();
        forgetSignedInNetworking();
    }

    // The lambda captures the number by value, so it stays valid after this method returns. The
    // navigator and the cubit are passed by reference and by pointer and must outlive the dialogs.
    // An empty work number makes the dialog leave out its work tile.
    AssistedCallContext context(QString work = QStringLiteral("5550001111")) {
        return AssistedCallContext{*window.navigator, &calls, [work] { return work; }, {}, {}};
    }

    // findChild looks only below the route's content, never at the content itself. A dialog that
    // is itself the content therefore isn't found here, and the tests cast content() directly for
    // the request dialog. The result is null when there is no route or no such child.
    template <typename T> T* top() {
        const Route* route = window.navigator->top();
        return route == nullptr ? nullptr : route->content()->findChild<T*>();
    }
    QStringList routeNames() const { return window.navigator->routeNames(); }

    // The click moves the focus, and the keys then go to whichever widget holds it, as they would
    // for a user. The field isn't cleared first, so a second call adds to the text already there.
    void type(RegularTextInput* field, const QString& text) {
        clickAt(field->field());
        drainEvents();
        QTest::keyClicks(QApplication::focusWidget(), text);
        drainEvents();
    }

    // The texts of the toasts on screen.
    QStringList toasts() const {
        QStringList texts;
        for (const RoutePtr& route : window.navigator->routes()) {
            // Dialog routes are skipped, so a message found in this list was shown as a toast and
            // not as a label in a dialog.
            if (route->kind == RouteKind::toast) {
                for (const QLabel* label : route->content()->findChildren<QLabel*>()) {
                    texts << label->text();
                }
            }
        }
        return texts;
    }

    // Saves the window once per brightness, so the name "new_call_hint" gives
    // new_call_hint_light.png and new_call_hint_dark.png. The pictures aren't compared with
    // anything; only a failed save fails the test.
    void shot(const QString& name) {
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            QPalette palette;
            palette.setColor(QPalette::Window, AppTheme::instance().current().scaffoldBackground);
            palette.setColor(QPalette::WindowText, AppTheme::instance().current().scheme.onSurface);
            window.window.setPalette(palette);
            drainEvents();
            // Saving an image doesn't create missing folders, so the path is made first.
            QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
            const QString file =
                name + (b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            EXPECT_TRUE(window.window.grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        // The theme is a shared instance that outlives the fixture, so light is put back for the
        // checks and tests that follow.
        AppTheme::instance().setBrightness(Brightness::light);
    }

    // Members are destroyed in reverse order, so the databases, declared first, outlast everything
    // that may still use them.
    ScratchDatabases databases{kAlice};
    LocalService service;
    CallsCubit calls;
    // Declared last and so destroyed first, while the cubit its dialogs point to still exists.
    NavigatorWindow window{QSize(1200, 900)};
};

TEST_F(AssistedCallDialogsTest, TheDialPadRefusesNineDigitsAndKeepsAnAcceptedNumberAsNewest) {
    // Stored oldest first, which makes 111-111-1111 the one to drop out when a fifth number
    // arrives.
    for (const char* number : {"111-111-1111", "222-222-2222", "333-333-3333", "444-444-4444"}) {
        await(CallsRepository::setUsedNumber(QString::fromLatin1(number)));
    }
    const auto result = start(VoiceCallsAddDialNumber::show(*window.navigator, QString()));
    drainEvents();
    auto* pad = top<VoiceCallsAddDialNumber>();
    ASSERT_NE(pad, nullptr);
    EXPECT_TRUE(pad->usedNumberRows().isEmpty());

    type(pad->field(), QStringLiteral("123456789"));
    EXPECT_EQ(pad->field()->text(), QStringLiteral("123-456-789"));
    // None of the four stored numbers contains the typed digits, so this also shows that the list
    // isn't filtered by what is typed.
    ASSERT_TRUE(waitUntil([&] { return pad->usedNumberRows().size() == 4; }));
    clickAt(pad->nextButton());
    drainEvents();
    EXPECT_TRUE(toasts().contains(Translations::instance()->tr(QStringLiteral("cta.invalid_phone_number"))))
        << toasts().join(u'|').toStdString();
    // The refused number leaves the pad open with its text intact: the result is still pending,
    // and the user can correct the entry.
    EXPECT_FALSE(result->done);
    EXPECT_EQ(pad->field()->text(), QStringLiteral("123-456-789"));

    // Typing past ten digits is cut at ten.
    clickAt(pad->field()->parentWidget()->findChild<QWidget*>(QStringLiteral("clearNumber")));
    drainEvents();
    // Eleven digits are typed, 5551234567 and then a 9, and the 9 is the one that is lost.
    type(pad->field(), QStringLiteral("55512345679"));
    EXPECT_EQ(pad->field()->text(), QStringLiteral("555-123-4567"));
    clickAt(pad->nextButton());
    ASSERT_TRUE(waitUntil([&] { return result->done; }));
    // The value has two layers, and both must be filled before the double dereference below.
    ASSERT_TRUE(result->value && *result->value);
    EXPECT_EQ(**result->value, QStringLiteral("555-123-4567"));
    // The store is polled, so the test doesn't depend on the number being written before the pad
    // delivers its result.
    ASSERT_TRUE(waitUntil([] {
        const auto used = await(CallsRepository::getUsedNumbers());
        return used && used->size() == 4 && used->front() == QStringLiteral("555-123-4567");
    }));
    // Five numbers have been stored but four are kept: 555-123-4567 is now at the front,
    // 111-111-1111 is gone, and 222-222-2222 has become the oldest.
    EXPECT_EQ(await(CallsRepository::getUsedNumbers())->back(), QStringLiteral("222-222-2222"));
}

TEST_F(AssistedCallDialogsTest, TappingAUsedNumberFillsTheFieldDashed) {
    await(CallsRepository::setUsedNumber(QStringLiteral("5559876543")));
    (void)start(VoiceCallsAddDialNumber::show(*window.navigator, QString()));
    drainEvents();
    auto* pad = top<VoiceCallsAddDialNumber>();
    // One digit is enough to bring up the list of used numbers, which is not shown while the field
    // is empty.
    type(pad->field(), QStringLiteral("5"));
    ASSERT_TRUE(waitUntil([&] { return pad->usedNumberRows().size() == 1; }));
    drainEvents();
    clickAt(pad->usedNumberRows().front());
    drainEvents();
    // The tapped number replaces the typed 5 instead of following it, and the bare digits from the
    // store gain their dashes.
    EXPECT_EQ(pad->field()->text(), QStringLiteral("555-987-6543"));
}

TEST_F(AssistedCallDialogsTest, TheWorkTileRequestsTheCallAndAConfirmedRequestClosesBackToTheFirstScreen) {
    // An empty widget stands under the new-call route's name, so the confirmed request has a
    // screen to close besides its own dialogs on the way back to the first one.
    window.navigator->push(RouteSettings{VoiceCallsNewCall::kRoute.name(), std::nullopt}, new QWidget(),
                           RouteKind::dialog);
    const auto shown =
        startVoid(VoiceCallsAssistedCall::show(context(), QStringLiteral("555-123-4567"), true));
    drainEvents();
    auto* dialog = top<VoiceCallsAssistedCall>();
    ASSERT_NE(dialog, nullptr);
    // Success means the callee lookup has ended. No contact is stored in this test, so the labels
    // below show their fallback texts.
    ASSERT_TRUE(waitUntil([&] { return dialog->cubit().state().status == StateStatus::success; }));
    drainEvents();
    EXPECT_EQ(dialog->nameLabel()->text(), QStringLiteral("Unknown number"));
    EXPECT_EQ(dialog->badgeLabel()->text(), QStringLiteral("Phone"));
    EXPECT_FALSE(dialog->requestButton()->isEnabled());
    ASSERT_NE(dialog->workTile(), nullptr);
    clickAt(dialog->workTile());
    drainEvents();
    // Option 0 is the work tile and option 1 the dialled number.
    EXPECT_EQ(dialog->selectedOption(), 0);
    EXPECT_TRUE(dialog->requestButton()->isEnabled());
    // A second tap on the selected tile clears the choice.
    clickAt(dialog->workTile());
    drainEvents();
    EXPECT_FALSE(dialog->requestButton()->isEnabled());
    // The third tap selects the tile again, as the request needs a choice.
    clickAt(dialog->workTile());
    drainEvents();
    shot(QStringLiteral("calls_assisted_call_dialog"));

    clickAt(dialog->requestButton());
    drainEvents();
    RequestAssistedCallDialog* request = nullptr;
    // The request dialog is the route's content itself, hence the cast. Its OK button becoming
    // visible is taken as the sign that the reply has arrived.
    ASSERT_TRUE(waitUntil([&] {
        request = qobject_cast<RequestAssistedCallDialog*>(window.navigator->top()->content());
        return request != nullptr && request->okButton()->isVisible();
    }));
    EXPECT_EQ(request->contentLabel()->text(),
              Translations::instance()->tr(QStringLiteral("label.assisted_call_request_confirmed")));
    // An alert's box over the page, not the whole window.
    EXPECT_LE(request->width(), 400);
    EXPECT_LT(request->height(), request->window()->height() / 2);
    EXPECT_GE(request->height(), request->heightForWidth(request->width())); // nothing cut
    shot(QStringLiteral("calls_assisted_call_requested"));
    const Json posted = service.requestsTo(QStringLiteral("/rtc_session/click_to_call"));
    ASSERT_EQ(posted.size(), 1u);
    // The whole body is compared, so an extra field would fail too. The callee keeps its dashes
    // and the work number is sent just as the context gave it.
    EXPECT_EQ(posted[0]["body"], (Json{{"callee", "555-123-4567"}, {"caller", "5550001111"}}));

    clickAt(request->okButton());
    ASSERT_TRUE(waitUntil([&] { return shown->done; }));
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("Home")});
    // Polled because the call list may be fetched again only after the dialogs have closed.
    ASSERT_TRUE(
        waitUntil([&] { return service.requestsTo(QStringLiteral("/rtc_session/index")).size() >= 2; }));
}

TEST_F(AssistedCallDialogsTest, AFailedRequestShowsTheReplyTextAndReturnsToTheDialog) {
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/calls/click_to_call"),
                    Json{{"status", 503}, {"body", "Calling is down"}});
    const auto shown =
        startVoid(VoiceCallsAssistedCall::show(context(QString()), QStringLiteral("555-123-4567"), false));
    drainEvents();
    auto* dialog = top<VoiceCallsAssistedCall>();
    ASSERT_NE(dialog, nullptr);
    // Without a work number only the dial tile is offered; tapping it with no number opens the dial pad.
    EXPECT_EQ(dialog->workTile(), nullptr);
    clickAt(dialog->dialTile());
    ASSERT_TRUE(waitUntil([&] { return top<VoiceCallsAddDialNumber>() != nullptr; }));
    auto* pad = top<VoiceCallsAddDialNumber>();
    type(pad->field(), QStringLiteral("5550002222"));
    clickAt(pad->nextButton());
    // The pad's result comes back to the dialog, which selects option 1 without another tap.
    ASSERT_TRUE(waitUntil([&] { return dialog->selectedOption() == 1; }));
    EXPECT_EQ(dialog->dialledNumber(), QStringLiteral("555-000-2222"));

    clickAt(dialog->requestButton());
    RequestAssistedCallDialog* request = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        request = qobject_cast<RequestAssistedCallDialog*>(window.navigator->top()->content());
        return request != nullptr && request->okButton()->isVisible();
    }));
    EXPECT_EQ(request->contentLabel()->text(), QStringLiteral("Calling is down"));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/rtc_session/click_to_call"))[0]["body"]["caller"],
              "555-000-2222");
    clickAt(request->okButton());
    // Comparing pointers proves that this is the same dialog and not a new one, so the dialled
    // number and the choice are still there for another try.
    ASSERT_TRUE(waitUntil([&] { return top<VoiceCallsAssistedCall>() == dialog; }));
    EXPECT_FALSE(shown->done);
    EXPECT_EQ(dialog->selectedOption(), 1);
}

// The callee's name and the server's reply body come from outside: markup in them shows as written.
TEST_F(AssistedCallDialogsTest, ACalleeNameAndAReplyBodyInMarkupShowAsPlainText) {
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/calls/click_to_call"),
                    Json{{"status", 503}, {"body", "<b>Calling</b> is down"}});
    IndividualEntity callee;
    callee.orvoId = 3004;
    callee.firstName = QStringLiteral("<i>Dana</i>");
    callee.lastName = QStringLiteral("Doe");
    const auto shown =
        startVoid(VoiceCallsAssistedCall::show(context(), QStringLiteral("555-123-4567"), false, callee));
    auto* dialog = top<VoiceCallsAssistedCall>();
    ASSERT_NE(dialog, nullptr);
    auto* name = dialog->findChild<QLabel*>(QStringLiteral("calleeName"));
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(waitUntil([&] { return name->text().contains(QStringLiteral("<i>Dana</i>")); }));
    // text() returns the markup unchanged whatever the format, so the text alone proves nothing
    // about how it is drawn. With QLabel's default automatic format the tags would be rendered as
    // italics.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);

    clickAt(dialog->workTile());
    ASSERT_TRUE(waitUntil([&] { return dialog->selectedOption() == 0; }));
    clickAt(dialog->requestButton());
    RequestAssistedCallDialog* request = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        request = qobject_cast<RequestAssistedCallDialog*>(window.navigator->top()->content());
        return request != nullptr && request->okButton()->isVisible();
    }));
    EXPECT_EQ(request->contentLabel()->text(), QStringLiteral("<b>Calling</b> is down"));
    EXPECT_EQ(request->contentLabel()->textFormat(), Qt::PlainText);
    clickAt(request->okButton());
    ASSERT_TRUE(waitUntil([&] { return top<VoiceCallsAssistedCall>() == dialog; }));
}

// Typing gives at most ten digits, but a picked contact's number is the program's text:
// one stored with its country code reaches the assisted call whole, with its contact.
TEST_F(AssistedCallDialogsTest, APickedContactsLongerNumberReachesTheAssistedCallWhole) {
    IndividualEntity abroad;
    abroad.orvoId = 3005;
    abroad.firstName = QStringLiteral("Erin");
    abroad.lastName = QStringLiteral("Far");
    // Eleven digits: the country code 1 and then 2175550102, one more than typing allows.
    abroad.mobileNumber = QStringLiteral("12175550102");
    await(ContactsRepository::upsertIndividual(abroad));
    const auto shown = startVoid(VoiceCallsNewCall::show(context()));
    auto* dialog = top<VoiceCallsNewCall>();
    ASSERT_NE(dialog, nullptr);
    // Nine digits: the no-results block and no "next" yet, even with a match.
    type(dialog->field(), QStringLiteral("217555010"));
    // Waiting for a search result keeps the two checks below from passing merely because the
    // search hasn't finished.
    ASSERT_TRUE(waitUntil([&] { return dialog->searchResult().has_value(); }));
    EXPECT_TRUE(dialog->noResults()->isVisible());
    EXPECT_FALSE(dialog->nextButton()->isVisible());
    type(dialog->field(), QStringLiteral("2"));
    // The typed 2175550102 finds the stored 12175550102, so a contact matches without its leading
    // country code.
    ASSERT_TRUE(waitUntil([&] { return dialog->contactRows().size() == 1; }));
    EXPECT_EQ(dialog->field()->text(), QStringLiteral("217-555-0102"));
    EXPECT_TRUE(dialog->nextButton()->isVisible());
    // A further digit in a full field is refused.
    type(dialog->field(), QStringLiteral("9"));
    EXPECT_EQ(dialog->field()->text(), QStringLiteral("217-555-0102"));

    clickAt(dialog->contactRows().front());
    ASSERT_TRUE(waitUntil([&] { return top<VoiceCallsAssistedCall>() != nullptr; }));
    auto* assisted = top<VoiceCallsAssistedCall>();
    // The expected text comes from the program's own formatter, so the test checks that no digit
    // is lost and leaves the placing of the dashes aside.
    const QString whole = StringUtils::convertDigitOnlyNumberToSlashNumber(QStringLiteral("12175550102"));
    EXPECT_EQ(dialog->field()->text(), whole);
    EXPECT_EQ(assisted->findChild<QLabel*>(QStringLiteral("calleeNumber"))->text(), whole);
    auto* name = assisted->findChild<QLabel*>(QStringLiteral("calleeName"));
    ASSERT_TRUE(waitUntil([&] { return name->text().contains(QStringLiteral("Erin")); }));
    // A digit typed into the picked, longer number leaves it whole.
    window.navigator->maybePop();
    ASSERT_TRUE(waitUntil([&] { return top<VoiceCallsNewCall>() == dialog; }));
    type(dialog->field(), QStringLiteral("7"));
    EXPECT_EQ(dialog->field()->text(), whole);
}

TEST_F(AssistedCallDialogsTest, AFailureWithoutAReplyEndsTheWaitWithTheGenericText) {
    // With the networking gone the request fails without any reply, so there is no server text to
    // show.
    forgetSignedInNetworking();
    QuickAssistedCallCubit cubit(QStringLiteral("555-123-4567"));
    cubit.setCallbackNumber(QStringLiteral("5550001111"));
    await(cubit.requestOrvoAssistedCall());
    EXPECT_EQ(cubit.state().status, StateStatus::failure);
    EXPECT_FALSE(cubit.state().error);
    // The dialog is built after the cubit has already failed, so it must take its text from the
    // current state and not wait for a change.
    RequestAssistedCallDialog dialog(cubit);
    EXPECT_EQ(dialog.contentLabel()->text(), QStringLiteral("Something went wrong. Please try again."));
    // Put back for TearDown, which closes the cubit and then removes the networking itself. The
    // checks above are EXPECTs, so this line is reached even when one fails.
    installSignedInNetworking(service);
}

TEST_F(AssistedCallDialogsTest, AKnownCalleeIsFoundByTheNumbersDigits) {
    IndividualEntity known;
    known.orvoId = 3003;
    known.firstName = QStringLiteral("Carol");
    known.lastName = QStringLiteral("Known");
    known.mobileNumber = QStringLiteral("5551234567");
    await(ContactsRepository::upsertIndividual(known));
    QuickAssistedCallCubit cubit(QStringLiteral("555-123-4567"));
    // No contact is passed in, so the cubit has to find one by number: the dashed 555-123-4567
    // must match the stored 5551234567.
    await(cubit.init(std::nullopt));
    ASSERT_TRUE(cubit.state().calleeContact);
    EXPECT_EQ(cubit.state().calleeContact->orvoId, 3003);
    EXPECT_EQ(cubit.state().status, StateStatus::success);
}

// Run as TextFits.* so that ctest also runs it with the desktop's text at twice its size
// (orvo_calls_text_fits_large_text): the number field's hint is drawn in the hint style and
// fits the field whole; the number typed into it is the field's large bold text.
class TextFits : public AssistedCallDialogsTest {};

TEST_F(TextFits, TheNewCallFieldsHintShowsWholeAndTheNumberIsLargeAndBold) {
    // Fonts are loaded before the dialog is built, so the widths measured below belong to the
    // fonts it is drawn with.
    AppTheme::loadFonts();
    const auto shown = startVoid(VoiceCallsNewCall::show(context()));
    auto* dialog = top<VoiceCallsNewCall>();
    ASSERT_NE(dialog, nullptr);
    drainEvents();
    OrvoTextField* field = dialog->field()->field();
    const QString hint = field->placeholderText();
    ASSERT_FALSE(hint.isEmpty());
    const TextStyle& style = currentTheme().textTheme.inputHint;
    QFont designed = style.font();
    setLogicalPixelSize(designed, style.size, field->textScaleWeight());
    const QFont drawn = field->hintFont();
    // QFontInfo gives the size actually used, which stays comparable even if one font was set in
    // points and the other in pixels.
    EXPECT_EQ(QFontInfo(drawn).pixelSize(), QFontInfo(designed).pixelSize());
    EXPECT_FALSE(drawn.bold());
    // The document keeps its margin on both sides, so a viewport 300 wide with a margin of 4 would
    // leave 292 for the hint.
    const double room = field->viewport()->width() - 2 * field->document()->documentMargin();
    EXPECT_LE(QFontMetricsF(drawn).horizontalAdvance(hint), room) << "the hint is cut at the field's end";
    shot(QStringLiteral("new_call_hint"));

    type(dialog->field(), QStringLiteral("555"));
    ASSERT_TRUE(field->hasFocus());
    EXPECT_TRUE(field->font().bold());
    EXPECT_GT(QFontInfo(field->font()).pixelSize(), QFontInfo(drawn).pixelSize());
}

} // namespace
} // namespace orvo::test
