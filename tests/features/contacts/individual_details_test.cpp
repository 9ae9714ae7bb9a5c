// An individual's details against a real encrypted user database and the stand-in's
// directory over HTTPS: what each kind of contact offers, and deleting a personal
// contact from the pane and from its own route, also when the server refuses.
#include "features/contacts/individual_details.h"

#include "app/window_input.h"
#include "database/repositories/contacts_repository.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/contacts/contacts_fixture.h"
#include "foundation/async/completion.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/ui_test_support.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::kAliceId;

// A step that ends when the test completes `held`; touches nothing once suspended.
QCoro::Task<std::vector<CallEntity>> awaitHeld(Completion<std::vector<CallEntity>> held) {
    co_return co_await held;
}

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

class IndividualDetailsTest : public test::ContactsCubitTest {
protected:
    void SetUp() override {
        ContactsCubitTest::SetUp();
        InAppModalProvider::remember(*window.navigator);
    }
    void TearDown() override {
        window.navigator->popUntilIsFirst();
        test::drainEvents();
        InAppModalProvider::forget(*window.navigator);
        ContactsCubitTest::TearDown();
    }

    IndividualDetails* show(const IndividualEntity& contact, bool ownRoute) {
        IndividualDetails::Options options;
        options.userSettings = &settings;
        options.selection = &selection;
        options.sessionUserOrvoId = [] { return std::optional<std::int64_t>(kAliceId); };
        options.ownRoute = ownRoute;
        auto* details = new IndividualDetails(contact, *window.navigator, options);
        window.navigator->push(RouteSettings{QString::fromLatin1(IndividualDetails::kRoute), Json::object()},
                               details, RouteKind::modalPage);
        EXPECT_TRUE(test::waitUntil([&] { return details->cubit().state().status == StateStatus::success; }));
        test::drainEvents();
        return details;
    }
    void answerDeleteQuestion(bool yes) {
        ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(*window.navigator) != nullptr; }));
        QPushButton* chosen = test::topAlertButton(*window.navigator, yes ? QStringLiteral("cta.yes")
                                                                          : QStringLiteral("cta.no"));
        ASSERT_NE(chosen, nullptr);
        test::clickAt(chosen);
    }
    std::optional<IndividualEntity> storedRow(std::int64_t id) {
        return test::await(ContactsRepository::getIndividual(id));
    }

    test::NavigatorWindow window;
    ContactsSelectionCubit selection;
};

struct OfferCase {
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
    IndividualEntity contact = stored(30001, c.origin, c.userStatus);
    contact.activityStatus = c.activity;
    contact = test::await(ContactsRepository::upsertIndividual(contact));
    IndividualDetails* details = show(contact, false);
    EXPECT_EQ(details->deleteButton() != nullptr, c.deletable);
    EXPECT_EQ(details->startButton()->isVisible(), c.startable);
    EXPECT_TRUE(details->starButton()->isVisible()) << "loaded: the star shows";
}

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

TEST_F(IndividualDetailsTest, DeletingAPersonalContactAsksThenDeletesOnTheServerAndClearsTheSelection) {
    const IndividualEntity contact = stored(30002, QStringLiteral("direct"));
    selection.select(contact);
    IndividualDetails* details = show(contact, false);
    service.resetRequests();

    test::clickAt(details->deleteButton());
    answerDeleteQuestion(false);
    test::drainEvents();
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/contacts")).empty()) << "no: nothing is sent";

    test::clickAt(details->deleteButton());
    answerDeleteQuestion(true);
    ASSERT_TRUE(test::waitUntil([&] { return !selection.state().value.has_value(); }));
    const Json deletes = service.requestsTo(QStringLiteral("/contacts"));
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].value("method", ""), "DELETE");
    EXPECT_EQ(deletes[0]["body"], (Json{{"contact_orvo_id", "30002"}}));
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
    ASSERT_TRUE(test::waitUntil([&] { return !service.requestsTo(QStringLiteral("/contacts")).empty(); }));
    ASSERT_TRUE(test::waitUntil([&] {
        return details->deleteButton() != nullptr && details->deleteButton()->isEnabled() &&
               details->starButton()->isVisible();
    })) << "the buttons come back";
    EXPECT_EQ(storedRow(30003)->activityStatus, ContactActivityStatus::active);
    EXPECT_TRUE(test::waitUntil([&] {
        const auto& routes = window.navigator->routes();
        return std::any_of(routes.begin(), routes.end(),
                           [](const RoutePtr& route) { return route->kind == RouteKind::toast; });
    })) << "an error toast";

    service.configure(Json{{"fail_status", Json::object()}});
    window.navigator->popUntilIsFirst();
    details = show(contact, true);
    test::clickAt(details->deleteButton());
    answerDeleteQuestion(true);
    EXPECT_TRUE(test::waitUntil([&] { return window.navigator->depth() == 1; })) << "its own route closes";
}

// The page goes, as a back press takes it, while its holder still waits on the recent
// calls: the holder stays until that step ends, then goes, and its resume reads nothing freed.
TEST_F(IndividualDetailsTest, ClosedWhileTheRecentCallsAreHeldTheHolderGoesOnlyAfterTheStep) {
    const IndividualEntity contact = stored(30004, QStringLiteral("orvo"));
    Completion<std::vector<CallEntity>> held;
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> holderDependencies = token;
    IndividualDetails::Options options;
    options.userSettings = &settings;
    options.selection = &selection;
    options.sessionUserOrvoId = [] { return std::optional<std::int64_t>(kAliceId); };
    options.recentCalls = [held, token](std::int64_t) { return awaitHeld(held); };
    token.reset();
    QPointer<IndividualDetails> details = new IndividualDetails(contact, *window.navigator, options);
    options = {};
    const RoutePtr route =
        window.navigator->push(RouteSettings{QString::fromLatin1(IndividualDetails::kRoute), Json::object()},
                               details, RouteKind::modalPage);
    test::drainEvents();
    ASSERT_EQ(details->cubit().state().status, StateStatus::request);

    window.navigator->removeRoute(route);
    // The navigator frees the page in a deferred delete, as the running window does.
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return details.isNull();
    }));
    test::drainEvents();
    EXPECT_FALSE(holderDependencies.expired()) << "the holder went while its step was suspended";

    CallEntity call;
    call.id = QStringLiteral("call-1");
    held.complete(std::vector<CallEntity>{call});
    ASSERT_TRUE(test::waitUntil([&] { return holderDependencies.expired(); })) << "the holder stayed";
}

} // namespace
} // namespace orvo
