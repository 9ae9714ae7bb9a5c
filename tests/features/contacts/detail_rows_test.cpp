// The shared detail rows over a real encrypted user database and the stand-in: the group
// row's button rules and its join against the server, the conversation line's sender
// and time, and a contact's recent conversations read from stored conversations.
#include "features/contacts/detail_rows.h"

#include "features/contacts/contacts_fixture.h"
#include "features/contacts/details/group_details.h"

#include "app/window_input.h"
#include "database/repositories/chat_repository.h"
#include "foundation/i18n/translations.h"
#include "foundation/utils/date_time_util.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/interaction.h"

#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Looks the key up in the running Translations singleton, so the expected texts below follow
// whatever language is loaded and no wording is fixed in the tests.
QString tr(const char* key, const QMap<QString, QString>& params = {}) {
    return Translations::instance()->tr(QString::fromLatin1(key), params);
}

class DetailRowsTest : public test::ContactsCubitTest {
protected:
    void SetUp() override { test::ContactsCubitTest::SetUp(); }
    void TearDown() override {
        // The routes go first, while the contacts and the database set up by the base fixture
        // still exist, and the drained events let widgets finish closing. The window itself is a
        // member, so it is destroyed only after the base TearDown has run; leaving the pop to its
        // destructor would close rows too late.
        window.navigator->popUntilIsFirst();
        test::drainEvents();
        test::ContactsCubitTest::TearDown();
    }
    // A conversation with the contact whose last message is stored too.
    void storeConversation(const QString& uuid, std::int64_t contact, const QDateTime& at,
                           std::optional<QString> subject = std::nullopt,
                           std::int64_t sender = test::kFirstSeeded) {
        // The message's id is derived from the conversation's, so "c-old" gets "c-old-m" and its
        // text ends in "c-old". One time fills all the message's time fields and the
        // conversation's lastUpdatedAt, so the order by time and the day headings follow from the
        // single argument.
        ChatMessageEntity message;
        message.uuid = uuid + QStringLiteral("-m");
        message.conversationUuid = uuid;
        message.createdAt = at;
        message.deviceReceivedAt = at;
        message.serverReceivedAt = at;
        message.senderOrvoId = sender;
        message.text = QStringLiteral("Last words of ") + uuid;
        message.status = ChatMessageStatus::delivered;
        message.type = ChatMessageType::regular;
        ConversationEntity conversation = ConversationEntity::initial();
        conversation.uuid = uuid;
        conversation.contactOrvoId = contact;
        conversation.contactType = OrvoContactType::user;
        conversation.subject = std::move(subject);
        conversation.lastUpdatedAt = at;
        // Three writes in a fixed order: the conversation first, then its message, then the
        // conversation again with the message's stored id, which is known only once that upsert
        // has returned. Taking over the first result keeps whatever the database filled in, so the
        // last write updates the same conversation.
        conversation = test::await(ChatRepository::upsertConversation(conversation));
        const ChatMessageEntity stored = test::await(ChatRepository::upsertChatMessage(message));
        conversation.lastMessageToDisplayId = stored.id;
        test::await(ChatRepository::upsertConversation(conversation));
    }
    // Puts a widget on the pushed page at a width of 700. Qt hides a widget when its parent
    // changes, hence the explicit show. The height comes from the size hint at this moment, so
    // content that loads later needs another resize before a click can reach its lower parts.
    QWidget* host(QWidget* content) {
        content->setParent(page);
        page->resize(700, 600);
        content->resize(700, content->sizeHint().height());
        content->show();
        test::drainEvents();
        return content;
    }

    // Must stay declared above page: members are initialised in declaration order, and page's
    // initialiser already pushes a route onto this window's navigator.
    test::NavigatorWindow window{QSize(900, 700)};
    QWidget* page = [this] {
        auto* widget = new QWidget();
        window.navigator->push(RouteSettings{QStringLiteral("Rows"), std::nullopt}, widget);
        return widget;
    }();
};

// The join or leave button: only an open organisation group that is not deleted; a
// deleted row reads its id and the deleted label.
struct GroupRowCase {
    // The name becomes the suffix of the generated test's name, so it may hold only letters,
    // digits and underscores. The last field is the expected result, the others are what the row
    // is built from.
    const char* name;
    ContactType kind;
    bool openMembership;
    ContactActivityStatus status;
    bool isMember;
    bool button;
};
// WithParamInterface adds the parameter without a second ::testing::Test base; TestWithParam would
// bring one in beside the one DetailRowsTest already has.
class GroupRowRuleTest : public DetailRowsTest, public ::testing::WithParamInterface<GroupRowCase> {};

TEST_P(GroupRowRuleTest, ShowsTheButtonOnlyWhereMembershipCanChange) {
    const GroupRowCase& c = GetParam();
    GroupListItem::Options options;
    options.name = QStringLiteral("Ward 7");
    options.kind = c.kind;
    options.openMembership = c.openMembership;
    options.activityStatus = c.status;
    options.isMember = c.isMember;
    // The count is the digit the subtitle is searched for below. The id 900123 contains no 3 by
    // accident that matters: a live row is checked for the count, a deleted one for its whole id
    // text.
    options.membersCount = 3;
    options.id = 900123;
    options.groupId = 900123;
    auto* row = new GroupListItem(options);
    host(row);
    // The accessor returns null when the row has no button, so presence is compared first and the
    // label is read only behind the null check.
    EXPECT_EQ(row->membershipButton() != nullptr, c.button);
    if (row->membershipButton() != nullptr) {
        EXPECT_EQ(row->membershipButton()->text(), tr(c.isMember ? "cta.leave" : "cta.join"));
    }
    // Being deleted swaps the subtitle: the id label with 900123 takes the place of the member
    // count, and the extra deleted label exists in that state only.
    const bool deleted = c.status == ContactActivityStatus::deleted;
    EXPECT_EQ(row->deletedLabel() != nullptr, deleted);
    if (deleted) {
        EXPECT_EQ(row->subtitle()->text(),
                  tr("label.orvo_id", {{QStringLiteral("orvoId"), QStringLiteral("900123")}}));
    } else {
        // Only the digit is looked for, since the words around it depend on the language. The
        // blank tested next is the plain U+0020; a no-break space U+00A0 passes, and that is what
        // keeps the count and its word on one line.
        EXPECT_TRUE(row->subtitle()->text().contains(QStringLiteral("3")))
            << row->subtitle()->text().toStdString();
        EXPECT_FALSE(row->subtitle()->text().contains(QLatin1Char(' '))) << "blanks never wrap";
    }
}

// Each case without a button differs from "openOrganizationGroup" in one respect: closed
// membership, deleted state or another kind. The three other kinds are open and active, so the
// kind alone takes their button away. "memberOfOpenGroup" keeps the button and changes its label
// from join to leave.
INSTANTIATE_TEST_SUITE_P(
    Rows, GroupRowRuleTest,
    ::testing::Values(GroupRowCase{"openOrganizationGroup", ContactType::organization_group, true,
                                   ContactActivityStatus::active, false, true},
                      GroupRowCase{"memberOfOpenGroup", ContactType::organization_group, true,
                                   ContactActivityStatus::active, true, true},
                      GroupRowCase{"closedGroup", ContactType::organization_group, false,
                                   ContactActivityStatus::active, false, false},
                      GroupRowCase{"deletedOpenGroup", ContactType::organization_group, true,
                                   ContactActivityStatus::deleted, false, false},
                      GroupRowCase{"role", ContactType::role, true, ContactActivityStatus::active, false,
                                   false},
                      GroupRowCase{"onCallGroup", ContactType::oncall_group, true,
                                   ContactActivityStatus::active, false, false},
                      GroupRowCase{"messagingGroup", ContactType::messaging_group, true,
                                   ContactActivityStatus::active, false, false}),
    [](const ::testing::TestParamInfo<GroupRowCase>& info) { return std::string(info.param.name); });

// A row that shows while the configured primary colour changes: its name and its Join button
// take the new colour, not the one it was built in.
TEST_F(DetailRowsTest, AShownGroupRowTakesANewPrimaryColour) {
    // The theme is one object for the whole test process. The guard puts the colour back even when
    // an ASSERT leaves the test early; otherwise later tests would run with this one's colour.
    const auto restore = qScopeGuard([] { AppTheme::instance().setPrimaryColorText(std::nullopt); });
    // Set before the row is built, so that the row starts out in the old colour and the later
    // change has something to replace.
    AppTheme::instance().setPrimaryColorText(QStringLiteral("#C62828"));
    GroupListItem::Options options;
    options.name = QStringLiteral("Cardiology");
    options.kind = ContactType::organization_group;
    options.openMembership = true;
    options.membersCount = 3;
    options.id = 900124;
    options.groupId = 900124;
    auto* row = new GroupListItem(options);
    host(row);
    ASSERT_NE(row->membershipButton(), nullptr);

    AppTheme::instance().animatePrimaryColorText(QStringLiteral("#2E7D32"));
    // While the transition runs the colour may lie between the two, so the style sheets are read
    // only after it has ended.
    ASSERT_TRUE(test::waitUntil([] { return !AppTheme::instance().isTransitioning(); }));
    for (QWidget* part :
         {static_cast<QWidget*>(row->nameLabel()), static_cast<QWidget*>(row->membershipButton())}) {
        // The digits are matched without the "#" and in any case, so "#2E7D32" and the form with
        // alpha, "#ff2e7d32", both count. The second check, for the old digits, catches a part
        // that kept its first colour beside the new one.
        EXPECT_TRUE(part->styleSheet().contains(QStringLiteral("2e7d32"), Qt::CaseInsensitive))
            << part->styleSheet().toStdString();
        EXPECT_FALSE(part->styleSheet().contains(QStringLiteral("c62828"), Qt::CaseInsensitive));
    }
}

// The icon button without a colour takes the theme's primary colour; a section with
// neither title nor trailing element shows its content only.
TEST_F(DetailRowsTest, TheHeaderButtonFollowsThePrimaryColourAndABareSectionHasNoTitleRow) {
    int taps = 0;
    auto* button =
        new HeaderIconButton(MaterialIcon::search, QStringLiteral("Search"), std::nullopt, [&] { ++taps; });
    host(button);
    // The colour passed was nullopt, so the theme is asked instead. The label is checked as well,
    // in the "#AARRGGBB" form, because a right answer from shownColor alone would not prove that
    // the icon is drawn in it.
    EXPECT_EQ(button->shownColor(), currentTheme().primaryColor);
    EXPECT_TRUE(button->label()->styleSheet().contains(currentTheme().primaryColor.name(QColor::HexArgb)));
    test::clickAt(button);
    EXPECT_EQ(taps, 1);
    // An explicit colour wins over the theme's. This button is not put on the page and so has no
    // parent to delete it; the test does that itself, as it does with both sections below.
    auto* red = new HeaderIconButton(MaterialIcon::delete_, QStringLiteral("Delete"), QColor(0xFFE53935), {});
    EXPECT_EQ(red->shownColor(), QColor(0xFFE53935));
    delete red;

    SectionContainer::Options bare;
    bare.content = new QLabel(QStringLiteral("content"));
    auto* section = new SectionContainer(bare);
    EXPECT_EQ(section->titleRow(), nullptr);
    EXPECT_EQ(section->divider(), nullptr);
    delete section;
    SectionContainer::Options titled;
    titled.title = QStringLiteral("Numbers");
    titled.content = new QLabel(QStringLiteral("content"));
    // The divider has to be asked for: the bare section above left this option alone and got none,
    // so a title by itself is not what the test relies on here.
    titled.divider = true;
    auto* withTitle = new SectionContainer(titled);
    ASSERT_NE(withTitle->title(), nullptr);
    EXPECT_EQ(withTitle->title()->text(), QStringLiteral("Numbers"));
    EXPECT_NE(withTitle->divider(), nullptr);
    delete withTitle;
}

// The conversation line: the device's time when the server's is absent, the subject,
// the sender's name before the message; an unknown sender shows nothing.
TEST_F(DetailRowsTest, TheConversationLineNamesItsSenderAndFallsBackToTheDeviceTime) {
    // Seeding comes before the sign-in and sync, and the lookup below counts on the first seeded
    // contact having reached the local database by then.
    seed(3);
    signInAndSync(true);
    ChatMessageEntity message;
    message.uuid = QStringLiteral("m1");
    message.senderOrvoId = test::kFirstSeeded;
    message.text = QStringLiteral("See you at rounds");
    message.type = ChatMessageType::regular;
    // Only the device's time is set, so the line has to show 9:41. The server's time is added
    // further down, when the order of preference is tested.
    message.deviceReceivedAt = QDateTime(QDate(2024, 3, 5), QTime(9, 41));
    const auto sender = test::await(ContactsRepository::getIndividual(test::kFirstSeeded));
    ASSERT_TRUE(sender.has_value());
    // A precondition for the name check: if both forms were equal, the line could use the wrong
    // one and still pass.
    ASSERT_NE(sender->formattedName(), sender->formattedNameReverse());
    // The sender is named first name first even where the list order puts the last name first.
    auto* info = new ConversationInfo(ConversationType::sentBroadcast, message, sender,
                                      ContactsNameOrder::lastNameFirstName, QStringLiteral("Night shift"));
    host(info);
    // The row may appear some time after the widget is shown, so the test waits for it before
    // reading any of its labels.
    ASSERT_TRUE(test::waitUntil([&] { return info->isShowingRow(); }));
    EXPECT_EQ(info->row()->time()->text(), DateTimeUtil::formatTime(message.deviceReceivedAt));
    EXPECT_EQ(info->subjectLabel()->text(),
              tr("label.subject", {{QStringLiteral("name"), QStringLiteral("Night shift")}}));
    EXPECT_NE(info->broadcastIcon(), nullptr);
    // The line keeps to one line: its blanks may be no-break spaces.
    EXPECT_TRUE(info->messageLabel()
                    ->text()
                    .replace(QChar(0x00A0), QLatin1Char(' '))
                    .startsWith(sender->formattedName() + QStringLiteral(": ")))
        << info->messageLabel()->text().toStdString();
    // The start and the end are tested apart, so together they demand the name, a colon and then
    // the message. text() returns a copy, so replacing its no-break spaces leaves the label
    // untouched.
    EXPECT_TRUE(info->messageLabel()
                    ->text()
                    .replace(QChar(0x00A0), QLatin1Char(' '))
                    .endsWith(QStringLiteral(": See you at rounds")))
        << info->messageLabel()->text().toStdString();

    // With both times present the server's wins: 10:05 is returned, not the device's 9:41. The
    // rule is asked of the static function, so the line already on the page plays no part.
    message.serverReceivedAt = QDateTime(QDate(2024, 3, 5), QTime(10, 5));
    EXPECT_EQ(ConversationInfo::shownTime(message), *message.serverReceivedAt);

    // The id belongs to no seeded contact and the sender is passed as nullopt, so there is no name
    // to put before the message.
    message.senderOrvoId = 777777;
    auto* unknown = new ConversationInfo(ConversationType::chat, message, std::nullopt,
                                         ContactsNameOrder::firstNameLastName, {});
    host(unknown);
    EXPECT_FALSE(unknown->isShowingRow());
}

// A contact's conversations from the stored tables, newest first: three rows until
// "label.viewAll", one day heading for two conversations of the same day, a row press
// opens its conversation, and a last message from an unknown sender shows no line.
TEST_F(DetailRowsTest, RecentConversationsAreReadOnceNewestFirstWithDayHeadings) {
    seed(3);
    signInAndSync(true);
    // The times are chosen so that days and order can be told apart: c-evening is 9 × 3600 seconds
    // after 9:00, so 18:00 on 5 March, c-morning 9:00 that day, c-old 2 March and c-week 27
    // February. They are stored in another order, so the newest-first result cannot come from
    // insertion order.
    const QDateTime day(QDate(2024, 3, 5), QTime(9, 0));
    storeConversation(QStringLiteral("c-old"), test::kFirstSeeded, day.addDays(-3));
    storeConversation(QStringLiteral("c-morning"), test::kFirstSeeded, day, QStringLiteral("Rounds"));
    storeConversation(QStringLiteral("c-evening"), test::kFirstSeeded, day.addSecs(9 * 3600));
    // The oldest conversation has the unknown sender, which places it fourth, in the row that
    // stays folded at first.
    storeConversation(QStringLiteral("c-week"), test::kFirstSeeded, day.addDays(-7), std::nullopt, 777777);
    // Belongs to the next contact and must be missing from the list read below, although its time
    // equals c-morning's.
    storeConversation(QStringLiteral("c-other"), test::kFirstSeeded + 1, day);
    std::vector<QString> opened;
    auto* recent = new ContactRecentConversations(
        test::kFirstSeeded, [] { return ContactsNameOrder::firstNameLastName; },
        [&](const ConversationView& view) { opened.push_back(view.uuid); });
    host(recent);
    ASSERT_TRUE(test::waitUntil([&] { return recent->loaded(); }));
    test::drainEvents();
    std::vector<QString> uuids;
    for (const ConversationView& view : recent->conversations()) {
        uuids.push_back(view.uuid);
    }
    EXPECT_EQ(uuids, (std::vector<QString>{QStringLiteral("c-evening"), QStringLiteral("c-morning"),
                                           QStringLiteral("c-old"), QStringLiteral("c-week")}));
    // All four rows exist from the start and the fourth is merely hidden, so the number of rows
    // says nothing about folding; visibility does. The headings count 5 March once, then 2 March
    // and 27 February, which makes three.
    ASSERT_EQ(recent->rows().size(), 4u);
    EXPECT_EQ(recent->headings().size(), 3u) << "the two conversations of one day share a heading";
    EXPECT_TRUE(recent->rows()[2]->isVisible());
    EXPECT_FALSE(recent->rows()[3]->isVisible());
    ASSERT_NE(recent->viewAll(), nullptr);
    // The widget got its height in host, possibly before its rows were read. Without the new
    // height the button could lie outside the visible area and the click would miss it.
    recent->resize(700, recent->sizeHint().height());
    test::drainEvents();
    test::clickAt(recent->viewAll());
    // The size is tested before index 3 is used, and rows and button are fetched anew after the
    // press, so the test does not depend on the same widgets surviving a toggle.
    ASSERT_TRUE(
        test::waitUntil([&] { return recent->rows().size() == 4 && recent->rows()[3]->isVisible(); }));
    ASSERT_NE(recent->viewAll(), nullptr);
    EXPECT_EQ(recent->viewAll()->text(), uiText(QStringLiteral("label.view_less")));
    recent->resize(700, recent->sizeHint().height());
    // The line inside a row may be created after the row itself, so the child is looked up on each
    // poll and checked for null before it is asked whether it shows.
    ASSERT_TRUE(test::waitUntil([&] {
        return recent->rows()[1]->findChild<ConversationInfo*>() != nullptr &&
               recent->rows()[1]->findChild<ConversationInfo*>()->isShowingRow();
    }));
    test::drainEvents();
    // Row 1 is c-morning, the second newest. The press lands six pixels above the row's bottom
    // edge, away from its centre, and must still open the conversation, once.
    test::clickAt(recent->rows()[1], QPoint(200, recent->rows()[1]->height() - 6));
    EXPECT_EQ(opened, (std::vector<QString>{QStringLiteral("c-morning")}));
    ASSERT_TRUE(
        test::waitUntil([&] { return recent->rows()[3]->findChild<ConversationInfo*>() != nullptr; }));
    // Row 3 is c-week: its line widget is there, but its sender 777777 is unknown, so it stays
    // without content while the row itself remains in the list.
    EXPECT_FALSE(recent->rows()[3]->findChild<ConversationInfo*>()->isShowingRow());
    // "label.view_less" folds the list back to three.
    test::drainEvents();
    test::clickAt(recent->viewAll());
    // isVisibleTo looks at hiding below the given ancestor only, so the answer concerns folding
    // and does not change with the state of the page or window around it.
    ASSERT_TRUE(test::waitUntil(
        [&] { return recent->rows().size() == 4 && !recent->rows()[3]->isVisibleTo(recent); }));
    ASSERT_NE(recent->viewAll(), nullptr);
    EXPECT_EQ(recent->viewAll()->text(), uiText(QStringLiteral("label.viewAll")));
    EXPECT_TRUE(recent->rows()[2]->isVisibleTo(recent));

    // A contact without conversations shows nothing at all.
    auto* none = new ContactRecentConversations(test::kFirstSeeded + 2, {}, {});
    // The third seeded contact has no stored conversation. host has called show, so being
    // invisible after loading is the widget's own doing, not a leftover of never having been
    // shown.
    host(none);
    ASSERT_TRUE(test::waitUntil([&] { return none->loaded(); }));
    EXPECT_FALSE(none->isVisible());
}

// The group details show the group's recent conversations above its members.
TEST_F(DetailRowsTest, GroupDetailsShowTheGroupsRecentConversations) {
    seed(3);
    signInAndSync(true);
    const auto group = test::await(ContactsRepository::findOrgGroup(test::kFirstGroup));
    ASSERT_TRUE(group.has_value());
    storeConversation(QStringLiteral("g-1"), group->orvoId, QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    GroupDetails::Options options;
    options.contacts = contacts.get();
    options.members.sessionUserOrvoId = [] { return std::optional<std::int64_t>(test::kAliceId); };
    options.members.displayOrder = [] { return ContactsNameOrder::firstNameLastName; };
    std::vector<std::int64_t> asked;
    // The details do not build this part themselves but call the function they are given.
    // Recording the ids shows that it is called once, with the group's orvoId, and that this has
    // happened by the time push returns.
    options.recentConversations = [&](std::int64_t id) -> QWidget* {
        asked.push_back(id);
        return new ContactRecentConversations(id, {}, {});
    };
    auto* details = new GroupDetails(*group, *window.navigator, options);
    window.navigator->push(RouteSettings{QString::fromLatin1(GroupDetails::kRoute), Json::object()}, details);
    EXPECT_EQ(asked, (std::vector<std::int64_t>{group->orvoId}));
    ContactRecentConversations* recent = details->findChild<ContactRecentConversations*>();
    ASSERT_NE(recent, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return recent->loaded(); }));
    test::drainEvents();
    EXPECT_TRUE(recent->isVisible());
    ASSERT_EQ(recent->conversations().size(), 1u);
    EXPECT_EQ(recent->conversations()[0].uuid, QStringLiteral("g-1"));
}

// Joining through the row: the prompt, the server's answer stored, the success alert;
// a refused change shows the network-error alert and leaves the row as it was.
TEST_F(DetailRowsTest, JoiningAnOpenGroupAsksSendsAndAlertsAndARefusalShowsTheNetworkError) {
    seed(3);
    signInAndSync(true);
    const auto group = test::await(ContactsRepository::findOrgGroup(test::kFirstGroup));
    ASSERT_TRUE(group.has_value());
    GroupListItem::Options options;
    options.name = group->formattedName();
    options.kind = ContactType::organization_group;
    options.openMembership = true;
    options.isMember = false;
    options.groupId = group->orvoId;
    options.id = group->orvoId;
    // A press needs both of these: the navigator carries the prompt and the alerts, and contacts
    // sends the change. The rows in the rule test leave them out because they are never pressed.
    options.navigator = window.navigator;
    options.contacts = contacts.get();
    auto* row = new GroupListItem(options);
    host(row);
    ASSERT_NE(row->membershipButton(), nullptr);

    // The sequence holds one 500 for this request, which the first attempt uses up. The second
    // attempt further down then gets the server's normal answer.
    service.configure(Json{{"fail_sequence", {{"PUT /group_memberships", {500}}}}});
    // The press by itself changes nothing yet: it opens a prompt whose confirming button has the
    // same "cta.join" text, and the request follows only from that second button.
    test::clickAt(row->membershipButton());
    ASSERT_TRUE(
        test::waitUntil([&] { return test::topAlertButton(*window.navigator, tr("cta.join")) != nullptr; }));
    test::clickAt(test::topAlertButton(*window.navigator, tr("cta.join")));
    // The prompt is an alert too and may still be on top, or nothing may be for a moment. So each
    // poll searches the labels of the current top alert for the error text and treats a missing
    // alert as not yet. The longer limit leaves room for the request.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            AlertDialog* alert = test::topAlert(*window.navigator);
            if (alert == nullptr) {
                return false;
            }
            for (QLabel* label : alert->findChildren<QLabel*>()) {
                if (label->text() == tr("cta.network_error_please_try_again_later")) {
                    return true;
                }
            }
            return false;
        },
        15s));
    // A refusal must leave both sides alone: the button still offers joining and the stored group
    // is still without the user.
    EXPECT_EQ(row->membershipButton()->text(), tr("cta.join"));
    EXPECT_FALSE(test::await(ContactsRepository::findOrgGroup(test::kFirstGroup))->isMember);
    // The error alert has to go before the second try, because the row's button lies beneath it.
    window.navigator->maybePop();
    test::drainEvents();

    // Forgets the refused request, so the count of one below covers the second attempt alone.
    service.resetRequests();
    test::clickAt(row->membershipButton());
    ASSERT_TRUE(
        test::waitUntil([&] { return test::topAlertButton(*window.navigator, tr("cta.join")) != nullptr; }));
    test::clickAt(test::topAlertButton(*window.navigator, tr("cta.join")));
    const QString joined =
        tr("message.successfully_join", {{QStringLiteral("name"), group->formattedName()}});
    ASSERT_TRUE(test::waitUntil(
        [&] {
            AlertDialog* alert = test::topAlert(*window.navigator);
            if (alert == nullptr) {
                return false;
            }
            for (QLabel* label : alert->findChildren<QLabel*>()) {
                if (label->text() == joined) {
                    return true;
                }
            }
            return false;
        },
        15s));
    // Exactly one PUT means that the confirmed prompt sent the change once. The stored flag and
    // the button's new label then show that the answer reached the database and the same row,
    // without building it again.
    const Json sent = service.requestsTo(QStringLiteral("/group_memberships"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "PUT");
    EXPECT_TRUE(test::await(ContactsRepository::findOrgGroup(test::kFirstGroup))->isMember);
    EXPECT_EQ(row->membershipButton()->text(), tr("cta.leave"));
}

} // namespace
} // namespace orvo
