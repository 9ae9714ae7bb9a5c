// The call screens and the floating call window over a scriptable room and the stand-in's
// call sessions, pressed through the window at the controls.
#include "features/calls/video_call_cubit.h"
#include "features/calls/video_call_pip.h"
#include "features/calls/video_call_screens.h"
#include "features/calls/video_call_views.h"

#include "app/window_input.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/security_settings_cubit.h"
#include "engine/chat_manager.h"
#include "features/calls/calls_cubit.h"
#include "features/ombrix/calls/ombrix_video_call_screen.h"
#include "features/shell/in_app_notification_cubit.h"
#include "foundation/i18n/translations.h"
#include "foundation/platform/platform_settings.h"
#include "foundation/time/clock.h"
#include "support/database_test_support.h"
#include "support/fake_video_room.h"
#include "support/local_service.h"
#include "support/signed_in_networking.h"
#include "support/test_support.h"
#include "support/texts.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/kit_buttons.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// These tests drive a video call from ringing, through the answered screen, to the floating window
// and the end, and check what each stage shows. One cubit, one fake room source and one navigator
// window are shared by a test's helpers. A test acts by clicking a control or by letting the fake
// room play the other side, then waits on the cubit's state, the route stack or the current
// floating window. ring() gives the ringing stage and answered() builds on it. The floating
// window, the theme and the sign-in bus are process-wide, so they have to be put back after use.
constexpr qint64 kVideoCallScreensAlice = 1001;
constexpr qint64 kVideoCallScreensBob = 1002;

class VideoCallScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        installSignedInNetworking(service);
        AuthorizationEventsBlocMixin::emitSignIn(kVideoCallScreensAlice, false);
        cubit = std::make_unique<VideoCallCubit>(rooms, lockout, VideoCallPlatform{}, &calls);
        // The first page stands for the home window that hosts the floating call.
        new PipOverlayHandler(context(), window.navigator->routes().front()->content());
        drainEvents();
    }
    // The order matters: overlays go first because they are not routes and popping would leave
    // them, then the screens while the cubit they use still lives, then the cubit, and last the
    // calls cubit it was given a pointer to. The process-wide bus and networking are reset at the
    // end so the next test starts without this account.
    void TearDown() override {
        if (VideoCallPipOverlay* pip = VideoCallPipOverlay::current()) {
            delete pip;
        }
        // findChildren returns a finished list, so deleting an overlay inside the loop does not
        // disturb the iteration.
        for (auto* overlay : window.window.findChildren<VideoCallProblemOverlay*>()) {
            delete overlay;
        }
        window.navigator->popUntilIsFirst();
        drainEvents();
        // Closing is asynchronous, so it is awaited before reset() destroys the object it runs on.
        await(cubit->close());
        cubit.reset();
        await(calls.close());
        drainEvents();
        AuthorizationEventsBlocMixin::resetBusForTesting();
        forgetSignedInNetworking();
    }

    // The context borrows the navigator, the cubit and the rooms as plain pointers, so it is good
    // only while the fixture lives and must be built after SetUp has created the cubit. Each call
    // builds a new one.
    VideoCallContext context() {
        VideoCallContext c;
        c.navigator = window.navigator;
        c.cubit = cubit.get();
        c.rooms = &rooms;
        c.sessionUser = [] {
            AppUserEntity user;
            user.orvoId = kVideoCallScreensAlice;
            user.displayName = QStringLiteral("Alice Adams");
            return std::optional(user);
        };
        // First name before last name is why the toasts below are expected to say "Bob Brown" for
        // bob().
        c.nameOrder = [] { return ContactsNameOrder::firstNameLastName; };
        return c;
    }

    static IndividualEntity bob() {
        IndividualEntity contact;
        contact.orvoId = kVideoCallScreensBob;
        contact.firstName = QStringLiteral("Bob");
        contact.lastName = QStringLiteral("Brown");
        return contact;
    }

    // Gives null both when there is no route and when the top route holds another type of widget.
    // A toast is a route too, so while one is showing, the screen beneath it is not found this
    // way.
    template <typename T> T* top() const {
        const Route* route = window.navigator->top();
        return route == nullptr ? nullptr : qobject_cast<T*>(route->content());
    }
    QStringList routeNames() const { return window.navigator->routeNames(); }
    // Collects the text of each label inside each toast route. Comparing the result with a
    // one-element list therefore proves both that a single toast is up and that it holds a single
    // label.
    QStringList toasts() const {
        QStringList texts;
        for (const RoutePtr& route : window.navigator->routes()) {
            if (route->kind == RouteKind::toast) {
                for (const QLabel* label : route->content()->findChildren<QLabel*>()) {
                    texts << label->text();
                }
            }
        }
        return texts;
    }
    VideoCallStatus status() const { return cubit->state().callStatus; }

    // Opens the outgoing screen and lets the room connect; the callee has not joined.
    VideoCallOutgoing* ring(const IndividualEntity& callee = bob()) {
        await(VideoCallOutgoing::show(context(), callee));
        drainEvents();
        // A function that returns a value cannot use the ASSERT macros, so a failed wait is only
        // recorded here. The room pointer is tested first because the wait may start before a room
        // has been created.
        EXPECT_TRUE(
            waitUntil([&] { return rooms.lastRoom() && cubit->state().status == StateStatus::success; }));
        rooms.lastRoom()->connect();
        EXPECT_TRUE(waitUntil([&] { return cubit->state().isAudioEnabled; }));
        // The result is null when something else, such as a toast, covers the outgoing screen.
        // Callers that expect a toast look the screen up in the window instead.
        return top<VideoCallOutgoing>();
    }

    // Rings, lets Bob join with his camera, and waits for the ongoing screen.
    std::pair<VideoCallOngoing*, std::shared_ptr<FakeRemoteParticipant>>
    answered(const IndividualEntity& callee = bob()) {
        ring(callee);
        // A participant joins under the contact's id written in decimal, here "1002". The join
        // alone brings up the ongoing screen; the camera follows as a separate step, so the screen
        // is first reached without remote video.
        auto remote = rooms.lastRoom()->join(QString::number(kVideoCallScreensBob));
        EXPECT_TRUE(waitUntil([&] { return top<VideoCallOngoing>() != nullptr; }));
        remote->publishTracks();
        EXPECT_TRUE(waitUntil([&] { return cubit->state().isRemoteVideoEnabled; }));
        drainEvents();
        // The participant is handed back with the screen so that a test can go on acting for Bob,
        // for example by sending a help request or switching his camera off.
        return {top<VideoCallOngoing>(), remote};
    }

    // Saves the whole window once in each brightness, as name_light.png and name_dark.png. Only
    // the saving is checked; the picture is not compared with anything.
    void shot(const QString& name) {
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            // The widgets take up the new theme while events are processed, so this has to happen
            // before the window is grabbed.
            drainEvents();
            QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
            const QString file =
                name + (b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            EXPECT_TRUE(window.window.grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        // The theme is one shared instance, so it goes back to light for whatever runs next.
        AppTheme::instance().setBrightness(Brightness::light);
    }

    // Members are destroyed from the last to the first, so the window goes before the cubit, the
    // cubit before the rooms, calls and lockout it was built from, and the databases go last. The
    // lockout cubit takes the settings in its initialiser, so settings must stay above it.
    ScratchDatabases databases{kVideoCallScreensAlice};
    LocalService service;
    SecuritySettingsCubit settings;
    InAppLockoutCubit lockout{settings};
    CallsCubit calls;
    FakeVideoRoom rooms;
    std::unique_ptr<VideoCallCubit> cubit;
    NavigatorWindow window{QSize(1200, 800)};
};

// Every avatar of a call shows the kit's initials, however many words the name has.
class AppSettingsOpened : public PlatformSettings {
public:
    int opened = 0;
    // The comma operator counts the call first and then returns true, so the caller is told that
    // the settings opened.
    bool openAppSettings() override { return ++opened, true; }
};

// A camera or microphone refused for good: the question reads in the person's language, and
// only "cta.open_settings" opens the application's settings.
TEST(VideoCallPermissionDialog, ReadsTranslatedAndOpensTheSettingsOnlyWhenChosen) {
    AppSettingsOpened settings;
    PlatformSettings::setInstance(&settings);
    // A shared_ptr runs its deleter even when it holds a null pointer, so this acts as a scope
    // guard that also works when an ASSERT leaves the test early. It is declared after settings
    // and so runs before that object is destroyed, leaving no dangling instance behind.
    const std::shared_ptr<void> restore(nullptr, [](void*) { PlatformSettings::setInstance(nullptr); });
    // The counter is not reset between the rounds, so cancel has to come first: it must leave 0,
    // and the second round then brings it to 1.
    for (const bool choose : {false, true}) {
        SCOPED_TRACE(choose ? "open settings" : "cancel");
        test::NavigatorWindow w;
        // The dialog's task ends only once a button is pressed, so it is started without being
        // awaited, and its done flag is checked after the click.
        auto asked = test::startVoid(showVideoCallPermissionDialog(*w.navigator));
        AlertDialog* dialog = test::topAlert(*w.navigator);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->titleLabel()->text(),
                  test::text(QStringLiteral("message.permission.video_call_denied.title")));
        EXPECT_EQ(dialog->messageLabel()->text(),
                  test::text(QStringLiteral("message.permission.video_call_denied.message")));
        QPushButton* press = test::topAlertButton(*w.navigator, choose ? QStringLiteral("cta.open_settings")
                                                                       : QStringLiteral("cta.cancel"));
        ASSERT_NE(press, nullptr);
        test::clickAt(press);
        ASSERT_TRUE(test::waitUntil([&] { return asked->done; }));
        EXPECT_EQ(settings.opened, choose ? 1 : 0);
    }
}

// Both ways to the initials are compared with avatarInitials rather than with fixed letters, so
// the rule can change in one place without touching this test. The names cover one, two and three
// words, a slash, a single letter and nothing but blanks.
TEST(CallInitials, FollowTheAvatarsRule) {
    for (const char* text : {"Alice Adams", "grace", "Mary Ann Lee", "night/day", "x", "  "}) {
        const QString name = QString::fromUtf8(text);
        EXPECT_EQ(ombrixInitials(name), avatarInitials(name)) << text;
        VideoCallContext context;
        context.sessionUser = [name] {
            AppUserEntity user;
            user.displayName = name;
            return std::optional(user);
        };
        EXPECT_EQ(context.userInitials(), avatarInitials(name)) << text;
    }
}

TEST_F(VideoCallScreensTest, TheOutgoingScreenRingsIgnoresAnEarlyEndAndGivesWayToTheOngoingScreen) {
    // Before the room is there, pressing end call does nothing.
    const auto started = startVoid(VideoCallOutgoing::show(context(), bob()));
    ASSERT_TRUE(waitUntil([&] { return top<VideoCallOutgoing>() != nullptr; }));
    auto* outgoing = top<VideoCallOutgoing>();
    EXPECT_EQ(routeNames().last(), QStringLiteral("OutgoingCall"));
    // The route carries just the contact's id, not the whole contact.
    EXPECT_EQ(window.navigator->top()->settings.arguments, (Json{{"contact", kVideoCallScreensBob}}));
    // The room may already have arrived by now. The early press is tried only while the request is
    // still running, since ending the call later would really end it and spoil the rest of the
    // test.
    if (cubit->state().status == StateStatus::request) {
        clickAt(outgoing->endCallButton());
        drainEvents();
        EXPECT_EQ(status(), VideoCallStatus::outgoingCall);
    }
    ASSERT_TRUE(waitUntil([&] { return cubit->state().status == StateStatus::success; }));
    rooms.lastRoom()->connect();
    ASSERT_TRUE(waitUntil([&] { return cubit->state().isVideoEnabled; }));
    drainEvents();
    EXPECT_TRUE(outgoing->selfView()->showsCamera());
    // The back action cannot leave a call screen.
    EXPECT_FALSE(window.navigator->maybePop());
    shot(QStringLiteral("video_call_outgoing"));

    // The microphone control, pressed at its place, mutes the local track.
    clickAt(outgoing->microphoneButton());
    ASSERT_TRUE(waitUntil([&] { return !cubit->state().isAudioEnabled; }));

    // Bob joins only after the mute has reached the state, so the pill checked at the end must
    // come from a choice made on the previous screen.
    rooms.lastRoom()->join(QString::number(kVideoCallScreensBob));
    ASSERT_TRUE(waitUntil([&] { return top<VideoCallOngoing>() != nullptr; }));
    // The exact list shows that the ongoing screen took the place of the outgoing one instead of
    // being pushed on top of it.
    EXPECT_EQ(routeNames(), (QStringList{QStringLiteral("Home"), QStringLiteral("VideoCallOngoing")}));
    // The cubit remembers which call screen is open by this hash. Minimising empties it again, and
    // a reopened screen has to enter its own.
    EXPECT_EQ(cubit->state().openedCallScreenHash, top<VideoCallOngoing>()->screenHash());
    // Muted before the callee answered: the ongoing screen says so.
    EXPECT_TRUE(top<VideoCallOngoing>()->mutedPill()->isVisible());
}

// A callee's name is the server's text: markup in it shows as written on both call screens.
TEST_F(VideoCallScreensTest, ACalleeNameInMarkupShowsAsPlainTextOnBothScreens) {
    IndividualEntity callee = bob();
    callee.firstName = QStringLiteral("<b>Bob</b>");
    // Gathers the labels that contain the name with its tags, whether it stands alone or within a
    // longer text.
    const auto namedLabels = [](QWidget* screen) {
        QList<QLabel*> named;
        for (QLabel* label : screen->findChildren<QLabel*>()) {
            if (label->text().contains(QStringLiteral("<b>Bob</b>"))) {
                named.append(label);
            }
        }
        return named;
    };
    VideoCallOutgoing* outgoing = ring(callee);
    ASSERT_NE(outgoing, nullptr);
    const QList<QLabel*> ringing = namedLabels(outgoing);
    // Without this check the loop below would pass without testing anything if no label carried
    // the name.
    ASSERT_FALSE(ringing.isEmpty());
    for (QLabel* label : ringing) {
        // A QLabel left at its default format guesses from the text and would render the tags as
        // bold type. With plain text they stay readable characters.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    rooms.lastRoom()->join(QString::number(kVideoCallScreensBob));
    ASSERT_TRUE(waitUntil([&] { return top<VideoCallOngoing>() != nullptr; }));
    const QList<QLabel*> running = namedLabels(top<VideoCallOngoing>());
    ASSERT_FALSE(running.isEmpty());
    for (QLabel* label : running) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

// Without a microphone the room still connects, sending silence: the person is told once,
// and the microphone control has nothing to switch on either screen.
TEST_F(VideoCallScreensTest, AMissingMicrophoneIsToldOnceAndTheCallGoesOn) {
    // This has to be set before ring(), which is where the room is opened and connected.
    rooms.microphone = false;
    ring();
    // Under the toast.
    auto* outgoing = window.window.findChild<VideoCallOutgoing*>();
    ASSERT_NE(outgoing, nullptr);
    const QString told = Translations::instance()->tr(QStringLiteral("message.video_call.no_microphone"));
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(told); }));
    EXPECT_FALSE(outgoing->microphoneButton()->isEnabled());
    // The press must change nothing. The state goes on reporting audio as enabled although there
    // is no microphone, which is also why the muted pill stays hidden on the ongoing screen
    // further down.
    clickAt(outgoing->microphoneButton());
    drainEvents();
    EXPECT_TRUE(cubit->state().isAudioEnabled);
    shot(QStringLiteral("video_call_no_microphone"));

    rooms.lastRoom()->join(QString::number(kVideoCallScreensBob));
    ASSERT_TRUE(waitUntil([&] { return window.window.findChild<VideoCallOngoing*>() != nullptr; }));
    EXPECT_EQ(status(), VideoCallStatus::ongoingCall);
    auto* ongoing = window.window.findChild<VideoCallOngoing*>();
    EXPECT_FALSE(ongoing->microphoneButton()->isEnabled());
    EXPECT_FALSE(ongoing->mutedPill()->isVisible());
    // At most one, not exactly one: the toast may already have gone by the time the callee has
    // joined.
    EXPECT_LE(toasts().count(told), 1);
}

TEST_F(VideoCallScreensTest, ARefusalShowsOneToastAndTheScreenClosesAfterTheDelay) {
    ring();
    service.resetRequests();
    // The refusal arrives as a change notification, not through the room, so the test puts the
    // event on the same static stream.
    ChatManager::changeNotificationsStream().add(
        std::make_shared<CNEventDeclinedCall>(CallDeniedReason::busy, QStringLiteral("session-1")));
    ASSERT_TRUE(waitUntil([&] { return status() == VideoCallStatus::caleeBusy; }));
    drainEvents();
    const QString busy = Translations::instance()->tr(
        QStringLiteral("message.video_call.busy"), {{QStringLiteral("value"), QStringLiteral("Bob Brown")}});
    EXPECT_EQ(toasts(), QStringList{busy});
    // The timer starts only after the toast has been seen, so it measures a little less than the
    // real delay. The lower bound of 1300 ms shows that the screen stayed long enough for the
    // toast to be read.
    QElapsedTimer shown;
    shown.start();
    // Later changes of the call (the clearing included) add no second toast; closing the
    // screen takes the toast above it along.
    int most = 0;
    // The wait also takes samples: each poll keeps the highest number of busy toasts seen so far.
    // A second toast that came and went before the screen closed would be caught whenever a poll
    // fell within its time.
    ASSERT_TRUE(waitUntil([&] {
        most = std::max<int>(most, static_cast<int>(toasts().count(busy)));
        return !routeNames().contains(QStringLiteral("OutgoingCall"));
    }));
    EXPECT_GE(shown.elapsed(), 1300);
    EXPECT_EQ(most, 1);
    EXPECT_EQ(status(), VideoCallStatus::initial);
}

TEST_F(VideoCallScreensTest, TheHelpPanelSendsTheChosenOptionOrNoneAndHides) {
    auto [ongoing, remote] = answered();
    ASSERT_NE(ongoing, nullptr);
    EXPECT_TRUE(ongoing->remoteVideo()->isVisible());
    EXPECT_FALSE(ongoing->helpPanel()->isVisible());
    clickAt(ongoing->helpButton());
    drainEvents();
    ASSERT_TRUE(ongoing->helpPanel()->isVisible());
    // At the right, 130 below the top and 15 from the right edge.
    EXPECT_EQ(ongoing->helpPanel()->geometry().topRight(), QPoint(ongoing->width() - 15 - 1, 130));
    shot(QStringLiteral("video_call_ongoing_help"));

    struct Case {
        std::vector<HelpOption> taps;
        QString sent;
    };
    const std::vector<Case> cases = {
        {{HelpOption::mute}, QStringLiteral("mute")},
        {{HelpOption::audio, HelpOption::video}, QStringLiteral("video")},
        // Tapping the chosen row again clears the choice: the other side gets "none".
        {{HelpOption::audio, HelpOption::audio}, QStringLiteral("none")},
        {{}, QStringLiteral("none")},
    };
    // The fake track keeps all it has sent, so the whole sequence is compared. After the second
    // case it must be "mute", "video"; a message sent twice or for a mere tap would break the
    // match.
    std::vector<QString> expected;
    for (const Case& c : cases) {
        // Sending hides the panel, so each round but the first has to open it again.
        if (!ongoing->helpPanel()->isVisible()) {
            clickAt(ongoing->helpButton());
            drainEvents();
        }
        // A new panel choice starts from the previous one: clear it first.
        if (ongoing->helpPanel()->choice() != HelpOption::none) {
            // The panel keeps its choice while hidden, and tapping the chosen row clears it. After
            // the second case the choice is video, so the third round taps video once and then
            // starts its own two taps from none.
            clickAt(ongoing->helpPanel()->row(ongoing->helpPanel()->choice()));
            drainEvents();
        }
        for (HelpOption tap : c.taps) {
            clickAt(ongoing->helpPanel()->row(tap));
            drainEvents();
        }
        clickAt(ongoing->helpPanel()->sendButton());
        expected.push_back(c.sent);
        ASSERT_TRUE(waitUntil([&] { return rooms.lastRoom()->dataTrack()->sent == expected; }))
            << c.sent.toStdString();
        EXPECT_FALSE(ongoing->helpPanel()->isVisible());
    }
}

TEST_F(VideoCallScreensTest, AHelpRequestShowsOneOverlayThatANewerRequestReplacesAndCloseClears) {
    auto [ongoing, remote] = answered();
    remote->sendText(QStringLiteral("mute"));
    // The overlay pointer can be null until the first request arrives, so it is tested before its
    // visibility.
    ASSERT_TRUE(
        waitUntil([&] { return ongoing->problemOverlay() && ongoing->problemOverlay()->isVisible(); }));
    auto* overlay = ongoing->problemOverlay();
    EXPECT_EQ(overlay->problem(), HelpOption::mute);
    EXPECT_EQ(overlay->findChild<QLabel*>(QStringLiteral("problemText"))->text(),
              Translations::instance()->tr(QStringLiteral("message.video_call.video_problem.mute")));
    shot(QStringLiteral("video_call_help_request"));
    remote->sendText(QStringLiteral("audio"));
    // The same overlay object is polled, which shows that the newer request changes its content in
    // place.
    ASSERT_TRUE(waitUntil([&] { return overlay->problem() == HelpOption::audio; }));
    // Another state change while the request stands adds no second overlay; the overlay
    // covers the call's controls meanwhile.
    EXPECT_NE(widgetUnder(ongoing->microphoneButton()), ongoing->microphoneButton());
    // Switching the camera off is a state change that has nothing to do with the request, which
    // makes it a fair trigger for an unwanted second overlay. The count that follows includes
    // hidden ones.
    remote->setVideoEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return !cubit->state().isRemoteVideoEnabled; }));
    EXPECT_EQ(window.window.findChildren<VideoCallProblemOverlay*>().size(), 1);
    EXPECT_EQ(widgetUnder(overlay->closeButton()), overlay->closeButton());
    clickAt(overlay->closeButton());
    ASSERT_TRUE(waitUntil([&] { return cubit->state().videoProblem == HelpOption::none; }));
    // Closing clears the request in the cubit and only hides the overlay. The object stays alive,
    // so reading it here is valid, and TearDown deletes it.
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(VideoCallScreensTest, MinimisingFloatsTheCallWhoseButtonReopensItTwiceOver) {
    auto [ongoing, remote] = answered();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Looked up anew in each round, because minimising removes the screen's route and
        // reopening brings up another screen. The pointer from answered() must not be used after
        // the first minimise.
        auto* screen = top<VideoCallOngoing>();
        ASSERT_NE(screen, nullptr);
        clickAt(screen->minimiseButton());
        ASSERT_TRUE(waitUntil([] { return VideoCallPipOverlay::current() != nullptr; }));
        EXPECT_FALSE(cubit->state().openedCallScreenHash);
        EXPECT_EQ(routeNames(), QStringList{QStringLiteral("Home")});
        VideoCallPipOverlay* pip = VideoCallPipOverlay::current();
        drainEvents();
        // At 0.7 of the width and 120 from the top, already inside the bounds.
        EXPECT_EQ(pip->geometry(), QRect(QPoint(840, 120), VideoCallPipOverlay::kCollapsed));
        EXPECT_TRUE(pip->pip()->remoteVideo()->isVisible());
        EXPECT_FALSE(pip->pip()->buttonRow()->isVisible());
        if (round == 0) {
            // Gives the plain home page a background so that the floating window stands out in the
            // picture.
            window.navigator->top()->content()->setStyleSheet(QStringLiteral("background: #ECEFF1;"));
            shot(QStringLiteral("video_call_pip"));
        }
        // A QPointer turns null when its object is destroyed, so the wait below proves that the
        // floating window is really gone and not merely hidden.
        QPointer<VideoCallPipOverlay> shown(pip);
        clickAt(pip->openButton());
        ASSERT_TRUE(waitUntil([&] { return top<VideoCallOngoing>() != nullptr && !shown; }));
        EXPECT_EQ(cubit->state().openedCallScreenHash, top<VideoCallOngoing>()->screenHash());
    }
    clickAt(top<VideoCallOngoing>()->minimiseButton());
    ASSERT_TRUE(waitUntil([] { return VideoCallPipOverlay::current() != nullptr; }));
    EXPECT_FALSE(cubit->state().openedCallScreenHash);

    // Ending from the floating window, once expanded, removes it as the call clears.
    VideoCallPipOverlay* pip = VideoCallPipOverlay::current();
    QPointer<VideoCallPipOverlay> shown(pip);
    // This point lies on the window's surface and expands it, where a press on the open button
    // would bring the full screen back.
    clickAt(pip, QPoint(20, 40));
    ASSERT_TRUE(waitUntil([&] { return pip->isExpanded() && pip->pip()->buttonRow()->isVisible(); }));
    // Being expanded is reported before the final size is reached. The end button is pressed at
    // its position, so the test waits until the layout has stopped moving.
    ASSERT_TRUE(waitUntil([&] { return pip->size() == VideoCallPipOverlay::kExpanded; }));
    clickAt(pip->pip()->endCallButton());
    ASSERT_TRUE(waitUntil([&] { return status() == VideoCallStatus::initial && !shown; }));
}

// No input method exists here: the stand-in plays the on-screen keyboard showing and hiding.
TEST_F(VideoCallScreensTest, TheFloatingWindowMakesRoomForTheKeyboardAndReturnsToTheBottom) {
    answered();
    clickAt(top<VideoCallOngoing>()->minimiseButton());
    ASSERT_TRUE(waitUntil([] { return VideoCallPipOverlay::current() != nullptr; }));
    VideoCallPipOverlay* pip = VideoCallPipOverlay::current();
    drainEvents();
    ASSERT_EQ(pip->position(), QPoint(840, 120));
    // The height is set on the class, not on this one window, so the later call with nullopt also
    // withdraws it for the tests that follow.
    VideoCallPipOverlay::setKeyboardForTesting(600);
    // Above a 600 high keyboard, once it settled: 800 - 16 - 600 - 154.
    ASSERT_TRUE(
        waitUntil([&] { return pip->geometry().topLeft() == QPoint(840, 30); }, std::chrono::seconds(5)));
    VideoCallPipOverlay::setKeyboardForTesting(std::nullopt);
    // Pushed up by the keyboard, it goes down to the bottom bound when the keyboard hides.
    ASSERT_TRUE(waitUntil([&] { return pip->geometry().topLeft() == QPoint(840, 784 - 154); },
                          std::chrono::seconds(5)));
}

TEST_F(VideoCallScreensTest, TheFloatingWindowKeepsToTheBoundsWhenDraggedTappedAndShrunk) {
    answered();
    clickAt(top<VideoCallOngoing>()->minimiseButton());
    ASSERT_TRUE(waitUntil([] { return VideoCallPipOverlay::current() != nullptr; }));
    VideoCallPipOverlay* pip = VideoCallPipOverlay::current();
    drainEvents();
    const QRect bounds = pip->bounds();
    // The bounds leave 8 at the left, top and right of the 1200 by 800 window and 16 at the
    // bottom. QRect takes the second point as its corner, so right() is exactly 1192.
    EXPECT_EQ(bounds, QRect(QPoint(8, 8), QPoint(1192, 784)));

    // Dragged partly off the right edge and let go: its right side comes back to the bound.
    QWindow* handle = window.window.windowHandle();
    // The press is at (870, 180). Ten moves of (30, 10) carry the window's left edge from 840 to
    // 1140, which would put its right side at 1243, beyond the bound of 1192.
    const QPoint grab = pip->geometry().topLeft() + QPoint(30, 60);
    QTest::mousePress(handle, Qt::LeftButton, {}, grab);
    for (int step = 1; step <= 10; ++step) {
        QTest::mouseMove(handle, grab + QPoint(step * 30, step * 10));
    }
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grab + QPoint(300, 100));
    ASSERT_TRUE(
        waitUntil([&] { return !pip->isDragging() && pip->geometry().right() + 1 == bounds.right(); }));
    // With a width of 103 the left edge returns to 1192 - 103 = 1089. The height reached by the
    // drag, 220, already lies within the bounds and is kept.
    EXPECT_EQ(pip->position(), QPoint(bounds.right() - 103, 120 + 100));

    // A tap at the right edge grows it to the left, inside the bounds; a second tap within
    // the 3 s restarts the collapse, which then leaves it docked at the right.
    // In-app announcements wait only while it is expanded.
    InAppNotificationsBlockerCubit& blocker = InAppNotificationsBlockerCubit::instance();
    // The blocker cubit is shared by the process, so the test compares with the count it finds and
    // does not assume zero.
    const int blockersBefore = blocker.state().blockers;
    // The fake clock is put in place before the tap that starts the collapse countdown, so the 3 s
    // pass by advancing it and without real waiting.
    FakeClock clock(QDateTime::currentDateTime());
    clickAt(pip, QPoint(20, 40));
    ASSERT_TRUE(waitUntil([&] { return pip->geometry().size() == VideoCallPipOverlay::kExpanded; }));
    EXPECT_EQ(pip->geometry().right() + 1, bounds.right());
    EXPECT_EQ(blocker.state().blockers, blockersBefore + 1);
    clock.advance(std::chrono::milliseconds(1500));
    ASSERT_TRUE(pip->isExpanded());
    clickAt(pip, QPoint(20, 40));
    // At the end of this step 1500 + 2999 = 4499 ms have passed since the first tap but only 2999
    // since the second. Still being expanded is possible only if the countdown was restarted; the
    // next millisecond completes it.
    clock.advance(VideoCallPipOverlay::kCollapseAfter - std::chrono::milliseconds(1));
    EXPECT_TRUE(pip->isExpanded()) << "the second tap restarted the collapse";
    EXPECT_EQ(blocker.state().blockers, blockersBefore + 1) << "a second tap adds no second blocker";
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(pip->isExpanded());
    EXPECT_EQ(blocker.state().blockers, blockersBefore);
    ASSERT_TRUE(waitUntil([&] { return pip->geometry().size() == VideoCallPipOverlay::kCollapsed; }));
    EXPECT_EQ(pip->geometry().right() + 1, bounds.right());
    // isHidden() asks about the badge itself, whereas isVisible() would also be false if one of
    // its parents were hidden.
    EXPECT_TRUE(pip->pip()->mutedBadge()->isHidden()) << "the microphone is on";

    // A close request naming an older frame leaves this one.
    VideoCallPipOverlay::closeOverlay(pip->entryHash() + 1);
    EXPECT_EQ(VideoCallPipOverlay::current(), pip);
}

TEST_F(VideoCallScreensTest, TheCallEndingWhileTheHelpPanelIsOpenClosesTheScreen) {
    auto [ongoing, remote] = answered();
    clickAt(ongoing->helpButton());
    drainEvents();
    ASSERT_TRUE(ongoing->helpPanel()->isVisible());
    rooms.lastRoom()->leave();
    ASSERT_TRUE(waitUntil([&] { return status() == VideoCallStatus::calleeLeftCall; }));
    // Queued events are handled first so that the toast for the new status is on the route stack
    // when it is looked for.
    drainEvents();
    EXPECT_TRUE(toasts().contains(
        Translations::instance()->tr(QStringLiteral("message.video_call.contact_leave_call"),
                                     {{QStringLiteral("value"), QStringLiteral("Bob Brown")}})));
    ASSERT_TRUE(waitUntil([&] { return !routeNames().contains(QStringLiteral("VideoCallOngoing")); }));
    EXPECT_EQ(status(), VideoCallStatus::initial);
    // The floating window does not appear for a call that ended.
    drainEvents();
    EXPECT_EQ(VideoCallPipOverlay::current(), nullptr);
}

} // namespace
} // namespace orvo::test
