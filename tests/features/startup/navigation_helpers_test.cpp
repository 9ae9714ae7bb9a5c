#include "features/app_services/app_routes.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/app_services/navigator_utils.h"
#include "features/app_services/visit_path_utils.h"
#include "features/startup/error_template_key.h"

#include "api/http/http_client.h"
#include "messaging/sip/sip_exceptions.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/app_menu_provider.h"

#include "app/window_input.h"
#include "features/security/lock_password_screen.h"
#include "support/silent_failures.h"
#include "support/test_support.h"
#include "ui/navigation/navigator.h"
#include "ui/ui_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace orvo {
namespace {

// Makes the error of a completed reply with the given status; no connection is involved.
HttpError withStatus(int status) {
    HttpResponse response;
    response.statusCode = status;
    return HttpError::badResponse(std::move(response));
}

// A refused connection of the real HTTP client: nothing listens on the port.
HttpError refusedConnection() {
    // Listening without a port number lets the system choose a free one. The number has to be read
    // before close(), because a server that is not listening reports port 0.
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    server.close();
    HttpClient client;
    client.baseOptions()->baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    try {
        (void)test::await(client.fetch(client.compose(QStringLiteral("GET"), QStringLiteral("/x"))));
    } catch (const HttpError& error) {
        return error;
    }
    // Reached only when the fetch did not throw. The failure is recorded here, and the value below
    // merely satisfies the return type.
    ADD_FAILURE() << "a closed port answered";
    return withStatus(200);
}

// The pair 499 and 500 pins the boundary: 499 still maps to the unknown text, 500 is the first
// tested status that maps to the server text.
TEST(ErrorTemplateKey, SocketFailuresAreNetworkServerStatusesServerTheRestUnknown) {
    HttpClient closed;
    closed.close();
    // A starting value only; the catch block overwrites it with the error that the closed client
    // throws.
    HttpError closedClientError = withStatus(0);
    try {
        (void)test::await(closed.fetch(closed.compose(QStringLiteral("GET"), QStringLiteral("/x"))));
    } catch (const HttpError& error) {
        closedClientError = error;
    }
    // The errors travel as exception_ptr, which keeps their concrete type for the mapping. The
    // last case is a null pointer, which must not be rethrown, so the function has to answer for
    // it separately.
    const struct {
        const char* what;
        std::exception_ptr error;
        const char* key;
    } cases[] = {
        {"connection refused", std::make_exception_ptr(refusedConnection()),
         "message.error_template.network"},
        {"socket exception", std::make_exception_ptr(SocketException(QStringLiteral("reset"))),
         "message.error_template.network"},
        {"status 503", std::make_exception_ptr(withStatus(503)), "message.error_template.server"},
        {"status 500", std::make_exception_ptr(withStatus(500)), "message.error_template.server"},
        {"status 404", std::make_exception_ptr(withStatus(404)), "message.error_template.unknown"},
        {"status 499", std::make_exception_ptr(withStatus(499)), "message.error_template.unknown"},
        {"closed client (no reply, no socket)", std::make_exception_ptr(closedClientError),
         "message.error_template.unknown"},
        {"handshake", std::make_exception_ptr(HandshakeException(QStringLiteral("bad certificate"))),
         "message.error_template.unknown"},
        {"other error", std::make_exception_ptr(std::runtime_error("x")), "message.error_template.unknown"},
        {"nothing", std::exception_ptr(), "message.error_template.unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorTemplateKey(c.error), QString::fromLatin1(c.key)) << c.what;
    }
}

// A navigator window with stand-in pages bound to routes; the bindings go when the
// test ends.
class NavigationHelpersTest : public ::testing::Test {
protected:
    // The bindings outlive the fixture unless removed, and their builders hold its address.
    // Unbinding in the destructor body runs while the members still exist, and passes the same
    // owner that bindStandIn() used.
    ~NavigationHelpersTest() override {
        for (const RouteHandleBase* route : m_bound) {
            NavigatorUtils::unbind(*route, this);
        }
    }
    // Stores the address of the handle, not a copy, so this is meant for handles that outlive the
    // fixture, such as those in the routes namespace. A handle local to a test must be bound and
    // unbound by hand.
    void bindStandIn(const RouteHandleBase& route) {
        m_bound.push_back(&route);
        NavigatorUtils::bindSettings(
            route,
            [name = route.name(), this](const RouteSettings& settings) {
                built.append(settings);
                // This local hides the handle of the same name, which the lambda does not capture.
                NamedRoute route;
                route.content = new QLabel(name);
                return route;
            },
            this);
    }
    // A null Json stands for no arguments and becomes an empty optional, so the route's settings
    // do not end up with a JSON null.
    void pushPlain(const QString& name, RouteKind kind = RouteKind::page, Json arguments = nullptr) {
        w.navigator->push(
            RouteSettings{name, arguments.is_null() ? std::nullopt : std::optional<Json>(arguments)},
            new QLabel(name), kind);
    }

    test::NavigatorWindow w;
    QList<RouteSettings> built;
    std::vector<const RouteHandleBase*> m_bound;
};

// A route whose module is gone (or never composed) has no builder.
TEST_F(NavigationHelpersTest, AnUnboundRouteIsLoggedAndNothingIsPushed) {
    test::allowMissingTextsAndRoutes();
    test::LogCapture logs;
    const RouteHandle<NoArgs> unbound{"NoSuchScreen"};
    EXPECT_EQ(NavigatorUtils::push(*w.navigator, unbound), nullptr);
    // With no route pushed there is nothing to wait for, so the await ends at once with an invalid
    // QVariant.
    const QVariant answer = test::await(NavigatorUtils::pushAndWait(*w.navigator, unbound));
    EXPECT_FALSE(answer.isValid());
    EXPECT_EQ(w.navigator->routeNames(), QStringList{QStringLiteral("Home")});
    // One warning comes from push() and one from pushAndWait().
    EXPECT_EQ(logs.count(QStringLiteral("Unknown route \"NoSuchScreen\""), AppLogLevel::warn), 2);
}

TEST_F(NavigationHelpersTest, UnlockPopsToTheFirstPageAndWaitsForTheLockScreen) {
    bindStandIn(routes::kLockPassword);
    pushPlain(QStringLiteral("Settings"));
    pushPlain(QStringLiteral("Toast"), RouteKind::toast);
    // The coroutine takes the navigator as a parameter and captures nothing, because the lambda
    // object is gone at the end of this statement while the coroutine is still suspended.
    auto unlocking = test::start([](Navigator& n) -> QCoro::Task<bool> {
        co_await NavigatorUtils::navigateToUnlockApp(n);
        co_return true;
    }(*w.navigator));
    // The helper has already run up to its first wait, so the stack is checked without draining
    // events: Settings and the toast are gone and the lock screen lies on the first page.
    EXPECT_EQ(w.navigator->routeNames(), (QStringList{QStringLiteral("Home"), LockPassword::kRoute.name()}));
    ASSERT_EQ(built.size(), 1);
    EXPECT_EQ(*built[0].arguments, (Json{{"intent", "unlockTimeout"}}));
    test::drainEvents();
    EXPECT_FALSE(unlocking->done) << "the helper waits until the lock screen closes";
    // Closing the lock screen's route is what lets the waiting helper finish.
    w.navigator->removeRoute(w.navigator->topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return unlocking->done; }));
    EXPECT_EQ(w.navigator->depth(), 1);
}

TEST_F(NavigationHelpersTest, AnOwnerRemovesOnlyItsOwnBinding) {
    // Owners are told apart by address. Both integers hold 0, so a comparison by value would take
    // them for the same owner.
    const int first = 0;
    const int second = 0;
    const RouteHandle<NoArgs> owned{"Owned"};
    const auto builder = [](const NoArgs&) { return NamedRoute{new QLabel(), RouteKind::page, {}}; };
    NavigatorUtils::bind(owned, builder, &first);
    NavigatorUtils::bind(owned, builder, &second); // a newer owner
    // The first owner was replaced by the second bind, so its late unbind must leave the newer
    // binding alone. Otherwise an owner going away would tear down its successor's screen.
    NavigatorUtils::unbind(owned, &first);
    EXPECT_TRUE(owned.isBound());
    NavigatorUtils::unbind(owned, &second);
    EXPECT_FALSE(owned.isBound());
}

// A handle's arguments reach its builder typed and go into the route's settings as
// JSON, where the navigation log reads them; one without arguments carries none.
TEST_F(NavigationHelpersTest, AHandlesArgumentsReachItsBuilderAndTheRoutesSettings) {
    // A small argument type with the two conversions a route uses: toJson() for the settings,
    // fromJson() for the way back. A key left out reads as 0.
    struct Probe {
        std::int64_t orvoId = 0;
        Json toJson() const { return Json{{"orvoId", orvoId}}; }
        static Probe fromJson(const Json& json) { return Probe{json.value("orvoId", std::int64_t{0})}; }
    };
    const RouteHandle<Probe> typed{"ProbeDetails"};
    const RouteHandle<NoArgs> plain{"ProbeList"};
    std::vector<std::int64_t> seen;
    NavigatorUtils::bind(
        typed,
        [&seen](const Probe& probe) {
            seen.push_back(probe.orvoId);
            return NamedRoute{new QLabel(), RouteKind::page, {}};
        },
        this);
    NavigatorUtils::bind(
        plain,
        [](const NoArgs&) {
            return NamedRoute{new QLabel(), RouteKind::page, {}};
        },
        this);
    // The value 42 takes both ways: the builder receives Probe{42} and appends it to seen, while
    // the settings receive {"orvoId": 42}.
    const RoutePtr details = NavigatorUtils::push(*w.navigator, typed, Probe{42});
    const RoutePtr list = NavigatorUtils::push(*w.navigator, plain);
    ASSERT_NE(details, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(seen, std::vector<std::int64_t>{42});
    EXPECT_EQ(details->settings.name, QStringLiteral("ProbeDetails"));
    EXPECT_EQ(details->settings.arguments, std::optional<Json>(Json{{"orvoId", 42}}));
    EXPECT_EQ(list->settings.name, QStringLiteral("ProbeList"));
    // A route of NoArgs has no arguments at all, which differs from an empty JSON object.
    EXPECT_FALSE(list->settings.arguments.has_value());
    // These handles are locals and were not entered in m_bound, so the destructor does not know
    // them. The first builder also refers to seen, which ends with this test.
    NavigatorUtils::unbind(typed, this);
    NavigatorUtils::unbind(plain, this);
}

// A route takes its own argument struct: JSON, or another route's struct, does not compile,
// so a misspelt field fails the build instead of opening contact 0.
template <typename Handle, typename Arguments>
concept PushableWith = requires(Navigator& navigator, const Handle& handle, const Arguments& arguments) {
    // The concept asks only whether this call would compile; nothing is pushed.
    NavigatorUtils::push(navigator, handle, arguments);
};
// The handle is a template parameter taken by reference, so its decltype is a const reference.
// Both are stripped before the nested Arguments type can be named.
template <const auto& handle> using ArgumentsOf = typename std::remove_cvref_t<decltype(handle)>::Arguments;
static_assert(std::is_same_v<ArgumentsOf<routes::kIndividualDetails>, IndividualDetailsArgs>);
static_assert(std::is_same_v<ArgumentsOf<routes::kGroupDetails>, GroupDetailsArgs>);
static_assert(std::is_same_v<ArgumentsOf<routes::kOnCallGroupDetails>, OnCallGroupDetailsArgs>);
static_assert(std::is_same_v<ArgumentsOf<routes::kConversationScreen>, ConversationScreenArgs>);
static_assert(std::is_same_v<ArgumentsOf<routes::kFilesPreview>, FileViewerArgs>);
// An implicit conversion from Json or from another struct would make such a push compile, and the
// build would then stop here.
static_assert(!PushableWith<RouteHandle<ConversationScreenArgs>, Json>);
static_assert(!PushableWith<RouteHandle<FileViewerArgs>, FilesUploadsListArgs>);
// The positive counterpart: without it, the negative checks would also hold if no push compiled at
// all.
static_assert(PushableWith<RouteHandle<IndividualDetailsArgs>, IndividualDetailsArgs>);
static_assert(!PushableWith<RouteHandle<IndividualDetailsArgs>, Json>);
static_assert(!PushableWith<RouteHandle<IndividualDetailsArgs>, GroupDetailsArgs>);

// What a route's settings carry reads back as the arguments pushed; a key left out reads
// as its default (a route pushed with fewer keys, as the log shows it).
TEST(RouteArgumentsJson, EachStructReadsBackWhatItWrote) {
    // Works on any argument struct by deducing its type, then writes it to JSON and reads that
    // JSON back. Comparing whole structs also catches a field that the conversion drops.
    const auto roundTrip = [](const auto& arguments) {
        using Args = std::remove_cvref_t<decltype(arguments)>;
        return RouteArguments<Args>::fromJson(RouteArguments<Args>::toJson(arguments));
    };
    EXPECT_EQ(roundTrip(IndividualDetailsArgs{.orvoId = 1003, .modal = true}),
              (IndividualDetailsArgs{.orvoId = 1003, .modal = true}));
    EXPECT_EQ(roundTrip(GroupDetailsArgs{.orvoId = 7, .kind = OrvoContactType::onCallGroup, .modal = true}),
              (GroupDetailsArgs{.orvoId = 7, .kind = OrvoContactType::onCallGroup, .modal = true}));
    EXPECT_EQ(roundTrip(OnCallGroupDetailsArgs{.orvoId = 9}), OnCallGroupDetailsArgs{.orvoId = 9});
    const ConversationScreenArgs opened{.conversation = QStringLiteral("c-1"),
                                        .chatMessage = QStringLiteral("m-1"),
                                        .isNew = true,
                                        .mediaFileToPreview = 4};
    EXPECT_EQ(roundTrip(opened), opened);
    // Sets the conversation alone, unlike the case above, so fields left unset must come back
    // unset.
    EXPECT_EQ(roundTrip(ConversationScreenArgs{.conversation = QStringLiteral("c-2")}),
              ConversationScreenArgs{.conversation = QStringLiteral("c-2")});
    EXPECT_EQ(roundTrip(LockPasswordArgs{}), LockPasswordArgs{});
    const ChooseChatArgs choose{.contact = 3,
                                .conversations = {QStringLiteral("a"), QStringLiteral("b")},
                                .isFromOnCallDetails = true,
                                .mediaFile = 77};
    EXPECT_EQ(roundTrip(choose), choose);
    EXPECT_EQ(roundTrip(QuickMessageEditArgs{.quickMessage = 5, .text = QStringLiteral("hi")}),
              (QuickMessageEditArgs{.quickMessage = 5, .text = QStringLiteral("hi")}));
    EXPECT_EQ(roundTrip(InviteByEmailPhoneArgs{.prefillValue = QStringLiteral("+1 555")}),
              InviteByEmailPhoneArgs{.prefillValue = QStringLiteral("+1 555")});
    EXPECT_EQ(roundTrip(FileViewerArgs{.mediaFile = 12, .cloudFile = true}),
              (FileViewerArgs{.mediaFile = 12, .cloudFile = true}));
    EXPECT_EQ(roundTrip(FilesUploadsListArgs{.selectionMode = true, .resetViewMode = true}),
              (FilesUploadsListArgs{.selectionMode = true, .resetViewMode = true}));
    EXPECT_EQ(roundTrip(FilesListArgs{.selectionMode = true, .filesType = MediaFileType::video}),
              (FilesListArgs{.selectionMode = true, .filesType = MediaFileType::video}));
    EXPECT_EQ(roundTrip(CameraPhotoArgs{.cropCircle = true}), CameraPhotoArgs{.cropCircle = true});
    // A type index outside the enumeration is no filter.
    EXPECT_EQ(FilesListArgs::fromJson(Json{{"filesType", 99}}).filesType, std::nullopt);
    // Only the id is given, so the kind and the modal flag must come from the struct's defaults.
    EXPECT_EQ(GroupDetailsArgs::fromJson(Json{{"orvoId", 5}}), GroupDetailsArgs{.orvoId = 5});
    // A route without any arguments has an empty optional in its settings, and that too reads as
    // the default struct.
    EXPECT_EQ(RouteArguments<IndividualDetailsArgs>::fromJson(std::nullopt), IndividualDetailsArgs{});
}

TEST_F(NavigationHelpersTest, UnlockWithoutARegisteredLockScreenStopsAtTheFirstPage) {
    test::allowMissingTextsAndRoutes();
    pushPlain(QStringLiteral("Settings"));
    test::LogCapture logs;
    // The helper pops first and pushes afterwards. Settings is therefore gone although the lock
    // screen has no builder, and the await returns because no screen was opened.
    test::await(NavigatorUtils::navigateToUnlockApp(*w.navigator));
    EXPECT_EQ(w.navigator->routeNames(), QStringList{QStringLiteral("Home")});
    EXPECT_EQ(logs.count(QStringLiteral("Unknown route \"LockPassword\""), AppLogLevel::warn), 1);
}

TEST_F(NavigationHelpersTest, AConversationOpensOnTheChatTabWithIdsOnly) {
    bindStandIn(routes::kConversationScreen);
    AppMenuProvider menu;
    // Starts on another tab, so that the change to chat below is a real one.
    menu.setViewItem(AppMenuPrimary::files);
    // The open conversation whose arguments supply old-uuid for the switch message. The modal page
    // pushed above it has to go as well.
    pushPlain(QStringLiteral("ConversationScreen"), RouteKind::page, Json{{"conversation", "old-uuid"}});
    pushPlain(QStringLiteral("IndividualDetails"), RouteKind::modalPage);

    ConversationEntity conversation;
    conversation.uuid = QStringLiteral("new-uuid");
    ConversationNavigation options;
    options.isNew = true;
    options.chatMessage.emplace();
    options.chatMessage->uuid = QStringLiteral("message-uuid");
    // This text and the file key below are markers: they are in the entities handed to the helper
    // but must show up neither in the route's settings nor in the log.
    options.chatMessage->text = QStringLiteral("private text");
    options.mediaFileToPreview.emplace();
    options.mediaFileToPreview->id = 42;
    options.mediaFileToPreview->key = QStringLiteral("secret-file-key");

    test::LogCapture logs;
    test::await(NavigatorUtils::navigateToConversation(*w.navigator, conversation, options, &menu));
    EXPECT_EQ(menu.selectedMenuItem(), AppMenuPrimary::chat);
    EXPECT_EQ(w.navigator->routeNames(),
              (QStringList{QStringLiteral("Home"), QStringLiteral("ConversationScreen")}));
    // Each entity is reduced to its identifier: the message to its uuid and the media file to its
    // id, 42. Exact equality rules out extra keys.
    const Json expected = {{"conversation", "new-uuid"},
                           {"chatMessage", "message-uuid"},
                           {"isNew", true},
                           {"mediaFileToPreview", 42}};
    EXPECT_EQ(*w.navigator->top()->settings.arguments, expected);
    EXPECT_TRUE(logs.contains(QStringLiteral("Navigate to the conversation new-uuid")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Switch conversation from old-uuid to new-uuid")));
    // Checks every captured record and not only the navigation messages, because route arguments
    // are written to the log too.
    for (const QString& record : logs.records()) {
        EXPECT_FALSE(record.contains(QStringLiteral("secret-file-key"))) << record.toStdString();
        EXPECT_FALSE(record.contains(QStringLiteral("private text"))) << record.toStdString();
    }

    // With nothing open the log says null.
    w.navigator->popUntilIsFirst();
    logs.clear();
    // Back on the first page there is no conversation to read a uuid from, and default options
    // replace those used above.
    test::await(NavigatorUtils::navigateToConversation(*w.navigator, conversation, {}, &menu));
    EXPECT_TRUE(logs.contains(QStringLiteral("Switch conversation from null to new-uuid")));
}

// A shown processing dialog stops the whole navigation: no page is popped beneath it, no builder
// runs and the menu keeps its tab.
TEST_F(NavigationHelpersTest, AProcessingDialogIsNeverClosedByOpeningAConversation) {
    bindStandIn(routes::kConversationScreen);
    AppMenuProvider menu;
    menu.setViewItem(AppMenuPrimary::files);
    pushPlain(QStringLiteral("ConversationScreen"), RouteKind::page, Json{{"conversation", "old-uuid"}});
    RoutePtr processing = ProcessingDialog::show(*w.navigator, QStringLiteral("Sending"));
    // The toast lies above the dialog, so looking at the top route alone would not find the
    // dialog. The expected stack below has lost the toast and kept the dialog.
    pushPlain(QStringLiteral("Toast"), RouteKind::toast);

    ConversationEntity conversation;
    conversation.uuid = QStringLiteral("new-uuid");
    test::LogCapture logs;
    test::await(NavigatorUtils::navigateToConversation(*w.navigator, conversation, {}, &menu));
    EXPECT_EQ(w.navigator->routeNames(),
              (QStringList{QStringLiteral("Home"), QStringLiteral("ConversationScreen"),
                           kProcessingDialogRoute.name()}));
    EXPECT_TRUE(built.isEmpty());
    EXPECT_EQ(menu.selectedMenuItem(), AppMenuPrimary::files);
    EXPECT_EQ(
        logs.count(QStringLiteral("Skip navigation since processing dialog is shown"), AppLogLevel::info), 1);
    EXPECT_FALSE(logs.contains(QStringLiteral("Switch conversation")));
    // The helper left the dialog open, so the test closes it through the route that show()
    // returned.
    w.navigator->removeRoute(processing);
}

// Writes what its route went through.
class RecordingAware : public RouteAware {
public:
    // The words keep the two kinds of event apart: push and pop concern the subscriber's own
    // route, covered and uncovered concern a route coming or going above it.
    void didPush() override { seen << QStringLiteral("push"); }
    void didPop() override { seen << QStringLiteral("pop"); }
    void didPushNext() override { seen << QStringLiteral("covered"); }
    void didPopNext() override { seen << QStringLiteral("uncovered"); }
    QStringList seen;
};

TEST_F(NavigationHelpersTest, TheObserverTellsAScreenWhenItsRouteIsCoveredAndUncovered) {
    RouteObserver& observer = NavigatorUtils::navigatorObserver();
    EXPECT_EQ(&observer, &NavigatorUtils::navigatorObserver()) << "one observer for the process";
    observer.observe(*w.navigator);
    // Were the navigator watched twice, each later event would arrive doubled and the exact lists
    // below would not match.
    observer.observe(*w.navigator); // watched once
    RecordingAware home;
    RecordingAware details;
    observer.subscribe(&home, w.navigator->topRoute());
    observer.subscribe(&home, w.navigator->topRoute()); // ignored
    // Subscribing reports a push at once, although the route was already on the stack. The
    // repeated subscription adds no second one.
    EXPECT_EQ(home.seen, QStringList{QStringLiteral("push")});

    pushPlain(QStringLiteral("Toast"), RouteKind::toast);
    EXPECT_EQ(home.seen.size(), 1) << "a toast covers nothing";
    // Unlike a toast, a modal page covers the route below it.
    pushPlain(QStringLiteral("IndividualDetails"), RouteKind::modalPage);
    observer.subscribe(&details, w.navigator->topRoute());
    pushPlain(QStringLiteral("AlertModal"), RouteKind::dialog);
    // The dialog covers only the page directly beneath it. The first page was covered already and
    // hears nothing new.
    EXPECT_EQ(home.seen, (QStringList{QStringLiteral("push"), QStringLiteral("covered")}));
    EXPECT_EQ(details.seen, (QStringList{QStringLiteral("push"), QStringLiteral("covered")}));

    w.navigator->maybePop(); // the dialog
    EXPECT_EQ(details.seen.last(), QStringLiteral("uncovered"));
    // Going back to the first page gives one word to each subscriber: the details page is popped
    // and the first page is uncovered.
    w.navigator->popUntilIsFirst();
    EXPECT_EQ(details.seen.last(), QStringLiteral("pop"));
    EXPECT_EQ(home.seen,
              (QStringList{QStringLiteral("push"), QStringLiteral("covered"), QStringLiteral("uncovered")}));

    // After unsubscribing nothing more arrives.
    observer.unsubscribe(&home);
    pushPlain(QStringLiteral("Settings"));
    // Still push, covered and uncovered: the page pushed after unsubscribing added nothing.
    EXPECT_EQ(home.seen.size(), 3);
    // The four words are push, covered, uncovered and pop. The route is gone, so the new page does
    // not cover it.
    EXPECT_EQ(details.seen.size(), 4);
}

TEST(InAppModalProvider, ShowsThroughTheNavigatorRememberedLast) {
    // Held in an optional so that the test can destroy this window halfway through.
    std::optional<test::NavigatorWindow> startup;
    startup.emplace();
    test::NavigatorWindow main;
    InAppModalProvider::remember(*startup->navigator);
    InAppModalProvider::remember(*main.navigator);
    InAppModalProvider::forget(*startup->navigator); // not the current one: nothing changes
    Navigator* used = nullptr;
    // The lambda captures by reference. That holds because test::await() blocks until the
    // coroutine is done, so the lambda and the locals outlive it.
    const int answer = test::await(InAppModalProvider::show<int>([&](Navigator& n) -> QCoro::Task<int> {
        used = &n;
        co_return 7;
    }));
    EXPECT_EQ(answer, 7);
    EXPECT_EQ(used, main.navigator);

    // A navigator that went is never used.
    InAppModalProvider::remember(*startup->navigator);
    startup.reset();
    // Only the last remembered navigator is kept. When it is destroyed the context becomes null,
    // with no return to the main window remembered before it.
    EXPECT_EQ(InAppModalProvider::context(), nullptr);
    test::LogCapture logs;
    bool ran = false;
    // Without a context the error is raised before the callback is called, which the flag below
    // confirms.
    EXPECT_THROW(test::await(InAppModalProvider::show<int>([&](Navigator&) -> QCoro::Task<int> {
                     ran = true;
                     co_return 1;
                 })),
                 NoModalContextError);
    EXPECT_FALSE(ran);
    EXPECT_EQ(
        logs.count(QStringLiteral("A dialog was requested without a modal context"), AppLogLevel::error), 1);
}

TEST(VisitPathUtils, AMissingPositionShowsTheLocationAlertAndAnswersFalseAtOnce) {
    test::NavigatorWindow w;
    InAppModalProvider::remember(*w.navigator);
    test::LogCapture logs;
    // A default-constructed position counts as valid: what matters here is that a position is
    // present, not its coordinates.
    EXPECT_TRUE(VisitPathUtils::isValidLocation(GeoPosition{}));
    test::drainEvents();
    // A depth of 1 is the first page alone, so no alert was opened.
    EXPECT_EQ(w.navigator->depth(), 1);
    EXPECT_TRUE(logs.records().isEmpty());

    EXPECT_FALSE(VisitPathUtils::isValidLocation(std::nullopt));
    // The answer came before the alert closed: it is still on screen.
    ASSERT_TRUE(test::waitUntil([&] { return w.navigator->depth() == 2; }));
    const Route* alert = w.navigator->top();
    EXPECT_EQ(alert->settings.name, QStringLiteral("AlertModal"));
    // The arguments carry translation keys instead of finished texts, together with the
    // useTranslate flag.
    EXPECT_EQ((*alert->settings.arguments)["title"], "message.visit_path.location_error.title");
    EXPECT_EQ((*alert->settings.arguments)["message"], "message.visit_path.location_error.message");
    EXPECT_EQ((*alert->settings.arguments)["useTranslate"], true);
    // The cast gives null for any other kind of widget, so the assertion below also checks that
    // the page is an alert dialog.
    auto* dialog = qobject_cast<AlertDialog*>(alert->content());
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->buttons().size(), 1);
    EXPECT_EQ(logs.count(QStringLiteral("Unable to get location"), AppLogLevel::warn), 1);
    // The record names the caller that had no position.
    const auto warning =
        std::find_if(logs.records().begin(), logs.records().end(), [](const QString& record) {
            return record.contains(QStringLiteral("Unable to get location"));
        });
    ASSERT_NE(warning, logs.records().end());
    // The name looked for is that of this very source file, so renaming the file means changing
    // this string.
    EXPECT_TRUE(warning->contains(QStringLiteral("navigation_helpers_test.cpp"))) << warning->toStdString();
    // Pressing the only button closes the alert, and the depth goes from 2 back to 1.
    test::clickAt(dialog->buttons()[0]);
    ASSERT_TRUE(test::waitUntil([&] { return w.navigator->depth() == 1; }));
    // Takes the window back from the provider, which also sets up the last part: from here on
    // there is no context.
    InAppModalProvider::forget(*w.navigator);

    // Without a modal context the answer is still false, and the failure is logged.
    logs.clear();
    EXPECT_FALSE(VisitPathUtils::isValidLocation(std::nullopt));
    // The answer is returned first and the failed alert is logged later, so the test waits for the
    // record.
    ASSERT_TRUE(test::waitUntil(
        [&] { return logs.contains(QStringLiteral("The location alert could not be shown")); }));
}

} // namespace
} // namespace orvo
