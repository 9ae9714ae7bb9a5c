// The invitation screens over the invitations holder, the stand-in over TLS and a real
// encrypted user database, driven through the window at each control's position: the
// dialog and its counts, the lists with their actions, the two-step new invitation and
// its checks, with screenshots.
#include "features/contacts/invitations_screens.h"

#include "features/app_services/app_routes.h"
#include "features/contacts/contacts_fixture.h"

#include "app/window_input.h"
#include "database/app/app_user_entity.h"
#include "features/app_services/navigator_utils.h"
#include "foundation/i18n/translations.h"
#include "support/test_routes.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/placeholders.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

Json invitationMap(qint64 id, qint64 invitedAt, const char* state, bool sent, const char* token,
                   const char* email = nullptr) {
    Json map{{"orvo_id", id},
             {"invited_at", invitedAt},
             {"first_name", "Pat"},
             {"last_name", "Doe" + std::to_string(id)},
             {"connection_state", state},
             {"confirmation_token", token},
             {"invitation_sent", sent}};
    if (email != nullptr) {
        map["email"] = email;
    }
    return map;
}

// Expected texts are looked up by key, so the tests hold no wording of their own and follow a
// changed translation.
QString tr(const char* key) {
    return Translations::instance()->tr(QString::fromLatin1(key));
}

class InvitationsScreensTest : public test::ContactsCubitTest {
protected:
    void SetUp() override {
        test::ContactsCubitTest::SetUp();
        context.navigator = window.navigator;
        context.invitations = invitations.get();
        context.sessionUser = [this] { return user; };
        context.canInviteNewUser = [this](const std::optional<AppUserEntity>&) { return mayInvite; };
        user.orvoId = test::kAliceId;
        user.organization = QStringLiteral("Clinic");
        registerInvitationRoutes(boundRoutes, context);
    }
    // The order matters: the screens reach the holder through a plain pointer. The routes are
    // popped and the events drained first, so that widgets waiting for deletion are gone, then the
    // holder is closed and freed, and the base takes down its own parts last.
    void TearDown() override {
        boundRoutes.reset();
        window.navigator->popUntilIsFirst();
        test::drainEvents();
        test::await(invitations->close());
        invitations.reset();
        test::ContactsCubitTest::TearDown();
    }
    void serve(Json list) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/invitations"),
                        Json{{"data", std::move(list)}});
    }
    // Clears the request log as its last step, so that listRequests() afterwards counts just the
    // loads caused by what the test does next.
    void serveAndLoad(Json list) {
        serve(std::move(list));
        test::await(invitations->load());
        service.resetRequests();
    }
    // Sending an invitation posts to the same path that the list is read from, so the GET requests
    // are picked out; otherwise a send would count as a load.
    std::size_t listRequests() {
        std::size_t gets = 0;
        for (const Json& request : service.requestsTo(QStringLiteral("/invitations"))) {
            gets += request.value("method", "") == "GET" ? 1 : 0;
        }
        return gets;
    }
    // Finds the screen in front. Routes run from bottom to top, so the last one that is not a
    // toast wins, and a toast lying over a dialog does not hide it. The result is null when the
    // front route has no content or holds no T, which makes this a check of which screen is
    // showing as well as a lookup.
    template <typename T> T* top() const {
        const Route* route = nullptr;
        for (const RoutePtr& r : window.navigator->routes()) {
            if (r->kind != RouteKind::toast) {
                route = r.get();
            }
        }
        if (route == nullptr || route->content() == nullptr) {
            return nullptr;
        }
        // The route's content may be the wanted widget itself or a frame around it, so both are
        // tried.
        if (auto* direct = qobject_cast<T*>(route->content())) {
            return direct;
        }
        return route->content()->findChild<T*>();
    }
    // Gives the messages showing at this moment. A toast that has already gone is missed, so tests
    // poll this instead of reading it once after a delay.
    QStringList toasts() const {
        QStringList texts;
        for (const RoutePtr& route : window.navigator->routes()) {
            if (route->kind == RouteKind::toast && route->content() != nullptr) {
                for (QLabel* label :
                     route->content()->findChildren<QLabel*>(QStringLiteral("ToastMessage"))) {
                    texts << label->text();
                }
            }
        }
        return texts;
    }
    // The long limit leaves room for the request that has to finish before many of these toasts
    // appear. False means the text was not seen in that time.
    bool waitForToast(const QString& text) {
        return test::waitUntil([&] { return toasts().contains(text); }, 10s);
    }
    // The call that shows the dialog is started and not awaited, and its handle is kept in the
    // fixture while the test works with the open dialog. The result is null if the dialog did not
    // come to the front in time.
    InvitationsList* openDialog() {
        dialog = test::startVoid(InvitationsList::show(context));
        test::waitUntil([&] { return top<InvitationsList>() != nullptr; });
        test::drainEvents();
        return top<InvitationsList>();
    }
    // Both rows lead to the same widget type, so the flag picks the row to click, and the list's
    // title or its items tell which side was opened.
    InvitationsUsersList* openList(InvitationsList* list, bool received) {
        test::clickAt(received ? list->receivedRow() : list->sentRow());
        test::waitUntil([&] { return top<InvitationsUsersList>() != nullptr; });
        test::drainEvents();
        return top<InvitationsUsersList>();
    }
    // The buttons carry their translation key as object name. Null means the row does not offer
    // that action, which the tests use to show that an answered invitation has lost its buttons.
    PrimaryButton* action(InvitationListItem* item, const char* key) {
        return item->findChild<PrimaryButton*>(QString::fromLatin1(key));
    }
    // Opens the form by its route, with the prefill passed as route arguments. The handle in form
    // receives what the route answers when it closes; until then its done flag stays false, which
    // is how a test sees that the form was kept.
    InvitationsInvite* openForm(std::optional<QString> prefill = std::nullopt) {
        const InviteByEmailPhoneArgs args{.prefillValue = prefill};
        form = test::start(
            NavigatorUtils::pushAndWait(*window.navigator, routes::kInvitationsInviteByEmailPhone, args));
        test::waitUntil([&] { return top<InvitationsInvite>() != nullptr; });
        test::drainEvents();
        return top<InvitationsInvite>();
    }
    // The keys go to whichever widget has the focus after the click, so this also relies on the
    // click moving the focus into the field. An empty text still moves the focus and types
    // nothing.
    void typeInto(RegularTextInput* input, const QString& text) {
        test::clickAt(input->field());
        QTest::keyClicks(QApplication::focusWidget(), text);
    }
    // Saves the window once in each theme, as name_light.png and name_dark.png. Changing the theme
    // can rebuild rows, so row pointers taken before this call must be fetched again after it.
    void shot(const QString& name) {
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            QPalette palette;
            palette.setColor(QPalette::Window, AppTheme::instance().current().scaffoldBackground);
            palette.setColor(QPalette::WindowText, AppTheme::instance().current().scheme.onSurface);
            // The palette colours the window itself, which would otherwise keep its old background
            // behind the screens when the theme changes.
            window.window.setPalette(palette);
            // The theme change has to be worked through before the grab, or the picture could
            // still show the previous theme.
            test::drainEvents();
            QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
            EXPECT_TRUE(window.window.grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                    .filePath(name + (b == Brightness::light ? QStringLiteral("_light.png")
                                                             : QStringLiteral("_dark.png")))));
        }
        // The theme is one instance shared by the whole process, so it is put back to light for
        // the steps and tests that follow.
        AppTheme::instance().setBrightness(Brightness::light);
    }

    // Members are destroyed in reverse order, so the window, declared first, outlives the context,
    // the handles and the bound routes below it.
    test::NavigatorWindow window{QSize(1200, 820)};
    std::unique_ptr<InvitationsCubit> invitations = std::make_unique<InvitationsCubit>();
    // Holds pointers to the window's navigator and to the holder, and owns neither of them.
    InvitationsScreenContext context;
    AppUserEntity user;
    // The answer of the context's invite policy, read at each call, so a test can flip it while a
    // dialog is open.
    bool mayInvite = true;
    std::shared_ptr<test::Started<bool>> dialog;
    // Carries the route's answer: done turns true when the form has closed, and value then holds
    // what it returned.
    std::shared_ptr<test::Started<QVariant>> form;
    test::TestRoutes boundRoutes;
};

// The dialog counts only pending invitations; its title follows the pending total and
// keeps its text while invitations change without changing that total.
TEST_F(InvitationsScreensTest, TheDialogCountsPendingInvitationsAndRetitlesOnlyOnANewTotal) {
    // Received and pending are 5001 and 5002, sent and pending is 5004, and the accepted 5003
    // counts on neither side. That gives 2 and 1, and a title for 3.
    serveAndLoad(Json::array({invitationMap(5001, 300, "pending", false, "r1"),
                              invitationMap(5002, 200, "pending", false, "r2"),
                              invitationMap(5003, 100, "accepted", false, "r3"),
                              invitationMap(5004, 250, "pending", true, "s1")}));
    InvitationsList* list = openDialog();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->receivedCount()->text(), QStringLiteral("2"));
    EXPECT_EQ(list->sentCount()->text(), QStringLiteral("1"));
    ASSERT_NE(list->titleLabel(), nullptr);
    EXPECT_EQ(list->titleLabel()->text(), InvitationsList::titleText(3));
    shot(QStringLiteral("invitations_dialog"));

    // One pending answer turns accepted while another arrives: the total stays 3.
    serveAndLoad(Json::array(
        {invitationMap(5001, 300, "accepted", false, "r1"), invitationMap(5002, 200, "pending", false, "r2"),
         invitationMap(5005, 400, "pending", false, "r5"), invitationMap(5004, 250, "pending", true, "s1")}));
    test::drainEvents();
    EXPECT_EQ(list->titleLabel()->text(), InvitationsList::titleText(3));
    // Leaves one sent invitation, so the total drops from 3 to 1 and the title has to change this
    // time.
    serveAndLoad(Json::array({invitationMap(5004, 250, "pending", true, "s1")}));
    test::drainEvents();
    EXPECT_EQ(list->receivedCount()->text(), QStringLiteral("0"));
    EXPECT_EQ(list->titleLabel()->text(), InvitationsList::titleText(1));

    // Pulling the list down reloads it, although it does not fill the dialog.
    QWidget* viewport = list->scrollArea()->viewport();
    // The pull is sent to the native window, so its points are in window coordinates. This local
    // name hides the fixture's top() template for the rest of the test.
    QWidget* top = viewport->window();
    const QPoint from = test::windowPoint(viewport, QPoint(viewport->width() / 2, 10));
    QTest::mousePress(top->windowHandle(), Qt::LeftButton, {}, from);
    // The drag starts 10 below the viewport's top edge and ends 90 further down, with one move
    // between, so the list sees a pull and not a click.
    QTest::mouseMove(top->windowHandle(), from + QPoint(0, 40));
    QTest::mouseRelease(top->windowHandle(), Qt::LeftButton, {}, from + QPoint(0, 90));
    // The log was cleared by the last serveAndLoad, so the single GET counted here comes from the
    // pull.
    EXPECT_TRUE(test::waitUntil([&] { return listRequests() == 1; }, 10s));
}

// A received invitation is accepted from its row: the action reaches the server, the
// success toast shows, and the reload a second later brings the accepted status, which
// replaces the buttons with its text.
TEST_F(InvitationsScreensTest, AcceptingFromTheReceivedListShowsSuccessAndTheReloadedStatus) {
    // The sent 5009 belongs to the other list, which leaves two rows. They are ordered by
    // invited_at, so 5002 with 300 comes before 5001 with 100, and the pending one to accept is at
    // index 1.
    serveAndLoad(Json::array({invitationMap(5001, 100, "pending", false, "r1", "pat@clinic.test"),
                              invitationMap(5002, 300, "declined", false, "r2"),
                              invitationMap(5009, 200, "pending", true, "s9")}));
    InvitationsUsersList* received = openList(openDialog(), true);
    ASSERT_NE(received, nullptr);
    std::vector<InvitationListItem*> items = received->items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->title()->text(), QStringLiteral("Doe5002, Pat")) << "newest first";
    ASSERT_NE(items[0]->status(), nullptr);
    EXPECT_EQ(items[0]->status()->text(), tr("label.invitation_status.declined"));
    EXPECT_EQ(action(items[0], "cta.accept"), nullptr);
    EXPECT_TRUE(items[1]->subtitle()->text().startsWith(QStringLiteral("pat@clinic.test\n")));
    ASSERT_NE(action(items[1], "cta.accept"), nullptr);
    ASSERT_NE(action(items[1], "cta.decline"), nullptr);
    EXPECT_EQ(received->title(), tr("label.title.received_invitations"));

    // Prepared before the click, because the reload after the action will fetch it. It is served
    // without a load, so the row still shows its buttons when it is clicked.
    serve(Json::array({invitationMap(5001, 100, "accepted", false, "r1", "pat@clinic.test"),
                       invitationMap(5002, 300, "declined", false, "r2"),
                       invitationMap(5009, 200, "pending", true, "s9")}));
    test::clickAt(action(items[1], "cta.accept"));
    ASSERT_TRUE(waitForToast(tr("label.success")));
    const Json actions = service.requestsTo(QStringLiteral("/invitations/actions"));
    ASSERT_EQ(actions.size(), 1u);
    // The request names the action, "accept", while the list reports the resulting state,
    // "accepted". The id and token are those of the clicked row.
    EXPECT_EQ(actions[0]["body"]["status"], "accept");
    EXPECT_EQ(actions[0]["body"]["orvo_id"], 5001);
    EXPECT_EQ(actions[0]["body"]["confirmation_token"], "r1");
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The rows are read again on every pass, since the reload can replace the widgets. The
            // size is tested before index 1 is touched, as a poll may fall while the list is
            // changing.
            items = received->items();
            return items.size() == 2 && items[1]->status() != nullptr;
        },
        10s));
    EXPECT_EQ(items[1]->status()->text(), tr("label.invitation_status.accepted"));
    EXPECT_EQ(action(items[1], "cta.accept"), nullptr);
    // One GET since the log was cleared: the action led to a single reload.
    EXPECT_EQ(listRequests(), 1u);
}

// The sent list offers remind and cancel; a refused action shows the failure's own text
// and keeps the invitation pending with its buttons.
TEST_F(InvitationsScreensTest, ARefusedActionOnTheSentListShowsTheFailureAndKeepsTheRow) {
    // One invitation on each side, so a single row shows that the received one was filtered out.
    serveAndLoad(Json::array(
        {invitationMap(5009, 200, "pending", true, "s9"), invitationMap(5001, 100, "pending", false, "r1")}));
    InvitationsUsersList* sent = openList(openDialog(), false);
    ASSERT_NE(sent, nullptr);
    std::vector<InvitationListItem*> items = sent->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(sent->title(), tr("label.title.sent_invitations"));
    ASSERT_NE(action(items[0], "cta.remind"), nullptr);
    ASSERT_NE(action(items[0], "cta.cancel"), nullptr);
    shot(QStringLiteral("invitations_sent_list"));

    // The rows were drawn anew for each theme.
    test::drainEvents();
    items = sent->items();
    ASSERT_EQ(items.size(), 1u);
    test::clickAt(action(items[0], "cta.remind"));
    ASSERT_TRUE(waitForToast(tr("label.success")));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/invitations/actions"))[0]["body"]["status"], "remind");

    // The success toast covers the top of the window until it goes.
    ASSERT_TRUE(test::waitUntil([&] { return toasts().isEmpty(); }, 10s));
    // The next POST to the action path is answered with 503. Clearing the log makes index 0 below
    // the cancel request instead of the earlier remind.
    service.configure(Json{{"fail_sequence", {{"POST /invitations/actions", {503}}}}});
    service.resetRequests();
    // The row is fetched anew, because the wait for the toast leaves time for a reload to replace
    // the widgets read before it.
    test::clickAt(action(sent->items()[0], "cta.cancel"));
    QStringList seen;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Every poll adds what is showing, so a timeout reports the toasts that did appear and
            // not just the last ones.
            seen << toasts();
            for (const QString& text : toasts()) {
                // The failure's own text, untranslated.
                if (text.contains(QStringLiteral("[503]"))) {
                    return true;
                }
            }
            return false;
        },
        10s))
        << "toasts: " << seen.join(QStringLiteral(" | ")).toStdString()
        << service.requestsTo(QStringLiteral("/invitations/actions")).dump();
    EXPECT_EQ(service.requestsTo(QStringLiteral("/invitations/actions"))[0]["body"]["status"], "cancel");
    items = sent->items();
    ASSERT_EQ(items.size(), 1u);
    // No status text and a cancel button together mean the row is still treated as pending.
    EXPECT_EQ(items[0]->status(), nullptr);
    EXPECT_NE(action(items[0], "cta.cancel"), nullptr);
}

// A filter without invitations shows the empty placeholder.
TEST_F(InvitationsScreensTest, AnEmptyFilterShowsThePlaceholder) {
    // The only invitation is a received one, so the holder is not empty; it is the sent filter
    // that leaves nothing.
    serveAndLoad(Json::array({invitationMap(5001, 100, "pending", false, "r1")}));
    InvitationsUsersList* sent = openList(openDialog(), false);
    ASSERT_NE(sent, nullptr);
    EXPECT_TRUE(sent->items().empty());
    ASSERT_NE(sent->emptyPlaceholder(), nullptr);
    EXPECT_EQ(sent->emptyPlaceholder()->titleLabel()->text(), tr("label.invitations_list_empty_title"));
    test::drainEvents();
    for (const QLabel* label :
         {sent->emptyPlaceholder()->titleLabel(), sent->emptyPlaceholder()->messageLabel()}) {
        ASSERT_TRUE(label->isVisible());
        // A wrapping label needs heightForWidth() at its actual width to show all its lines; a
        // smaller height would cut the last ones.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()))
            << "cut: " << label->text().toStdString();
    }
}

// "cta.new": a user who may not invite gets the administrator's alert; one who may goes
// to the choice, which gives its place to the form, so going back returns to the dialog.
TEST_F(InvitationsScreensTest, TheNewActionAsksThePolicyAndTheChoiceGivesWayToTheForm) {
    // The policy is switched before the click and back again further down with the same dialog
    // open, which shows that it is asked at each click and not once when the dialog opens.
    mayInvite = false;
    InvitationsList* list = openDialog();
    test::clickAt(list->newButton());
    ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(*window.navigator) != nullptr; }));
    bool administrator = false;
    for (QLabel* label : test::topAlert(*window.navigator)->findChildren<QLabel*>()) {
        // The message sits in one of several labels inside the alert, so all of them are searched
        // for its text.
        administrator = administrator || label->text() == tr("message.turned_off_by_administrator");
    }
    EXPECT_TRUE(administrator);
    // Takes the alert away, so that the next click reaches the dialog's button beneath it.
    window.navigator->maybePop();
    test::drainEvents();

    mayInvite = true;
    test::clickAt(list->newButton());
    ASSERT_TRUE(test::waitUntil([&] { return top<InvitationsNewInvite>() != nullptr; }));
    test::drainEvents();
    // The kit's icon-and-label button: an 80-wide tap area, the e-mail glyph over the label,
    // which wraps and is drawn whole.
    QAbstractButton* byEmail = top<InvitationsNewInvite>()->byEmailButton();
    EXPECT_EQ(byEmail->width(), 80);
    EXPECT_GE(byEmail->height(), 80);
    {
        // The grabbed image is measured in device pixels while the widget's sizes are logical,
        // which is why the rows below are scaled by the image's pixel ratio.
        const QImage shot = byEmail->grab().toImage();
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        top<InvitationsNewInvite>()->grab().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QStringLiteral("invitations_new_invite.png")));
        const QColor primary = currentTheme().primaryColor;
        // Counts the pixels close to the primary colour in a band given in logical units. At a
        // pixel ratio of 2 the band from 8 to 36 covers image rows 16 to 71.
        const auto inks = [&](int top, int bottom) {
            int count = 0;
            for (int y = int(top * shot.devicePixelRatio()); y < int(bottom * shot.devicePixelRatio()); ++y) {
                for (int x = 0; x < shot.width(); ++x) {
                    const QColor p = shot.pixelColor(x, y);
                    // The sum binds tighter than the comparison, so each pixel adds 1 or 0.
                    // Channel differences of 10, 20 and 20 make 50 and count; 20, 20 and 20 make
                    // 60 and do not, which also drops pixels that blend strongly into the
                    // background.
                    count += std::abs(p.red() - primary.red()) + std::abs(p.green() - primary.green()) +
                                 std::abs(p.blue() - primary.blue()) <
                             60;
                }
            }
            return count;
        };
        EXPECT_GT(inks(8, 36), 20) << "the glyph above";
        EXPECT_GT(inks(44, byEmail->height()), 20) << "the label below";
        // The last 6 logical rows must hold no ink; a label with too many lines would run into
        // them.
        EXPECT_EQ(inks(byEmail->height() - 6, byEmail->height()), 0) << "the label ends inside the button";
        // A one-line label wider than the area ran out at both sides.
        int atSides = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (const int x : {0, shot.width() - 1}) {
                // Lightness runs from 0 to 255, and anything under 200 in the first or last column
                // is taken as part of the text on a light background.
                atSides += shot.pixelColor(x, y).lightness() < 200;
            }
        }
        EXPECT_EQ(atSides, 0) << "the label is cut at the sides";
    }
    test::clickAt(byEmail);
    ASSERT_TRUE(test::waitUntil([&] { return top<InvitationsInvite>() != nullptr; }));
    // The choice must be gone from the stack and not merely covered, or going back from the form
    // would land on it.
    EXPECT_FALSE(window.navigator->routeNames().contains(QString::fromLatin1(InvitationsNewInvite::kRoute)));
    EXPECT_TRUE(top<InvitationsInvite>()->emailOrPhone()->field()->isEnabled());
    window.navigator->maybePop();
    test::drainEvents();
    // Comparing pointers shows that the same dialog was waiting underneath, not a new one.
    EXPECT_EQ(top<InvitationsList>(), list);
}

// The form's checks in their order, each an error toast naming the field; nothing is sent.
struct FormCase {
    // These three are typed into the form as they stand; an empty text leaves its field empty.
    const char* first;
    const char* last;
    const char* address;
    // The translation key of the expected toast, whose {field} placeholder is filled with the name
    // given next.
    const char* key;
    const char* field; // a translation key, or the literal field name
    bool literalField;
};

// Takes over the whole fixture, so each case starts with its own window and its own form.
class InvitationsFormTest : public InvitationsScreensTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(InvitationsFormTest, RefusesTheFormWithTheFieldsToast) {
    const FormCase& c = GetParam();
    InvitationsInvite* invite = openForm();
    ASSERT_NE(invite, nullptr);
    typeInto(invite->firstName(), QString::fromUtf8(c.first));
    typeInto(invite->lastName(), QString::fromUtf8(c.last));
    typeInto(invite->emailOrPhone(), QString::fromUtf8(c.address));
    test::clickAt(invite->saveButton());
    // An empty field is named by its translated label, an invalid address by a fixed text that is
    // not translated, so the flag decides whether a lookup takes place.
    const QString field = c.literalField ? QString::fromLatin1(c.field) : tr(c.field);
    const QString expected =
        Translations::instance()->tr(QString::fromLatin1(c.key), {{QStringLiteral("field"), field}});
    ASSERT_TRUE(waitForToast(expected)) << toasts().join(QStringLiteral(" | ")).toStdString();
    // The refusal comes from the form itself: neither a send nor a list load has reached the
    // server.
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/invitations")).empty());
    EXPECT_EQ(top<InvitationsInvite>(), invite) << "the form stays";
    // Recognises the cases about the address. The search is case-sensitive: "Email or Phone"
    // matches, but "label.placeholder.emailPhone" has a small e and needs its own comparison. In
    // these cases the focus must return to the address field.
    if (QString::fromLatin1(c.field).contains(QStringLiteral("Email")) ||
        QString::fromLatin1(c.field) == QLatin1String("label.placeholder.emailPhone")) {
        EXPECT_EQ(QApplication::focusWidget(), invite->emailOrPhone()->field());
    }
}

// Each case has one defect, so its toast belongs to one check. In the last two the fields are all
// filled and the address fails on its form: "12345" has too few digits for a phone number, and
// "pat@clinic" has no dot in its domain.
INSTANTIATE_TEST_SUITE_P(Checks, InvitationsFormTest,
                         ::testing::Values(FormCase{"", "Doe", "pat@clinic.test", "message.form.field_empty",
                                                    "label.placeholder.firstName", false},
                                           // Blanks are a first name: the last name is the first gap.
                                           FormCase{"  ", "", "pat@clinic.test", "message.form.field_empty",
                                                    "label.placeholder.lastName", false},
                                           FormCase{"Pat", "Doe", "", "message.form.field_empty",
                                                    "label.placeholder.emailPhone", false},
                                           FormCase{"Pat", "Doe", "12345", "message.form.invalid_input",
                                                    "Email or Phone", true},
                                           FormCase{"Pat", "Doe", "pat@clinic", "message.form.invalid_input",
                                                    "Email or Phone", true}));

// The address rule: an e-mail address, or an optional "+", optionally "+9" or "09", then
// 10 to 12 digits and nothing after them, not even a line feed.
struct AddressCase {
    const char* text;
    // Expected flags; both false means the text is neither kind and the form would refuse it.
    bool email;
    bool phone;
};
class InviteAddressTest : public ::testing::TestWithParam<AddressCase> {};
// Both flags are compared in every case, so an address recognised as the wrong kind, or as both,
// fails too.
TEST_P(InviteAddressTest, Classifies) {
    const InviteAddress kind = classifyInviteAddress(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(kind.isEmail, GetParam().email);
    EXPECT_EQ(kind.isPhone, GetParam().phone);
}
// In "+0912345678901" the plus and "09" are taken off first, leaving 11 digits, which is in range.
// "1234567890123" has no such prefix and its 13 digits are too many, while "555123456" with 9 is
// one short. The two cases ending in a line feed repeat accepted texts to show that the ending
// alone refuses them.
INSTANTIATE_TEST_SUITE_P(
    Rule, InviteAddressTest,
    ::testing::Values(AddressCase{"+0912345678901", false, true},
                      AddressCase{"+0912345678901\n", false, false}, AddressCase{"5551234567", false, true},
                      AddressCase{"555123456", false, false}, AddressCase{"1234567890123", false, false},
                      AddressCase{"12345", false, false}, AddressCase{"pat@clinic.test", true, false},
                      AddressCase{"pat@clinic.test\n", false, false},
                      AddressCase{"pat.clinic.test", false, false}));

// A phone number prefilled by the new-call screen cannot change; the sent invitation
// carries it as the mobile number, the success toast shows and the route answers true.
TEST_F(InvitationsScreensTest, APrefilledPhoneIsSentAsTheMobileAndTheRouteAnswersTrue) {
    InvitationsInvite* invite = openForm(QStringLiteral("+0912345678901"));
    ASSERT_NE(invite, nullptr);
    EXPECT_FALSE(invite->emailOrPhone()->field()->isEnabled());
    // With the address fixed, the form puts the focus on the first name by itself, so the next
    // keys are sent without a click.
    EXPECT_EQ(QApplication::focusWidget(), invite->firstName()->field());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Pat"));
    typeInto(invite->lastName(), QStringLiteral("Doe"));
    test::clickAt(invite->saveButton());
    // The form closes only once the server has answered, so the wait is for the route's answer and
    // not for the click.
    ASSERT_TRUE(test::waitUntil([&] { return form->done; }, 10s));
    ASSERT_TRUE(form->value.has_value());
    EXPECT_TRUE(form->value->toBool());
    // The toast is a route of its own on the navigator, so it can still be found after the form
    // has closed.
    EXPECT_TRUE(waitForToast(tr("message.invitation_sent")));
    // Read before the delayed reload adds its GET to the same path, so the one entry here is the
    // send.
    const Json sent = service.requestsTo(QStringLiteral("/invitations"));
    ASSERT_EQ(sent.size(), 1u);
    const Json& body = sent[0]["body"];
    EXPECT_EQ(body["mobile"], "+0912345678901");
    EXPECT_TRUE(body["email"].is_null() || !body.contains("email"));
    EXPECT_EQ(body["first_name"], "Pat");
    EXPECT_EQ(body["last_name"], "Doe");
    // The key has to be present with a null value; leaving it out would not do.
    ASSERT_TRUE(body.contains("middle_name"));
    EXPECT_TRUE(body["middle_name"].is_null());
    EXPECT_EQ(body["notify_recipient"], true);
    // The reload follows a second later.
    EXPECT_TRUE(test::waitUntil([&] { return listRequests() == 1; }, 10s));
}

// A refused send shows the request wrapper's error toast and keeps the form as typed.
TEST_F(InvitationsScreensTest, ARefusedSendShowsTheErrorAndKeepsTheForm) {
    // Answers the next send with a 500.
    service.configure(Json{{"fail_sequence", {{"POST /invitations", {500}}}}});
    InvitationsInvite* invite = openForm();
    typeInto(invite->firstName(), QStringLiteral("Pat"));
    typeInto(invite->lastName(), QStringLiteral("Doe"));
    typeInto(invite->emailOrPhone(), QStringLiteral("pat@clinic.test"));
    // Return in the address field, which was typed into last, sends the form just as the save
    // button does.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !toasts().isEmpty(); }, 10s));
    // The toast may show before the form has left its sending state; waiting for both lets the
    // screenshot show a form that can be used again.
    ASSERT_TRUE(test::waitUntil([&] { return !invite->isSending(); }, 10s));
    shot(QStringLiteral("invitations_invite_form_error"));
    // The route has not answered, so whoever opened the form is still waiting for it.
    EXPECT_FALSE(form->done);
    EXPECT_EQ(top<InvitationsInvite>(), invite);
    EXPECT_EQ(invite->emailOrPhone()->text(), QStringLiteral("pat@clinic.test"));
    const Json sent = service.requestsTo(QStringLiteral("/invitations"));
    // A single entry: the refused send was not repeated, and no list load has followed it.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"]["email"], "pat@clinic.test");
}

} // namespace
} // namespace orvo
