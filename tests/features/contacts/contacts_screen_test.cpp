// The contacts tab over a synced directory in a real encrypted database: sections, the
// selection and what clears it, the empty results' add buttons, the sync progress line,
// and screenshots light and dark. Input goes through the window at the control's position.
#include "features/app_services/in_app_modal_provider.h"
#include "features/contacts/contacts_fixture.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_list_screen.h"
#include "features/contacts/contacts_search_controller.h"
#include "features/contacts/contacts_search_toolbar.h"
#include "features/contacts/detail_rows.h"

#include "app/window_input.h"
#include "foundation/i18n/translations.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/action_sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/scroll_to_top_button.h"

#include <QApplication>

#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::kAliceId;
using test::kFirstSeeded;
using namespace std::chrono_literals;

QString tr(const char* key, const QMap<QString, QString>& params = {}) {
    return Translations::instance()->tr(QString::fromLatin1(key), params);
}

class ContactsScreenTest : public test::ContactsCubitTest {
protected:
    void SetUp() override { test::ContactsCubitTest::SetUp(); }
    void TearDown() override {
        screen.reset();
        test::drainEvents();
        test::ContactsCubitTest::TearDown();
    }

    void open(bool waitForFirstResult = true) {
        ContactsList::Options options;
        options.sessionUser = [] {
            AppUserEntity user;
            user.orvoId = kAliceId;
            return std::optional(user);
        };
        options.canInviteNewUser = [](const std::optional<AppUserEntity>&) { return true; };
        screen = std::make_unique<ContactsList>(
            ContactsViewContext{appConfig, *contacts, settings, selection}, *window.navigator, options);
        window.navigator->push(RouteSettings{QStringLiteral("ContactsList"), std::nullopt}, screen.get());
        test::drainEvents();
        if (waitForFirstResult) {
            waitForRows();
        }
    }
    void waitForRows() {
        ASSERT_TRUE(test::waitUntil([&] {
            const ContactsSearchState& s = screen->list()->searchCubit().state();
            return s.status == StateStatus::success && !s.isDataRequested &&
                   !screen->list()->searchCubit().hasPendingDebounce(
                       DebounceKey::named("ContactsSearchCubit.search"));
        }));
        test::drainEvents();
    }
    void rename(std::int64_t id, const QString& first, const QString& last) {
        IndividualEntity individual = *test::await(ContactsRepository::getIndividual(id));
        individual.firstName = first;
        individual.lastName = last;
        test::await(ContactsRepository::upsertIndividual(individual));
    }
    // The model's header letters, in order.
    std::vector<QString> headers() const {
        std::vector<QString> letters;
        const ContactsListModel& model = *screen->list()->model();
        for (int i = 0; i < model.rowCount(); ++i) {
            if (model.row(i).kind == ContactsListModel::RowKind::header) {
                letters.push_back(model.row(i).letter);
            }
        }
        return letters;
    }
    void pressRow(std::int64_t id) {
        QListView* view = screen->list()->listView();
        const int row = screen->list()->model()->rowOf(id);
        ASSERT_GE(row, 0);
        const QRect rect = view->visualRect(screen->list()->model()->index(row));
        test::clickAt(view->viewport(), rect.center());
    }
    void shot(const QString& name) {
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            QPalette palette;
            palette.setColor(QPalette::Window, AppTheme::instance().current().scaffoldBackground);
            palette.setColor(QPalette::WindowText, AppTheme::instance().current().scheme.onSurface);
            window.window.setPalette(palette);
            test::drainEvents();
            QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
            const QString file =
                name + (b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            EXPECT_TRUE(window.window.grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        AppTheme::instance().setBrightness(Brightness::light);
    }

    test::NavigatorWindow window{QSize(1200, 800)};
    ContactsSelectionCubit selection;
    std::unique_ptr<ContactsList> screen;
};

TEST(ContactSectionLetterTest, WordCharactersGiveTheirUpperCaseAndAnythingElseAHash) {
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("3com"), QStringLiteral("3")},
        {QStringLiteral("adam"), QStringLiteral("A")},
        {QStringLiteral("Alice"), QStringLiteral("A")},
        {QStringLiteral("Émile"), QStringLiteral("#")},
        {QStringLiteral("_ops"), QStringLiteral("_")},
        {QStringLiteral("(ward)"), QStringLiteral("#")},
        {QString(), QStringLiteral("#")},
    };
    for (const auto& [name, letter] : cases) {
        EXPECT_EQ(contactSectionLetter(name), letter) << name.toStdString();
    }
}

// Digits form their own section, accented initials go under "#", two initials of
// different case share one header; a tap selects and highlights, a search or segment
// change clears the selection.
TEST_F(ContactsScreenTest, SectionsFollowTheInitialsAndSearchesClearTheSelection) {
    seed(4);
    signInAndSync(true);
    rename(kFirstSeeded, QStringLiteral("Ops"), QStringLiteral("3com"));
    rename(kFirstSeeded + 1, QStringLiteral("Em"), QStringLiteral("Émile"));
    rename(kFirstSeeded + 2, QStringLiteral("Z"), QStringLiteral("adam"));
    rename(kFirstSeeded + 3, QStringLiteral("Y"), QStringLiteral("Alice"));
    test::await(ContactsRepository::upsertOrganizationGroupList({}));
    open();
    screen->controller().setFilter(ContactsSearchFilter::individuals);
    waitForRows();
    EXPECT_EQ(headers(),
              (std::vector<QString>{QStringLiteral("3"), QStringLiteral("A"), QStringLiteral("#")}));

    pressRow(kFirstSeeded + 2);
    ASSERT_TRUE(test::waitUntil([&] { return selection.state().value.has_value(); }));
    EXPECT_EQ(selection.state().value->orvoId, kFirstSeeded + 2);
    // The list hears of the selection in a later turn.
    const int row = screen->list()->model()->rowOf(kFirstSeeded + 2);
    EXPECT_TRUE(test::waitUntil(
        [&] { return screen->list()->model()->index(row).data(ContactsListModel::SelectedRole).toBool(); }));
    shot(QStringLiteral("contacts_tab_selection"));

    // Typing in the search field clears it.
    test::clickAt(screen->toolbar()->searchToolbar()->field());
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ad"));
    ASSERT_TRUE(test::waitUntil([&] { return !selection.state().value.has_value(); }));
    waitForRows();
    EXPECT_EQ(screen->list()->model()->rowOf(kFirstSeeded + 2) >= 0, true);

    pressRow(kFirstSeeded + 2);
    ASSERT_TRUE(test::waitUntil([&] { return selection.state().value.has_value(); }));
    test::clickAt(screen->starredSegment());
    ASSERT_TRUE(test::waitUntil([&] { return !selection.state().value.has_value(); }));
    EXPECT_TRUE(screen->controller().onlyStarred());
}

// Picking a filter and resetting it through the tag, twice over: the red dot marks the
// filter button only while a filter other than all contacts is chosen, and the search
// field keeps its width.
TEST_F(ContactsScreenTest, TheFilterDotFollowsTheFilterAndTheFieldKeepsItsWidth) {
    seed(2);
    signInAndSync(true);
    open();
    auto* button = screen->toolbar()->findChild<QToolButton*>(QStringLiteral("ContactsFilterButton"));
    ASSERT_NE(button, nullptr);
    const auto shownDots = [&] {
        int shown = 0;
        for (QLabel* dot : button->findChildren<QLabel*>()) {
            shown += dot->isVisibleTo(button) ? 1 : 0;
        }
        return shown;
    };
    QWidget* field = screen->toolbar()->searchToolbar()->field();
    const int width = field->width();
    EXPECT_EQ(shownDots(), 0);
    for (int round = 0; round < 2; ++round) {
        test::clickAt(button);
        ActionSheet* sheet = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            const Route* top = window.navigator->top();
            sheet = top ? qobject_cast<ActionSheet*>(top->content()) : nullptr;
            return sheet != nullptr;
        }));
        test::clickAt(sheet->rows()[4]); // roles
        ASSERT_TRUE(
            test::waitUntil([&] { return screen->controller().filter() == ContactsSearchFilter::roles; }));
        test::drainEvents();
        EXPECT_EQ(shownDots(), 1) << "round " << round;
        auto* bar = screen->toolbar()->underView()->findChild<SearchContactsFilterBar*>();
        ASSERT_NE(bar, nullptr);
        ASSERT_NE(bar->tag(), nullptr);
        test::clickAt(bar->tag());
        ASSERT_TRUE(test::waitUntil(
            [&] { return screen->controller().filter() == ContactsSearchFilter::allContacts; }));
        test::drainEvents();
        EXPECT_EQ(shownDots(), 0) << "round " << round;
        EXPECT_EQ(field->width(), width) << "round " << round;
    }
}

// The header's add action asks what to add under its title; cancelling ends the flow.
TEST_F(ContactsScreenTest, AddNewAsksForTheKindUnderItsTitleAndCancelEndsIt) {
    seed(1);
    signInAndSync(true);
    open();
    const Route* before = window.navigator->top();
    auto* add = screen->findChild<QToolButton*>(QStringLiteral("ContactsAddNew"));
    ASSERT_NE(add, nullptr);
    test::clickAt(add);
    ActionSheet* sheet = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = window.navigator->top();
        sheet = top ? qobject_cast<ActionSheet*>(top->content()) : nullptr;
        return sheet != nullptr;
    }));
    ASSERT_NE(sheet->titleLabel(), nullptr);
    EXPECT_EQ(sheet->titleLabel()->text(), tr("label.select_new_contact_type"));
    ASSERT_EQ(sheet->rows().size(), 3);
    EXPECT_EQ(sheet->rows()[0]->text(), tr("cta.individual"));
    EXPECT_EQ(sheet->rows()[1]->text(), tr("cta.messaging_group"));
    test::clickAt(sheet->rows()[2]);
    ASSERT_TRUE(test::waitUntil([&] { return window.navigator->top() == before; }));
}

// The list's scroll-to-top pill: sized and over the list's bottom, nothing to press at the
// top, shown past the first rows, and a press at its place takes the list back up.
TEST_F(ContactsScreenTest, TheScrollToTopPillShowsOnceScrolledAndTakesTheListUp) {
    seed(60);
    signInAndSync(true);
    open();
    QListView* view = screen->list()->listView();
    ScrollToTopButton* pill = screen->scrollToTopButton();
    ASSERT_TRUE(test::waitUntil([&] { return view->verticalScrollBar()->maximum() > 400; }))
        << "enough rows to scroll";
    test::drainEvents();
    EXPECT_EQ(pill->size(), pill->sizeHint()) << "the pill has its size";
    const QRect listArea(view->mapTo(&window.window, QPoint(0, 0)), view->size());
    EXPECT_TRUE(listArea.contains(QRect(pill->mapTo(&window.window, QPoint(0, 0)), pill->size())))
        << "the pill floats over the list";
    EXPECT_NE(test::widgetUnder(pill), pill) << "at the top the pill takes no press";
    for (int turn = 0; turn < 40 && view->verticalScrollBar()->value() < 400; ++turn) {
        const QPointF at = view->viewport()->rect().center();
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &wheel);
        test::drainEvents();
    }
    ASSERT_GE(view->verticalScrollBar()->value(), 88);
    EXPECT_EQ(pill->visibilityValue(), 1.0);
    EXPECT_EQ(test::widgetUnder(pill), pill);
    shot(QStringLiteral("contacts_tab_scrolled"));
    test::clickAt(pill);
    ASSERT_TRUE(test::waitUntil([&] { return view->verticalScrollBar()->value() == 0; }));
    EXPECT_EQ(pill->visibilityValue(), 0.0);
}

// The empty result of each filter offers an add button only where adding is possible.
TEST_F(ContactsScreenTest, EmptyResultsOfferAnAddButtonOnlyWhereAddingIsPossible) {
    seed(2, Json{{"roles", 0}});
    signInAndSync(true);
    open();
    const std::vector<std::pair<ContactsSearchFilter, bool>> cases{
        {ContactsSearchFilter::roles, false},
        {ContactsSearchFilter::messagingGroups, true},
    };
    for (const auto& [filter, offered] : cases) {
        screen->controller().setFilter(filter);
        waitForRows();
        auto* placeholder = qobject_cast<ContactsListItemPlaceholder*>(screen->list()->shownPlaceholder());
        ASSERT_NE(placeholder, nullptr) << toWire(filter).toStdString();
        EXPECT_EQ(placeholder->addButton() != nullptr, offered) << toWire(filter).toStdString();
    }
    shot(QStringLiteral("contacts_tab_empty_messaging_groups"));
}

// A group row is the group's list item: its members line and, for an open organisation
// group, the join button, which asks, sends the join and tells the answer; a press
// elsewhere on the row opens the group.
TEST_F(ContactsScreenTest, AnOpenGroupsRowJoinsThroughItsButtonAndOpensElsewhere) {
    seed(2);
    signInAndSync(true);
    InAppModalProvider::remember(*window.navigator);
    open();
    screen->controller().setFilter(ContactsSearchFilter::organizationGroups);
    waitForRows();
    ContactsListModel* model = screen->list()->model();
    const int row = model->rowOf(test::kFirstGroup);
    ASSERT_GE(row, 0);
    const ContactView group = model->row(row).contact;
    ASSERT_TRUE(group.open_membership);
    ASSERT_FALSE(group.isMember);
    QListView* view = screen->list()->listView();
    const QRect area = view->visualRect(model->index(row));
    auto* delegate = static_cast<ContactRowDelegate*>(view->itemDelegate());
    const std::unique_ptr<GroupListItem> item = delegate->groupItem(group, false, area.width());
    EXPECT_EQ(item->subtitle()->text(),
              GroupListItem::subtitleText(GroupListItem::Options{.kind = ContactType::organization_group,
                                                                 .membersCount = group.membersCount,
                                                                 .activityStatus = group.activityStatus}));
    const QRect button = delegate->membershipButtonRect(group, area.width());
    ASSERT_FALSE(button.isEmpty()) << "an open organisation group offers joining";
    shot(QStringLiteral("contacts_tab_groups"));

    service.resetRequests();
    test::clickAt(view->viewport(), button.translated(area.topLeft()).center());
    QPushButton* join = nullptr;
    ASSERT_TRUE(
        test::waitUntil([&] { return (join = test::topAlertButton(*window.navigator, tr("cta.join"))); }));
    EXPECT_EQ(selection.state().value, std::nullopt) << "the button's press opens nothing";
    test::clickAt(join);
    const QString joined = tr("message.successfully_join", {{QStringLiteral("name"), group.formattedName()}});
    ASSERT_TRUE(test::waitUntil(
        [&] {
            AlertDialog* alert = test::topAlert(*window.navigator);
            return alert != nullptr &&
                   std::ranges::any_of(alert->findChildren<QLabel*>(),
                                       [&](QLabel* label) { return label->text() == joined; });
        },
        15s));
    const Json sent = service.requestsTo(QStringLiteral("/group_memberships"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"]["data"]["groups_orvo_ids_to_join"], Json::array({test::kFirstGroup}));
    window.navigator->maybePop();
    ASSERT_TRUE(test::waitUntil([&] {
        const int now = model->rowOf(test::kFirstGroup);
        return now >= 0 && model->row(now).contact.isMember;
    })) << "the row follows the stored group";
    InAppModalProvider::forget(*window.navigator);
}

// While a join runs, the row the list draws shows the kit's busy ring in the button's place,
// turning, and no text mark; the button comes back when the answer is in.
TEST_F(ContactsScreenTest, WhileAJoinRunsTheListedRowShowsTheKitsTurningRing) {
    seed(2);
    signInAndSync(true);
    InAppModalProvider::remember(*window.navigator);
    open();
    screen->controller().setFilter(ContactsSearchFilter::organizationGroups);
    waitForRows();
    ContactsListModel* model = screen->list()->model();
    const int row = model->rowOf(test::kFirstGroup);
    ASSERT_GE(row, 0);
    const ContactView group = model->row(row).contact;
    QListView* view = screen->list()->listView();
    const QRect area = view->visualRect(model->index(row));
    auto* delegate = static_cast<ContactRowDelegate*>(view->itemDelegate());
    const QRect button = delegate->membershipButtonRect(group, area.width());
    ASSERT_FALSE(button.isEmpty());
    // The answer is held back long enough for the ring to turn while the list draws it.
    service.configure(Json{{"delay_ms", {{"/group_memberships", 3000}}}});
    test::clickAt(view->viewport(), button.translated(area.topLeft()).center());
    QPushButton* join = nullptr;
    ASSERT_TRUE(
        test::waitUntil([&] { return (join = test::topAlertButton(*window.navigator, tr("cta.join"))); }));
    // The row the list draws while the change runs; each turn of its ring is read off the list.
    GroupListItem* live = screen->list()->findChild<GroupListItem*>();
    ASSERT_NE(live, nullptr);
    ASSERT_NE(live->membershipBusy(), nullptr);
    std::vector<QImage> turns;
    QRect ringArea;
    QObject::connect(live->membershipBusy(), &ProgressRing::turned, live, [&] {
        if (!live->isChanging() || turns.size() >= 2) {
            return;
        }
        // The list lays the row out as it draws it: the ring's place is known after the drawing.
        // The whole window is drawn, as on screen, where the list sits away from its corner.
        QWidget* top = view->window();
        const QRect now = view->visualRect(model->index(model->rowOf(test::kFirstGroup)));
        const QImage drawn = top->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const qreal ratio = drawn.devicePixelRatio();
        ringArea = live->membershipBusy()->geometry().translated(view->viewport()->mapTo(top, now.topLeft()));
        turns.push_back(drawn.copy(QRect(ringArea.topLeft() * ratio, ringArea.size() * ratio)));
    });
    test::clickAt(join);
    ASSERT_TRUE(test::waitUntil([&] { return turns.size() >= 2; }, 15s)) << "no turning ring drawn";
    EXPECT_FALSE(live->membershipButton()->isVisibleTo(live)) << "the ring stands in the button's place";
    const QColor primary = currentTheme().primaryColor;
    const auto inked = [&](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += std::abs(c.red() - primary.red()) < 40 &&
                         std::abs(c.green() - primary.green()) < 40 &&
                         std::abs(c.blue() - primary.blue()) < 40;
            }
        }
        return count;
    };
    EXPECT_GT(inked(turns[0]), 20) << "the ring's arc in the primary colour";
    EXPECT_NE(turns[0], turns[1]) << "the ring turns as the list draws it";
    const QString joined = tr("message.successfully_join", {{QStringLiteral("name"), group.formattedName()}});
    ASSERT_TRUE(test::waitUntil(
        [&] {
            AlertDialog* alert = test::topAlert(*window.navigator);
            return alert != nullptr &&
                   std::ranges::any_of(alert->findChildren<QLabel*>(),
                                       [&](QLabel* label) { return label->text() == joined; });
        },
        30s));
    window.navigator->maybePop();
    InAppModalProvider::forget(*window.navigator);
}

// While a sync runs the toolbar shows its stage and percentage with two decimals, and
// nothing of it once the sync has ended.
TEST_F(ContactsScreenTest, TheToolbarShowsTheSyncProgressWithTwoDecimals) {
    seed(5000);
    makeContacts();
    open(false); // nobody is signed in yet, so the list has no result to wait for
    std::vector<QString> shown;
    // Subscribed after the indicator, so each state is read once the indicator has drawn it.
    Subscription reading = contacts->listen([&](const ContactsState&) {
        if (auto* indicator = screen->toolbar()->underView()->findChild<SyncingContactsIndicator*>()) {
            shown.push_back(indicator->stageLabel()->text() + QLatin1Char(' ') +
                            indicator->percentLabel()->text());
            if (indicator->percentLabel()->text() == QStringLiteral("86.67%")) {
                shot(QStringLiteral("contacts_tab_syncing"));
            }
        }
    });
    AuthorizationEventsBlocMixin::emitSignIn(kAliceId, true);
    ASSERT_TRUE(
        test::waitUntil([&] { return contacts->state().syncProgress.complete; }, std::chrono::seconds(60)));
    test::drainEvents();
    const QString individuals = uiText(QStringLiteral("label.syncing_type_individuals"));
    EXPECT_NE(std::find(shown.begin(), shown.end(), individuals + QStringLiteral(" 60.00%")), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), individuals + QStringLiteral(" 86.67%")), shown.end());
    EXPECT_EQ(screen->toolbar()->underView()->findChild<SyncingContactsIndicator*>(), nullptr);
}

} // namespace
} // namespace orvo
