// The signed-in user's configured primary colour through the running client: both themes take it
// at the sign-in, a change the server makes while the main window shows fades over the theme's
// transition, and at a change of user the new screens are built in the colour in force, not in a
// blend that would stay in them.
#include "app/security_holders.h"
#include "auth/auth_bloc.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/local_security_bloc.h"
#include "features/chat_list/chats_provider.h"
#include "features/chat_list/chats_screen.h"
#include "features/contacts/contacts_list_screen.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/conversation_bar_button.h"
#include "features/files/files_list.h"
#include "features/security/in_app_lockout_dialog.h"
#include "features/security/lock_pin_code_screen.h"
#include "features/security/sign_in_username_screen.h"
#include "features/settings/settings_app_fixture.h"
#include "features/settings/settings_support.h"
#include "features/shell/shell_widgets.h"
#include "features/visit_path/visit_path_map.h"
#include "features/visit_path/visit_path_visit_logs.h"
#include "features/visit_path/widgets/visit_status_panels.h"
#include "features/visit_path/widgets/visit_timer_widgets.h"
#include "support/app_window_fixture.h"
#include "support/local_service.h"
#include "support/stand_in_users.h"
#include "support/test_support.h"
#include "ui/frames/screen_frames.h"
#include "ui/theme/app_theme.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Waits for the theme in force to show `target` with no transition under way, and for the
// window's palette to carry it.
bool settlesIn(const QWidget& window, QRgb target) {
    const bool settled = test::waitUntil(
        [&] {
            return AppTheme::instance().current().primaryColor.rgba() == target &&
                   !AppTheme::instance().isTransitioning() &&
                   window.palette().color(QPalette::Highlight).rgba() == target;
        },
        20s);
    EXPECT_TRUE(settled) << std::hex << AppTheme::instance().current().primaryColor.rgba()
                         << ", the window's " << window.palette().color(QPalette::Highlight).rgba();
    return settled;
}

class PrimaryColourTest : public test::AppWindowTest {
protected:
    // What the interface was given at each change of the theme.
    struct Shown {
        QRgb primary;
        bool transitioning;
    };

    void TearDown() override {
        QObject::disconnect(m_recording);
        test::AppWindowTest::TearDown();
        AppTheme::instance().setPrimaryColorText(std::nullopt);
        AppTheme::instance().setBrightness(Brightness::light);
    }

    void record() {
        m_recording = QObject::connect(&AppTheme::instance(), &AppTheme::changed, [this] {
            m_shown.push_back(
                {AppTheme::instance().current().primaryColor.rgba(), AppTheme::instance().isTransitioning()});
        });
    }

    static void configure(test::LocalService& service, const char* colour) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/app_config"),
                        Json{{"orvo_id", test::alice().id},
                             {"config", {{"app_role", "clinician"}, {"primary_color", colour}}}});
    }

    bool settlesOn(QRgb target) { return settlesIn(*m_window, target); }

    // Signs Alice in through the window, in the light theme with the server's colour red
    // (#C62828), and presses the rail's button of `tab`.
    void signInInRedAndOpen(test::LocalService& service, AppMenuPrimary tab) {
        AppTheme::instance().setBrightness(Brightness::light);
        AppTheme::instance().setPrimaryColorText(std::nullopt);
        configure(service, "#C62828");
        startWindow(service, Holders::client);
        test::drainEvents();
        ASSERT_TRUE(signIn(test::alice()));
        ASSERT_TRUE(settlesOn(0xFFC62828));
        AppRail* rail = nullptr;
        ASSERT_TRUE(
            test::waitUntil([&] { return (rail = m_window->findChild<AppRail*>()) != nullptr; }, 20s));
        QPushButton* button = rail->button(tab);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {},
                          button->mapTo(m_window.get(), button->rect().center()));
    }

    bool anyInATransition() const {
        return std::any_of(m_shown.begin(), m_shown.end(), [](const Shown& s) { return s.transitioning; });
    }

    std::vector<Shown> m_shown;
    QMetaObject::Connection m_recording;
};

// The most saturated colour drawn in the widget: its coloured text.
QColor inkOf(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    QColor best;
    int spread = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int s = std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            if (s > spread) {
                spread = s;
                best = c;
            }
        }
    }
    return best;
}

// Within a few steps of each channel: the ink of antialiased text or glyphs.
bool near(const QColor& drawn, QRgb target) {
    const QColor t = QColor::fromRgba(target);
    return std::abs(drawn.red() - t.red()) + std::abs(drawn.green() - t.green()) +
               std::abs(drawn.blue() - t.blue()) <
           40;
}

// Whether any pixel of the widget is drawn in about that colour: an outline of one pixel.
bool draws(QWidget* widget, QRgb target) {
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (near(image.pixelColor(x, y), target)) {
                return true;
            }
        }
    }
    return false;
}

void sendUserChange(test::LocalService& service) {
    service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
        Json{{"user_id", test::alice().id},
             {"notifications",
              Json::array({Json{{"subject", "user"},
                                {"data", {{"orvo_id", test::alice().id}, {"operation", "change"}}}}})}});
}

// The chat list's header was built in the colour of the sign-in; a change the server makes later,
// and a switch between light and dark after it, redraw its segments and its new-chat icon.
TEST_F(PrimaryColourTest, TheChatListHeaderFollowsAServerChangeAndALightDarkSwitch) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppTheme::instance().setBrightness(Brightness::light);
    AppTheme::instance().setPrimaryColorText(std::nullopt);
    configure(service, "#C62828");
    startWindow(service, Holders::client);
    test::drainEvents();
    ASSERT_TRUE(signIn(test::alice()));
    ASSERT_TRUE(settlesOn(0xFFC62828));
    ChatsScreen* chats = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            chats = m_window->findChild<ChatsScreen*>();
            return chats != nullptr && chats->isVisible() && chats->newChatButton()->isVisible();
        },
        20s));
    test::drainEvents();
    const auto expectHeaderIn = [&](QRgb colour, const char* when) {
        test::drainEvents();
        ASSERT_TRUE(chats->allButton()->isChecked());
        EXPECT_TRUE(near(inkOf(chats->allButton()), colour))
            << when << ": the selected segment is " << inkOf(chats->allButton()).name().toStdString();
        EXPECT_TRUE(draws(chats->starredButton(), colour)) << when << ": the other segment's outline";
        EXPECT_TRUE(near(inkOf(chats->newChatButton()), colour))
            << when << ": the new-chat icon is " << inkOf(chats->newChatButton()).name().toStdString();
    };
    expectHeaderIn(0xFFC62828, "at the sign-in");

    configure(service, "#2E7D32");
    sendUserChange(service);
    ASSERT_TRUE(settlesOn(0xFF2E7D32));
    expectHeaderIn(0xFF2E7D32, "after the server's change");

    AppTheme::instance().animateBrightness(Brightness::dark);
    ASSERT_TRUE(test::waitUntil([] { return !AppTheme::instance().isTransitioning(); }, 5s));
    expectHeaderIn(0xFF2E7D32, "in the dark theme");
}

// The contacts tab's add and filter icons and its group rows, shown before the server's change,
// take the new colour.
TEST_F(PrimaryColourTest, TheContactsHeaderAndGroupRowsFollowAServerChange) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                    Json{{"orvo_id", 7301}, {"kind", "group"}, {"name", "Cardiology"}, {"joined", true}});
    ASSERT_NO_FATAL_FAILURE(signInInRedAndOpen(service, AppMenuPrimary::contacts));
    ContactsList* contacts = nullptr;
    QToolButton* filter = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            contacts = m_window->findChild<ContactsList*>();
            filter = contacts != nullptr
                         ? contacts->findChild<QToolButton*>(QStringLiteral("ContactsFilterButton"))
                         : nullptr;
            return filter != nullptr && filter->isVisible() && contacts->addNewButton()->isVisible();
        },
        20s));

    auto* list = contacts->findChild<QListView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return draws(list->viewport(), 0xFFC62828); }, 20s))
        << "the group's row is drawn in the colour of the sign-in";

    configure(service, "#2E7D32");
    sendUserChange(service);
    ASSERT_TRUE(settlesOn(0xFF2E7D32));
    test::drainEvents();
    EXPECT_TRUE(near(inkOf(contacts->addNewButton()), 0xFF2E7D32))
        << inkOf(contacts->addNewButton()).name().toStdString();
    EXPECT_TRUE(near(inkOf(filter), 0xFF2E7D32)) << inkOf(filter).name().toStdString();
    // The group row's name, which the list keeps as a picture.
    EXPECT_TRUE(draws(list->viewport(), 0xFF2E7D32)) << "the group rows in the new colour";
    EXPECT_FALSE(draws(list->viewport(), 0xFFC62828)) << "no group row in the old colour";
}

// The files tab's segments and add icon, shown before the server's change, take the new colour.
TEST_F(PrimaryColourTest, TheFilesHeaderFollowsAServerChange) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    ASSERT_NO_FATAL_FAILURE(signInInRedAndOpen(service, AppMenuPrimary::files));
    FilesList* files = nullptr;
    QWidget* all = nullptr;
    QWidget* starred = nullptr;
    QWidget* add = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            files = m_window->findChild<FilesList*>();
            if (files == nullptr) {
                return false;
            }
            all = files->findChild<QWidget*>(QStringLiteral("segmentAll"));
            starred = files->findChild<QWidget*>(QStringLiteral("segmentStarred"));
            add = files->findChild<QWidget*>(QStringLiteral("addButton"));
            return all != nullptr && starred != nullptr && add != nullptr && add->isVisible();
        },
        20s));

    configure(service, "#2E7D32");
    sendUserChange(service);
    ASSERT_TRUE(settlesOn(0xFF2E7D32));
    test::drainEvents();
    // The header's search and list-view icons, drawn before the change.
    auto* search = files->findChild<QToolButton*>(QStringLiteral("searchButton"));
    auto* mode = files->findChild<QToolButton*>(QStringLiteral("viewModeButton"));
    ASSERT_NE(search, nullptr);
    ASSERT_NE(mode, nullptr);
    for (QWidget* widget : {all, starred, add, static_cast<QWidget*>(search), static_cast<QWidget*>(mode)}) {
        EXPECT_TRUE(draws(widget, 0xFF2E7D32)) << widget->objectName().toStdString() << " in the new colour";
        EXPECT_FALSE(draws(widget, 0xFFC62828)) << widget->objectName().toStdString() << " in the old colour";
    }
}

TEST_F(PrimaryColourTest, AServerChangeFadesAndANewUsersScreensAreBuiltInTheColourInForce) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppTheme::instance().setBrightness(Brightness::light);
    AppTheme::instance().setPrimaryColorText(std::nullopt);
    configure(service, "#C62828");
    startWindow(service, Holders::client);
    test::drainEvents();
    record();
    ASSERT_TRUE(signIn(test::alice()));
    ASSERT_TRUE(settlesOn(0xFFC62828));
    EXPECT_FALSE(anyInATransition()) << "the signed-in user's colour is in force as the home is built";
    m_shown.clear();

    // The organisation's colour changes on the server, which tells the signed-in client.
    configure(service, "#2E7D32");
    sendUserChange(service);
    ASSERT_TRUE(settlesOn(0xFF2E7D32));
    ASSERT_FALSE(m_shown.empty());
    EXPECT_TRUE(m_shown.front().transitioning) << "the change under the shown screens is a fade";
    m_shown.clear();

    // After the sign-out the sign-in screen is built in the default colour: its link, which takes
    // the colour as it is built, shows no trace of the signed-out user's.
    AuthBloc* bloc = scopeOf(*m_window)->authBloc();
    bloc->add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
    QLabel* link = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            auto* screen = m_window->findChild<SignInUsernameScreen*>();
            link = screen != nullptr ? screen->findChild<QLabel*>(QStringLiteral("privacyPolicy")) : nullptr;
            return link != nullptr && link->isVisible() && !link->size().isEmpty();
        },
        20s));
    ASSERT_TRUE(settlesOn(0xFF0069A6));
    test::drainEvents();
    const QColor ink = inkOf(link);
    EXPECT_LT(std::abs(ink.red() - 0x00) + std::abs(ink.green() - 0x69) + std::abs(ink.blue() - 0xA6), 40)
        << ink.name().toStdString();
}

// The composer's emoji panel, opened in a conversation while the organisation's colour is red,
// takes the green the server changes it to while Alice stays signed in (its backspace icon, the
// selected tab's icon and the line under that tab), and its own background follows a switch to dark.
TEST_F(PrimaryColourTest, TheOpenEmojiPanelFollowsAServerChangeAndALightDarkSwitch) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    ASSERT_NO_FATAL_FAILURE(signInInRedAndOpen(service, AppMenuPrimary::chat));
    ConversationProvider* provider = openListedConversation(QStringLiteral("c-e2e-emoji-colour"), 1002);
    ASSERT_NE(provider, nullptr);
    ConversationBottomBar* bar = provider->screen()->bottomBar();
    ASSERT_TRUE(test::waitUntil([&] { return bar->emojiButton()->isVisible(); }, 20s));

    test::clickAt(bar->emojiButton());
    auto* panel = bar->findChild<ConversationEmojiPanel*>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return panel->isVisible(); }, 5s));
    auto* back = panel->findChild<QToolButton*>(QStringLiteral("emojiBackspace"));
    auto* indicator = panel->findChild<QWidget*>(QStringLiteral("emojiTabIndicator"));
    ASSERT_NE(back, nullptr);
    ASSERT_NE(indicator, nullptr);
    QToolButton* selected = panel->tabButtons().value(panel->currentTab());
    ASSERT_NE(selected, nullptr);
    // The indicator slides under the selected tab first.
    ASSERT_TRUE(
        test::waitUntil([&] { return indicator->geometry().left() == selected->geometry().left(); }, 5s));
    const auto expectIn = [&](QRgb colour, QRgb other, const char* when) {
        test::drainEvents();
        for (QWidget* part : {static_cast<QWidget*>(back), static_cast<QWidget*>(selected), indicator}) {
            EXPECT_TRUE(draws(part, colour)) << when << ": " << part->objectName().toStdString();
            EXPECT_FALSE(draws(part, other))
                << when << ": " << part->objectName().toStdString() << " still in the other colour";
        }
    };
    expectIn(0xFFC62828, 0xFF2E7D32, "at the sign-in");

    configure(service, "#2E7D32");
    sendUserChange(service);
    ASSERT_TRUE(settlesOn(0xFF2E7D32));
    expectIn(0xFF2E7D32, 0xFFC62828, "after the server's change");

    // The panel's own background, beside the backspace key, follows a switch to dark.
    const QPoint besideBack(back->x() - 4, back->y() + back->height() / 2);
    const auto backgroundIs = [&](QRgb colour) {
        test::drainEvents();
        return near(panel->grab().toImage().pixelColor(besideBack), colour);
    };
    ASSERT_TRUE(backgroundIs(AppTheme::instance().current().scaffoldBackground.rgba()));
    AppTheme::instance().animateBrightness(Brightness::dark);
    ASSERT_TRUE(test::waitUntil([] { return !AppTheme::instance().isTransitioning(); }, 5s));
    const QRgb dark = AppTheme::instance().current().scaffoldBackground.rgba();
    EXPECT_TRUE(backgroundIs(dark)) << panel->grab().toImage().pixelColor(besideBack).name().toStdString()
                                    << " for " << QColor::fromRgba(dark).name().toStdString();
    expectIn(0xFF2E7D32, 0xFFC62828, "in the dark theme");
}

// The client as the settings and visit-path tests run it (their holders over platform doubles),
// with the server's colour changed while a view shows.
class LiveColourTest : public test::SettingsAppTest {
protected:
    void SetUp() override {
        test::SettingsAppTest::SetUp();
        AppTheme::instance().setBrightness(Brightness::light);
        AppTheme::instance().setPrimaryColorText(std::nullopt);
        configureColour("#C62828");
        ASSERT_NO_FATAL_FAILURE(startSignedIn());
        ASSERT_TRUE(settles(0xFFC62828));
    }
    void TearDown() override {
        test::SettingsAppTest::TearDown();
        AppTheme::instance().setPrimaryColorText(std::nullopt);
        AppTheme::instance().setBrightness(Brightness::light);
    }

    // The visit path stays on: its drawer entry follows the configuration.
    void configureColour(const char* colour) {
        m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/app_config"),
                          Json{{"orvo_id", test::alice().id},
                               {"config",
                                {{"app_role", "clinician"},
                                 {"primary_color", colour},
                                 {"features_info", {{"visit_path", true}}}}}});
    }
    bool settles(QRgb target) { return settlesIn(*m_window, target); }
    // The organisation's colour turns green on the server, which tells the signed-in client.
    void changeToGreen() {
        configureColour("#2E7D32");
        sendUserChange(m_service);
        ASSERT_TRUE(settles(0xFF2E7D32));
        test::drainEvents();
    }
    void switchToDark() {
        AppTheme::instance().animateBrightness(Brightness::dark);
        ASSERT_TRUE(test::waitUntil([] { return !AppTheme::instance().isTransitioning(); }, 5s));
        test::drainEvents();
    }
    void openDrawerEntry(const char* entry) {
        Home* home = scopeOf(*m_window)->home();
        test::clickAt(home->rail()->button(AppMenuPrimary::more));
        ASSERT_TRUE(home->isDrawerOpen());
        test::clickAt(home->drawer()->findChild<QWidget*>(QString::fromLatin1(entry)));
        ASSERT_TRUE(test::waitUntil([&] { return !home->isDrawerOpen(); }));
    }
    template <typename Screen> Screen* shownOnTop() {
        Screen* screen = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            const Route* top = topRoute();
            screen = top == nullptr ? nullptr
                     : qobject_cast<Screen*>(top->content()) != nullptr
                         ? qobject_cast<Screen*>(top->content())
                         : top->content()->findChild<Screen*>();
            return screen != nullptr && screen->isVisible();
        })) << "on top: "
            << topName().toStdString();
        test::drainEvents();
        return screen;
    }
    // The window under build/screenshots, for a person to look at.
    void keepShot(const QString& name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        EXPECT_TRUE(
            m_window->grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                                .filePath(QStringLiteral("live_colour_") + name + ".png")));
    }
};

// Drawn in the new colour and in no trace of the old.
void expectRecoloured(QWidget* widget, const char* what) {
    EXPECT_TRUE(draws(widget, 0xFF2E7D32)) << what << " in the new colour";
    EXPECT_FALSE(draws(widget, 0xFFC62828)) << what << " still in the old colour";
}

// The visit path's map, pushed from the drawer, and its visit log pushed over it: the back arrows
// every pushed screen gets, the clock-in panel's button and actions and the log's segments, all
// built in the colour of the sign-in, take the server's new colour, and keep it in the dark theme.
TEST_F(LiveColourTest, PushedScreensBackArrowsAndTheVisitPathPanelFollowAServerChange) {
    ASSERT_NO_FATAL_FAILURE(openDrawerEntry("visitPath"));
    auto* map = shownOnTop<VisitPathMap>();
    ASSERT_NE(map, nullptr);
    QWidget* mapBack = map->findChild<ScreenScaffold*>()->leadingControl();
    ASSERT_NE(mapBack, nullptr);
    VisitMapClockInStatus* panel = map->clockInStatus();
    ASSERT_TRUE(test::waitUntil([&] { return panel->clockButton()->isVisible(); }, 20s));
    test::drainEvents();
    ASSERT_TRUE(draws(mapBack, 0xFFC62828)) << "the back arrow in the colour of the sign-in";
    ASSERT_TRUE(draws(panel->clockButton(), 0xFFC62828));

    test::clickAt(panel->visitLogAction());
    auto* logs = shownOnTop<VisitPathVisitLogs>();
    ASSERT_NE(logs, nullptr);
    QWidget* logsBack = logs->findChild<ScreenScaffold*>()->leadingControl();
    ASSERT_NE(logsBack, nullptr);
    ASSERT_TRUE(draws(logsBack, 0xFFC62828));

    ASSERT_NO_FATAL_FAILURE(changeToGreen());
    keepShot(QStringLiteral("visit_logs_light"));
    expectRecoloured(logsBack, "the visit log's back arrow");
    expectRecoloured(logs, "the visit log's segments");
    ASSERT_NO_FATAL_FAILURE(switchToDark());
    keepShot(QStringLiteral("visit_logs_dark"));
    expectRecoloured(logsBack, "the visit log's back arrow in the dark theme");

    // Back on the map, which showed under the log all along.
    test::clickAt(logsBack);
    ASSERT_TRUE(test::waitUntil([&] {
        return topRoute()->content()->findChild<VisitPathMap*>() == map || topRoute()->content() == map;
    }));
    test::drainEvents();
    keepShot(QStringLiteral("visit_map_dark"));
    expectRecoloured(mapBack, "the map's back arrow");
    expectRecoloured(panel->clockButton(), "the clock-in button");
    expectRecoloured(panel->visitLogAction(), "the visit log action");
}

// The inactivity lock's PIN page, shown while the server changes the colour: its text buttons
// take the new colour.
TEST_F(LiveColourTest, TheLockPinPageFollowsAServerChangeWhileLocked) {
    SecurityHolders* security = scopeOf(*m_window)->security();
    ASSERT_TRUE(test::waitUntil([&] {
        return security->securitySettings.state().status == StateStatus::success &&
               security->inAppLockout.state().status == InAppLockoutStatus::running;
    }));
    security->localSecurity.add(SetPin{test::alice().id, QStringLiteral("2468")});
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& pins = security->localSecurity.state().pinSettings;
        return pins && pins->pinEnabled;
    }));
    security->inAppLockout.forceLock();
    InAppLockoutDialog* lock = nullptr;
    ASSERT_TRUE(
        test::waitUntil([&] { return (lock = qobject_cast<InAppLockoutDialog*>(topRoute()->content())); }));
    test::drainEvents();
    test::clickAt(lock->unlockButton());
    LockPinCode* page = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        page = qobject_cast<LockPinCode*>(topRoute()->content());
        return page != nullptr && page->isVisible();
    }));
    test::drainEvents();
    ASSERT_NE(page->extraButton(), nullptr) << "the unlock page offers to switch the user";
    ASSERT_TRUE(near(inkOf(page->passwordButton()), 0xFFC62828));

    ASSERT_NO_FATAL_FAILURE(changeToGreen());
    keepShot(QStringLiteral("lock_pin_light"));
    for (QWidget* button :
         {static_cast<QWidget*>(page->passwordButton()), static_cast<QWidget*>(page->extraButton())}) {
        EXPECT_TRUE(near(inkOf(button), 0xFF2E7D32))
            << button->objectName().toStdString() << " is " << inkOf(button).name().toStdString();
    }
}

// The settings' support page: the server-status row's value and the feedback button's glyph take
// the new colour.
TEST_F(LiveColourTest, TheSupportPagesRowValueAndFeedbackGlyphFollowAServerChange) {
    SettingsList* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    test::clickAt(menu->row(SettingsMenuItem::support));
    test::drainEvents();
    auto* page = qobject_cast<SettingsSupport*>(menu->currentPage());
    ASSERT_NE(page, nullptr);
    const auto status = [&] {
        return qobject_cast<SettingsListItemValue*>(page->serverStatusRow()->trailing());
    };
    ASSERT_TRUE(test::waitUntil(
        [&] { return status() != nullptr && status()->isVisible() && !status()->text().isEmpty(); }));
    QWidget* feedback = page->findChild<QWidget*>(QStringLiteral("supportFeedback"));
    ASSERT_NE(feedback, nullptr);
    test::drainEvents();
    ASSERT_TRUE(draws(feedback, 0xFFC62828));
    ASSERT_TRUE(draws(status(), 0xFFC62828)) << "the server status in the colour of the sign-in";

    ASSERT_NO_FATAL_FAILURE(changeToGreen());
    keepShot(QStringLiteral("support_light"));
    // The status row's value is built again at each change of the connection: the one shown now.
    expectRecoloured(status(), "the server status");
    expectRecoloured(feedback, "the feedback glyph");
    ASSERT_NO_FATAL_FAILURE(switchToDark());
    keepShot(QStringLiteral("support_dark"));
    expectRecoloured(feedback, "the feedback glyph in the dark theme");
}

} // namespace
} // namespace orvo
