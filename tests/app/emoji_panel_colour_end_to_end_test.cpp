// The composer's emoji panel through the running client: opened in a conversation while the
// organisation's colour is red, it takes the green the server changes it to while Alice stays
// signed in, in its backspace icon, the selected tab's icon and the line under that tab.
#include "app/app_window.h"
#include "app/window_input.h"
#include "database/repositories/contacts_repository.h"
#include "features/chat_list/chats_provider.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/conversation_bar_button.h"
#include "support/app_window_fixture.h"
#include "support/local_service.h"
#include "support/stand_in_users.h"
#include "support/test_support.h"
#include "ui/theme/app_theme.h"

#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Gives the test the two halves of a server-side change, configure() for the new value and
// announceUserChange() for the notice, and settlesOn() to wait for their effect on the theme.
class EmojiPanelColourTest : public test::AppWindowTest {
protected:
    // The theme is one shared instance that outlives the window, so the organisation's colour and
    // the dark mode would otherwise carry over into the next test.
    void TearDown() override {
        test::AppWindowTest::TearDown();
        AppTheme::instance().setPrimaryColorText(std::nullopt);
        AppTheme::instance().setBrightness(Brightness::light);
    }

    // Sets what the server answers for Alice. Before the sign-in this is what the client starts
    // with; later it takes effect only once the client asks again.
    static void configure(test::LocalService& service, const char* colour) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/app_config"),
                        Json{{"orvo_id", test::alice().id},
                             {"config", {{"app_role", "clinician"}, {"primary_color", colour}}}});
    }

    // The server tells the signed-in client that Alice's settings changed.
    static void announceUserChange(test::LocalService& service) {
        // The notice carries Alice's id and the operation but no colour, so the client has to
        // fetch the configuration to learn the new one.
        service.control(
            QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
            Json{{"user_id", test::alice().id},
                 {"notifications",
                  Json::array({Json{{"subject", "user"},
                                    {"data", {{"orvo_id", test::alice().id}, {"operation", "change"}}}}})}});
    }

    // The colour must match exactly and the transition must be over, because a picture taken while
    // the theme is still moving could show a blend. It gives false after 20 seconds.
    bool settlesOn(QRgb target) {
        return test::waitUntil(
            [&] {
                return AppTheme::instance().current().primaryColor.rgba() == target &&
                       !AppTheme::instance().isTransitioning();
            },
            20s);
    }
};

// Within a few steps of each channel: the ink of antialiased glyphs.
bool nearInk(const QColor& drawn, QRgb target) {
    // The differences of the three channels are added up and alpha is ignored. The test's red and
    // green lie 152 + 85 + 10 = 247 apart, so no pixel can be within 40 of both.
    const QColor t = QColor::fromRgba(target);
    return std::abs(drawn.red() - t.red()) + std::abs(drawn.green() - t.green()) +
               std::abs(drawn.blue() - t.blue()) <
           40;
}

// One matching pixel is enough, so this tells that a colour occurs and not how much of it there
// is. A false result means that the whole picture was searched.
bool panelPartDraws(QWidget* widget, QRgb target) {
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (nearInk(image.pixelColor(x, y), target)) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(EmojiPanelColourTest, TheOpenPanelTakesTheColourTheServerChangesToWhileSignedIn) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    // Starts from a theme without an organisation colour, so the red awaited after the sign-in can
    // only have come from the server.
    AppTheme::instance().setBrightness(Brightness::light);
    AppTheme::instance().setPrimaryColorText(std::nullopt);
    configure(service, "#C62828");
    startWindow(service, Holders::client, QSize(1100, 760));
    ASSERT_TRUE(signIn(test::alice()));
    ASSERT_TRUE(settlesOn(0xFFC62828));
    // The seeded contacts reach the client after the sign-in, and the conversation stored next is
    // with contact 1002, so that contact has to be there first.
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::await(ContactsRepository::getIndividual(1002)).has_value(); }, 30s));
    const ConversationEntity stored = storeListedConversation(QStringLiteral("c-e2e-emoji-colour"), 1002);
    ConversationProvider* provider = openFromTheChatList(stored.uuid);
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
    // value() gives null for a tab without a button, hence the check before it is used.
    QToolButton* selected = panel->tabButtons().value(panel->currentTab());
    ASSERT_NE(selected, nullptr);
    // The indicator slides under the selected tab first.
    ASSERT_TRUE(
        test::waitUntil([&] { return indicator->geometry().left() == selected->geometry().left(); }, 5s));
    // Each part must draw the expected colour and nothing near the other one, which also catches a
    // part that was only partly repainted.
    const auto expectIn = [&](QRgb colour, QRgb other, const char* when) {
        test::drainEvents();
        // The casts give the braced list a single element type; with mixed pointer types the loop
        // would not compile.
        for (QWidget* part : {static_cast<QWidget*>(back), static_cast<QWidget*>(selected), indicator}) {
            EXPECT_TRUE(panelPartDraws(part, colour)) << when << ": " << part->objectName().toStdString();
            EXPECT_FALSE(panelPartDraws(part, other))
                << when << ": " << part->objectName().toStdString() << " still in the other colour";
        }
    };
    expectIn(0xFFC62828, 0xFF2E7D32, "at the sign-in");

    // The configuration changes before the notice goes out. In the other order the client could
    // fetch the old red and never ask again.
    configure(service, "#2E7D32");
    announceUserChange(service);
    ASSERT_TRUE(settlesOn(0xFF2E7D32));
    expectIn(0xFF2E7D32, 0xFFC62828, "after the server's change");

    // The panel's own background, beside the backspace key, follows a switch to dark.
    const QPoint besideBack(back->x() - 4, back->y() + back->height() / 2);
    const auto backgroundIs = [&](QRgb colour) {
        test::drainEvents();
        return nearInk(panel->grab().toImage().pixelColor(besideBack), colour);
    };
    // Checked in the light theme first, which proves that the sampled pixel is background and not
    // part of an icon.
    ASSERT_TRUE(backgroundIs(AppTheme::instance().current().scaffoldBackground.rgba()));
    AppTheme::instance().animateBrightness(Brightness::dark);
    // The dark background is read from the theme only after the transition, since the value before
    // that could be one in between.
    ASSERT_TRUE(test::waitUntil([] { return !AppTheme::instance().isTransitioning(); }, 5s));
    const QRgb dark = AppTheme::instance().current().scaffoldBackground.rgba();
    EXPECT_TRUE(backgroundIs(dark)) << panel->grab().toImage().pixelColor(besideBack).name().toStdString()
                                    << " for " << QColor::fromRgba(dark).name().toStdString();
    // The change of brightness must not bring back the former colour or drop the green.
    expectIn(0xFF2E7D32, 0xFFC62828, "in the dark theme");
}

} // namespace
} // namespace orvo
