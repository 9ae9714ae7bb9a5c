// Sharing the current position from the conversation screen in a real window: the sheet
// locates the user through the platform's location service (a fake at the platform edge),
// shows the map from a loopback tile server with the pin on the place, keeps the share
// button disabled until a position is known, and sends the place as a location message
// naming the user, which the stand-in relays to the counterpart; without permission the
// placeholder's action runs the permission handling again. Screenshots in both themes.
#include "app/window_input.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/security_settings_cubit.h"
#include "engine/media/media_file_manager.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/chat_list/chats_provider.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/conversation/conversation_fixture.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/conversation_stores.h"
#include "features/conversation/modals/share_location_modal.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "features/conversation/widgets/message_bubble.h"
#include "features/conversation/widgets/tile_server.h"
#include "foundation/async/completion.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/platform/window_focus_service.h"
#include "platform/geo_location_util.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/bottom_sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/map_tiles.h"
#include "ui/widgets/placeholders.h"
#include "ui/widgets/tile_map_widget.h"

#include <QDir>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;
using test::waitUntil;

// Drives the real share-location sheet in a navigator-run window, replacing the position source
// with a fake and the tile host with a local server. Both are installed through process-wide
// hooks, so each test's setup puts them in place and its teardown takes them out again. A test
// sets the fake's answers, opens the conversation and then starts sharing; the last step needs the
// provider that opening creates. Outcomes are read from the sheet's current view, the navigator's
// route count, the messages in the room's state and the tiles drawn.
constexpr double kLatitude = 51.5074;
constexpr double kLongitude = -0.1278;

class ShareLocationStillFocus : public WindowFocusService {
public:
    ShareLocationStillFocus()
        : WindowFocusService(Manual{}, true) {}
};

// The platform's location service: a set permission and fix; a fix may be held back.
class FakeLocation : public GeoLocationPlatform {
public:
    // Counts checks so that a test can tell whether the permission handling ran again. Requests
    // are not counted, and they return the same value, so asking never changes the answer by
    // itself.
    Task<LocationPermission> checkPermission() override {
        ++checks;
        co_return permission;
    }
    Task<LocationPermission> requestPermission() override { co_return permission; }
    // Ignores the time limit it is given: while a gate is set, the fix stays pending until the
    // test completes it. The position is read after the wait, so a value changed in the meantime
    // is the one returned.
    Task<std::optional<GeoPosition>> currentPosition(std::optional<std::chrono::milliseconds>) override {
        if (gate) {
            // The coroutine awaits its own copy, which lives in its frame, so it does not depend
            // on the optional keeping its value while suspended. Completing the member still
            // releases this copy.
            Completion<> wait = *gate;
            co_await wait;
        }
        co_return current;
    }
    Task<std::optional<GeoPosition>> lastKnownPosition() override { co_return last; }
    // Hands back an empty subscription and drops the callback, so no position updates arrive; the
    // sheet has to work from the single fix or the last known place.
    Subscription listenPositions(std::function<void(const GeoPosition&)>, double) override { return {}; }

    LocationPermission permission = LocationPermission::whileInUse;
    // The defaults grant access and give a fix at the constants above, so a test that changes
    // nothing reaches the map view.
    std::optional<GeoPosition> current =
        GeoPosition{kLatitude, kLongitude, 5, 0, QDateTime::currentDateTimeUtc()};
    std::optional<GeoPosition> last;
    // Empty means the fix is answered at once. It has to be set before the sheet asks for the
    // position, or there is nothing to hold back.
    std::optional<Completion<>> gate;
    int checks = 0;
};

class ShareLocationTest : public test::ConversationTest {
protected:
    void SetUp() override {
        test::ConversationTest::SetUp();
        // A function-local static runs its initialiser once per process, so the fonts are loaded
        // for the first test and not again for later ones.
        static const bool fontsLoaded = [] {
            AppTheme::loadFonts();
            return true;
        }();
        (void)fontsLoaded;
        // The fixture keeps its own shared pointer to the installed fake, so a test can change
        // permission or position while the sheet is open and the next call sees it.
        GeoLocationUtil::setPlatform(location);
        // Set before any sheet builds its map, so that the tiles are requested from the local
        // server, whose recorded paths a test reads back.
        MapTiles::instance().setUrlTemplate(tiles.urlTemplate());
        lockout.activate();
        // The name ends up in the sent description, "Alice Carter's current location".
        user.displayName = QStringLiteral("Alice Carter");
        conversation = bobConversation();
        window = std::make_unique<QWidget>();
        pages = new QStackedWidget(window.get());
        window->resize(900, 760);
        pages->resize(900, 760);
        navigator = std::make_unique<Navigator>(window.get(), pages);
        InAppModalProvider::remember(*navigator);
    }

    void TearDown() override {
        // The order matters: the provider must forget the navigator while it still exists, and the
        // navigator was built on the window and its page stack, so it goes before them.
        InAppModalProvider::forget(*navigator);
        navigator.reset();
        window.reset();
        // The pointer is dropped without a delete here, since the page was handed to the navigator
        // when it was pushed.
        provider = nullptr;
        // Lets pending work in the chats provider finish before the base fixture is torn down
        // beneath it.
        await(chats.settle());
        MapTiles::instance().setUrlTemplate(MapTiles::defaultUrlTemplate());
        GeoLocationUtil::setPlatform(nullptr);
        // The theme is shared by the whole process; without this reset a test that ends in dark
        // would pass dark on to the next one.
        AppTheme::instance().setBrightness(Brightness::light);
        test::ConversationTest::TearDown();
    }

    // Call once per test, after setup and before startSharing() or sentLocation(), which both use
    // the provider set here. It returns once the window is active and the room has settled. The
    // checks are EXPECT because the ASSERT macros return without a value and cannot be used in a
    // function that returns a reference.
    ConversationScreen& open() {
        ConversationDependencies deps{chats, sounds, userSettings, focus, lockout, *navigator};
        // Completes the dependencies before the provider is built from them.
        connectConversationStores(deps, media);
        provider = new ConversationProvider(OpenedConversation{conversation, {}, {}, false}, user, deps);
        navigator->push(RouteSettings{QStringLiteral("ConversationScreen"), std::nullopt}, provider);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        EXPECT_TRUE(waitUntil([&] { return settled(provider->room()); }));
        test::drainEvents();
        return *provider->screen();
    }

    // The location choice of the attachment flow; no menu of this screen offers it.
    ShareLocationModal* startSharing() {
        // Started without waiting for its result, so that the test can go on to operate the sheet
        // while the flow is still running.
        runDetached(provider->screen()->shareLocation(), QStringLiteral("Sharing the location failed"));
        ShareLocationModal* modal = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            for (ShareLocationModal* shown : window->findChildren<ShareLocationModal*>()) {
                // Hidden sheets are skipped because one that was closed may still be a child of
                // the window. If none becomes visible, the result is null and the caller has to
                // assert on it.
                if (shown->isVisible()) {
                    modal = shown;
                }
            }
            return modal != nullptr;
        }));
        return modal;
    }

    // Returns a copy of the first location message in the room's list, or nothing if there is
    // none. It does not tell a new message from an older one, so it relies on the conversation
    // starting without a location.
    std::optional<ChatMessageEntity> sentLocation() const {
        for (const ChatMessageItem& item : provider->room().state().messages) {
            if (messageOf(item).payloadType == ChatMessagePayloadType::location) {
                return messageOf(item);
            }
        }
        return std::nullopt;
    }

    std::shared_ptr<FakeLocation> location = std::make_shared<FakeLocation>();
    test::TileServer tiles;
    ConversationEntity conversation;
    ChatsProvider chats;
    SecuritySettingsCubit security;
    // Takes the settings cubit declared just above; members are constructed in declaration order
    // and destroyed in reverse, so these two must stay in this order. The same holds for the
    // folder and the media manager below.
    InAppLockoutCubit lockout{security};
    ShareLocationStillFocus focus;
    QTemporaryDir folder;
    std::shared_ptr<MediaFileManager> media = std::make_shared<MediaFileManager>(folder.path());
    std::unique_ptr<QWidget> window;
    QStackedWidget* pages = nullptr;
    std::unique_ptr<Navigator> navigator;
    // Null until open() has run, which the dark map test uses to open the screen in its first
    // round alone.
    ConversationProvider* provider = nullptr;
};

TEST_F(ShareLocationTest, TheSharedPlaceIsSentNamingTheUserAndRelayedToTheCounterpart) {
    // Needed for the relay check at the end, which reads the traffic that the service recorded.
    startEngine();
    // Set before the sheet opens, so that the locating state lasts long enough to be examined.
    location->gate = Completion<>();
    open();
    ShareLocationModal* modal = startSharing();
    ASSERT_TRUE(modal);
    // A divider parts the header from the map.
    const BottomSheetFrame* frame = nullptr;
    // Climbs from the sheet to its nearest enclosing frame, ending with null if the top of the
    // widget tree is reached first.
    for (QWidget* up = modal->parentWidget(); up != nullptr && frame == nullptr; up = up->parentWidget()) {
        frame = qobject_cast<BottomSheetFrame*>(up);
    }
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->divider());
    EXPECT_TRUE(frame->divider()->isVisible());
    // Locating: a progress ring, and nothing to share yet.
    EXPECT_EQ(modal->view(), ShareLocationModal::View::progress);
    EXPECT_FALSE(modal->shareButton()->isEnabled());
    location->gate->complete();
    ASSERT_TRUE(waitUntil([&] { return modal->view() == ShareLocationModal::View::map; }));
    EXPECT_TRUE(modal->shareButton()->isEnabled());

    // The map is centred on the place with the pin there, drawn from the tiles around it.
    TileMapWidget* map = modal->map();
    ASSERT_TRUE(map->markerPosition());
    // The tolerance of one pixel allows for rounding: a map 401 pixels wide has its middle at
    // 200.5.
    EXPECT_NEAR(map->markerPosition()->x(), map->width() / 2.0, 1.0);
    EXPECT_NEAR(map->markerPosition()->y(), map->height() / 2.0, 1.0);
    EXPECT_DOUBLE_EQ(map->zoom(), 13.5);
    // A zoom of 13.5 is drawn from level 13 tiles, hence the 13 here and in the path. In the usual
    // web map numbering the column is (-0.1278 + 180) / 360 * 8192, about 4093.09, so tile 4093.
    const QPoint centre = TileMapWidget::tileOf(kLatitude, kLongitude, 13);
    ASSERT_TRUE(waitUntil([&] { return map->loadedTiles() >= 4; }));
    EXPECT_TRUE(tiles.paths().contains(QStringLiteral("/13/%1/%2.png").arg(centre.x()).arg(centre.y())));

    // Saving an image does not create missing folders, so the folder is made first; doing so again
    // when it exists is harmless.
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    EXPECT_TRUE(
        window->grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                          .filePath(QStringLiteral("share_location_sheet_light.png"))));

    test::clickAt(modal->shareButton());
    ASSERT_TRUE(waitUntil([&] { return sentLocation().has_value(); }));
    // Copied out of the temporary result, so the values stay valid when the room's list changes
    // later.
    const ChatMessageEntity sent = *sentLocation();
    const LocationMessagePayload payload = LocationMessagePayload::fromJson(*sent.payload);
    EXPECT_DOUBLE_EQ(payload.lat, kLatitude);
    EXPECT_DOUBLE_EQ(payload.lng, kLongitude);
    EXPECT_EQ(payload.description, QStringLiteral("Alice Carter's current location"));
    EXPECT_FALSE(window->findChild<ShareLocationModal*>());

    // The stand-in took the MESSAGE for Bob; the own list shows it as a place.
    EXPECT_TRUE(waitUntil(
        [&] {
            // An entry counts when its call id is the message's uuid, it is addressed to 1002 and
            // its body is not empty. The defaults make an entry that lacks one of these fields a
            // mismatch instead of an error. The body's content is not compared.
            for (const Json& entry : service->sipTraffic().value("messages", Json::array())) {
                if (entry.value("call_id", std::string()) == sent.uuid.toStdString() &&
                    entry.value("to", qint64{0}) == 1002 && !entry.value("body", std::string()).empty()) {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(10)));
    ConversationContent* content = provider->screen()->content();
    // The list model can lag behind the room's state, and a layout can be asked for only once the
    // message has a row.
    ASSERT_TRUE(waitUntil([&] { return content->model()->rowOf(sent.uuid) >= 0; }));
    const auto layout = content->listView()->bubbleDelegate()->layoutAt(content->model()->rowOf(sent.uuid));
    ASSERT_TRUE(layout->location());
    EXPECT_EQ(layout->location()->location.description, payload.description);
}

TEST_F(ShareLocationTest, WithoutPermissionThePlaceholderShowsAndItsActionAsksAgain) {
    location->permission = LocationPermission::deniedForever;
    open();
    ShareLocationModal* modal = startSharing();
    ASSERT_TRUE(modal);
    ASSERT_TRUE(waitUntil([&] { return modal->view() == ShareLocationModal::View::placeholder; }));
    EXPECT_FALSE(modal->shareButton()->isEnabled());
    // The refusal's dialog opens over the sheet first.
    const std::size_t withSheet = 2;
    // The conversation screen and the sheet are two routes, so the dialog makes three. Popping
    // then removes the dialog and leaves the sheet, whose placeholder can be clicked.
    ASSERT_TRUE(waitUntil([&] { return navigator->routes().size() == withSheet + 1; }));
    navigator->maybePop();
    test::drainEvents();
    // Opening the sheet has already run the check, so the count is taken here and the click must
    // add exactly one to it.
    const int checks = location->checks;
    auto* placeholder = qobject_cast<EmptyPlaceholder*>(modal->placeholder());
    ASSERT_TRUE(placeholder && placeholder->action());
    test::clickAt(placeholder->action());
    EXPECT_TRUE(waitUntil([&] { return location->checks == checks + 1; }));
    // The fake still refuses, so the same dialog opens a second time; it is popped before the
    // screenshot so that the placeholder is not covered.
    ASSERT_TRUE(waitUntil([&] { return navigator->routes().size() == withSheet + 1; }));
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    navigator->maybePop();
    test::drainEvents();
    EXPECT_TRUE(
        window->grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                          .filePath(QStringLiteral("share_location_no_permission.png"))));
}

// A machine whose location service was missing when the sheet opened, and answers by the
// time the person presses the placeholder's action: the sheet finds the position then.
TEST_F(ShareLocationTest, ThePlaceholdersActionLocatesOnceTheServiceAnswers) {
    location->permission = LocationPermission::unableToDetermine;
    open();
    ShareLocationModal* modal = startSharing();
    ASSERT_TRUE(modal);
    ASSERT_TRUE(waitUntil([&] { return modal->view() == ShareLocationModal::View::placeholder; }));
    const std::size_t withSheet = 2;
    ASSERT_TRUE(waitUntil([&] { return navigator->routes().size() == withSheet + 1; }));
    navigator->maybePop();
    test::drainEvents();
    // Changed only after the first attempt has failed and its dialog is closed, so the map can
    // come only from the attempt that the action starts.
    location->permission = LocationPermission::always;
    auto* placeholder = qobject_cast<EmptyPlaceholder*>(modal->placeholder());
    ASSERT_TRUE(placeholder && placeholder->action());
    test::clickAt(placeholder->action());
    ASSERT_TRUE(waitUntil([&] { return modal->view() == ShareLocationModal::View::map; }));
    EXPECT_TRUE(modal->shareButton()->isEnabled());
    // Two routes mean that no refusal dialog was opened this time.
    EXPECT_EQ(navigator->routes().size(), withSheet);
}

// With access but no fix, the last known place is shown; with neither, the placeholder, and
// no refusal dialog opens since access was not refused.
TEST_F(ShareLocationTest, WithoutAFixTheLastKnownPlaceOrThePlaceholderShows) {
    // A different place from the fake's default fix, so the payload's coordinates show which of
    // the two was used.
    const GeoPosition earlier{48.8566, 2.3522, 20, 0, QDateTime::currentDateTimeUtc()};
    struct Case {
        std::optional<GeoPosition> last;
        ShareLocationModal::View view;
    };
    open();
    for (const Case& c : {Case{earlier, ShareLocationModal::View::map},
                          Case{std::nullopt, ShareLocationModal::View::placeholder}}) {
        location->current = std::nullopt;
        location->last = c.last;
        // A guarded pointer turns null when the sheet is deleted, so the wait at the end of the
        // round can accept either a deleted or a hidden sheet.
        QPointer<ShareLocationModal> modal = startSharing();
        ASSERT_TRUE(modal);
        ASSERT_TRUE(waitUntil([&] { return modal->view() == c.view; }));
        test::drainEvents();
        // Checked after the pending events have run, so a dialog that was already queued would be
        // counted as a third route.
        EXPECT_EQ(navigator->routes().size(), 2u);
        EXPECT_EQ(modal->shareButton()->isEnabled(), c.last.has_value());
        if (c.last) {
            ASSERT_TRUE(modal->payload());
            EXPECT_DOUBLE_EQ(modal->payload()->lat, earlier.latitude);
            EXPECT_DOUBLE_EQ(modal->payload()->lng, earlier.longitude);
        }
        navigator->maybePop();
        // The next round must not begin earlier, because startSharing() could pick up the closing
        // sheet while it is still visible.
        ASSERT_TRUE(waitUntil([&] { return !modal || !modal->isVisible(); }));
    }
}

// Cancel with a place on the map closes the sheet and sends nothing.
TEST_F(ShareLocationTest, CancelSendsNothing) {
    open();
    QPointer<ShareLocationModal> modal = startSharing();
    ASSERT_TRUE(modal);
    ASSERT_TRUE(waitUntil([&] { return modal->view() == ShareLocationModal::View::map; }));
    const FlatHeader* header = nullptr;
    // Searches below each ancestor in turn, starting with the closest, so a header near the sheet
    // is found before one elsewhere in the window.
    for (QWidget* up = modal->parentWidget(); up != nullptr && header == nullptr; up = up->parentWidget()) {
        header = up->findChild<FlatHeader*>();
    }
    ASSERT_TRUE(header && header->cancelButton());
    test::clickAt(header->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return !modal || !modal->isVisible(); }));
    // Gives a message that was wrongly queued by the cancel a chance to appear before its absence
    // is checked.
    test::drainEvents();
    EXPECT_FALSE(sentLocation().has_value());
    EXPECT_EQ(navigator->routes().size(), 1u);
}

// Averages HSL lightness over all pixels, from 0 for black to 1 for white; an image half black and
// half white gives 0.5. The image must not be empty, since the sum is divided by its pixel count.
double meanLightness(const QImage& image) {
    double total = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            total += QColor(image.pixel(x, y)).lightnessF();
        }
    }
    return total / (image.width() * image.height());
}

TEST_F(ShareLocationTest, TheDarkMapIsDarker) {
    std::map<Brightness, double> lightness;
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        // Set before the sheet opens, so that each round builds its map in the theme being
        // measured.
        AppTheme::instance().setBrightness(brightness);
        if (!provider) {
            open();
        }
        QPointer<ShareLocationModal> modal = startSharing();
        ASSERT_TRUE(modal);
        ASSERT_TRUE(waitUntil([&] { return modal->view() == ShareLocationModal::View::map; }));
        // Measured too early, the picture would show the map's empty background in place of tiles.
        ASSERT_TRUE(waitUntil([&] { return modal->map()->loadedTiles() >= 4; }));
        test::drainEvents();
        lightness[brightness] = meanLightness(modal->map()->grab().toImage());
        if (brightness == Brightness::dark) {
            EXPECT_TRUE(window->grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                    .filePath(QStringLiteral("share_location_sheet_dark.png"))));
        }
        navigator->maybePop();
        ASSERT_TRUE(waitUntil([&] { return !modal || !modal->isVisible(); }));
    }
    // Dark has to be clearly darker, not just slightly: with a light mean of 0.9, the dark one
    // must stay below 0.63.
    EXPECT_LT(lightness[Brightness::dark], lightness[Brightness::light] * 0.7);
}

// Switching to dark while the sheet is open redraws the tiles dark.
TEST_F(ShareLocationTest, TheOpenMapFollowsASwitchToDark) {
    AppTheme::instance().setBrightness(Brightness::light);
    open();
    QPointer<ShareLocationModal> modal = startSharing();
    ASSERT_TRUE(modal);
    ASSERT_TRUE(waitUntil([&] { return modal->view() == ShareLocationModal::View::map; }));
    ASSERT_TRUE(waitUntil([&] { return modal->map()->loadedTiles() >= 4; }));
    test::drainEvents();
    // Taken before the switch, as the same map widget is measured again afterwards and the two
    // means are compared.
    const double light = meanLightness(modal->map()->grab().toImage());
    AppTheme::instance().setBrightness(Brightness::dark);
    ASSERT_TRUE(waitUntil([&] { return modal->map()->loadedTiles() >= 4; }));
    test::drainEvents();
    EXPECT_LT(meanLightness(modal->map()->grab().toImage()), light * 0.7);
    navigator->maybePop();
}

} // namespace
} // namespace orvo
