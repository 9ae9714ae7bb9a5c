// The chat tab's patients side and the inbox screen, driven through the window at the
// controls' positions against the stand-in over TLS; screenshots light and dark.
#include "api/networking/networking.h"
#include "api/networking/server_hosts.h"
#include "app/window_input.h"
#include "features/ombrix/ombrix_chats_list.h"
#include "features/ombrix/ombrix_chats_switcher.h"
#include "features/ombrix/ombrix_manager.h"
#include "features/ombrix/widgets/ombrix_conversations_model.h"
#include "foundation/i18n/translations.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/placeholders.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

namespace orvo {
namespace {

Json participant(int id, int chatUserId, const char* type) {
    return Json{
        {"id", id}, {"chatUserId", chatUserId}, {"type", type}, {"firstName", "P"}, {"lastName", "Q"}};
}

// The patient is the first participant, with an e-mail address; one without a name is no
// participant at all.
Json conversation(int id, const char* status, int minute, const char* first, const char* last,
                  const char* text) {
    Json patient{{"id", 700 + id},    {"chatUserId", 3000 + id},
                 {"type", "PATIENT"}, {"firstName", first},
                 {"lastName", last},  {"email", QStringLiteral("p%1@example.test").arg(id).toStdString()}};
    // The minute is padded to two digits, so 5 becomes 09:05, and it has to stay within 0 to 59 to
    // make a valid time. The last message's id is a hundred times the conversation's, 1100 for 11.
    // A nameless patient drops out of the participants but keeps the patient entry with its empty
    // names.
    return Json{
        {"id", id},
        {"status", status},
        {"assignee", participant(501, 2001, "USER")},
        {"participants", *first == '\0' && *last == '\0' ? Json::array() : Json::array({patient})},
        {"chatWidgetId", 1},
        {"userId", 501},
        {"patient", {{"id", 700 + id}, {"firstName", first}, {"lastName", last}}},
        {"lastMessage",
         {{"id", id * 100},
          {"text", text},
          {"createdAt",
           QStringLiteral("2026-01-05T09:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0')).toStdString()}}}};
}

class InboxScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        OmbrixManager::resetForTesting();
        ServerHosts hosts = ServerHosts::current();
        hosts.developmentHost = service.host();
        ServerHosts::setForTesting(hosts);
        Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
        // The status decides where a conversation shows up: 11, 12 and 13 become the three rows of
        // the list, 14 is the one counted in the waiting room, 15 and 16 are the two invited.
        // Minutes 40, 35 and 20 put the rows in that order, latest first. The text of 12 is itself
        // JSON, to check that the preview takes the words out of it.
        service.control(
            QStringLiteral("POST"), QStringLiteral("/__test/vc/seed"),
            Json{{"chat_widgets",
                  Json::array({Json{
                      {"id", 1}, {"name", Json::array({Json{{"locale", "en-US"}, {"value", "Clinic"}}})}}})},
                 {"conversations",
                  Json::array(
                      {conversation(11, "OPEN", 40, "Pat", "Doe", "I have a question about my results"),
                       conversation(12, "OPEN", 35, "Sam", "Roe", "{\"text\":\"Booked for Monday\"}"),
                       conversation(13, "ESCALATED", 20, "", "", "Please call me back"),
                       conversation(14, "ASSIGNED_TO_BOT", 10, "Lee", "Kim", "Hi"),
                       conversation(15, "INVITED", 5, "Ana", "Lu", ""),
                       conversation(16, "INVITED", 4, "Bo", "Li", "")})}});
        holders = OmbrixHolders::create();
        user.email = QStringLiteral("alice@orvo.test");
        user.password = QStringLiteral("alice-Password-1");
        staff = new QLabel(QStringLiteral("Staff conversations"));
        // The callback reads the user when it is called and not when the switcher is built, so a
        // test can change the password after the set-up and have the next sign-in use it.
        switcher = new OmbrixChatsSwitcher(
            staff, *holders, [this] { return std::optional(user); }, &window);
        window.resize(480, 640);
        // The window has no layout to size its child, so the switcher gets the window's size by
        // hand. The clicks depend on it, as they go to the places where the controls lie.
        switcher->resize(window.size());
        window.show();
        // A fatal failure here makes GoogleTest skip the test's body but still run TearDown. It is
        // the last step, so the objects TearDown uses exist by then.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The switcher works on the holders by reference, so it goes before they are closed and freed.
    // The close is awaited before the shared state is reset, so that work still ending does not
    // run into the next test's settings.
    void TearDown() override {
        window.hide();
        // Deleting a child widget takes it out of its parent's list, so the window's own
        // destructor does not delete it a second time.
        delete switcher;
        test::await(holders->close());
        holders.reset();
        OmbrixManager::resetForTesting();
        AuthorizationEventsBlocMixin::resetBusForTesting();
        ServerHosts::setForTesting(std::nullopt);
        Networking::forgetAcceptedCertificatesForTesting();
    }
    Json vcState() { return service.control(QStringLiteral("GET"), QStringLiteral("/__test/vc/state")); }
    // Saves the window once per brightness: "ombrix_inbox" gives ombrix_inbox_light.png and
    // ombrix_inbox_dark.png. The picture is rendered from the widget itself and not copied off the
    // screen, so other windows cannot cover it.
    void shot(const QString& name) {
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            // The window is a bare QWidget, so the theme's colours are carried into its palette
            // here for its background and for children that inherit it.
            QPalette palette;
            palette.setColor(QPalette::Window, AppTheme::instance().current().scaffoldBackground);
            palette.setColor(QPalette::WindowText, AppTheme::instance().current().scheme.onSurface);
            palette.setColor(QPalette::Button, AppTheme::instance().current().scheme.surfaceVariant);
            palette.setColor(QPalette::ButtonText, AppTheme::instance().current().scheme.onSurface);
            window.setPalette(palette);
            // Lets the changes of theme and palette that are still queued reach the widgets before
            // the picture is taken.
            test::drainEvents();
            // Saving an image does not create missing directories. The call also succeeds when the
            // directory is there already, as on the second round.
            QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
            const QString file =
                name + (b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            EXPECT_TRUE(
                window.grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        // The theme is one shared instance and the loop ends on dark, so without this line the
        // rest of the test, and the tests after it, would run in dark.
        AppTheme::instance().setBrightness(Brightness::light);
    }

    test::LocalService service;
    AppUserEntity user;
    std::unique_ptr<OmbrixHolders> holders;
    QWidget window;
    QLabel* staff = nullptr;
    OmbrixChatsSwitcher* switcher = nullptr;
};

TEST_F(InboxScreenTest, ThePatientsSideSignsInOnceAndShowsTheAssignedConversations) {
    EXPECT_TRUE(staff->isVisible());
    EXPECT_EQ(vcState()["sign_ins"], 0); // nothing signs in before the patients side is shown
    test::clickAt(switcher->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
    // The list is dereferenced on the next line, so a missing one has to end the test here. There
    // is no wait: the click itself must have created it.
    ASSERT_NE(switcher->inbox(), nullptr);
    OmbrixChatsList& inbox = *switcher->inbox();
    // Attached before the rows arrive, so the signals of the first load are checked too. In fatal
    // mode a broken rule of the model contract aborts the program at the spot.
    QAbstractItemModelTester tester(inbox.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Three of the six seeded conversations are rows. The longer limit covers the whole way there:
    // the sign-in over TLS, then the widgets, then the lists.
    ASSERT_TRUE(test::waitUntil([&] { return inbox.model()->rowCount() == 3; }, std::chrono::seconds(10)));
    EXPECT_FALSE(staff->isVisible());
    EXPECT_EQ(inbox.model()->index(0).data().toString(), QStringLiteral("Pat Doe"));
    EXPECT_EQ(inbox.model()->index(1).data(OmbrixConversationsModel::PreviewRole).toString(),
              QStringLiteral("Booked for Monday"));
    // Conversation 13 was seeded without a name, which the list has to replace with a text of its
    // own.
    EXPECT_EQ(inbox.model()->index(2).data().toString(), QStringLiteral("Unknown name"));
    // A row says how long ago its last message came, and whom the conversation is assigned to.
    EXPECT_TRUE(inbox.model()
                    ->index(0)
                    .data(OmbrixConversationsModel::TimeRole)
                    .toString()
                    .endsWith(QStringLiteral(" ago")));
    EXPECT_EQ(inbox.model()->index(0).data(OmbrixConversationsModel::AssigneeRole).toString(),
              QStringLiteral("P Q"));
    EXPECT_EQ(inbox.waitingButton()->text(), QStringLiteral("Waiting room"));
    // Counts conversation 14, the one assigned to the bot; the invited badge below counts 15 and
    // 16. None of them is among the rows.
    EXPECT_EQ(inbox.waitingBadge()->text(), QStringLiteral("1"));
    EXPECT_EQ(inbox.invitedBadge()->text(), QStringLiteral("2"));
    EXPECT_EQ(inbox.chatWidgetButton()->text(), QStringLiteral("Clinic"));
    EXPECT_TRUE(inbox.tabButton(OmbrixConversationsTab::me)->isChecked());
    shot(QStringLiteral("ombrix_inbox"));

    // Back and forth: the session stays, no second sign-in and no second socket.
    test::clickAt(switcher->segmentButton(OmbrixChatsSwitcher::Segment::primary));
    EXPECT_TRUE(staff->isVisible());
    test::clickAt(switcher->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
    test::drainEvents();
    ASSERT_TRUE(test::waitUntil([&] { return vcState()["socket"]["open"] == 1; }));
    // One snapshot for both checks, so that the count of sign-ins and the count of sockets
    // describe the same moment.
    const Json state = vcState();
    EXPECT_EQ(state["sign_ins"], 1);
    EXPECT_EQ(state["socket"]["opened"], 1);

    // The closed tab loads when first pressed and shows its own list.
    test::clickAt(inbox.tabButton(OmbrixConversationsTab::closed));
    // This tab has no conversation, so there is no row to wait for. The page number turning 1
    // tells a loaded empty tab from one that is still loading.
    ASSERT_TRUE(test::waitUntil([&] { return holders->inbox->state().closedTab.tabPagination.page == 1; }));
    // The wait above watches the bloc's state; the widgets may follow only when the queued events
    // have run.
    test::drainEvents();
    EXPECT_TRUE(inbox.tabButton(OmbrixConversationsTab::closed)->isChecked());
    EXPECT_EQ(inbox.model()->rowCount(), 0);
    EXPECT_FALSE(inbox.waitingButton()->isVisible());
    // A loaded tab without conversations offers to start one.
    EXPECT_TRUE(inbox.emptyPlaceholder()->isVisible());
}

TEST_F(InboxScreenTest, AFailedSignInOffersRetryWhichSignsInAgain) {
    // Takes effect although the switcher is already built, because its callback reads the user at
    // each sign-in.
    user.password = QStringLiteral("stale");
    test::clickAt(switcher->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
    ASSERT_TRUE(test::waitUntil([&] { return holders->auth->state().status == StateStatus::failure; }));
    // The refused sign-in itself shows the failure and its retry, in place of the tabs and the
    // list, which need a session.
    test::drainEvents();
    EXPECT_TRUE(switcher->inbox()->retryButton()->isVisible());
    EXPECT_FALSE(switcher->inbox()->tabButton(OmbrixConversationsTab::me)->isVisible());
    EXPECT_FALSE(switcher->inbox()->listView()->isVisible());
    // The retry sits right under the failure's text, both in the middle of the pane.
    {
        OmbrixChatsList* inbox = switcher->inbox();
        QLabel* text = inbox->statusLabel();
        // Label and button may have different parents, so both are mapped into the inbox's
        // coordinates before they are compared.
        const QRect label(text->mapTo(inbox, QPoint(0, 0)), text->size());
        // The label can be taller than its text, so its own bottom edge says little. Half of the
        // wrapped text's height is added to the label's centre instead: with the centre at 300 and
        // a text 40 high, the text ends at 320, and the button has to start between 320 and 352.
        const int textBottom = label.center().y() + text->heightForWidth(text->width()) / 2;
        const QRect retry(inbox->retryButton()->mapTo(inbox, QPoint(0, 0)), inbox->retryButton()->size());
        EXPECT_GE(retry.top(), textBottom);
        EXPECT_LE(retry.top() - textBottom, 32);
        // Keeps the button out of the lowest quarter: in a pane 600 high its bottom edge has to
        // lie above 450.
        EXPECT_LT(retry.bottom(), inbox->height() * 3 / 4);
    }
    user.password = QStringLiteral("alice-Password-1");
    test::clickAt(switcher->inbox()->retryButton());
    ASSERT_TRUE(test::waitUntil([&] { return switcher->inbox()->model()->rowCount() == 3; },
                                std::chrono::seconds(10)));
    // One refused sign-in and one accepted after the retry: the refused attempt counts as well.
    EXPECT_EQ(vcState()["sign_ins"], 2);
}

// Scrolling the list near its end asks for the next page, with a loading row meanwhile.
TEST_F(InboxScreenTest, ScrollingNearTheEndLoadsTheNextPage) {
    // 45 conversations make pages of 20, 20 and 5, so a third page exists that one scroll too many
    // could load. The minutes run from 59 down to 15, all different, which leaves the order in no
    // doubt.
    Json many = Json::array();
    for (int i = 0; i < 45; ++i) {
        many.push_back(conversation(100 + i, "OPEN", 59 - i, "Pat", "Many", "hello"));
    }
    // Has to come before the click: the patients side first loads when it is shown, and then it
    // finds these conversations.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/seed"), Json{{"conversations", many}});
    test::clickAt(switcher->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
    OmbrixChatsList& inbox = *switcher->inbox();
    ASSERT_TRUE(test::waitUntil([&] { return inbox.model()->rowCount() == 20; }, std::chrono::seconds(10)));
    test::drainEvents();
    EXPECT_EQ(holders->inbox->state().meTab.tabPagination.page, 1);
    QWidget* viewport = inbox.listView()->viewport();
    // The wheel, turned over the list, until the second page has come; not once more after
    // it came, which could ask for the third.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The page may arrive between two rounds of the wait. Without this look first, the
            // next round would turn the wheel once more on a list of 40 rows.
            if (inbox.model()->rowCount() == 40) {
                return true;
            }
            // A vertical angle of -120 is one notch of an ordinary wheel, turned downwards. The
            // same amount is given as the pixel distance.
            QWheelEvent wheel(QPointF(viewport->rect().center()),
                              viewport->mapToGlobal(viewport->rect().center()), QPoint(0, -120),
                              QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            // The event is handled before the call returns, so it can live on the stack. It goes
            // to the viewport, where a scroll area receives its wheel events.
            QCoreApplication::sendEvent(viewport, &wheel);
            return inbox.model()->rowCount() == 40;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(holders->inbox->state().meTab.tabPagination.page, 2);
    EXPECT_FALSE(inbox.loadingMoreRow()->isVisible());
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// A list edit, the signal the view must get for it (a reset would lose its layout and scroll),
// and the model's rows afterwards.
struct ModelEdit {
    // Becomes the end of the test's name, so it has to be unique among the edits and made of
    // letters, digits and underscores.
    const char* name;
    // Runs on a copy of the six starting rows, whose ids 1 to 6 stand at rows 0 to 5.
    std::function<void(VcConversationList&)> edit;
    // The signals expected, in the order they are sent and joined by a comma. A signal too many
    // fails the test just as a missing one does.
    const char* signal;
};

class InboxModelEditTest : public ::testing::TestWithParam<ModelEdit> {};

// Rows differ only in their id and the last name made from it, so an edit in a test is the one
// thing the model can find changed.
VcConversation modelRow(quint32 id) {
    VcConversation c;
    c.set_id(id);
    c.mutable_patient()->set_first_name("P");
    c.mutable_patient()->set_last_name(std::to_string(id));
    c.mutable_last_message()->set_text("hello");
    return c;
}

TEST_P(InboxModelEditTest, TellsTheViewOnlyWhatChanged) {
    OmbrixConversationsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    VcConversationList rows;
    for (quint32 id = 1; id <= 6; ++id) {
        rows.append(modelRow(id));
    }
    // The first fill comes before the connections below, so its own signals are not recorded.
    model.setConversations(rows);
    QStringList seen;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { seen << QStringLiteral("reset"); });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
        seen << QStringLiteral("inserted %1-%2").arg(first).arg(last);
    });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
        seen << QStringLiteral("removed %1-%2").arg(first).arg(last);
    });
    // Qt gives the target as the row in front of which the moved one lands, counted before the
    // move. A row moved down from 1 to 3 is therefore reported as moved to 4.
    QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                     [&](const QModelIndex&, int first, int, const QModelIndex&, int to) {
                         seen << QStringLiteral("moved %1 to %2").arg(first).arg(to);
                     });
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& a, const QModelIndex& b) {
                         seen << QStringLiteral("changed %1-%2").arg(a.row()).arg(b.row());
                     });
    VcConversationList next = rows;
    GetParam().edit(next);
    model.setConversations(next);
    EXPECT_EQ(seen.join(QStringLiteral(", ")), QString::fromLatin1(GetParam().signal));
    ASSERT_EQ(model.rowCount(), int(next.size()));
    for (int row = 0; row < model.rowCount(); ++row) {
        // Compares the whole record and not just what is painted, so a change for which the view
        // gets no signal must still have reached the model.
        EXPECT_EQ(model.conversation(row).SerializeAsString(), next[row].SerializeAsString()) << row;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edits, InboxModelEditTest,
    ::testing::Values(
        ModelEdit{"NewMessageMovesUp",
                  [](VcConversationList& l) {
                      // Takes id 5 and puts it first, giving 5, 1, 2, 3, 4, 6. The move comes
                      // first, so the change of the text is reported at the new row 0.
                      VcConversation c = l.takeAt(4);
                      c.mutable_last_message()->set_text("new");
                      l.prepend(c);
                  },
                  "moved 4 to 0, changed 0-0"},
        ModelEdit{"QuietMoveDown",
                  [](VcConversationList& l) {
                      // Once id 2 is out, index 3 lies between ids 4 and 5, giving 1, 3, 4, 2, 5,
                      // 6. Before the move id 5 stood at row 4, hence the 4 in the signal.
                      const VcConversation c = l.takeAt(1);
                      l.insert(3, c);
                  },
                  "moved 1 to 4"},
        ModelEdit{"PreviewChangedInPlace",
                  [](VcConversationList& l) { l[2].mutable_last_message()->set_text("edited"); },
                  "changed 2-2"},
        // An unpainted field is taken without a repaint, so opening the row gets the new record.
        ModelEdit{"StatusOnly", [](VcConversationList& l) { l[3].set_status(::orvo_protobuf::chat::CLOSE); },
                  ""},
        ModelEdit{"PageAppended",
                  [](VcConversationList& l) {
                      // The six rows end at row 5, so the two new ones become rows 6 and 7 and
                      // have to be announced as one range.
                      l.append(modelRow(7));
                      l.append(modelRow(8));
                  },
                  "inserted 6-7"},
        ModelEdit{"NewConversationOnTop", [](VcConversationList& l) { l.prepend(modelRow(9)); },
                  "inserted 0-0"},
        ModelEdit{"ConversationLeaves", [](VcConversationList& l) { l.removeAt(2); }, "removed 2-2"},
        ModelEdit{"TabSwitched",
                  [](VcConversationList& l) {
                      // No id is shared with the rows before, so there is no scroll position worth
                      // keeping and a reset is right.
                      l = {modelRow(20), modelRow(21)};
                  },
                  "reset"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvo
