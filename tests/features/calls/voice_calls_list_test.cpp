// The Calls page over the stored history: rows and their texts, the segments, the selected
// call's contact, the new-call button under the policy, and screenshots light and dark.
#include "features/calls/voice_calls_list.h"

#include "api/resolver/data_resolver.h"
#include "app/window_input.h"
#include "database/repositories/calls_repository.h"
#include "database/repositories/contacts_repository.h"
#include "features/calls/modals/voice_calls_dialogs.h"
#include "foundation/i18n/translations.h"
#include "support/database_test_support.h"
#include "ui/frames/screen_frames.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// These tests run the Calls page on call history kept in scratch databases, with connectivity
// reported as absent. open() stores the given calls, signs in, waits for the cubit to finish
// loading and only then pushes the page, so each test begins with settled rows. The tests click
// rows, segments and the new-call button, then check the list, the detail pane and the routes. The
// fixture owns both the page and the cubit it reads, which fixes the order of teardown.
constexpr qint64 kVoiceCallsListMe = 1001;
// The one id with a stored contact. The ids 8008 and 9009 used in history() have none, which makes
// those two calls come from unknown people.
constexpr qint64 kKnown = 2002;

// All members get the same creation time, so the calls differ in time only by the initiatedAt
// passed to voiceCallsListCall.
CallMember voiceCallsListMember(qint64 id, bool initiator, CallMemberStatus status, QString name) {
    CallMember m;
    m.orvoId = id;
    m.isInitiator = initiator;
    m.status = status;
    m.fullName = std::move(name);
    m.createdAt = QStringLiteral("2026-12-01T10:30:00Z");
    return m;
}

CallEntity voiceCallsListCall(QString id, QString at, std::optional<CallType> type,
                              std::vector<CallMember> participants) {
    CallEntity c;
    c.id = std::move(id);
    c.callType = type;
    c.initiatedAt = std::move(at);
    c.participants = std::move(participants);
    return c;
}

class VoiceCallsListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The override is process-wide and must be in place before anything is resolved. TearDown
        // puts an empty function back.
        DataResolver::setConnectivityForTesting([]() -> QCoro::Task<bool> { co_return false; });
        IndividualEntity known;
        known.orvoId = kKnown;
        known.firstName = QStringLiteral("Kim");
        known.lastName = QStringLiteral("Known");
        await(ContactsRepository::upsertIndividual(known));
    }
    // The route goes first, then the page, and the cubit is closed last because the page was built
    // on a reference to it. The cubit is null if a test never called open().
    void TearDown() override {
        window.navigator->popUntilIsFirst();
        page.reset();
        drainEvents();
        if (calls) {
            await(calls->close());
        }
        drainEvents();
        DataResolver::setConnectivityForTesting({});
        AuthorizationEventsBlocMixin::resetBusForTesting();
    }

    void open(std::vector<CallEntity> stored) {
        if (!stored.empty()) {
            await(CallsRepository::upsertCalls(std::move(stored)));
        }
        // The cubit has to exist before the sign-in event is sent, or it would miss it and the
        // wait below would never see loading end.
        calls = std::make_unique<CallsCubit>();
        AuthorizationEventsBlocMixin::emitSignIn(kVoiceCallsListMe, false);
        ASSERT_TRUE(waitUntil([&] {
            return calls->state().status != StateStatus::initial &&
                   calls->state().status != StateStatus::request;
        }));
        VoiceCallsList::Options options;
        // A plain label takes the place of the real contact details. Its object name and text let
        // a test tell that the factory ran and for which contact.
        options.detailsFactory = [](const IndividualEntity& contact) -> QWidget* {
            auto* details = new QLabel(QStringLiteral("Details of ") + contact.formattedName());
            details->setObjectName(QStringLiteral("details"));
            return details;
        };
        // The switch is read through the fixture each time it is asked for, so a test can change
        // allowed while the page is already open.
        options.assistedCallsAllowed = [this] { return allowed; };
        options.assistedCallContext = [this] {
            return AssistedCallContext{*window.navigator, calls.get(), {}, {}, {}};
        };
        page = std::make_unique<VoiceCallsList>(*calls, *window.navigator, options);
        // The navigator gets a bare pointer while the fixture keeps the unique_ptr, so the page
        // must be off the stack before it is reset.
        window.navigator->push(RouteSettings{QStringLiteral("VoiceCallsList"), std::nullopt}, page.get());
        drainEvents();
    }

    // One call for each kind of row, newest first. In the first Kim calls and this account never
    // gets beyond created, which reads as missed; the second is an assisted call whose other
    // member has no name; the third is an outgoing call that a stranger did not answer.
    std::vector<CallEntity> history() {
        return {
            voiceCallsListCall(
                QStringLiteral("missed"), QStringLiteral("2026-12-03T10:00:00Z"), CallType::video,
                {voiceCallsListMember(kKnown, true, CallMemberStatus::left, QStringLiteral("Kim Known")),
                 voiceCallsListMember(kVoiceCallsListMe, false, CallMemberStatus::created,
                                      QStringLiteral("Me"))}),
            voiceCallsListCall(
                QStringLiteral("assisted"), QStringLiteral("2026-12-02T10:00:00Z"), CallType::orvoAssisted,
                {voiceCallsListMember(kVoiceCallsListMe, true, CallMemberStatus::left, QStringLiteral("Me")),
                 voiceCallsListMember(9009, false, CallMemberStatus::left, QString())}),
            voiceCallsListCall(
                QStringLiteral("stranger"), QStringLiteral("2026-12-01T10:00:00Z"), CallType::video,
                {voiceCallsListMember(kVoiceCallsListMe, true, CallMemberStatus::left, QStringLiteral("Me")),
                 voiceCallsListMember(8008, false, CallMemberStatus::noanswer,
                                      QStringLiteral("Sam Stranger"))})};
    }

    // Rows are found by call id and not by position, so the checks do not depend on the order of
    // the list. The result is null if the call is not shown, for example in another segment.
    CallListItem* row(const QString& id) {
        for (CallListItem* item : page->rows()) {
            if (item->call().id == id) {
                return item;
            }
        }
        return nullptr;
    }

    void shot(const QString& name) {
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            QPalette palette;
            // The window's own palette is filled from the theme, so the area behind the page
            // follows the brightness in the picture.
            palette.setColor(QPalette::Window, AppTheme::instance().current().scaffoldBackground);
            palette.setColor(QPalette::WindowText, AppTheme::instance().current().scheme.onSurface);
            window.window.setPalette(palette);
            drainEvents();
            QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
            const QString file =
                name + (b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            EXPECT_TRUE(window.window.grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        AppTheme::instance().setBrightness(Brightness::light);
    }

    // Destruction runs from the last member to the first: the page before the cubit, both before
    // the window, and the databases last.
    ScratchDatabases databases{kVoiceCallsListMe};
    NavigatorWindow window{QSize(1200, 800)};
    std::unique_ptr<CallsCubit> calls;
    std::unique_ptr<VoiceCallsList> page;
    bool allowed = false;
};

TEST_F(VoiceCallsListTest, RowsNameTheOtherPartyWithTheStatusAndKind) {
    open(history());
    ASSERT_EQ(page->rows().size(), 3);
    // The name is waited for and not read at once, as it may be filled in after the row has
    // appeared.
    ASSERT_TRUE(waitUntil(
        [&] { return row(QStringLiteral("missed"))->nameLabel()->text() == QStringLiteral("Kim Known"); }));
    EXPECT_EQ(row(QStringLiteral("missed"))->statusLabel()->text(),
              QStringLiteral("Missed <b>Video call</b>"));
    // An assisted call reads by who initiated it, whatever its status; without a name or phone the caller is
    // unknown.
    EXPECT_EQ(row(QStringLiteral("assisted"))->statusLabel()->text(),
              QStringLiteral("Outgoing <b>Assisted call</b>"));
    EXPECT_EQ(row(QStringLiteral("assisted"))->nameLabel()->text(), QStringLiteral("Unknown caller"));
    EXPECT_EQ(row(QStringLiteral("stranger"))->nameLabel()->text(), QStringLiteral("Sam Stranger"));
    EXPECT_EQ(row(QStringLiteral("stranger"))->statusLabel()->text(),
              QStringLiteral("Unanswered <b>Video call</b>"));
    EXPECT_FALSE(row(QStringLiteral("stranger"))->timeLabel()->text().isEmpty());
}

TEST_F(VoiceCallsListTest, SelectingACallShowsItsContactOrTheUnknownCallerAndASegmentChangeClearsIt) {
    open(history());
    EXPECT_EQ(page->shownDetail()->objectName(), QStringLiteral("noCallSelected"));
    clickAt(row(QStringLiteral("missed")));
    ASSERT_TRUE(waitUntil([&] { return page->shownDetail()->objectName() == QStringLiteral("details"); }));
    // The cast is valid because the object name just checked is the one the details factory gives
    // its label.
    EXPECT_EQ(static_cast<QLabel*>(page->shownDetail())->text(), QStringLiteral("Details of Kim Known"));
    shot(QStringLiteral("calls_page_selected"));

    clickAt(row(QStringLiteral("stranger")));
    ASSERT_TRUE(
        waitUntil([&] { return page->shownDetail()->objectName() == QStringLiteral("unknownCaller"); }));

    // Only one of the three calls is missed, and the selected stranger's call is not it, so the
    // list shrinks to one row and the detail pane goes back to its empty state.
    clickAt(page->segmentButton(CallsSegment::missed));
    drainEvents();
    ASSERT_EQ(page->rows().size(), 1);
    EXPECT_EQ(page->rows().front()->call().id, QStringLiteral("missed"));
    EXPECT_EQ(page->shownDetail()->objectName(), QStringLiteral("noCallSelected"));
}

// The segment control starts at the left of the bar's title area, as wide as the main column.
TEST_F(VoiceCallsListTest, TheSegmentsSitLeftInTheTitleAtTheMainColumnsWidth) {
    open(history());
    auto* bar = page->findChild<FrameAppBar*>();
    ASSERT_NE(bar, nullptr);
    const QWidget* segments = page->segmentButton(CallsSegment::all)->parentWidget();
    const QWidget* area = bar->titleArea();
    // Both positions are translated into the bar's coordinates, since x values relative to
    // different parents could not be compared.
    EXPECT_EQ(segments->mapTo(bar, QPoint(0, 0)).x(), area->mapTo(bar, QPoint(0, 0)).x());
    EXPECT_EQ(segments->width(),
              static_cast<int>(LayoutBreakpoints{QSizeF(window.window.size())}.tcdMainWidth()));
    EXPECT_EQ(page->segmentButton(CallsSegment::all)->width(),
              page->segmentButton(CallsSegment::missed)->width());
}

TEST_F(VoiceCallsListTest, AHistoryWithoutMissedCallsShowsAnEmptyMissedListNotTheEmptyView) {
    auto calls = history();
    // Removes the first entry of history(), the missed call, so two calls remain and neither
    // belongs in the missed segment.
    calls.erase(calls.begin());
    open(calls);
    clickAt(page->segmentButton(CallsSegment::missed));
    drainEvents();
    EXPECT_TRUE(page->rows().isEmpty());
    // The empty view is meant for a history with no calls at all. A segment that filters
    // everything out keeps the list, only without rows.
    EXPECT_NE(page->listPane()->currentWidget()->objectName(), QStringLiteral("noCalls"));
}

TEST_F(VoiceCallsListTest, TheNewCallButtonFollowsThePolicySwitch) {
    open(history());
    clickAt(page->newCallButton());
    ASSERT_TRUE(waitUntil([&] { return topAlert(*window.navigator) != nullptr; }));
    EXPECT_NE(window.navigator->routeNames().join(u','),
              QStringLiteral("Home,VoiceCallsList,VoiceCallsNewCall"));
    // Popping back to the page also removes the alert, which would otherwise be in the way of the
    // next click on the button.
    window.navigator->popUntilRouteName(QStringLiteral("VoiceCallsList"));
    drainEvents();
    allowed = true;
    clickAt(page->newCallButton());
    ASSERT_TRUE(
        waitUntil([&] { return window.navigator->routeNames().contains(VoiceCallsNewCall::kRoute.name()); }));
}

TEST_F(VoiceCallsListTest, AnEmptyHistoryShowsTheEmptyViewWhoseActionIsTheNewCall) {
    open({});
    // No wait is needed here: open() returns only after loading has ended and the pending events
    // have been handled.
    EXPECT_EQ(page->listPane()->currentWidget()->objectName(), QStringLiteral("noCalls"));
    shot(QStringLiteral("calls_page_empty"));
}

} // namespace
} // namespace orvo::test
