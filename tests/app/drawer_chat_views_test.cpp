// The drawer's starred and archived entries of the running client, signed in as Alice
// against the stand-in: each entry opens its list over the window with what the store
// holds, and a pressed row opens the conversation in the chat tab.
#include "features/settings/settings_app_fixture.h"

#include "database/repositories/chat_repository.h"
#include "domain/device/device_info_service.h"
#include "domain/settings/user_settings_bean.h"
#include "features/chat_list/archived/chats_archived_list.h"
#include "features/chat_list/chats_provider.h"
#include "features/chat_list/chats_screen.h"
#include "features/chat_list/starred/chats_starred_messages.h"
#include "features/chat_list/widgets/chats_list_view.h"
#include "features/conversation/conversation_screen.h"
#include "features/settings/settings_pages.h"
#include "features/settings/settings_support.h"
#include "features/shell/adaptive_layout.h"
#include "features/startup/app_config_cubit.h"
#include "ui/input/regular_text_input.h"
#include "ui/widgets/app_version.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/placeholders.h"

#include <QAbstractButton>
#include <QDir>
#include <QListView>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The uuids the two seeded conversations are given, so that the tests find their rows by identity
// and do not depend on the order or the text of the lists.
const QString kFromBob = QStringLiteral("0b5a1c3e-8f0d-4a47-9d7e-2c6f1e9a4b10");
const QString kFromRita = QStringLiteral("7d2e4f6a-1b3c-4d5e-8f9a-0b1c2d3e4f50");

class DrawerChatViewsTest : public test::SettingsAppTest {
protected:
    void SetUp() override {
        test::SettingsAppTest::SetUp();
        m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                          Json{{"first_id", 1001}, {"individuals", 3}});
        // Caught up at sign-in: one conversation with Bob, one with Rita.
        for (const auto& [from, uuid, text] :
             {std::tuple{test::bob().id, kFromBob, "The wound on bed 4 looks better"},
              std::tuple{test::rita().id, kFromRita, "Pharmacy closes at six today"}}) {
            m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/chat"),
                              Json{{"from", from},
                                   {"to", test::alice().id},
                                   {"text", text},
                                   {"conversation_uuid", uuid.toStdString()}});
        }
    }

    // The result of findChild() is dereferenced at once, so this may be called only after
    // startSignedIn() has built the window with its chat tab.
    ChatsListView* chatList() const { return m_window->findChild<ChatsScreen*>()->listView(); }
    // A uuid without a row gives a negative index, so zero, the first row, already counts as
    // listed.
    bool listed(ChatsListView* list, const QString& uuid) const { return list->model()->rowOf(uuid) >= 0; }
    // The entry is the object name of a widget in the drawer, such as "starred". A failed ASSERT
    // leaves only this helper and the test body runs on, so the tests check the page they expect
    // right afterwards.
    void openEntry(const char* entry) {
        Home* home = scopeOf(*m_window)->home();
        test::clickAt(home->rail()->button(AppMenuPrimary::more));
        ASSERT_TRUE(home->isDrawerOpen());
        test::clickAt(home->drawer()->findChild<QWidget*>(QString::fromLatin1(entry)));
        // The press has to close the drawer by itself. Waiting for that keeps the next step from
        // meeting a window that the drawer still covers.
        ASSERT_TRUE(test::waitUntil([&] { return !home->isDrawerOpen(); }));
    }
    // Waits until the top route has the given name and its screen is visible, then returns that
    // screen. It uses EXPECT because ASSERT cannot stand in a function that returns a value; on a
    // timeout the result may be null, so callers assert on it.
    template <typename Screen> Screen* topScreen(const QString& route) {
        Screen* screen = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            const Route* top = topRoute();
            // Set anew on each pass, so a pointer found under an earlier top route is not carried
            // over.
            screen = top != nullptr && top->nameOrEmpty() == route ? top->content()->findChild<Screen*>()
                                                                   : nullptr;
            // findChild() searches below the content and not the content itself, so a page that is
            // directly the route's content needs this cast.
            if (screen == nullptr && top != nullptr && top->nameOrEmpty() == route) {
                screen = qobject_cast<Screen*>(top->content());
            }
            return screen != nullptr && screen->isVisible();
        })) << route.toStdString();
        // Lets pending layout and paint events run, since callers go on to measure rows and press
        // at their positions.
        test::drainEvents();
        return screen;
    }
    // Saves the window once in each theme: "starred" gives drawer_starred_light.png and
    // drawer_starred_dark.png. It ends in the light theme, so the steps after it run in the same
    // theme whether or not a picture was taken before them.
    void shot(const QString& name) {
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            // The widgets take the new theme through the event loop; without this the grab could
            // still show the former one.
            test::drainEvents();
            QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
            EXPECT_TRUE(m_window->grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                    .filePath(QStringLiteral("drawer_") + name +
                              (b == Brightness::light ? QStringLiteral("_light.png")
                                                      : QStringLiteral("_dark.png")))));
        }
        // The theme is one shared instance, so a dark theme left here would reach the tests that
        // follow.
        AppTheme::instance().setBrightness(Brightness::light);
        test::drainEvents();
    }
    // Opened beside the chat list, its screen shown.
    bool conversationOpen(const QString& uuid) const {
        // Both sides have to agree: the provider names the conversation, and a visible screen
        // shows that the window followed. The screen is found by its type alone, so the uuid is
        // compared on the provider.
        const auto& opened = scopeOf(*m_window)->chatsProvider()->opened();
        const auto* screen = m_window->findChild<ConversationScreen*>();
        return opened && opened->conversation.uuid == uuid && screen != nullptr && screen->isVisible();
    }
};

// The star is written straight to the store, so the test covers what the list reads and what a
// press on its row does. Rita's message stays unstarred and must not appear.
TEST_F(DrawerChatViewsTest, StarredListsTheStarredMessageAndOpensItsConversation) {
    startSignedIn();
    // Both conversations arrive after the sign-in. Bob's must be stored before his message can be
    // looked up, and Rita's must be there for a list of one row to prove that it was filtered.
    ASSERT_TRUE(
        test::waitUntil([&] { return listed(chatList(), kFromBob) && listed(chatList(), kFromRita); }, 20s));
    // An incoming message may have reached any of these states by now, so all three are asked for.
    const std::vector<ChatMessageEntity> bobs = test::await(ChatRepository::getAllMessagesByStatuses(
        {ChatMessageStatus::received, ChatMessageStatus::read, ChatMessageStatus::delivered}));
    // The query covers every conversation, hence the pick by uuid. The iterator points into the
    // vector above, which has to live until the last use of it further down.
    const auto starred = std::find_if(
        bobs.begin(), bobs.end(), [](const ChatMessageEntity& m) { return m.conversationUuid == kFromBob; });
    ASSERT_NE(starred, bobs.end());
    // Awaited before the drawer is opened, so the star is already stored when the page loads.
    test::await(ChatRepository::updateChatMessageWith(starred->uuid,
                                                      SafeMessageChanges{.isStarred = Optional<bool>(true)}));

    openEntry("starred");
    auto* list = topScreen<ChatsStarredMessagesList>(QStringLiteral("ChatsStarredMessagesList"));
    ASSERT_NE(list, nullptr);
    // The rows come after the page is shown, so the count is polled. Exactly one row out of two
    // stored messages shows that the unstarred one was left out.
    ASSERT_TRUE(test::waitUntil([&] { return list->model()->rowCount() == 1; }, 10s))
        << "only the starred message is listed";
    EXPECT_EQ(list->model()->row(0).message.uuid, starred->uuid);
    test::drainEvents();
    shot(QStringLiteral("starred"));

    // The row opens Bob's conversation beside the chat list and the starred list goes.
    test::clickAt(list->list()->viewport(), list->list()->visualRect(list->model()->index(0)).center());
    ASSERT_TRUE(test::waitUntil([&] { return conversationOpen(kFromBob); }, 10s));
    // Waited for separately, so it does not matter whether the conversation shows before or after
    // the list's route has gone.
    EXPECT_TRUE(test::waitUntil([&] { return topName() != QStringLiteral("ChatsStarredMessagesList"); }));
}

// The starred entry follows the ombrixChat feature of a configuration that changes after the
// sign-in: its label and what it opens. The header shows the user's avatar, and the footer the
// version in the sign-in frame's form.
TEST_F(DrawerChatViewsTest, TheStarredEntryFollowsAConfigurationChangedAfterSignIn) {
    startSignedIn();
    Home* home = scopeOf(*m_window)->home();
    AppConfigCubit* config = scopeOf(*m_window)->appConfig();
    ASSERT_NE(config, nullptr);
    // Until the configuration has loaded, a missing feature could just mean that nothing has
    // arrived yet, and the next check would prove nothing.
    ASSERT_TRUE(test::waitUntil([&] { return config->state().status == StateStatus::success; }));
    // The feature has to start switched off, or the change of label further down would show no
    // change at all.
    ASSERT_FALSE(config->isFeatureAvailable(OptionalFeatureValue::ombrixChat));
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(home->isDrawerOpen());
    // The pointer is used again after the drawer has been closed and reopened, so the test relies
    // on the drawer keeping this button and changing only its text.
    auto* starred = home->drawer()->findChild<QPushButton*>(QStringLiteral("starred"));
    ASSERT_NE(starred, nullptr);
    EXPECT_EQ(starred->text(), QStringLiteral("Starred messages"));
    AppLabeledAvatar* avatar = home->drawer()->avatar();
    ASSERT_NE(avatar, nullptr);
    EXPECT_TRUE(avatar->isVisible());
    const QLabel* name = home->drawer()->findChild<QLabel*>(QStringLiteral("drawerUserName"));
    ASSERT_NE(name, nullptr);
    // Two empty texts would make the comparison of the initials below pass, so the name is checked
    // first.
    ASSERT_FALSE(name->text().isEmpty());
    EXPECT_EQ(avatar->initials(), avatarInitials(name->text())) << "the avatar is the signed-in user's";
    EXPECT_TRUE(avatar->showsPresence());
    const QLabel* version = home->drawer()->findChild<QLabel*>(QStringLiteral("AppVersion"));
    ASSERT_NE(version, nullptr);
    ASSERT_TRUE(DeviceInfoService::isInitialised());
    EXPECT_EQ(version->text(), appVersionText());
    // The comparison above would also hold if both sides lacked the version, so the text is tied
    // here to the value the device service reports.
    EXPECT_TRUE(version->text().contains(DeviceInfoService::deviceInfo().deviceAppVersion))
        << version->text().toStdString() << ": the version and its build, as the sign-in footer shows";
    shot(QStringLiteral("header"));
    // The drawer is closed so that the same rail button can open it again once the configuration
    // has changed.
    test::keyInWindow(m_window.get(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return !home->isDrawerOpen(); }));

    m_service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/app_config"),
        Json{{"orvo_id", test::alice().id},
             {"config", {{"app_role", "clinician"}, {"features_info", {{"ombrix_chat", true}}}}}});
    test::await(config->fetchConfigurationUpdate(test::alice().id));
    ASSERT_TRUE(config->isFeatureAvailable(OptionalFeatureValue::ombrixChat));
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(home->isDrawerOpen());
    // The feature is already on in the cubit's state at this point, but the label may follow a
    // moment later.
    ASSERT_TRUE(test::waitUntil([&] { return starred->text() == QStringLiteral("Starred"); }))
        << starred->text().toStdString();
    // With the feature on, the same button leads to ChatsStarredOptions and no longer to
    // ChatsStarredMessagesList.
    test::clickAt(starred);
    EXPECT_TRUE(test::waitUntil([&] { return topName() == QStringLiteral("ChatsStarredOptions"); }))
        << topName().toStdString();
}

// Neither seeded message is starred, so the empty page is right whether or not they have arrived
// yet, and the test does not wait for the chat list.
TEST_F(DrawerChatViewsTest, StarredWithNothingStarredSaysSo) {
    startSignedIn();
    openEntry("starred");
    auto* list = topScreen<ChatsStarredMessagesList>(QStringLiteral("ChatsStarredMessagesList"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return list->showsEmpty(); }));
    auto* empty = list->findChild<EmptyPlaceholder*>();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->titleLabel()->text(), QStringLiteral("No starred messages"));
    // heightForWidth() is the height the text needs once wrapped at the label's width. If it needs
    // 40 pixels for two lines and the label is 20 high, the title is cut off and this fails.
    EXPECT_GE(empty->titleLabel()->height(),
              empty->titleLabel()->heightForWidth(empty->titleLabel()->width()));
    shot(QStringLiteral("starred_empty"));

    // Its own close control takes the page away.
    QWidget* close = list->findChild<QWidget*>(QStringLiteral("pageClose"));
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(close->isVisible());
    test::clickAt(close);
    EXPECT_TRUE(test::waitUntil([&] { return topName() != QStringLiteral("ChatsStarredMessagesList"); }));
}

// The archived list opened from the drawer has its own close control.
TEST_F(DrawerChatViewsTest, TheArchivedListClosesFromItsOwnControl) {
    // Nothing has been archived here: the page must open and close without a row in it.
    startSignedIn();
    openEntry("archived");
    ASSERT_TRUE(test::waitUntil([&] { return topName() == QStringLiteral("ChatsArchivedList"); }));
    // Searched for in the top route's content, since the starred page has a control with the same
    // object name.
    QWidget* close = topRoute()->content()->findChild<QWidget*>(QStringLiteral("pageClose"));
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return close->isVisible(); }));
    test::clickAt(close);
    EXPECT_TRUE(test::waitUntil([&] { return topName() != QStringLiteral("ChatsArchivedList"); }));
}

// The drawer's Feedback opens the form over the window; sending posts it and thanks.
TEST_F(DrawerChatViewsTest, FeedbackOpensTheFormThatSendsAndThanks) {
    startSignedIn();
    openEntry("feedback");
    SettingsSupportSendFeedback* form =
        topScreen<SettingsSupportSendFeedback>(QStringLiteral("SettingsSupportSendFeedback"));
    ASSERT_NE(form, nullptr);
    RegularTextInput* text = form->feedbackInput();
    ASSERT_NE(text, nullptr);
    // Taken before anything is typed, so the pictures show the blank form.
    shot(QStringLiteral("feedback"));
    test::clickAt(text->field());
    // The keys go to whichever widget has the focus, so the text reaches the form only if the
    // press on its field really focused it.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("The ward list loads slowly"));
    test::drainEvents();
    test::clickAt(form->sendButton());
    ASSERT_TRUE(test::waitUntil([&] { return topName() == kSendFeedbackThanksRoute.name(); }));
    const Json sent = m_service.requestsTo(QStringLiteral("/send_feedback"));
    // Exactly one request: a single press must not post the feedback twice.
    ASSERT_EQ(sent.size(), 1u);
    // The whole request is searched as text, so the check does not depend on the name of the field
    // that carries the message.
    EXPECT_NE(sent[0].dump().find("The ward list loads slowly"), std::string::npos);
    // The thanks that took the form's place leaves to the home.
    test::clickAt(topRoute()->content()->findChild<QWidget*>(QStringLiteral("supportBack")));
    ASSERT_TRUE(test::waitUntil([&] { return topName() != kSendFeedbackThanksRoute.name(); }));

    // Its close control leaves it unsent.
    openEntry("feedback");
    // The first form gave way to the thanks page, so the one opened now is looked up afresh.
    form = topScreen<SettingsSupportSendFeedback>(QStringLiteral("SettingsSupportSendFeedback"));
    ASSERT_NE(form, nullptr);
    test::clickAt(form->findChild<QWidget*>(QStringLiteral("supportBack")));
    EXPECT_TRUE(test::waitUntil([&] { return topName() != QStringLiteral("SettingsSupportSendFeedback"); }));
    // Still the one request from the first form, so leaving through the close control posted
    // nothing.
    EXPECT_EQ(m_service.requestsTo(QStringLiteral("/send_feedback")).size(), 1u);
}

TEST_F(DrawerChatViewsTest, ArchivedListsOnlyTheArchivedConversationAndOpensIt) {
    startSignedIn();
    ASSERT_TRUE(
        test::waitUntil([&] { return listed(chatList(), kFromBob) && listed(chatList(), kFromRita); }, 20s));
    // The function receives the stored conversation and returns its replacement, with only the
    // status changed. The chat list is not told directly; it has to notice the change in the
    // store.
    test::await(ChatRepository::updateConversation(kFromRita, [](const ConversationEntity& c) {
        return c.copyWith({.status = ConversationStatus::archived});
    }));
    ASSERT_TRUE(test::waitUntil([&] { return !listed(chatList(), kFromRita); }))
        << "an archived conversation leaves the chat list";

    openEntry("archived");
    auto* archived = topScreen<ChatsArchivedList>(QStringLiteral("ChatsArchivedList"));
    ASSERT_NE(archived, nullptr);
    ChatsListView* rows = archived->listView();
    ASSERT_TRUE(test::waitUntil([&] { return listed(rows, kFromRita); }, 10s));
    // Bob's conversation is stored too but not archived, so a count of two would mean the list
    // does not filter by status.
    EXPECT_EQ(rows->model()->conversationCount(), 1) << "only the archived one";
    test::drainEvents();
    shot(QStringLiteral("archived"));

    const QModelIndex row = rows->model()->index(rows->model()->rowOf(kFromRita));
    // A press asks what to do; "open" opens it beside the chat list.
    test::clickAt(rows->list()->viewport(), rows->list()->visualRect(row).center());
    // The button is recognised by its translated text among the visible buttons of the top route.
    // The route is read on each pass, so the search carries on until the choice has opened over
    // the archived list.
    QAbstractButton* open = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = topRoute();
        for (QAbstractButton* button :
             top != nullptr ? top->content()->findChildren<QAbstractButton*>() : QList<QAbstractButton*>()) {
            if (button->isVisible() && button->text() == uiText(QStringLiteral("cta.conversation.open"))) {
                open = button;
            }
        }
        return open != nullptr;
    }));
    test::drainEvents();
    test::clickAt(open);
    ASSERT_TRUE(test::waitUntil([&] { return conversationOpen(kFromRita); }, 10s));
}

// A conversation whose last message is an event shows the event's sentence in the archived
// list as in the chat list.
TEST_F(DrawerChatViewsTest, AnArchivedRowWhoseLastMessageIsAnEventShowsItsSentence) {
    startSignedIn();
    ASSERT_TRUE(test::waitUntil([&] { return listed(chatList(), kFromRita); }, 20s));
    // A message as the store would hold it, except for its id, which is left unset until the
    // insert.
    ChatMessageEntity event;
    event.uuid = QStringLiteral("5e0e0e0e-1b3c-4d5e-8f9a-0b1c2d3e4f51");
    event.conversationUuid = kFromRita;
    event.type = ChatMessageType::event;
    event.status = ChatMessageStatus::read;
    event.senderOrvoId = test::alice().id;
    event.createdAt = event.deviceReceivedAt = QDateTime::currentDateTimeUtc();
    event.serverReceivedAt = event.createdAt;
    // The body of an event is JSON and not a sentence. The chained arg() calls fill the lowest
    // marker first, so Alice's id becomes the originator and Bob's the one added.
    event.text = QStringLiteral(R"({"originatorOrvoId": "%1", "added": ["%2"]})")
                     .arg(test::alice().id)
                     .arg(test::bob().id);
    test::await(ChatRepository::insertChatMessage(event));
    // Read back because the conversation refers to its last message by the store's own id, which
    // the entity built above does not have.
    const std::optional<ChatMessageEntity> stored = test::await(ChatRepository::getMessageByUuid(event.uuid));
    ASSERT_TRUE(stored && stored->id);
    // One update makes the event the last message and archives the conversation.
    test::await(ChatRepository::updateConversation(kFromRita, [&](const ConversationEntity& c) {
        return c.copyWith({.lastMessageToDisplayId = *stored->id, .status = ConversationStatus::archived});
    }));
    openEntry("archived");
    auto* archived = topScreen<ChatsArchivedList>(QStringLiteral("ChatsArchivedList"));
    ASSERT_NE(archived, nullptr);
    ChatsListView* rows = archived->listView();
    ASSERT_TRUE(test::waitUntil([&] { return listed(rows, kFromRita); }, 10s));
    const int row = rows->model()->rowOf(kFromRita);
    // Makes sure the row stands for the event; otherwise the text of Rita's ordinary message would
    // satisfy the check below.
    ASSERT_EQ(rows->model()->view(row).lastMessage.uuid, event.uuid);
    // The raw body starts with a brace, so a text that is neither empty nor contains one has been
    // turned into a sentence.
    EXPECT_TRUE(test::waitUntil([&] {
        const QString text = rows->model()->content(row).message.text;
        return !text.isEmpty() && !text.contains(QLatin1Char('{'));
    })) << "the sentence, not an empty line";
}

// The divider between the chat list and the conversation is dragged where it is drawn; the
// width it ends at is kept in the user's settings, which the next chat tab starts from.
TEST_F(DrawerChatViewsTest, TheListPanesDividerDragsAndItsWidthIsKeptInTheSettings) {
    startSignedIn();
    auto* layout = m_window->findChild<ChatsScreen*>()->findChild<AdaptiveLayout*>();
    ASSERT_NE(layout, nullptr);
    auto* handle = layout->findChild<QWidget*>(QStringLiteral("adaptiveLayoutHandle"));
    ASSERT_NE(handle, nullptr) << "the divider can be dragged";
    ASSERT_TRUE(test::waitUntil([&] { return handle->isVisible(); }));
    const double before = layout->leadingWidth();
    EXPECT_EQ(before, 360.0) << "the stored default";
    QWindow* window = m_window->windowHandle();
    // The mouse events go to the window at the handle's position, so Qt picks the widget under the
    // pointer, and a handle covered by something else would not move.
    const QPoint start = test::windowPoint(handle);
    QTest::mousePress(window, Qt::LeftButton, {}, start);
    QTest::mouseMove(window, start + QPoint(30, 0));
    // The second move shows that the drag is measured from the press: 360 + 60 gives 420, while
    // adding up both offsets would give 450.
    QTest::mouseMove(window, start + QPoint(60, 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(60, 0));
    EXPECT_EQ(layout->leadingWidth(), before + 60);
    // The settings may be written after the release, so the stored value is polled. It sits under
    // Alice's id followed by _userSettings and has to hold the same 420.
    EXPECT_TRUE(test::waitUntil([&] {
        const std::optional<UserSettingsBean> stored = UserSettingsBean::fromJson(
            test::readSecret(*m_secrets, QStringLiteral("%1_userSettings").arg(test::alice().id)));
        return stored && stored->splitViewWidth == before + 60;
    }));
}

} // namespace
} // namespace orvo
