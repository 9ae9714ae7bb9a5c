// An individual's details against a real encrypted user database and the stand-in's
// directory over HTTPS: what each kind of contact offers, and deleting a personal
// contact from the pane and from its own route, also when the server refuses.
#include "features/contacts/individual_details.h"

#include "app/window_input.h"
#include "database/repositories/contacts_repository.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/contacts/contacts_fixture.h"
#include "features/contacts/detail_rows.h"
#include "features/contacts/details/recent_call_list_item.h"
#include "foundation/async/completion.h"
#include "foundation/i18n/translations.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::kAliceId;

// A step that ends when the test completes `held`; touches nothing once suspended.
QCoro::Task<std::vector<CallEntity>> awaitHeld(Completion<std::vector<CallEntity>> held) {
    // The parameter is taken by value, so the suspended coroutine frame owns its own handle and
    // stays valid after the callback that started it is gone.
    co_return co_await held;
}

// Writes the row to the database and returns the entity the repository hands back, which the tests
// pass on to the page. An origin of "direct" makes the contact personal and so deletable, "orvo"
// does not. A test needing other fields sets them on the result and upserts again.
IndividualEntity stored(std::int64_t id, std::optional<QString> origin,
                        QString userStatus = QStringLiteral("active")) {
    IndividualEntity individual;
    individual.orvoId = id;
    individual.contactType = OrvoContactType::user;
    individual.firstName = QStringLiteral("Dana");
    individual.lastName = QStringLiteral("Ortiz");
    individual.origin = std::move(origin);
    individual.user_status = std::move(userStatus);
    individual.mobileNumber = QStringLiteral("555-123-4567");
    return test::await(ContactsRepository::upsertIndividual(individual));
}

// Puts the details page on a navigator in a test window, over the user database and service that
// the base fixture provides. The helpers open the page, answer its delete question and read the
// stored row back.
class IndividualDetailsTest : public test::ContactsCubitTest {
protected:
    void SetUp() override {
        ContactsCubitTest::SetUp();
        InAppModalProvider::remember(*window.navigator);
    }
    // The order matters: the pages are popped and their pending events run while the navigator is
    // still registered for modals, and the base fixture is torn down last.
    void TearDown() override {
        window.navigator->popUntilIsFirst();
        test::drainEvents();
        InAppModalProvider::forget(*window.navigator);
        ContactsCubitTest::TearDown();
    }

    // Opens the page and returns once its cubit has loaded, so callers can inspect widgets
    // straight away. It cannot serve a test that holds the load back, because it waits for
    // success.
    IndividualDetails* show(const IndividualEntity& contact, bool ownRoute,
                            std::vector<CallEntity> calls = {}) {
        IndividualDetails::Options options;
        // With no calls the option stays unset, which is how the offer test gets a page without a
        // recent-calls section.
        if (!calls.empty()) {
            // The list is captured by value because the callback is handed to the page and can
            // outlive this function's argument.
            options.recentCalls = [calls](std::int64_t) -> QCoro::Task<std::vector<CallEntity>> {
                co_return calls;
            };
        }
        options.userSettings = &settings;
        options.selection = &selection;
        options.sessionUserOrvoId = [] { return std::optional<std::int64_t>(kAliceId); };
        options.ownRoute = ownRoute;
        auto* details = new IndividualDetails(contact, *window.navigator, options);
        // The page is pushed as a route whichever value `ownRoute` has; the option only tells the
        // page whether the route is its own to close after a delete. That lets the pane case check
        // that the route stays.
        window.navigator->push(RouteSettings{QString::fromLatin1(IndividualDetails::kRoute), Json::object()},
                               details, RouteKind::modalPage);
        // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void and
        // this one returns the page.
        EXPECT_TRUE(test::waitUntil([&] { return details->cubit().state().status == StateStatus::success; }));
        test::drainEvents();
        return details;
    }
    // The dialog appears some time after the press, so it is waited for before its button is
    // looked up by translation key. A fatal failure here leaves only this helper, not the calling
    // test.
    void answerDeleteQuestion(bool yes) {
        ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(*window.navigator) != nullptr; }));
        QPushButton* chosen = test::topAlertButton(*window.navigator, yes ? QStringLiteral("cta.yes")
                                                                          : QStringLiteral("cta.no"));
        ASSERT_NE(chosen, nullptr);
        test::clickAt(chosen);
    }
    // Reads the database rather than the page's state, so a check on it proves what was persisted.
    // The result is empty when the id has no row; the tests dereference it only for ids they have
    // stored.
    std::optional<IndividualEntity> storedRow(std::int64_t id) {
        return test::await(ContactsRepository::getIndividual(id));
    }

    // Pages hold a pointer to `selection`, which is destroyed before `window` because it is
    // declared later. Popping the pages in TearDown ends their use of it first.
    test::NavigatorWindow window;
    ContactsSelectionCubit selection;
};

// One kind of contact and what its page must offer. The first four fields are the input, the two
// flags the expected result.
struct OfferCase {
    // Becomes the suffix of the generated test name, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    std::optional<QString> origin;
    QString userStatus;
    ContactActivityStatus activity;
    bool deletable;
    bool startable;
};

class IndividualDetailsOfferTest : public IndividualDetailsTest,
                                   public ::testing::WithParamInterface<OfferCase> {};

TEST_P(IndividualDetailsOfferTest, OnlyAPersonalContactIsDeletableAndOnlyAWritableOneStartable) {
    const OfferCase& c = GetParam();
    // `stored` does not take an activity status, so the row is written, changed and written again
    // under the same id. The page then opens on the entity from the second write.
    IndividualEntity contact = stored(30001, c.origin, c.userStatus);
    contact.activityStatus = c.activity;
    contact = test::await(ContactsRepository::upsertIndividual(contact));
    IndividualDetails* details = show(contact, false);
    // The two buttons are withheld differently: the delete button does not exist when it is not
    // offered, while the start button exists and is hidden. Hence a null check for one and a
    // visibility check for the other.
    EXPECT_EQ(details->deleteButton() != nullptr, c.deletable);
    EXPECT_EQ(details->startButton()->isVisible(), c.startable);
    EXPECT_TRUE(details->starButton()->isVisible()) << "loaded: the star shows";
    EXPECT_EQ(details->recentCalls(), nullptr) << "no calls: no recent-calls section";
}

// Neighbouring cases isolate one input. PersonalActive and PersonalInvited differ only in user
// status, which takes away the start but leaves the delete. Staff and Deleted differ only in
// activity status, which also takes away the start.
INSTANTIATE_TEST_SUITE_P(
    Kinds, IndividualDetailsOfferTest,
    ::testing::Values(OfferCase{"Staff", QStringLiteral("orvo"), QStringLiteral("active"),
                                ContactActivityStatus::active, false, true},
                      OfferCase{"PersonalActive", QStringLiteral("direct"), QStringLiteral("active"),
                                ContactActivityStatus::active, true, true},
                      OfferCase{"PersonalInvited", QStringLiteral("direct"), QStringLiteral("invited"),
                                ContactActivityStatus::active, true, false},
                      OfferCase{"Deleted", QStringLiteral("orvo"), QStringLiteral("active"),
                                ContactActivityStatus::deleted, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The star is outlined until pressed, then filled: the two must not look alike.
// The title area shows the contact's picture and id label; a long presence message folds
// to four lines with an ellipsis, a press shows it whole and another folds it again; an
// empty one shows neither the box nor its divider.
TEST_F(IndividualDetailsTest, TheTitleShowsThePictureAndIdAndALongPresenceMessageFoldsToFourLines) {
    IndividualEntity contact = stored(30011, QStringLiteral("orvo"));
    // Only the address handed to the avatar is compared, so the test does not depend on a picture
    // being loaded.
    contact.avatar = Avatar{QStringLiteral("https://127.0.0.1:1/pictures/30011.png"), std::nullopt};
    QString message;
    // Forty repeats of a 51-character sentence give about 2,000 characters, far more than four
    // lines hold at the box's width.
    for (int i = 0; i < 40; ++i) {
        message += QStringLiteral("In theatre until late, page the registrar instead. ");
    }
    contact.presenceMessage = message.trimmed();
    contact = test::await(ContactsRepository::upsertIndividual(contact));
    IndividualDetails* details = show(contact, true);
    EXPECT_EQ(details->avatar()->imageAddress(), std::optional(contact.avatar->url));
    EXPECT_EQ(details->avatar()->label(),
              std::optional(uiText(QStringLiteral("label.contacts.avatar_label.orvo_id"),
                                   {{QStringLiteral("value"), QStringLiteral("30011")}})));
    QLabel* box = details->presenceMessage();
    ASSERT_TRUE(box->isVisible());
    // The box takes about 80% of the page, give or take 5%: on a page 400 wide, 300 to 340 passes.
    EXPECT_NEAR(box->width(), details->width() * 0.8, details->width() * 0.05);
    // A long label could otherwise force the page to stay at least as wide as its text. A minimum
    // hint below the box's current width shows the page can still shrink.
    EXPECT_LT(details->minimumSizeHint().width(), box->width()) << "the box holds no width of its own";
    const int lineHeight = QFontMetrics(box->font()).lineSpacing();
    EXPECT_TRUE(box->text().endsWith(QChar(0x2026))) << "folded";
    // The half line is slack for rounding and margins without admitting a fifth line: with a line
    // spacing of 16 the limit is 72, and five lines would need 80.
    EXPECT_LE(box->heightForWidth(box->width()), 4 * lineHeight + lineHeight / 2);
    test::clickAt(box);
    test::drainEvents();
    EXPECT_EQ(box->text(), contact.presenceMessage.value());
    EXPECT_GT(box->heightForWidth(box->width()), 4 * lineHeight);
    test::clickAt(box);
    test::drainEvents();
    EXPECT_TRUE(box->text().endsWith(QChar(0x2026))) << "folded again";

    // This page opens on top of the first one, for a contact stored without a presence message.
    IndividualDetails* quiet = show(stored(30012, QStringLiteral("orvo")), true);
    EXPECT_FALSE(quiet->presenceMessage()->isVisible());
    // The divider has no accessor, so it is found by object name from the box's parent, which
    // contains both.
    auto* divider = quiet->presenceMessage()->parentWidget()->findChild<QFrame*>(
        QStringLiteral("detailsPresenceDivider"));
    ASSERT_NE(divider, nullptr);
    EXPECT_FALSE(divider->isVisible());
}

TEST_F(IndividualDetailsTest, TheStarIsOutlinedUntilPressedThenFilled) {
    const IndividualEntity contact = stored(30004, QStringLiteral("orvo"));
    IndividualDetails* details = show(contact, false);
    // Measures how much of the button is drawn on: it renders the button and counts pixels whose
    // lightness differs from the top-left pixel by more than 40. Taking the background from the
    // image makes it work for light and dark themes. With a background of 250, a pixel of 120
    // counts and a faint edge of 220 does not.
    const auto ink = [&] {
        test::drainEvents();
        const QImage shot = details->starButton()->grab().toImage();
        const QColor background = shot.pixelColor(0, 0);
        int marked = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                marked += std::abs(shot.pixelColor(x, y).lightness() - background.lightness()) > 40;
            }
        }
        return marked;
    };
    ASSERT_FALSE(storedRow(30004)->isStarred);
    const int outlined = ink();
    test::clickAt(details->starButton());
    // Waits for the star to reach the database, then for the button to be showing, so the second
    // picture is not taken halfway through the change.
    ASSERT_TRUE(test::waitUntil([&] { return storedRow(30004)->isStarred; }));
    ASSERT_TRUE(test::waitUntil([&] { return details->starButton()->isVisible(); }));
    const int filled = ink();
    // Filled must exceed outlined by more than a fifth, in whole numbers: 100 marked pixels
    // outlined require at least 121 filled. The margin keeps small rendering differences from
    // passing as a fill.
    EXPECT_GT(filled, outlined * 6 / 5) << "outlined " << outlined << ", filled " << filled;
}

TEST_F(IndividualDetailsTest, DeletingAPersonalContactAsksThenDeletesOnTheServerAndClearsTheSelection) {
    const IndividualEntity contact = stored(30002, QStringLiteral("direct"));
    // Selected beforehand so that the delete has something to clear; the empty selection later
    // serves as the sign that the delete went through.
    selection.select(contact);
    IndividualDetails* details = show(contact, false);
    // Forgets the requests made while loading, so those found below come from the delete presses.
    service.resetRequests();

    test::clickAt(details->deleteButton());
    answerDeleteQuestion(false);
    test::drainEvents();
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/contacts")).empty()) << "no: nothing is sent";

    test::clickAt(details->deleteButton());
    answerDeleteQuestion(true);
    ASSERT_TRUE(test::waitUntil([&] { return !selection.state().value.has_value(); }));
    const Json deletes = service.requestsTo(QStringLiteral("/contacts"));
    // Exactly one request also shows that the earlier "no" did not leave a delete waiting to be
    // sent.
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].value("method", ""), "DELETE");
    EXPECT_EQ(deletes[0]["body"], (Json{{"contact_orvo_id", "30002"}}));
    // The row stays in the database and is marked deleted, so it can still be read by id.
    EXPECT_EQ(storedRow(30002)->activityStatus, ContactActivityStatus::deleted);
    EXPECT_EQ(window.navigator->top()->content(), details) << "in the pane no route is closed";
    EXPECT_TRUE(test::waitUntil([&] { return !details->startButton()->isVisible(); }))
        << "the live row turns deleted: no start";
}

TEST_F(IndividualDetailsTest, AFailedDeleteToastsAndGivesTheButtonsBackAndAnOwnRouteClosesOnSuccess) {
    const IndividualEntity contact = stored(30003, QStringLiteral("direct"));
    IndividualDetails* details = show(contact, true);
    service.configure(Json{{"fail_status", {{"/contacts", 503}}}});
    test::clickAt(details->deleteButton());
    answerDeleteQuestion(true);
    // The request is awaited before the buttons. Right after the answer they may still be in their
    // state from before the delete, and the next wait would then pass without the failure having
    // happened.
    ASSERT_TRUE(test::waitUntil([&] { return !service.requestsTo(QStringLiteral("/contacts")).empty(); }));
    ASSERT_TRUE(test::waitUntil([&] {
        // The delete button is fetched anew on each pass and may be null meanwhile, so the null
        // check has to come first.
        return details->deleteButton() != nullptr && details->deleteButton()->isEnabled() &&
               details->starButton()->isVisible();
    })) << "the buttons come back";
    EXPECT_EQ(storedRow(30003)->activityStatus, ContactActivityStatus::active);
    QString toast;
    // A toast is a route of its own in the navigator, so all routes are searched for one with
    // content and a message label. The text is kept for the comparison below.
    EXPECT_TRUE(test::waitUntil([&] {
        for (const RoutePtr& route : window.navigator->routes()) {
            if (route->kind == RouteKind::toast && route->content() != nullptr) {
                if (auto* label = route->content()->findChild<QLabel*>(QStringLiteral("ToastMessage"))) {
                    toast = label->text();
                }
            }
        }
        return !toast.isEmpty();
    })) << "an error toast";
    EXPECT_EQ(toast, Translations::instance()->tr(QStringLiteral("message.issue.server")))
        << "the request wrapper's text for a server failure";

    // An empty map lifts the forced failure. Popping to the first route then removes the old page
    // and any toast, so that the depth counted at the end reflects only the new page and its
    // dialog.
    service.configure(Json{{"fail_status", Json::object()}});
    window.navigator->popUntilIsFirst();
    details = show(contact, true);
    test::clickAt(details->deleteButton());
    answerDeleteQuestion(true);
    // A depth of one means that both the question and the page have gone, leaving the first route.
    EXPECT_TRUE(test::waitUntil([&] { return window.navigator->depth() == 1; })) << "its own route closes";
}

// Builds a call between the contact and the session user. The start time is set on the contact's
// participant entry and not on the user's own, so the day and time a row shows must come from the
// contact's entry.
CallEntity callWith(std::int64_t contactId, const char* id, CallStatus status,
                    std::optional<QString> createdAt, CallType type = CallType::video) {
    CallEntity call;
    call.id = QString::fromLatin1(id);
    call.callType = type;
    call.status = status;
    CallMember contact;
    contact.orvoId = contactId;
    contact.createdAt = std::move(createdAt);
    CallMember own;
    own.orvoId = kAliceId;
    call.participants = {contact, own};
    return call;
}

// Needs a page that has a recent-calls section. Hidden rows are returned too, which is why the
// tests can count every call while only three are visible.
QList<RecentCallListItem*> callRows(const IndividualDetails& details) {
    return details.recentCalls()->findChildren<RecentCallListItem*>();
}

// The recent calls show in the history's order, three until "view all", each under a day
// heading only where the day (as the server wrote it) changes; status by the derived status
// for every kind; the row is not a control.
TEST_F(IndividualDetailsTest, RecentCallsShowInOrderThreeUntilViewAllWithADayHeadingPerDay) {
    IndividualEntity contact = stored(30005, QStringLiteral("orvo"));
    contact.profession = QStringLiteral("Cardiologist");
    contact = test::await(ContactsRepository::upsertIndividual(contact));
    // The calls cover a shared day, an offset other than UTC, a missing time and an unreadable
    // one. They are listed in the order the rows must keep.
    const std::vector<CallEntity> calls = {
        callWith(30005, "late", CallStatus::missed, QStringLiteral("2026-12-03T23:30:00Z")),
        // The same day as written, whatever the local day is.
        callWith(30005, "early", CallStatus::outgoing, QStringLiteral("2026-12-03T00:10:00Z"),
                 CallType::call),
        callWith(30005, "before", CallStatus::declined, QStringLiteral("2026-12-01T11:00:00+02:00")),
        callWith(30005, "untimed", CallStatus::unanswered, std::nullopt),
        callWith(30005, "garbled", CallStatus::closed, QStringLiteral("yesterday")),
    };
    IndividualDetails* details = show(contact, false, calls);
    ASSERT_NE(details->recentCalls(), nullptr);
    EXPECT_EQ(details->recentCalls()->findChild<QLabel*>(QStringLiteral("sectionTitle"))->text(),
              uiText(QStringLiteral("label.recent_calls")));
    const QList<RecentCallListItem*> rows = callRows(*details);
    // All five rows exist from the start; folding hides the last two instead of leaving them out.
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(calls.size()));
    struct Expected {
        const char* id;
        bool heading;
        const char* status;
    };
    // "late" opens 3 December and "early" shares it; "before" opens 1 December. "untimed" has no
    // day, which differs from the one before and so gets a heading, and "garbled" cannot be
    // parsed, so it falls under that same heading.
    const Expected expected[] = {{"late", true, "cta.missed"},
                                 {"early", false, "cta.outgoing"},
                                 {"before", true, "cta.declined"},
                                 {"untimed", true, "cta.unanswered"},
                                 {"garbled", false, "cta.closed"}};
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(rows[i]->call().id, QString::fromLatin1(expected[i].id));
        EXPECT_EQ(rows[i]->heading() != nullptr, expected[i].heading);
        EXPECT_EQ(rows[i]->info()->statusLabel()->text(), uiText(QString::fromLatin1(expected[i].status)));
        // The expected name uses the name order the page has loaded, so the check holds for
        // whichever order is set.
        EXPECT_EQ(rows[i]->info()->nameLabel()->text(),
                  contact.formatName(details->cubit().state().nameOrder));
        ASSERT_NE(rows[i]->info()->professionLabel(), nullptr);
        EXPECT_EQ(rows[i]->info()->professionLabel()->text(), QStringLiteral("Cardiologist"));
        EXPECT_EQ(rows[i]->isVisible(), i < 3) << "three until expanded";
    }
    // The time is shown in local time although headings go by the written day: one hour ahead of
    // UTC this row reads 00:30 but stays under 3 December. The expectation is converted the same
    // way, so it holds in any time zone.
    EXPECT_EQ(rows[0]->info()->row()->time()->text(),
              QDateTime::fromString(QStringLiteral("2026-12-03T23:30:00Z"), Qt::ISODate)
                  .toLocalTime()
                  .toString(QStringLiteral("HH:mm")));
    EXPECT_TRUE(rows[3]->info()->row()->time()->text().isEmpty()) << "no start: no time";

    // A press on a row opens nothing.
    const Route* before = window.navigator->top();
    test::clickAt(rows[0]);
    test::drainEvents();
    EXPECT_EQ(window.navigator->top(), before);
    // The row count is checked as well, so a press that kept the route but rebuilt the list to
    // another length would show up.
    EXPECT_EQ(callRows(*details).size(), static_cast<qsizetype>(calls.size()));

    auto* viewAll = details->recentCalls()->findChild<QPushButton*>(QStringLiteral("viewAll"));
    ASSERT_NE(viewAll, nullptr);
    test::clickAt(viewAll);
    // The rows are looked up again on each pass, so the check does not rely on pointers from
    // before the press.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto shown = callRows(*details);
        return std::all_of(shown.begin(), shown.end(), [](QWidget* row) { return row->isVisible(); });
    })) << "view all shows every call";
    EXPECT_EQ(viewAll->text(), uiText(QStringLiteral("label.view_less")));
    test::clickAt(viewAll);
    test::drainEvents();
    const auto folded = callRows(*details);
    for (qsizetype i = 0; i < folded.size(); ++i) {
        EXPECT_EQ(folded[i]->isVisible(), i < 3) << "view less folds back to three";
    }
    EXPECT_EQ(viewAll->text(), uiText(QStringLiteral("label.viewAll")));
}

// The page goes, as a back press takes it, while its holder still waits on the recent
// calls: the holder stays until that step ends, then goes, and its resume reads nothing freed.
TEST_F(IndividualDetailsTest, WhileTheListsLoadTheSkeletonShowsTwoRunningBarsThenGoes) {
    const IndividualEntity contact = stored(30004, QStringLiteral("orvo"));
    Completion<std::vector<CallEntity>> held;
    IndividualDetails::Options options;
    options.userSettings = &settings;
    options.selection = &selection;
    options.sessionUserOrvoId = [] { return std::optional<std::int64_t>(kAliceId); };
    // The callback captures a copy of `held` that shares its outcome with the test's, so
    // completing it below resumes the page's load. Until then the page stays in its loading state.
    options.recentCalls = [held](std::int64_t) { return awaitHeld(held); };
    // The page is built by hand because `show` waits for a successful load, which cannot come
    // while the calls are held.
    auto* details = new IndividualDetails(contact, *window.navigator, options);
    window.navigator->push(RouteSettings{QString::fromLatin1(IndividualDetails::kRoute), Json::object()},
                           details, RouteKind::modalPage);
    test::drainEvents();
    ASSERT_TRUE(details->cubit().state().isDataRequested());

    auto* skeleton = qobject_cast<ContactsProcessingPlaceholder*>(details->loadingPlaceholder());
    ASSERT_NE(skeleton, nullptr);
    ASSERT_TRUE(skeleton->isVisible());
    const QProgressBar* bar = skeleton->bar();
    const QProgressBar* thin = skeleton->thinBar();
    // A progress bar with equal minimum and maximum has no range to fill, and Qt draws it as a
    // running busy indicator when both are zero.
    EXPECT_EQ(bar->minimum(), bar->maximum()) << "the bar runs without a value";
    EXPECT_EQ(thin->minimum(), thin->maximum());
    // Each width is three quarters of the one before, within three pixels for rounding: a skeleton
    // 400 wide gives bars of 300 and 225.
    EXPECT_NEAR(bar->width(), skeleton->width() * 3 / 4, 3);
    EXPECT_NEAR(thin->width(), bar->width() * 3 / 4, 3);
    EXPECT_LT(thin->height(), bar->height());
    // Both positions are mapped into the skeleton's coordinates so they can be compared even if
    // the bars have different parents; a larger y is lower.
    EXPECT_GT(thin->mapTo(skeleton, QPoint()).y(), bar->mapTo(skeleton, QPoint()).y());
    // Saving an image does not create missing folders, so the path is made first. The picture is
    // for looking at, and nothing is asserted about it.
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    details->grab().save(
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QStringLiteral("contacts_details_loading.png")));

    held.complete(std::vector<CallEntity>{});
    ASSERT_TRUE(test::waitUntil([&] { return details->cubit().state().status == StateStatus::success; }));
    test::drainEvents();
    EXPECT_FALSE(skeleton->isVisible());
}

TEST_F(IndividualDetailsTest, ClosedWhileTheRecentCallsAreHeldTheHolderGoesOnlyAfterTheStep) {
    const IndividualEntity contact = stored(30004, QStringLiteral("orvo"));
    Completion<std::vector<CallEntity>> held;
    // A probe for the holder's lifetime. The callback captures the token and the test keeps only a
    // weak pointer, so that pointer expires once the last copy of the callback is destroyed.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> holderDependencies = token;
    IndividualDetails::Options options;
    options.userSettings = &settings;
    options.selection = &selection;
    options.sessionUserOrvoId = [] { return std::optional<std::int64_t>(kAliceId); };
    options.recentCalls = [held, token](std::int64_t) { return awaitHeld(held); };
    // The test gives up its own reference here and clears its local options after the page is
    // built. If either stayed, the token would outlive the holder and the final wait would fail.
    token.reset();
    // The guarded pointer turns null when the widget is destroyed, which is how the wait below
    // notices that the page has gone.
    QPointer<IndividualDetails> details = new IndividualDetails(contact, *window.navigator, options);
    options = {};
    const RoutePtr route =
        window.navigator->push(RouteSettings{QString::fromLatin1(IndividualDetails::kRoute), Json::object()},
                               details, RouteKind::modalPage);
    test::drainEvents();
    // Confirms the load is in progress before the page is removed; a finished load would leave no
    // suspended step to test.
    ASSERT_EQ(details->cubit().state().status, StateStatus::request);

    window.navigator->removeRoute(route);
    // The navigator frees the page in a deferred delete, as the running window does.
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return details.isNull();
    }));
    test::drainEvents();
    // The page is gone and pending events have run, yet the callback must still be alive, because
    // the step it started has not ended.
    EXPECT_FALSE(holderDependencies.expired()) << "the holder went while its step was suspended";

    // One call is delivered instead of an empty list, so the resumed step has a real result to
    // handle after its page has gone.
    CallEntity call;
    call.id = QStringLiteral("call-1");
    held.complete(std::vector<CallEntity>{call});
    // Once the step has ended nothing may keep the holder, so its callback and the token inside it
    // must be released.
    ASSERT_TRUE(test::waitUntil([&] { return holderDependencies.expired(); })) << "the holder stayed";
}

} // namespace
} // namespace orvo
