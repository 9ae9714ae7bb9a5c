/*
 * Drives the guidance overlays of a running client through real presses and checks what is drawn,
 * what takes input and what is recorded. The fixture starts the client with guidance turned on,
 * signs in and reads the user's settings back from the secret store. The overlays follow a fixed
 * order: the main screen, then the drawer, then the conversation, so a test about a later one
 * first ends the earlier ones. A layout can be replaced while its overlay stays, so tests fetch it
 * again after a resize. Ending an overlay sets its own flag, and set flags keep it away at the
 * next sign-in.
 */
#include "features/settings/settings_app_fixture.h"

#include "domain/settings/user_settings_bean.h"
#include "features/chat_list/chats_screen.h"
#include "features/chat_list/widgets/chats_list_view.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "features/shell/guidance_screens.h"
#include "features/shell/lazy_indexed_stack.h"
#include "features/shell/shell_widgets.h"
#include "ui/layout/layout_breakpoints.h"

#include <QDir>
#include <QListView>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The running client with its first-run guidance, signed in as Alice for the first
// time on this device; what was seen is read back from the user's secure store.
class FirstRunGuidanceTest : public test::SettingsAppTest {
protected:
    // Starts the window with a holder factory of its own, since guidance has to be turned on
    // before the scope is built. Then it finds the auth bloc and signs in.
    void startWithGuidance() {
        startWindow(
            [this] {
                AppScope::Holders holders = AppScope::clientHolders(m_service.host());
                // The visit path gets notifications that are only recorded, so the test run raises
                // no reminders on the desktop.
                holders.visitPath = std::make_unique<VisitPathHolders>(
                    m_background, std::make_unique<test::RecordingReminderNotifications>());
                holders.firstRunGuidance = true;
                return holders;
            },
            QSize(1200, 800));
        // The scope comes first and the bloc inside it later. The order of the condition keeps the
        // scope from being used while it is null.
        ASSERT_TRUE(
            test::waitUntil([&] { return scopeOf(*m_window) && scopeOf(*m_window)->authBloc(); }, 20s));
        m_bloc = scopeOf(*m_window)->authBloc();
        signIn();
    }
    // Works for the first sign-in and for one after a sign-out, because it begins by waiting until
    // the bloc is unauthorized. It reads m_bloc, which startWithGuidance() sets.
    void signIn() {
        ASSERT_TRUE(
            test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
        const test::EngineAccount alice = test::alice();
        ASSERT_TRUE(test::typeSignIn(*m_window, alice));
        // The home screen exists before the user's settings are loaded, and the flags stay empty
        // until then. Checks that an overlay stays away would pass too early without this wait.
        ASSERT_TRUE(
            test::waitUntil([&] { return home() != nullptr && home()->guidanceFlags().has_value(); }, 20s))
            << "the home follows the loaded settings";
        test::drainEvents();
    }
    Home* home() const { return scopeOf(*m_window)->home(); }
    GuidanceScreen* overlay(GuidanceKind kind) const { return home()->guidanceScreen(kind); }
    // Three things must hold: the overlay exists, it has a layout, and that layout is visible. An
    // overlay can count as shown without a layout when it has no target.
    bool drawn(GuidanceKind kind) const {
        GuidanceScreen* screen = overlay(kind);
        return screen != nullptr && screen->guidance() != nullptr && screen->guidance()->isVisible();
    }
    // On screen as a person sees it: painted, so that it takes the presses on it.
    bool ready(GuidanceKind kind) const { return drawn(kind) && overlay(kind)->takesInput(); }
    // Reads the settings afresh from the secret store at each call, so it shows what was written
    // and not what the client holds in memory. The result can be empty, so waiting callers test it
    // before they read a flag.
    std::optional<UserSettingsBean> stored() {
        return UserSettingsBean::fromJson(
            test::readSecret(*m_secrets, QStringLiteral("%1_userSettings").arg(test::alice().id)));
    }
    // A tap on the shade, away from the button, the text and the hole.
    void tapShade(GuidanceLayout* layout) {
        // Eight pixels below the top edge, at half the width. The press goes to the layout itself.
        test::clickAt(layout, QPoint(layout->width() / 2, 8));
        test::drainEvents();
    }
    // Taken once `layout` has come to rest: its hole over the page's target and its arrow drawn whole.
    void shot(const QString& name, const GuidanceLayout* layout) {
        // The hole and the arrow are animated. The layout rests when the hole drawn equals the
        // current page's highlight and the arrow has reached its full length.
        const auto resting = [layout] {
            return layout->shownHole() ==
                       layout->highlights()[static_cast<std::size_t>(layout->index())].rect &&
                   layout->arrowProgress() >= 1.0;
        };
        // A layout that doesn't come to rest fails the test under the picture's name, but the
        // picture is still taken, which helps to see why.
        EXPECT_TRUE(test::waitUntil(resting)) << name.toStdString();
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            test::drainEvents();
            QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
            const QString file =
                QStringLiteral("guidance_") + name +
                (b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            EXPECT_TRUE(
                m_window->grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        AppTheme::instance().setBrightness(Brightness::light);
        test::drainEvents();
    }
};

TEST_F(FirstRunGuidanceTest, RunsOnceOverTheMainScreenAndTheDrawerAndNotAgainWhenSeen) {
    startWithGuidance();
    ASSERT_TRUE(test::waitUntil([&] { return ready(GuidanceKind::mainScreen); }, 10s));
    // The layout is fetched once ready() has held, so neither the overlay nor the layout is null
    // here.
    GuidanceLayout* main = overlay(GuidanceKind::mainScreen)->guidance();
    // One page per present target: the on-call tab is hidden, so its page is skipped.
    EXPECT_EQ(main->pages().size(), main->highlights().size());
    std::vector<QString> keys;
    for (const GuidancePage& page : main->pages()) {
        keys.push_back(page.textKey);
    }
    EXPECT_EQ(std::count(keys.begin(), keys.end(), QStringLiteral("label.guide.tab_schedules")), 0);
    const std::size_t tabs = home()->rail()->destinations().size();
    EXPECT_GE(main->pageCount(), static_cast<int>(tabs));
    // The tab pages come last, in the rail's order. With 9 pages and 5 tabs, keys[4] is the first
    // tab page, which must be the one for conversations.
    EXPECT_EQ(keys[keys.size() - tabs], QStringLiteral("label.guide.tab_conversations"));
    // The button offers to skip as long as further pages follow. On the last page it says finish
    // instead.
    EXPECT_EQ(main->button()->text(), uiText(QStringLiteral("cta.skip")));

    tapShade(main);
    // The tour starts at index 0, so one tap leads to index 1, the avatar's page, which the check
    // after the resize relies on.
    EXPECT_EQ(main->index(), 1) << "a tap goes to the next page";
    shot(QStringLiteral("main"), main);

    // A resize moves the highlights with their targets.
    m_window->resize(1000, 760);
    test::drainEvents();
    ASSERT_TRUE(test::waitUntil([&] { return overlay(GuidanceKind::mainScreen)->guidance() != nullptr; }));
    // The layout is fetched again, as the resize may have led to a new one. The page reached must
    // be kept all the same.
    main = overlay(GuidanceKind::mainScreen)->guidance();
    EXPECT_EQ(main->index(), 1);
    const QRectF moved = main->highlights()[1].rect;
    // The avatar's bounds are taken in the overlay's coordinates and widened by 8 on each side.
    // Bounds at (20, 20) of 40 by 40 give a hole at (12, 12) of 56 by 56.
    EXPECT_EQ(moved, QRectF(globalPaintBounds(home()->rail()->avatar(), overlay(GuidanceKind::mainScreen)))
                         .adjusted(-8, -8, 8, 8))
        << "the avatar's hole follows the avatar";

    // Skip ends it as seen; the drawer opens and its own overlay follows 500 ms later.
    test::clickAt(main->button());
    test::drainEvents();
    ASSERT_TRUE(test::waitUntil([&] { return stored() && stored()->isMainShown; }));
    // Skipping the main tour records that tour alone. The drawer's flag must still be unset, or
    // its overlay would not follow.
    EXPECT_FALSE(stored()->isMenuShown);
    EXPECT_TRUE(home()->isDrawerOpen());
    EXPECT_FALSE(overlay(GuidanceKind::mainScreen)->isShown());
    // The pending state lies between the drawer opening and its overlay being shown, so it is
    // awaited before ready().
    ASSERT_TRUE(test::waitUntil([&] { return overlay(GuidanceKind::sideMenu)->isShowPending(); }));
    ASSERT_TRUE(test::waitUntil([&] { return ready(GuidanceKind::sideMenu); }, 5s));
    GuidanceLayout* menu = overlay(GuidanceKind::sideMenu)->guidance();
    ASSERT_EQ(menu->pageCount(), 2);
    EXPECT_EQ(menu->pages()[0].textKey, QStringLiteral("label.guide.presence"));
    // The three controls are found by object name. The first page's hole has to contain all of
    // them, so a hole around a single control fails.
    for (const char* control : {"online", "away", "dnd"}) {
        const QWidget* view =
            m_window->findChild<AppDrawer*>()->findChild<QWidget*>(QString::fromLatin1(control));
        ASSERT_NE(view, nullptr) << control;
        EXPECT_TRUE(menu->highlights()[0].rect.contains(
            QRectF(globalPaintBounds(view, overlay(GuidanceKind::sideMenu)))))
            << "the presence page's hole takes in every presence control: " << control;
    }
    shot(QStringLiteral("drawer"), menu);
    // There are two pages, so this tap reaches the last one and the button changes its label. The
    // next tap ends the tour, records it and closes the drawer.
    tapShade(menu);
    EXPECT_EQ(menu->button()->text(), uiText(QStringLiteral("cta.finish")));
    tapShade(menu);
    ASSERT_TRUE(test::waitUntil([&] { return stored() && stored()->isMenuShown; }));
    ASSERT_TRUE(test::waitUntil([&] { return !home()->isDrawerOpen(); }));

    // The conversation overlay waits for a conversation: nothing drawn, nothing recorded.
    ASSERT_TRUE(test::waitUntil([&] { return overlay(GuidanceKind::conversation)->isShown(); }, 5s));
    EXPECT_FALSE(drawn(GuidanceKind::conversation));
    // An overlay that has drawn nothing must not be recorded as seen, or the user would miss it
    // later.
    EXPECT_FALSE(stored()->isChatShown);
    // The widget found at the tab's place must be the tab itself. The waiting overlay covers it
    // but has to let presses through.
    EXPECT_EQ(test::widgetUnder(home()->rail()->button(AppMenuPrimary::contacts)),
              home()->rail()->button(AppMenuPrimary::contacts))
        << "an overlay without a target takes no input";

    // Signed in again, the seen overlays stay away.
    m_bloc->add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
    signIn();
    EXPECT_FALSE(overlay(GuidanceKind::mainScreen)->isShowPending());
    EXPECT_FALSE(overlay(GuidanceKind::mainScreen)->isShown());
    EXPECT_FALSE(overlay(GuidanceKind::sideMenu)->isShowPending());
    EXPECT_FALSE(overlay(GuidanceKind::sideMenu)->isShown());
}

TEST_F(FirstRunGuidanceTest, TheDrawersGuidanceButtonRunsItAgain) {
    startWithGuidance();
    ASSERT_TRUE(test::waitUntil([&] { return ready(GuidanceKind::mainScreen); }, 10s));
    // Both tours are ended by their button on the first page, which records them as seen without
    // going through the pages.
    test::clickAt(overlay(GuidanceKind::mainScreen)->guidance()->button());
    ASSERT_TRUE(test::waitUntil([&] { return ready(GuidanceKind::sideMenu); }, 5s));
    test::clickAt(overlay(GuidanceKind::sideMenu)->guidance()->button());
    ASSERT_TRUE(test::waitUntil([&] { return stored() && stored()->isMenuShown; }));
    ASSERT_TRUE(test::waitUntil([&] { return !home()->isDrawerOpen(); }));

    test::clickAt(home()->rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(home()->isDrawerOpen());
    // The drawer's guidance entry clears both recorded flags and closes the drawer, and then the
    // main tour starts anew without a new sign-in.
    test::clickAt(home()->drawer()->findChild<QWidget*>(QStringLiteral("guidance")));
    ASSERT_TRUE(
        test::waitUntil([&] { return stored() && !stored()->isMainShown && !stored()->isMenuShown; }));
    EXPECT_FALSE(home()->isDrawerOpen());
    ASSERT_TRUE(test::waitUntil([&] { return ready(GuidanceKind::mainScreen); }, 5s));
}

// Every tap on the shade goes a page on, wherever it lands: on the control the page explains,
// on a tab or on More under the shade; nothing under the shade is pressed. A tap on the last
// page finishes the tour.
TEST_F(FirstRunGuidanceTest, EveryTapOnTheShadeGoesOnAndPressesNothingUnderIt) {
    startWithGuidance();
    ASSERT_TRUE(test::waitUntil([&] { return ready(GuidanceKind::mainScreen); }, 10s));
    GuidanceLayout* main = overlay(GuidanceKind::mainScreen)->guidance();
    // The first page must be the one for the new-conversation control, since the first press below
    // is aimed at exactly that control.
    ASSERT_EQ(main->pages().front().textKey, QStringLiteral("label.guide.new_conversation"));
    const int pages = main->pageCount();
    // The three presses below use up three pages and the finishing tap needs one more. With
    // exactly 4 pages they lead from index 0 to 3, the last one.
    ASSERT_GE(pages, 4);
    // The chosen tab and the depth of the navigator are kept from before the taps, so that a press
    // that got through the shade would show as a change.
    const int chatTab = home()->tabs()->index();
    const int depth = m_window->navigator().depth();

    QWidget* newChat = nullptr;
    // More than one widget may carry this name, so the one attached to the window is wanted. If
    // several are attached, the last one found is kept.
    for (QWidget* view : home()->findChildren<QWidget*>(QStringLiteral("newChat"))) {
        newChat = isAttached(view) ? view : newChat;
    }
    ASSERT_NE(newChat, nullptr);
    QPushButton* contacts = home()->rail()->button(AppMenuPrimary::contacts);
    QPushButton* more = home()->rail()->button(AppMenuPrimary::more);
    const std::vector<std::pair<QWidget*, const char*>> targets{
        {newChat, "the new-conversation control the page points at"}, {contacts, "a tab"}, {more, "More"}};
    for (const auto& [target, what] : targets) {
        const int page = main->index();
        // This check comes before the press: the topmost widget at the target's place must be the
        // layout, which is why the press can't reach the control.
        EXPECT_EQ(test::widgetUnder(target), main) << "the shade lies over " << what;
        test::clickAt(target);
        test::drainEvents();
        EXPECT_EQ(main->index(), page + 1) << what;
    }
    EXPECT_EQ(home()->tabs()->index(), chatTab) << "no tab was chosen under the shade";
    EXPECT_FALSE(home()->isDrawerOpen()) << "More was not pressed under the shade";
    EXPECT_EQ(m_window->navigator().depth(), depth) << "no screen opened under the shade";

    // Taps on to the last page from wherever the loop above ended. With 9 pages and index 3, five
    // taps lead to index 8.
    for (int page = main->index(); page + 1 < pages; ++page) {
        test::clickAt(contacts);
        test::drainEvents();
    }
    EXPECT_EQ(main->index(), pages - 1);
    EXPECT_EQ(main->button()->text(), uiText(QStringLiteral("cta.finish")));
    // On the last page the same tap ends the tour and records it. The tab pressed on must still
    // not be chosen.
    test::clickAt(contacts);
    ASSERT_TRUE(test::waitUntil([&] { return stored() && stored()->isMainShown; }))
        << "a tap on the last page finishes the tour";
    EXPECT_EQ(home()->tabs()->index(), chatTab);
}

// The rail builds its tabs again when the window enters the small-tablet layout (lower tabs);
// the tour measured at that moment still has a page and a hole for every tab, where the tab
// is drawn now.
TEST_F(FirstRunGuidanceTest, TheTabPagesOutliveTheRailBuildingItsTabsAgain) {
    startWithGuidance();
    ASSERT_TRUE(test::waitUntil([&] { return ready(GuidanceKind::mainScreen); }, 10s));
    // The number of pages before the resize. A tab that was lost while the rail was built again
    // would make the later count smaller.
    const int pages = overlay(GuidanceKind::mainScreen)->guidance()->pageCount();
    // Finds the tab's page by its text key and compares its hole with where the tab is now. Layout
    // and button are fetched at each call, since both may be replaced by the resize. A page that
    // is gone gives false.
    const auto tabHoleMatchesTab = [&](AppMenuPrimary tab, const char* key) {
        GuidanceLayout* main = overlay(GuidanceKind::mainScreen)->guidance();
        for (std::size_t i = 0; i < main->pages().size(); ++i) {
            if (main->pages()[i].textKey == QLatin1String(key)) {
                // Landscape: the hole is the tab's own rectangle.
                return main->highlights()[i].rect ==
                       globalPaintBounds(home()->rail()->button(tab), overlay(GuidanceKind::mainScreen));
            }
        }
        return false;
    };
    // Checked before the resize as well, so that a later failure can be put down to the rebuilt
    // rail.
    ASSERT_TRUE(tabHoleMatchesTab(AppMenuPrimary::calls, "label.guide.tab_calls"));

    // 1000 x 600: shortest side under 630, longest 800 or more, landscape.
    m_window->resize(1000, 600);
    test::drainEvents();
    // Confirms that the new size really falls into the small-tablet layout. Otherwise the checks
    // below could pass without the rail having built its tabs again.
    ASSERT_TRUE(LayoutBreakpoints{QSizeF(m_window->size())}.isSmallTablet());
    ASSERT_TRUE(drawn(GuidanceKind::mainScreen));
    EXPECT_EQ(overlay(GuidanceKind::mainScreen)->guidance()->pageCount(), pages);
    EXPECT_TRUE(tabHoleMatchesTab(AppMenuPrimary::calls, "label.guide.tab_calls"))
        << "the hole moved with the lower tab";
    // The label still offers to skip, so the tour hasn't jumped to its last page.
    EXPECT_EQ(overlay(GuidanceKind::mainScreen)->guidance()->button()->text(),
              uiText(QStringLiteral("cta.skip")));
    // A second tab, so that the match doesn't hang on one position in the rail.
    EXPECT_TRUE(tabHoleMatchesTab(AppMenuPrimary::files, "label.guide.tab_files"));
}

// With the main and drawer guidance seen, the conversation's overlay comes once a
// conversation is open beside the list, points at its controls, and finishing it is
// recorded; a conversation opened again shows nothing.
TEST_F(FirstRunGuidanceTest, TheConversationOverlayComesWithAnOpenConversationAndIsRecorded) {
    // A fixed identifier, used both for the seeded message and to find the conversation's row in
    // the list later.
    const QString conversation = QStringLiteral("6c1f3f0e-2c55-4a7e-9d0f-3b7a1f2c9e11");
    // The contacts and the message from bob are put into the service before the client starts, so
    // the client finds them when it catches up after the sign-in.
    m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                      Json{{"first_id", 1001}, {"individuals", 3}});
    m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/chat"),
                      Json{{"from", test::bob().id},
                           {"to", test::alice().id},
                           {"text", "Are you on the ward today?"},
                           {"conversation_uuid", conversation.toStdString()}});
    startWithGuidance();
    ASSERT_TRUE(test::waitUntil([&] { return ready(GuidanceKind::mainScreen); }, 10s));
    // The main and the drawer tours come first and would cover the list, so both are ended by
    // their button. The conversation overlay is awaited after that.
    test::clickAt(overlay(GuidanceKind::mainScreen)->guidance()->button());
    ASSERT_TRUE(test::waitUntil([&] { return ready(GuidanceKind::sideMenu); }, 5s));
    test::clickAt(overlay(GuidanceKind::sideMenu)->guidance()->button());
    ASSERT_TRUE(test::waitUntil([&] { return stored() && stored()->isMenuShown; }));
    ASSERT_TRUE(test::waitUntil([&] { return !home()->isDrawerOpen(); }));
    ASSERT_TRUE(test::waitUntil([&] { return overlay(GuidanceKind::conversation)->isShown(); }, 5s));
    EXPECT_FALSE(drawn(GuidanceKind::conversation)) << "no conversation, nothing drawn";

    // The conversation's row in the chat tab, pressed through the window.
    auto* chats = m_window->findChild<ChatsScreen*>();
    ASSERT_NE(chats, nullptr);
    ChatsListView* list = chats->listView();
    // rowOf() gives a negative value while the conversation isn't listed. The list must be visible
    // too, as the row's rectangle is used for a press.
    ASSERT_TRUE(
        test::waitUntil([&] { return list->model()->rowOf(conversation) >= 0 && list->isVisible(); }, 20s))
        << "the caught-up conversation is listed";
    // Lets waiting layout work finish, so that the row's rectangle is still right when the press
    // arrives.
    test::drainEvents();
    const QModelIndex row = list->model()->index(list->model()->rowOf(conversation));
    test::clickAt(list->list()->viewport(), list->list()->visualRect(row).center());
    ASSERT_TRUE(test::waitUntil([&] { return m_window->findChild<ConversationScreen*>() != nullptr; }, 10s));
    ASSERT_TRUE(test::waitUntil([&] { return ready(GuidanceKind::conversation); }, 10s));
    GuidanceLayout* layout = overlay(GuidanceKind::conversation)->guidance();
    std::vector<QString> keys;
    for (const GuidancePage& page : layout->pages()) {
        keys.push_back(page.textKey);
    }
    EXPECT_EQ(layout->pages().size(), layout->highlights().size());
    // The test asks for the avatar's and the message field's pages and leaves open which others
    // there are and in what order.
    EXPECT_NE(std::find(keys.begin(), keys.end(), QStringLiteral("label.guide.conversation_avatar")),
              keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), QStringLiteral("label.guide.conversation_message_input")),
              keys.end());
    // Being on screen doesn't count as seen. The flag is set when the tour is finished.
    EXPECT_FALSE(stored()->isChatShown);
    shot(QStringLiteral("conversation"), layout);

    // Each tap on the shade (left, over the rail: no hole there) goes a page on; the
    // last one finishes and records it.
    for (int i = 0; i < layout->pageCount() && drawn(GuidanceKind::conversation); ++i) {
        GuidanceLayout* current = overlay(GuidanceKind::conversation)->guidance();
        // Four pixels from the left edge at half the height, which lies over the rail.
        test::clickAt(current, QPoint(4, current->height() / 2));
        test::drainEvents();
    }
    ASSERT_TRUE(test::waitUntil([&] { return stored() && stored()->isChatShown; }));
    ASSERT_TRUE(test::waitUntil([&] { return !overlay(GuidanceKind::conversation)->isShown(); }));
    EXPECT_FALSE(drawn(GuidanceKind::conversation));

    // Seen once is seen: neither the next conversation nor the next sign-in brings it back.
    const auto opensNothing = [&](const char* when) {
        ChatsListView* rows = m_window->findChild<ChatsScreen*>()->listView();
        ASSERT_TRUE(test::waitUntil([&] {
            return rows->model()->rowOf(conversation) >= 0 && rows->isVisible();
        })) << when;
        test::drainEvents();
        test::clickAt(
            rows->list()->viewport(),
            rows->list()->visualRect(rows->model()->index(rows->model()->rowOf(conversation))).center());
        // The overlay could come only with an open conversation, so the checks below wait until
        // the screen is attached to the window.
        ASSERT_TRUE(
            test::waitUntil([&] { return isAttached(m_window->findChild<ConversationScreen*>()); }, 10s))
            << when;
        test::drainEvents();
        EXPECT_FALSE(overlay(GuidanceKind::conversation)->isShowPending()) << when;
        EXPECT_FALSE(overlay(GuidanceKind::conversation)->isShown()) << when;
    };
    opensNothing("the same session");
    m_bloc->add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
    signIn();
    // The flag is read from the home screen that the new sign-in built, so it must have come from
    // the store.
    EXPECT_TRUE(home()->guidanceFlags()->isChatShown) << "read back from the user's store";
    opensNothing("after signing in again");
}

// The conversation's overlay takes a press only once it is on screen: until its shade has been
// painted, a press in the conversation reaches the conversation (the overlay's paints held back
// here stand for a repaint that has not come yet); once painted, the shade takes it.
TEST_F(FirstRunGuidanceTest, TheConversationOverlayTakesNoPressBeforeItIsPainted) {
    const QString conversation = QStringLiteral("6c1f3f0e-2c55-4a7e-9d0f-3b7a1f2c9e12");
    m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                      Json{{"first_id", 1001}, {"individuals", 3}});
    m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/chat"),
                      Json{{"from", test::bob().id},
                           {"to", test::alice().id},
                           {"text", "Bed 4 is free"},
                           {"conversation_uuid", conversation.toStdString()}});
    startWithGuidance();
    ASSERT_TRUE(test::waitUntil([&] { return ready(GuidanceKind::mainScreen); }, 10s));
    test::clickAt(overlay(GuidanceKind::mainScreen)->guidance()->button());
    ASSERT_TRUE(test::waitUntil([&] { return ready(GuidanceKind::sideMenu); }, 5s));
    test::clickAt(overlay(GuidanceKind::sideMenu)->guidance()->button());
    ASSERT_TRUE(test::waitUntil([&] { return stored() && stored()->isMenuShown; }));
    ASSERT_TRUE(test::waitUntil([&] { return !home()->isDrawerOpen(); }));
    ASSERT_TRUE(test::waitUntil([&] { return overlay(GuidanceKind::conversation)->isShown(); }, 5s));

    ChatsListView* list = m_window->findChild<ChatsScreen*>()->listView();
    ASSERT_TRUE(
        test::waitUntil([&] { return list->model()->rowOf(conversation) >= 0 && list->isVisible(); }, 20s));
    test::drainEvents();
    // With updates off the overlay gets no paint events, while its layout is still built. That
    // holds it in the state between being set up and being on screen.
    overlay(GuidanceKind::conversation)->setUpdatesEnabled(false);
    const QModelIndex row = list->model()->index(list->model()->rowOf(conversation));
    test::clickAt(list->list()->viewport(), list->list()->visualRect(row).center());
    // Waits for the layout and not for ready(), which can't become true while the painting is held
    // back.
    ASSERT_TRUE(
        test::waitUntil([&] { return overlay(GuidanceKind::conversation)->guidance() != nullptr; }, 10s));
    test::drainEvents();
    auto* screen = m_window->findChild<ConversationScreen*>();
    ASSERT_NE(screen, nullptr);
    QWidget* field = screen->bottomBar()->textBar()->field();
    EXPECT_FALSE(overlay(GuidanceKind::conversation)->takesInput());
    // The widget found may be a part inside the message field, so a descendant of the field is
    // accepted too.
    QWidget* under = test::widgetUnder(field);
    EXPECT_TRUE(under == field || field->isAncestorOf(under))
        << "the press reaches the unpainted conversation";
    test::clickAt(field);
    EXPECT_TRUE(test::waitUntil([&] { return field->hasFocus(); })) << "and the field takes it";

    // Turning updates on again makes Qt schedule a repaint. That paint is what lets the overlay
    // take input.
    overlay(GuidanceKind::conversation)->setUpdatesEnabled(true);
    ASSERT_TRUE(test::waitUntil([&] { return overlay(GuidanceKind::conversation)->takesInput(); }));
    // The same spot as before now gives the overlay's layout, so the field beneath no longer gets
    // the press.
    EXPECT_EQ(test::widgetUnder(field), overlay(GuidanceKind::conversation)->guidance())
        << "painted, the shade takes the press";
}

} // namespace
} // namespace orvo
