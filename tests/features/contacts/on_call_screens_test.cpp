// The on-call tab, a group's details and the user's own schedules over stored groups in a
// real encrypted database and a fake clock, driven through the window, with screenshots.
#include "features/contacts/on_call_screens.h"

#include "features/contacts/contacts_fixture.h"
#include "features/contacts/my_on_calls_cubit.h"
#include "features/contacts/on_call_override_cubit.h"
#include "features/contacts/on_calls_search_cubit.h"

#include "app/contact_tabs.h"
#include "app/window_input.h"
#include "features/contacts/on_call_details.h"
#include "features/contacts/on_call_views.h"
#include "foundation/errors/argument_error.h"
#include "foundation/i18n/translations.h"
#include "foundation/time/clock.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/interaction.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::kAliceId;

// A group as the database stores it, with no shifts; tests that need somebody on call add them
// afterwards. The update time is a fixed instant, so stored groups don't vary from run to run.
OnCallGroupEntity group(std::int64_t id, const QString& name, std::vector<std::int64_t> members) {
    OnCallGroupEntity entity;
    entity.orvoId = id;
    entity.contactType = OrvoContactType::onCallGroup;
    entity.name = name;
    entity.members = std::move(members);
    // The count is read from the entity, because the parameter has been moved from and may be
    // empty by now.
    entity.membersCount = static_cast<std::int64_t>(entity.members.size());
    entity.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(1700000000000);
    return entity;
}

// A shift for the whole of March 2024, every night from 20:00 to 08:00. Since it crosses midnight,
// a date inside the month has two windows. For 5 March these are the one from 4 March 20:00 to 5
// March 08:00 and the one from 5 March 20:00 to 6 March 08:00. The row counts in the tests below
// rest on this: two nights times the number of members.
Shift nights(QList<qint64> primary, QList<qint64> backup = {}) {
    Shift shift;
    shift.name = QStringLiteral("Nights");
    shift.startDate = QDateTime(QDate(2024, 3, 1), QTime(0, 0));
    shift.endDate = QDateTime(QDate(2024, 3, 31), QTime(23, 59, 59, 999));
    shift.primaryMembers = std::move(primary);
    shift.backupMembers = std::move(backup);
    Schedule schedule;
    schedule.enabled = true;
    schedule.startTime = QStringLiteral("20:00");
    schedule.endTime = QStringLiteral("08:00");
    // One entry for each weekday, all alike, so the shift covers a date whatever its day of the
    // week.
    shift.schedules = QList<Schedule>(7, schedule);
    // An empty list is not the same as none: the calendar marks respect the shift's start and end
    // dates only when a list of overrides is present.
    shift.overrides = QList<Override>{};
    return shift;
}

// The fixture signs in over a seeded database and hosts the screens in one window. Callbacks that
// would leave the contacts feature write into `opened` and `started` instead, so a test can check
// which member or group was asked for. Tests of the list call open(); tests of a single view push
// their own page on the navigator.
class OnCallScreensTest : public test::ContactsCubitTest {
protected:
    void SetUp() override {
        test::ContactsCubitTest::SetUp();
        seed(3);
        signInAndSync(true);
    }
    void TearDown() override {
        // Members are destroyed only after TearDown has returned, so the screen is deleted by hand
        // here. It then goes, along with the events it leaves queued, while the base fixture's
        // set-up still stands.
        screen.reset();
        test::drainEvents();
        test::ContactsCubitTest::TearDown();
    }
    // The lambdas capture the fixture, so a view made with these options must not outlive it. The
    // list and the member rows share one session user, Alice, and the look-up is the real one,
    // which reads the seeded contacts.
    OnCallGroups::Options options() {
        OnCallGroups::Options o;
        o.sessionUserOrvoId = [] { return std::optional<std::int64_t>(kAliceId); };
        o.details.members.sessionUserOrvoId = o.sessionUserOrvoId;
        o.details.members.openMemberDetails = [this](std::int64_t id) { opened.push_back(id); };
        o.details.members.lookUpMember = lookUpOnCallMember;
        o.details.startConversation = [this](const OnCallGroupEntity& g) { started.push_back(g.orvoId); };
        return o;
    }
    // Waits for the write to finish, so a screen opened next finds the group. Storing the same id
    // again is how a test changes a group under an open view.
    void store(const OnCallGroupEntity& entity) {
        test::await(ContactsRepository::upsertOnCallGroup(entity));
    }
    void open() {
        // The fixture keeps ownership and the navigator gets a plain pointer, which is why
        // TearDown has a screen to reset.
        screen = std::make_unique<OnCallGroups>(*window.navigator, options(),
                                                std::make_unique<OnCallsSearchCubit>());
        window.navigator->push(RouteSettings{QStringLiteral("OnCallGroups"), std::nullopt}, screen.get());
        waitForList();
    }
    // The assertion inside is fatal only to this helper: on a timeout it returns here and the
    // calling test carries on to its own checks.
    void waitForList() {
        // The search's debounce runs on the test clock.
        clock.advance(std::chrono::milliseconds(350));
        ASSERT_TRUE(test::waitUntil([&] {
            // Both conditions are needed. The state may still say success from the search before,
            // while the new term waits in the debounce.
            return screen->cubit().state().status == StateStatus::success &&
                   !screen->cubit().hasPendingDebounce(DebounceKey::of(&OnCallsSearchCubit::search));
        }));
        test::drainEvents();
    }
    // Names in the model's row order, so comparing them with a list checks the sorting as well as
    // the matches.
    std::vector<QString> names() const {
        std::vector<QString> list;
        for (int i = 0; i < screen->model()->rowCount(); ++i) {
            list.push_back(screen->model()->group(i).name);
        }
        return list;
    }
    // The click gives the field the focus, and the keys go to whichever widget then holds it,
    // which may be an inner editor. Nothing is cleared first, so a second call adds to the text
    // already there.
    void type(const QString& text) {
        test::clickAt(screen->searchToolbar()->field());
        QTest::keyClicks(QApplication::focusWidget(), text);
        waitForList();
    }
    // Saves the window once in each brightness: "oncall_details" becomes oncall_details_light.png
    // and oncall_details_dark.png. The window's palette is set from the theme on every pass, and
    // the events are drained so that the grab shows the new colours.
    void shot(const QString& name) {
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            QPalette palette;
            palette.setColor(QPalette::Window, AppTheme::instance().current().scaffoldBackground);
            palette.setColor(QPalette::WindowText, AppTheme::instance().current().scheme.onSurface);
            window.window.setPalette(palette);
            test::drainEvents();
            QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
            EXPECT_TRUE(window.window.grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                    .filePath(name + (b == Brightness::light ? QStringLiteral("_light.png")
                                                             : QStringLiteral("_dark.png")))));
        }
        // The theme is one shared instance that outlives the test, so a dark setting left behind
        // would reach the tests that follow.
        AppTheme::instance().setBrightness(Brightness::light);
    }

    // Tuesday 5 March at 21:00 lies one hour into the night that nights() starts at 20:00, so
    // somebody is on call. The clock is declared before the window and so exists before it and is
    // destroyed after it.
    FakeClock clock{QDateTime(QDate(2024, 3, 5), QTime(21, 0))};
    test::NavigatorWindow window{QSize(1200, 820)};
    std::unique_ptr<OnCallGroups> screen;
    // Member ids in the order their details were asked for; an unwanted press shows up as an extra
    // entry.
    std::vector<std::int64_t> opened;
    std::vector<std::int64_t> started;
};

// Run as TextFits.* so that ctest also runs it with the desktop's text at twice its size
// (orvo_contacts_text_fits_large_text): the list pane's section headers, today's date among
// them, take further lines rather than being cut at the pane's edge.
class TextFits : public OnCallScreensTest {};

TEST_F(TextFits, TheOnCallListsSectionHeadersShowTheirWholeText) {
    AppTheme::loadFonts();
    // This is a Wednesday in September, the longest weekday and month names in English, which
    // makes the date header as wide as it gets. It has to be set before the screen is built.
    clock.setWallClock(QDateTime(QDate(2026, 9, 23), QTime(9, 0)));
    open();
    const auto headers = screen->findChildren<OnCallSectionHeader*>();
    ASSERT_GE(headers.size(), 2);
    for (const OnCallSectionHeader* header : headers) {
        const QLabel* text = header->textLabel();
        // Asks whether the label would show if the screen did. A hidden header may never have been
        // laid out, so its size would prove nothing.
        if (!text->isVisibleTo(screen.get())) {
            continue;
        }
        const std::string shown = text->text().toStdString();
        const QRect box(header->mapTo(screen.get(), QPoint(0, 0)), header->size());
        EXPECT_LE(box.right(), screen->rect().right()) << shown;
        // A wrapping label is cut when it is lower than its text needs at its present width; a
        // single line is cut when the text runs wider than the label's contents.
        if (text->wordWrap()) {
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << shown << " is cut below";
        } else {
            EXPECT_LE(text->fontMetrics().horizontalAdvance(text->text()), text->contentsRect().width())
                << shown << " is cut";
        }
    }
}

// A row's name has a line height of one size, so its descenders reach past its line box and
// over the members' avatars below: they show whole, neither cut at the box nor covered.
TEST_F(TextFits, AnOnCallRowsNameShowsItsDescendersWholeOverTheMembersAvatars) {
    AppTheme::loadFonts();
    // Members nobody knows keep blank avatars, so the only blue ink is the name's.
    store(group(920721, QStringLiteral("Surgery On-Call"), {990001, 990002}));
    open();
    QListView* list = screen->list();
    QRect row;
    // The row is looked up by name, since the seeded groups share the list and the order could put
    // them on either side.
    for (int i = 0; i < screen->model()->rowCount(); ++i) {
        if (screen->model()->group(i).name == QStringLiteral("Surgery On-Call")) {
            row = list->visualRect(screen->model()->index(i));
        }
    }
    ASSERT_TRUE(row.isValid());
    const QImage image = list->viewport()->grab(row).toImage();
    const QColor blue = currentTheme().textTheme.listTitle.color;
    // Both start outside the image, so if no pixel matches, bottom stays at -1 and the assertion
    // after the loop stops the test.
    int top = image.height();
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 80; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            // Counts a pixel as the name's ink when it is clearly blue and near the title's hue.
            // One of (40, 100, 230) passes with a difference of 190, while a pale edge pixel of
            // (200, 210, 235) has only 35 and is left out. A grey pixel fails the first test, so
            // its undefined hue doesn't matter.
            if (p.blue() - p.red() > 80 && std::abs(p.hue() - blue.hue()) < 20) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_GE(bottom, 0) << "the name is drawn";
    // The expected height comes from the glyphs themselves, not from the font's line height, and
    // is measured for the viewport the row was drawn on.
    const QRectF ink = QFontMetricsF(currentTheme().textTheme.listTitle.font(), list->viewport())
                           .tightBoundingRect(QStringLiteral("Surgery On-Call"));
    // Both ends are counted, hence the plus one: ink from row 10 to row 29 is 20 rows high. The
    // pixel taken off the expected height allows for faint edges that the colour test skips.
    EXPECT_GE(bottom - top + 1, ink.height() - 1) << "the name's ink from its cap tops to its descenders";
}

// Typing narrows the list to the names holding the text in any case; no match names the
// term; typing after picking a group clears the details pane.
TEST_F(OnCallScreensTest, TheSearchNarrowsTheListAndTypingClearsThePickedGroup) {
    store(group(920701, QStringLiteral("Cardiology nights"), {kAliceId, 20000}));
    store(group(920702, QStringLiteral("Scars and burns"), {20001}));
    store(group(920703, QStringLiteral("Radiology"), {}));
    open();
    EXPECT_EQ(names().size(), 5u); // with the two seeded ones
    // The spot is used twice. Before the search it picks the first of five groups; after it, the
    // same row holds "Cardiology nights".
    const QRect first = screen->list()->visualRect(screen->model()->index(0));
    test::clickAt(screen->list()->viewport(), first.center());
    ASSERT_TRUE(
        test::waitUntil([&] { return qobject_cast<OnCallDetails*>(screen->shownDetails()) != nullptr; }));
    // The term matches at the start of "Cardiology" and inside "Scars", while "Radiology" has no
    // such run of letters.
    type(QStringLiteral("CAR"));
    EXPECT_EQ(names(),
              (std::vector<QString>{QStringLiteral("Cardiology nights"), QStringLiteral("Scars and burns")}));
    EXPECT_EQ(qobject_cast<OnCallDetails*>(screen->shownDetails()), nullptr);
    // Only moving the cursor in the field clears a group picked again.
    test::clickAt(screen->list()->viewport(), first.center());
    ASSERT_TRUE(
        test::waitUntil([&] { return qobject_cast<OnCallDetails*>(screen->shownDetails()) != nullptr; }));
    // The key moves the cursor and leaves the text as it was, so the clearing can't be put down to
    // a new search.
    screen->searchToolbar()->field()->setFocus();
    QTest::keyClick(screen->searchToolbar()->field(), Qt::Key_Left);
    test::drainEvents();
    EXPECT_EQ(qobject_cast<OnCallDetails*>(screen->shownDetails()), nullptr);
    type(QStringLiteral("zz"));
    // With no match the list may be emptied or hidden in favour of a message; either counts as
    // showing no group.
    EXPECT_TRUE(names().empty() || screen->list()->isHidden());
}

// A row shows its first members' avatars with their initials once their contacts are looked
// up; a member nobody knows keeps a blank avatar.
TEST_F(OnCallScreensTest, ARowsMemberAvatarsShowTheKnownMembersInitials) {
    // The seed supplies contacts from 20000 upwards, so these two can be looked up, while the
    // 990001 range has no contact behind it.
    store(group(920711, QStringLiteral("Known members"), {20000, 20001}));
    store(group(920712, QStringLiteral("Unknown members"), {990001, 990002}));
    open();
    QListView* list = screen->list();
    const auto avatars = [&](const QString& name) {
        for (int i = 0; i < screen->model()->rowCount(); ++i) {
            if (screen->model()->group(i).name == name) {
                const QRect row = list->visualRect(screen->model()->index(i));
                // Only the strip with the avatars is compared. A grab of the whole row would
                // differ by the group's name alone and prove nothing about the initials.
                return list->viewport()->grab(QRect(row.left() + 80, row.top() + 38, 52, 24)).toImage();
            }
        }
        return QImage();
    };
    // A null image would also differ from the other row's strip and let the wait below pass with
    // no row found.
    ASSERT_FALSE(avatars(QStringLiteral("Known members")).isNull());
    EXPECT_TRUE(test::waitUntil([&] {
        // Each attempt repaints first, so the strip reflects whatever contacts have arrived since
        // the last one.
        list->viewport()->update();
        test::drainEvents();
        return avatars(QStringLiteral("Known members")) != avatars(QStringLiteral("Unknown members"));
    })) << "the known members' initials are drawn";
    shot(QStringLiteral("oncall_groups_member_avatars"));
}

// The details: tonight's row with its tags, no warning while somebody is on call, the
// start button only for a group of more than one member that may be messaged, and the
// member's own row reads "You" and opens nothing.
TEST_F(OnCallScreensTest, TheDetailsShowTheDaysMembersAndOfferAConversationOnlyToRealGroups) {
    OnCallGroupEntity cover = group(920710, QStringLiteral("Night cover"), {kAliceId, 20000});
    cover.shifts = {nights({kAliceId}, {20000})};
    cover.activityStatus = ContactActivityStatus::active;
    store(cover);
    OnCallDetails::Options details = options().details;
    auto* shown = new OnCallDetails(cover, *window.navigator, details);
    OnCallDetails& view = *shown;
    window.navigator->push(RouteSettings{QStringLiteral("OnCallGroupDetails"), std::nullopt}, shown);
    test::drainEvents();
    ASSERT_EQ(view.overrides().state().overrides.size(),
              4u); // last night's and tonight's, primary and backup
    // At 21:00 the window from 20:00 to 08:00 is open, so the state reports somebody on call and
    // there is no ground for a warning.
    EXPECT_TRUE(view.overrides().state().isAnybodyOnCall);
    const auto items = view.daySection()->findChildren<OnCallScheduleItem*>();
    ASSERT_EQ(items.size(), 4);
    ASSERT_TRUE(test::waitUntil([&] {
        for (OnCallScheduleItem* item : items) {
            if (item->member()->nameLabel()->text() == uiText(QStringLiteral("cta.you"))) {
                return true;
            }
        }
        return false;
    }));
    // All four rows run from 20:00 to 08:00, so the tag is due on the first one whichever night it
    // belongs to.
    EXPECT_NE(items[0]->overnightTag(), nullptr);
    // The other member is looked up: the stored contact's name, and a press opens their details.
    ShiftMemberDetails* other = nullptr;
    ShiftMemberDetails* own = nullptr;
    // A row's member widget carries the member's id as its object name. Each member has two rows,
    // and each pointer ends up at the last one found.
    for (OnCallScheduleItem* item : items) {
        (item->member()->objectName() == QString::number(kAliceId) ? own : other) = item->member();
    }
    ASSERT_NE(other, nullptr);
    ASSERT_NE(own, nullptr);
    // A row can be pressed only after its contact has been looked up, so pressing earlier would
    // record nothing.
    ASSERT_TRUE(test::waitUntil([&] { return other->opensDetails(); }));
    EXPECT_FALSE(other->nameLabel()->text().isEmpty());
    EXPECT_FALSE(own->opensDetails());
    // A click lands only on what is in view, so the nearest scroll area is first made to show the
    // row. The press is 8 px from the right edge at mid height, away from the start of the row: in
    // one 300 by 40 it hits (292, 20).
    const auto press = [](ShiftMemberDetails* member) {
        for (QWidget* up = member->parentWidget(); up != nullptr; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                area->ensureWidgetVisible(member);
                break;
            }
        }
        test::drainEvents();
        test::clickAt(member, QPoint(member->width() - 8, member->height() / 2));
        test::drainEvents();
    };
    press(own);
    press(other);
    EXPECT_EQ(opened, (std::vector<std::int64_t>{20000})) << "only the other member's row opens details";
    shot(QStringLiteral("oncall_details"));
    // Only messaging groups offer the button here; the stored on-call group may not be messaged.
    EXPECT_EQ(view.startConversationButton() != nullptr && view.startConversationButton()->isVisible(),
              (cover.canCreateGroupMessage() || cover.canCreateBroadcast()) && cover.members.size() > 1);
}

// A member view without the member look-up fails as it is made, never showing a blank row.
TEST_F(OnCallScreensTest, AMemberViewWithoutTheLookUpFailsAtOnce) {
    OnCallViewContext context = options().details.members;
    // Everything else in the context stays valid, so the missing look-up is the only thing that
    // can make the constructor throw.
    context.lookUpMember = nullptr;
    EXPECT_THROW(ShiftMemberDetails(20000, Qt::white, {}, QString(), std::nullopt, context), StateError);
    EXPECT_THROW(OnCallAvatarWidget(20000, false, OnCallMemberLookup()), StateError);
}

// The start button follows the stored group: hidden for a group of one, shown once a second
// member arrives. The day's notes open in a view that divides one note from the next.
TEST_F(OnCallScreensTest, TheStartButtonFollowsTheStoredGroupAndTheNotesViewDividesItsNotes) {
    OnCallGroupEntity cover = group(920714, QStringLiteral("Night cover"), {kAliceId});
    // Messaging is allowed from the start, so the number of members is the only thing holding the
    // button back.
    cover.canGroupMessage = true;
    cover.activityStatus = ContactActivityStatus::active;
    cover.shifts = {nights({kAliceId}), nights({kAliceId})};
    // Each shift gets an exception for the clock's date with the same hours as its weekly entry.
    // The hours therefore stay the same and the notes are what it adds: one from each shift, two
    // in all.
    for (int i = 0; i < 2; ++i) {
        Override exception;
        exception.overrideDate = QStringLiteral("2024-03-05");
        exception.enabled = true;
        exception.startTime = QStringLiteral("20:00");
        exception.endTime = QStringLiteral("08:00");
        exception.primaryMembers = {kAliceId};
        exception.notes = i == 0 ? QStringLiteral("Pager 12") : QStringLiteral("Ward 4 first");
        cover.shifts[i].overrides = QList<Override>{exception};
    }
    store(cover);
    auto* shown = new OnCallDetails(cover, *window.navigator, options().details);
    window.navigator->push(RouteSettings{QStringLiteral("OnCallGroupDetails"), std::nullopt}, shown);
    test::drainEvents();
    ASSERT_NE(shown->startConversationButton(), nullptr);
    EXPECT_FALSE(shown->startConversationButton()->isVisible()) << "a group of one";

    cover.members.push_back(20000);
    cover.membersCount = 2;
    // The open view is not told about the second member; it has to pick the change up from the
    // database.
    store(cover);
    ASSERT_TRUE(test::waitUntil([&] { return shown->startConversationButton()->isVisible(); }));

    test::drainEvents();
    // Widgets given to deleteLater may outlast an ordinary drain of events. They are deleted here
    // so that the search below can't return a notes button from rows that have been replaced.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(shown->overrides().state().notes.size(), 2);
    auto* notes = shown->daySection()->findChild<QToolButton*>(QStringLiteral("OnCallNotesButton"));
    ASSERT_NE(notes, nullptr);
    test::clickAt(notes);
    ASSERT_TRUE(
        test::waitUntil([&] { return window.navigator->top()->nameOrEmpty() == NotesModal::kRoute.name(); }));
    QWidget* modal = window.navigator->top()->content();
    // The labels are gathered in the order they were found, so the comparison also checks that the
    // first shift's note comes first.
    QStringList texts;
    for (const QLabel* label : modal->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Pager 12") || label->text() == QStringLiteral("Ward 4 first")) {
            texts << label->text();
        }
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Pager 12"), QStringLiteral("Ward 4 first")}));
    EXPECT_EQ(modal->findChildren<QFrame*>(QStringLiteral("notesDivider")).size(), 1);
    window.navigator->popUntilIsFirst();
    test::drainEvents();
}

// The day's header is the first entry of the rows' list: scrolling the rows takes it along.
TEST_F(OnCallScreensTest, TheDaysHeaderScrollsWithTheRows) {
    // Four members over two nights make eight rows, enough to overflow the view.
    QList<qint64> primary{kAliceId, 20000, 20001, 20002};
    OnCallGroupEntity cover = group(920715, QStringLiteral("Night cover"), {kAliceId, 20000, 20001, 20002});
    cover.shifts = {nights(primary)};
    store(cover);
    auto* shown = new OnCallDetails(cover, *window.navigator, options().details);
    window.navigator->push(RouteSettings{QStringLiteral("OnCallGroupDetails"), std::nullopt}, shown);
    test::drainEvents();
    auto* scroll = shown->daySection()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    auto* header = shown->daySection()->findChild<OnCallSectionHeader*>();
    ASSERT_NE(header, nullptr);
    // With a shorter range the header could never leave the view, and the final check would fail
    // for want of rows.
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), header->height());
    // The header's top measured from the top of the viewport: 0 means flush with it, a negative
    // value means scrolled above it.
    const auto headerTop = [&] {
        return header->mapToGlobal(QPoint()).y() - scroll->viewport()->mapToGlobal(QPoint()).y();
    };
    EXPECT_EQ(headerTop(), 0);
    // Each pass sends one notch of the wheel downwards. The limit of 20 ends the loop if the view
    // ignores the wheel, and the last check then fails.
    for (int turns = 0; turns < 20 && scroll->verticalScrollBar()->value() <= header->height(); ++turns) {
        const QPoint at = scroll->viewport()->rect().center();
        QWheelEvent wheel(at, scroll->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(scroll->viewport(), &wheel);
    }
    test::drainEvents();
    // For a header 40 px high this asks for a top of -40 or less, which puts all of it above the
    // view.
    EXPECT_LT(headerTop(), -header->height() + 1) << "the header stayed while the rows scrolled";
}

// The start button floats over the day's rows, centred 16 px above the foot of the view,
// and the rows end with room for it: scrolled to its end, the last row is clear of it.
TEST_F(OnCallScreensTest, TheStartButtonFloatsOverTheRowsAndTheLastRowScrollsClearOfIt) {
    QList<qint64> primary{kAliceId, 20000, 20001, 20002};
    OnCallGroupEntity cover = group(920716, QStringLiteral("Night cover"), {kAliceId, 20000, 20001, 20002});
    cover.canGroupMessage = true;
    cover.shifts = {nights(primary)};
    store(cover);
    auto* shown = new OnCallDetails(cover, *window.navigator, options().details);
    window.navigator->push(RouteSettings{QStringLiteral("OnCallGroupDetails"), std::nullopt}, shown);
    test::drainEvents();
    QWidget* start = shown->startConversationButton();
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(start->isVisible());
    auto* scroll = shown->daySection()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
    // The button, the viewport and the rows have different parents, so they are compared in screen
    // coordinates.
    const auto global = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint()), w->size()); };
    const QRect button = global(start);
    const QRect rows = global(scroll->viewport());
    EXPECT_TRUE(rows.contains(button)) << "over the rows, not below them";
    const QRect body = global(start->parentWidget());
    // An odd difference in width can't be halved exactly, so one pixel either way is accepted.
    EXPECT_LE(std::abs(button.center().x() - body.center().x()), 1);
    // QRect's bottom is the last row inside the rectangle. Both sides use it, so the gap comes out
    // whole: 799 less 783 is 16.
    EXPECT_EQ(body.bottom() - button.bottom(), 16);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    test::drainEvents();
    const auto items = shown->daySection()->findChildren<OnCallScheduleItem*>();
    ASSERT_FALSE(items.isEmpty());
    EXPECT_LT(global(items.back()).bottom(), button.top()) << "the last row is clear of the button";
    shot(QStringLiteral("oncall_details_floating_start"));
    // Drops anything recorded earlier, so the list shows exactly what this one click started.
    started.clear();
    test::clickAt(start);
    EXPECT_EQ(started, (std::vector<std::int64_t>{920716}));
}

// Turning the calendar's page with its arrow leaves no day of the new month drawn as the
// cursor while the rows stay on the selected date; coming back shows the selection again.
TEST_F(OnCallScreensTest, TurningTheCalendarsPageMarksNoDayOfTheNewMonth) {
    OnCallGroupEntity cover = group(920712, QStringLiteral("Night cover"), {kAliceId, 20000});
    cover.shifts = {nights({kAliceId}, {20000})};
    store(cover);
    auto* shown = new OnCallDetails(cover, *window.navigator, options().details);
    window.navigator->push(RouteSettings{QStringLiteral("OnCallGroupDetails"), std::nullopt}, shown);
    test::drainEvents();
    QCalendarWidget* calendar = shown->calendar();
    auto* days = calendar->findChild<QAbstractItemView*>();
    ASSERT_NE(days, nullptr);
    // Clicking the day that is already current leaves the date alone but gives the grid the focus.
    // Without it, the later check that the focus has gone would prove nothing.
    test::clickAt(days->viewport(), days->visualRect(days->currentIndex()).center());
    test::drainEvents();
    ASSERT_EQ(calendar->selectedDate(), QDate(2024, 3, 5));
    ASSERT_TRUE(days->hasFocus());

    // QCalendarWidget names its own arrow buttons this way; they can't be reached through its
    // public interface.
    auto* next = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth"));
    ASSERT_NE(next, nullptr);
    test::clickAt(next);
    test::drainEvents();
    EXPECT_EQ(calendar->monthShown(), 4);
    // Turning the page changes only the month shown. The day's rows belong to the selected date,
    // so that must not move with it.
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 3, 5));
    EXPECT_FALSE(days->hasFocus()) << "the cursor is drawn on 5 April";
    shot(QStringLiteral("oncall_details_next_month"));

    test::clickAt(calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_prevmonth")));
    test::drainEvents();
    EXPECT_EQ(calendar->monthShown(), 3);
    // The cell holds its day number, so this reads the day the cursor stands on, back at the 5th.
    EXPECT_EQ(days->model()->data(days->currentIndex()).toInt(), 5);
}

// The user's own schedules: nothing scheduled shows the empty placeholder; tonight's
// overnight shift shows today and tomorrow.
TEST_F(OnCallScreensTest, MySchedulesShowTheEmptyPlaceholderThenTodayAndTomorrow) {
    auto* shown = new OnCallMySchedules(std::make_unique<MyOnCallsCubit>(kAliceId), options().details.members,
                                        *window.navigator);
    OnCallMySchedules& mine = *shown;
    window.navigator->push(RouteSettings{OnCallMySchedules::kRoute.name(), std::nullopt}, shown,
                           RouteKind::modalPage);
    test::drainEvents();
    ASSERT_NE(qobject_cast<OnCallEmptyPlaceholder*>(mine.content()), nullptr);
    // The placeholder's icon is drawn in grey, not in the text colour.
    auto* icon = mine.content()->findChild<QLabel*>(QStringLiteral("onCallEmptyIcon"));
    ASSERT_NE(icon, nullptr);
    const QImage drawn = icon->grab().toImage();
    // The darkest pixel settles both questions. A grey icon of lightness 150 falls between the
    // limits, one in a near-black text colour drops below 90, and a blank light label stays above
    // 230.
    int darkest = 255;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            darkest = std::min(darkest, drawn.pixelColor(x, y).lightness());
        }
    }
    EXPECT_GT(darkest, 90) << "the icon is drawn dark";
    EXPECT_LT(darkest, 230) << "no icon drawn";
    OnCallGroupEntity cover = group(920711, QStringLiteral("Night cover"), {kAliceId});
    cover.shifts = {nights({kAliceId})};
    // The page is already open, so the switch from the placeholder to the rows has to come from
    // the stored change.
    store(cover);
    ASSERT_TRUE(test::waitUntil([&] { return !mine.cubit().state().todayEvents.empty(); }));
    test::drainEvents();
    EXPECT_EQ(qobject_cast<OnCallEmptyPlaceholder*>(mine.content()), nullptr);
    // Today: last night's and tonight's; tomorrow: tonight's again and tomorrow night's.
    EXPECT_EQ(mine.content()->findChildren<OnCallScheduleItem*>().size(), 4);
    shot(QStringLiteral("oncall_my_schedules"));
}

// Scrolled with the wheel, the header of the section under the top stays pinned there.
TEST_F(OnCallScreensTest, MySchedulesKeepTheScrolledSectionsHeaderAtTheTop) {
    std::vector<std::int64_t> members{kAliceId};
    QList<qint64> primary{kAliceId};
    // The same ids fill two lists because the group and the shift use different container types.
    // Four members give eight rows today and eight tomorrow, enough to scroll past the second
    // header.
    for (std::int64_t id = 20000; id < 20003; ++id) {
        members.push_back(id);
        primary.append(id);
    }
    OnCallGroupEntity cover = group(920713, QStringLiteral("Night cover"), members);
    cover.shifts = {nights(primary)};
    store(cover);
    auto* shown = new OnCallMySchedules(std::make_unique<MyOnCallsCubit>(kAliceId), options().details.members,
                                        *window.navigator);
    window.navigator->push(RouteSettings{OnCallMySchedules::kRoute.name(), std::nullopt}, shown,
                           RouteKind::modalPage);
    ASSERT_TRUE(test::waitUntil([&] { return !shown->cubit().state().tomorrowEvents.empty(); }));
    test::drainEvents();
    auto* scroll = qobject_cast<QScrollArea*>(shown->content());
    ASSERT_NE(scroll, nullptr);
    // The pinned header is a child of the viewport, not of the widget that scrolls, so it stays
    // put while the rows move. It exists from the start and is hidden until needed.
    auto* pinned = scroll->viewport()->findChild<OnCallSectionHeader*>(QStringLiteral("pinnedSectionHeader"));
    ASSERT_NE(pinned, nullptr);
    EXPECT_FALSE(pinned->isVisible());
    // Only the two headers that scroll with the rows, today's and then tomorrow's, are direct
    // children of the content.
    const auto headers = scroll->widget()->findChildren<OnCallSectionHeader*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(headers.size(), 2);
    QScrollBar* bar = scroll->verticalScrollBar();
    // The last scroll aims one pixel beyond the second header's top, so the bar's range must go at
    // least that far.
    ASSERT_GT(bar->maximum(), headers[1]->y()) << "the list must scroll past the second header";

    // Turns the wheel until the bar reaches the target or passes it by part of a notch. The limit
    // of 200 ends the loop when the bar can't get there.
    const auto wheelTo = [&](int target) {
        for (int turns = 0; turns < 200 && bar->value() < target; ++turns) {
            const QPoint at = scroll->viewport()->rect().center();
            QWheelEvent wheel(at, scroll->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(scroll->viewport(), &wheel);
        }
        test::drainEvents();
    };
    wheelTo(headers[0]->y() + headers[0]->height() + 10);
    // Makes sure the last notch didn't overshoot to where the second header meets the pinned one,
    // so the next checks concern the first section alone.
    ASSERT_LT(bar->value(), headers[1]->y() - pinned->height());
    EXPECT_TRUE(pinned->isVisible());
    EXPECT_EQ(pinned->y(), 0);
    EXPECT_EQ(pinned->textLabel()->text(), headers[0]->textLabel()->text());
    wheelTo(headers[1]->y() + 1);
    EXPECT_TRUE(pinned->isVisible());
    EXPECT_EQ(pinned->y(), 0);
    // The same pinned widget now carries tomorrow's text: its label changes as the sections pass
    // under it.
    EXPECT_EQ(pinned->textLabel()->text(), headers[1]->textLabel()->text());
    shot(QStringLiteral("oncall_my_schedules_scrolled"));
}

} // namespace
} // namespace orvo
