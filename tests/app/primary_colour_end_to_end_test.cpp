// The signed-in user's configured primary colour through the running client: both themes take it
// at the sign-in, a change the server makes while the main window shows fades over the theme's
// transition, and at a change of user the new screens are built in the colour in force, not in a
// blend that would stay in them.
#include "auth/auth_bloc.h"
#include "features/chat_list/chats_screen.h"
#include "features/contacts/contacts_list_screen.h"
#include "features/files/files_list.h"
#include "features/security/sign_in_username_screen.h"
#include "features/shell/shell_widgets.h"
#include "support/app_window_fixture.h"
#include "support/local_service.h"
#include "support/stand_in_users.h"
#include "support/test_support.h"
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

    // Waits for the theme in force to show `target` with no transition under way, and for the
    // window's palette to carry it.
    bool settlesOn(QRgb target) {
        const bool settled = test::waitUntil(
            [&] {
                return AppTheme::instance().current().primaryColor.rgba() == target &&
                       !AppTheme::instance().isTransitioning() &&
                       m_window->palette().color(QPalette::Highlight).rgba() == target;
            },
            20s);
        EXPECT_TRUE(settled) << std::hex << AppTheme::instance().current().primaryColor.rgba()
                             << ", the window's " << m_window->palette().color(QPalette::Highlight).rgba();
        return settled;
    }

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
    for (QWidget* widget : {all, starred, add}) {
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

} // namespace
} // namespace orvo
