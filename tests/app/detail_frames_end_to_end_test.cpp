// The detail screens in the running client (real start-up, composition root and window
// against the stand-in over TLS) sit in the card frame: a tinted title area over a card, the
// screen's avatar over the card's top edge, in light and dark, in a wide and a narrow window.
#include "app/app_scope.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "database/repositories/contacts_repository.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_list_screen.h"
#include "features/contacts/contacts_search_list.h"
#include "features/contacts/detail_rows.h"
#include "features/contacts/details/conversation_details.h"
#include "features/contacts/details/group_details.h"
#include "features/contacts/individual_details.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/conversation_app_bar.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "support/app_window_fixture.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/frames/screen_frames.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"

#include <QDir>
#include <QLabel>
#include <QListView>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The run's world (tools/localservice/world.json) has Cardiology as an organisation group.
constexpr std::int64_t kCardiology = 900002;
// The world has this id, and the last test seeds three individuals starting from 1001, then waits
// until this one is in the contacts repository before using it.
constexpr std::int64_t kBob = 1002;

// Presses a contact's row on the Contacts tab until the details show beside the list.
template <typename Details> Details* openOnContactsTab(Home* home, std::int64_t orvoId) {
    // Looks for the details by type under the home, not by contact. Details of that type already
    // there would end the search before a press, so each test calls this once on a fresh window.
    const auto shown = [&] { return home->findChild<Details*>(); };
    // Up to three rounds, each starting again from the tab's button. A round whose press brings up
    // no details within 10 seconds is repeated; a row that is never listed ends the search at
    // once.
    for (int attempt = 0; attempt < 3 && shown() == nullptr; ++attempt) {
        test::clickAt(home->rail()->button(AppMenuPrimary::contacts));
        QListView* view = nullptr;
        QModelIndex row;
        // Each poll looks up the list and the row afresh, because the contacts may still be
        // loading and an index from an earlier poll may no longer fit the model. What the
        // successful poll found is left in `view` and `row` for the press below.
        const bool listed = test::waitUntil(
            [&] {
                ContactsList* contacts = home->findChild<ContactsList*>();
                // A list that exists but is hidden counts as missing: `view` stays null, the row
                // loop does not run, and the wait goes on.
                view = contacts != nullptr && contacts->isVisible() ? contacts->list()->listView() : nullptr;
                row = QModelIndex();
                for (int r = 0; view != nullptr && r < view->model()->rowCount(); ++r) {
                    const QModelIndex index = view->model()->index(r, 0);
                    // Header rows share the model with the contacts, so they are ruled out before
                    // the id is compared. The loop does not stop at a match: if the id is listed
                    // twice, the lower row is pressed.
                    if (!index.data(ContactsListModel::HeaderRole).toBool() &&
                        index.data(ContactsListModel::OrvoIdRole).toLongLong() == orvoId) {
                        row = index;
                    }
                }
                return row.isValid();
            },
            30s);
        if (!listed) {
            return nullptr;
        }
        // The row may lie outside the visible part of the list. It is scrolled in and the events
        // are drained first, so that `visualRect` gives a place that can really be pressed, in the
        // viewport's coordinates.
        view->scrollTo(row);
        test::drainEvents();
        test::clickAt(view->viewport(), view->visualRect(row).center());
        // The result is not needed here, since the loop's condition and the final return both look
        // for the details again.
        test::waitUntil([&] { return shown() != nullptr; }, 10s);
    }
    return shown();
}

// The details' header buttons are the shared icon-over-label button: its label is the
// button's text, and icon and label take the primary colour of the theme in force.
void expectHeaderIconButton(QWidget* widget, const char* key) {
    auto* button = qobject_cast<HeaderIconButton*>(widget);
    // A failed ASSERT leaves only this helper, and the calling test carries on with its next line.
    // The message copes with a null widget as well as one of another class.
    ASSERT_NE(button, nullptr) << key << ": " << (widget ? widget->metaObject()->className() : "none");
    EXPECT_EQ(button->label()->text(), uiText(QString::fromLatin1(key)));
    // Both themes are tried so that a colour set once and not updated shows up wherever the two
    // primaries differ. Light comes last, which leaves the theme as `screenshots` leaves it.
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        // Style settings reach a widget's palette when it is polished, which may not have happened
        // yet, so it is forced before the colour is read.
        button->label()->ensurePolished();
        EXPECT_EQ(button->label()->palette().color(QPalette::WindowText), currentTheme().primaryColor) << key;
    }
}

class DetailFramesEndToEnd : public test::AppWindowTest {
protected:
    // The screen's window in light and dark, at the window's size and at a narrow one.
    void screenshots(const QString& name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        const QSize wide = m_window->size();
        // Four pictures per call. With a 1200x800 window and the name "frame_group_details" the
        // first is frame_group_details_1200x800_light.png and the last
        // frame_group_details_800x600_dark.png. They are saved for viewing and not compared with
        // anything.
        for (const QSize size : {wide, QSize(800, 600)}) {
            m_window->resize(size);
            for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
                AppTheme::instance().setBrightness(brightness);
                test::drainEvents();
                m_window->grab().save(
                    QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                        .filePath(QStringLiteral("%1_%2x%3_%4.png")
                                      .arg(name)
                                      .arg(size.width())
                                      .arg(size.height())
                                      .arg(brightness == Brightness::dark ? "dark" : "light")));
            }
        }
        // Puts back the light theme and the starting size, so the geometry checks that follow a
        // call measure the wide layout.
        AppTheme::instance().setBrightness(Brightness::light);
        m_window->resize(wide);
        test::drainEvents();
    }
};

// The avatar is the frame's top view: over the card's top edge, whole under the title area.
void expectAvatarOverTheCardsEdge(QWidget* screen, AppLabeledAvatar* avatar) {
    auto* frame = screen->findChild<ScreenCardContainer*>();
    ASSERT_NE(frame, nullptr) << "the screen is framed by the card container";
    ASSERT_TRUE(frame->isVisible());
    EXPECT_FALSE(frame->card()->isAncestorOf(avatar)) << "the avatar lies over the card, not in it";
    // `mapTo` needs the frame to be an ancestor of the avatar, so this has to hold before the box
    // is worked out.
    ASSERT_TRUE(frame->isAncestorOf(avatar));
    const QRect avatarBox(avatar->mapTo(frame, QPoint(0, 0)), avatar->size());
    // The card's box starts 48 under the title area.
    const int edge = frame->scaffold()->appBar()->height() + 48;
    // With a title area 100 high the edge is at 148: an avatar 80 high placed at 110 spans 110 to
    // 189 and passes. One at 148 would sit wholly inside the card, and one at 95 would reach into
    // the title area.
    EXPECT_LT(avatarBox.top(), edge);
    EXPECT_GT(avatarBox.bottom(), edge);
    EXPECT_GE(avatarBox.top(), frame->scaffold()->appBar()->height()) << "not cut by the title area";
    // The 2 pixels allow for whole-number rounding: in a frame 801 wide the middle is 400, while
    // an avatar 80 wide at 360 has its centre at 399.
    EXPECT_NEAR(avatarBox.center().x(), frame->width() / 2, 2);
}

TEST_F(DetailFramesEndToEnd, AGroupsDetailsOnTheContactsTab) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true, .world = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    startWindow(service, Holders::client, QSize(1200, 800));
    ASSERT_TRUE(signIn(test::alice()));

    auto* details = openOnContactsTab<GroupDetails>(scopeOf(*m_window)->home(), kCardiology);
    ASSERT_NE(details, nullptr);
    // The details can exist before their contact has loaded, so a visible screen with a name is
    // awaited before anything is pictured or measured.
    ASSERT_TRUE(test::waitUntil([&] { return details->isVisible() && details->name()->text() != ""; }, 30s));
    screenshots(QStringLiteral("frame_group_details"));
    expectAvatarOverTheCardsEdge(details, details->avatar());
    auto* frame = details->findChild<ScreenCardContainer*>();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->scaffold()->appBar()->isAncestorOf(details->name())) << "the name in the title area";
    EXPECT_TRUE(frame->card()->isAncestorOf(details->searchButton())) << "the header in the card";
    EXPECT_TRUE(frame->card()->isAncestorOf(details->list()));
    // The button checks come last because they switch the theme.
    expectHeaderIconButton(details->broadcastButton(), "cta.broadcast");
    expectHeaderIconButton(details->searchButton(), "cta.chatSearch");
    expectHeaderIconButton(details->chatButton(), "cta.chat");
}

TEST_F(DetailFramesEndToEnd, AnIndividualsDetailsOnTheContactsTab) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true, .world = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    startWindow(service, Holders::client, QSize(1200, 800));
    ASSERT_TRUE(signIn(test::alice()));

    auto* details = openOnContactsTab<IndividualDetails>(scopeOf(*m_window)->home(), kBob);
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The start button is awaited too, so that the pictures include it.
            return details->isVisible() && details->name()->text() != "" &&
                   details->startButton()->isVisible();
        },
        30s));
    screenshots(QStringLiteral("frame_individual_details"));
    expectAvatarOverTheCardsEdge(details, details->avatar());
    auto* frame = details->findChild<ScreenCardContainer*>();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->scaffold()->appBar()->isAncestorOf(details->name())) << "the name in the title area";
    EXPECT_TRUE(frame->scaffold()->appBar()->isAncestorOf(details->starButton()));
    EXPECT_TRUE(frame->card()->isAncestorOf(details->loadingPlaceholder())) << "the body in the card";
    // `isAncestorOf` follows the parent chain, not the position on screen: the button may be drawn
    // over the card but must not be a child of it.
    EXPECT_FALSE(frame->card()->isAncestorOf(details->startButton())) << "floating over the card";
    // Found by its object name as a plain widget; whether it is the shared header button is
    // checked by the helper below.
    auto* search = details->findChild<QWidget*>(QStringLiteral("detailsChatSearch"));
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(frame->card()->isAncestorOf(search)) << "the header in the card";
    expectHeaderIconButton(search, "cta.chatSearch");
}

// Opened from the open conversation's app bar, over the window.
TEST_F(DetailFramesEndToEnd, AConversationsDetailsFromItsAppBar) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    // The service is given the same conversation id that is stored locally further down, and both
    // it and the contacts are set up before the client starts.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/configure"),
                    Json{{"conversations", Json::array({"c-frame-bob"})}});
    startWindow(service, Holders::client, QSize(1200, 800));
    ASSERT_TRUE(signIn(test::alice()));
    // Sign-in can finish before the contacts are stored, and the conversation stored next refers
    // to this one.
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::await(ContactsRepository::getIndividual(kBob)).has_value(); }, 30s));
    const ConversationEntity stored = storeListedConversation(QStringLiteral("c-frame-bob"), kBob);
    ConversationProvider* provider = openFromTheChatList(stored.uuid);
    ASSERT_NE(provider, nullptr);

    test::clickAt(provider->screen()->appBar()->title());
    ConversationSpcDetails* details = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // Only the topmost route counts. `details` is set anew on each poll, so it is null while
        // another screen is on top and cannot keep a pointer from an earlier poll.
        const Route* top = m_window->navigator().top();
        details = top != nullptr ? qobject_cast<ConversationSpcDetails*>(top->content()) : nullptr;
        return details != nullptr && details->isVisible() && details->name()->text() != "";
    }));
    screenshots(QStringLiteral("frame_conversation_details"));
    auto* avatar = details->findChild<AppLabeledAvatar*>();
    ASSERT_NE(avatar, nullptr);
    expectAvatarOverTheCardsEdge(details, avatar);
    auto* frame = details->findChild<ScreenCardContainer*>();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->scaffold()->appBar()->isAncestorOf(details->name())) << "the name in the title area";
    EXPECT_TRUE(frame->scaffold()->appBar()->isAncestorOf(details->starButton()));
    // Compares the label's width with the width its text needs in its own font: a text needing 90
    // pixels passes in a label of 90 and fails in one of 89. This holds for the wide window, which
    // `screenshots` has restored.
    EXPECT_GE(details->name()->width(),
              details->name()->fontMetrics().horizontalAdvance(details->name()->text()))
        << "the name is shown whole";
    EXPECT_TRUE(frame->card()->isAncestorOf(details->searchButton())) << "the header in the card";
    EXPECT_TRUE(frame->card()->isAncestorOf(details->list()));
    expectHeaderIconButton(details->searchButton(), "cta.chatSearch");
}

} // namespace
} // namespace orvo
