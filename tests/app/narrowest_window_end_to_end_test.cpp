// The main window narrowed as far as a person can drag it: the chat list keeps its width and the
// conversation beside it keeps room for its composer, whose priority buttons stay apart.
#include "app/app_scope.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_priority_bar.h"
#include "features/shell/adaptive_layout.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "support/app_window_fixture.h"
#include "support/local_service.h"
#include "support/stand_in_users.h"
#include "support/test_support.h"
#include "ui/frames/screen_frames.h"
#include "ui/theme/app_theme.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class NarrowestWindowTest : public test::AppWindowTest {};

TEST_F(NarrowestWindowTest, TheConversationBesideTheChatListKeepsItsComposerApart) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    AppWindow& window = startWindow(service, Holders::client, QSize(1100, 760));
    ASSERT_TRUE(signIn(test::alice()));
    ConversationProvider* provider = openListedConversation(QStringLiteral("c-narrow-bob"), 1002);
    ASSERT_NE(provider, nullptr);

    // As a drag of the window's edge asks for: far narrower and lower than anything usable.
    window.resize(420, 400);
    test::drainEvents();
    EXPECT_GE(window.width(), 732);
    EXPECT_GE(window.height(), 560);
    ConversationScreen* screen = provider->screen();
    EXPECT_GE(screen->width(), 360);
    EXPECT_LE(screen->mapTo(&window, QPoint(screen->width(), 0)).x(), window.width())
        << "the conversation runs past the window's right edge";
    ConversationPriorityBar* bar = screen->bottomBar()->priorityBar();
    ASSERT_TRUE(bar->isVisible());
    const auto area = [bar](ChatMessagePriority priority) {
        QPushButton* button = bar->priorityButton(priority);
        return button != nullptr && button->isVisible()
                   ? QRect(button->mapTo(bar, QPoint(0, 0)), button->size())
                   : QRect();
    };
    const QRect fyi = area(ChatMessagePriority::forYouInformation);
    const QRect asap = area(ChatMessagePriority::asSoonAsPossible);
    const QRect urgent = area(ChatMessagePriority::urgent);
    ASSERT_FALSE(fyi.isEmpty());
    ASSERT_FALSE(asap.isEmpty());
    ASSERT_FALSE(urgent.isEmpty());
    EXPECT_FALSE(fyi.intersects(asap));
    EXPECT_FALSE(asap.intersects(urgent));
    EXPECT_LE(urgent.right(), bar->width());
}

// The Contacts tab, built in a wide window, narrows as far as the two panes let it: its app
// bar gives up the room it kept before the status row instead of holding the window at the
// width it was built at, and at the narrow width the title still ends before the status row,
// whose buttons stay inside the window.
TEST_F(NarrowestWindowTest, TheContactsTabNarrowsToItsPanesWithTheTitleClearOfTheStatusRow) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = startWindow(service, Holders::client, QSize(1200, 760));
    ASSERT_TRUE(signIn(test::alice()));
    Home* home = scopeOf(window)->home();
    test::clickAt(home->rail()->button(AppMenuPrimary::contacts));
    auto* tab = qobject_cast<PrimaryScaffold*>(home->findChild<QWidget*>(toName(AppMenuPrimary::contacts)));
    AdaptiveLayout* panes = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        panes = tab != nullptr ? tab->findChild<AdaptiveLayout*>() : nullptr;
        return panes != nullptr && panes->isVisible();
    }));
    test::drainEvents();

    window.resize(420, 400);
    test::drainEvents();
    EXPECT_EQ(window.width(), home->rail()->width() + int(panes->leadingWidth()) + 360)
        << "the window stops at the rail, the list pane and the detail pane's least width";
    FrameAppBar* bar = tab->appBar();
    EXPECT_LE(bar->mapTo(&window, QPoint(bar->width(), 0)).x(), window.width());
    QWidget* status = bar->behind();
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(status->isVisible());
    EXPECT_LE(bar->titleArea()->geometry().right(), status->geometry().left())
        << "the title runs into the status row";
    EXPECT_FALSE(bar->findChild<QLabel*>(QStringLiteral("tabTitle"))->text().isEmpty());
    for (QWidget* button : status->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (button->isVisible()) {
            EXPECT_TRUE(status->rect().contains(button->geometry())) << button->metaObject()->className();
        }
    }
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(b);
        test::drainEvents();
        window.grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                         .filePath(b == Brightness::light
                                                       ? QStringLiteral("contacts_tab_narrowest_light.png")
                                                       : QStringLiteral("contacts_tab_narrowest_dark.png")));
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

} // namespace
} // namespace orvo
