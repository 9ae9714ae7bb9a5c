// The contacts list after a first sign-in's sync of 20,000 individuals from the stand-in
// (500 under ORVO_BENCH_SMOKE), each case beside its peer:
// - "jo sm" typed at 80 ms a key: from the last key to the matching rows painted, beside
//   the sqlite3 shell running a search of both words on a decrypted copy;
// - 20 pages scrolled, a repaint per half page: the frame gaps (p95, longest) beside a
//   bare QListView of as many rows.
#include "features/contacts/contacts_cubit.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_search_controller.h"
#include "features/contacts/contacts_search_cubit.h"
#include "features/contacts/contacts_search_list.h"
#include "features/contacts/contacts_selection_cubit.h"
#include "features/startup/app_config_cubit.h"

#include "database/repositories/contacts_repository.h"
#include "database/secrets/database_secret.h"
#include "foundation/auth/authorization_events.h"
#include "support/database_test_support.h"
#include "support/local_service.h"
#include "support/signed_in_networking.h"
#include "support/smoke.h"
#include "support/test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

using namespace orvo;

// Signed-in user's id. The same number is spelled out in the "1001.db" file name that Directory
// exports from, so the two have to change together.
constexpr std::int64_t kAlice = 1001;
// Seeded ids run upwards from here, 20000 to 39999 at full size, and so stay clear of kAlice.
constexpr std::int64_t kFirst = 20000;

int individuals() {
    return bench::fullOrSmoke(20000, 500);
}

// Holds a default-constructed settings bean, enough to fill the settings place in
// ContactsViewContext.
class BenchUserSettings : public Cubit<UserSettingsBean> {
public:
    BenchUserSettings()
        : Cubit<UserSettingsBean>(UserSettingsBean{}) {}
};

// The signed-in user's synced directory, every 50th individual named John Smith.
struct Directory {
    // Members are destroyed in reverse order: the progress subscription goes before the cubit it
    // listens to, the cubit before appConfig, and the databases last.
    test::ScratchDatabases databases{kAlice};
    test::LocalService service;
    AppConfigCubit appConfig;
    BenchUserSettings settings;
    ContactsSelectionCubit selection;
    // Built in the constructor's body, because networking has to be installed and the service
    // seeded first.
    std::unique_ptr<ContactsCubit> contacts;
    Subscription progress;
    bool synced = false;
    // Path of the decrypted database that BM_SqliteShellSearch reads.
    QString plainCopy;

    Directory() {
        test::installSignedInNetworking(service);
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                        Json{{"individuals", individuals()},
                             {"groups", 0},
                             {"roles", 0},
                             {"oncall", 0},
                             {"first_id", kFirst}});
        contacts = std::make_unique<ContactsCubit>(appConfig);
        // Listening starts before the sign-in is announced, so the completing step cannot slip by.
        // Completion of another contact type does not count.
        progress = contacts->syncProgressStream().listen([this](const ContactsSyncProgress& step) {
            if (step.complete && step.contactType == ContactsSyncProgressContactsType::contacts) {
                synced = true;
            }
        });
        // The sign-in event is what sets off the sync; nothing here calls it directly.
        AuthorizationEventsBlocMixin::emitSignIn(kAlice, true);
        test::waitUntil([this] { return synced; }, std::chrono::seconds(300));
        std::vector<IndividualEntity> renamed;
        // At full size this renames 400 people (ids 20000, 20050, up to 39950), in the smoke 10.
        // The number in "Smith 50" keeps the last names distinct while "jo sm" still matches each
        // of them.
        for (int i = 0; i < individuals(); i += 50) {
            if (auto found = test::await(ContactsRepository::getIndividual(kFirst + i))) {
                found->firstName = QStringLiteral("John");
                found->lastName = QStringLiteral("Smith %1").arg(i);
                renamed.push_back(*found);
            }
        }
        // Has to be stored before the export below, or the shell would search a copy without the
        // John Smiths.
        test::await(ContactsRepository::upsertIndividuals(std::move(renamed)));
        const QString key = test::await(DatabaseSecret::getUserDbSecret(kAlice, false));
        plainCopy = databases.support().file(QStringLiteral("plain.db"));
        // sqlcipher_export copies the schema and rows into the attached file. The copy is a
        // snapshot: later writes to the user's database do not reach it.
        test::runCipherShell(databases.support().file(QStringLiteral("1001.db")), key,
                             {QStringLiteral("ATTACH DATABASE '%1' AS plain KEY ''").arg(plainCopy),
                              QStringLiteral("SELECT sqlcipher_export('plain')"),
                              QStringLiteral("DETACH DATABASE plain")});
    }
    // The cubit is closed while the databases and the service still exist, and networking is
    // dropped before the service member is destroyed.
    ~Directory() {
        test::await(contacts->close());
        AuthorizationEventsBlocMixin::resetBusForTesting();
        test::forgetSignedInNetworking();
    }
};

// Filled by main once the application exists and emptied before it goes; the cases that use it
// expect it to be set.
std::unique_ptr<Directory> g_directory;

// The contacts list as the tab shows it, in a window of its own.
struct ShownList {
    ContactsSearchController controller;
    QWidget window;
    // Owned by window, its parent. Since window is declared after controller, the list is deleted
    // while the controller it refers to is still alive.
    ContactsSearchList* list;

    ShownList()
        : list(new ContactsSearchList(ContactsViewContext{g_directory->appConfig, *g_directory->contacts,
                                                          g_directory->settings, g_directory->selection},
                                      controller, ContactsSearchList::Options{}, &window)) {
        window.resize(360, 800);
        // No layout manages the list, so it is given the window's size by hand.
        list->resize(360, 800);
        window.show();
        waitForResult(QString());
    }
    // Success without a running request may still describe the previous term while the new search
    // waits in its debounce, so the term and the pending debounce are checked as well.
    void waitForResult(const QString& term) {
        test::waitUntil(
            [&] {
                const ContactsSearchState& s = list->searchCubit().state();
                return s.status == StateStatus::success && !s.isDataRequested &&
                       controller.searchTerm() == term &&
                       !list->searchCubit().hasPendingDebounce(
                           DebounceKey::named("ContactsSearchCubit.search"));
            },
            std::chrono::seconds(60));
    }
};

void BM_TypedSearchToPainted(benchmark::State& state) {
    for (auto _ : state) {
        ShownList shown;
        const QString term = QStringLiteral("jo sm");
        // Types "j", "jo", "jo " and "jo s", with 80 ms after each; the fifth key, completing "jo
        // sm", is the timed one.
        for (int i = 1; i < term.size(); ++i) {
            shown.controller.setSearchTerm(term.left(i));
            QElapsedTimer pause;
            pause.start();
            while (pause.elapsed() < 80) {
                // Events keep running during the pause, so the debounce and any search of a
                // shorter term proceed as they would under a real typist.
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
        }
        QElapsedTimer timer;
        timer.start();
        shown.controller.setSearchTerm(term);
        shown.waitForResult(term);
        // repaint() draws before it returns, whereas update() would only queue a paint and leave
        // it out of the time.
        shown.list->listView()->viewport()->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.counters["rows"] = shown.list->model()->rowCount();
    }
}
// Manual time leaves building the window and typing the earlier keys out of the figure.
BENCHMARK(BM_TypedSearchToPainted)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::fullOrSmoke(3, 1));

// The peer: both words searched in the sqlite3 shell on the decrypted copy.
void BM_SqliteShellSearch(benchmark::State& state) {
    // ifnull keeps people without a last name in the search: in SQL, joining a NULL makes the
    // whole name NULL, and LIKE would then drop the row. LIKE ignores ASCII case, so 'jo' finds
    // "John".
    const QString statement = QStringLiteral(
        "SELECT orvo_id, first_name, last_name FROM individuals WHERE (first_name || ' ' || "
        "ifnull(last_name, '')) LIKE '%jo%' AND (first_name || ' ' || ifnull(last_name, '')) LIKE "
        "'%sm%' ORDER BY first_name, last_name LIMIT 100;");
    for (auto _ : state) {
        benchmark::DoNotOptimize(test::runSqlite3(g_directory->plainCopy, {statement}).out.size());
    }
}
BENCHMARK(BM_SqliteShellSearch)->Unit(benchmark::kMillisecond)->Iterations(bench::fullOrSmoke(3, 1));

// 20 pages down, a repaint every half page: the gaps between painted frames.
void scrollPages(QAbstractItemView* view, benchmark::State& state) {
    QScrollBar* bar = view->verticalScrollBar();
    // In pixels, which is right only for a view that scrolls per pixel. At least 1, so the bar
    // still moves if the viewport has no height.
    const int step = std::max(1, view->viewport()->height() / 2);
    std::vector<double> gaps;
    for (auto _ : state) {
        bar->setValue(0);
        QCoreApplication::processEvents();
        // 40 half pages make the 20 pages; a shorter list stops at its bottom.
        for (int frame = 0; frame < 40 && bar->value() < bar->maximum(); ++frame) {
            QElapsedTimer timer;
            timer.start();
            bar->setValue(bar->value() + step);
            view->viewport()->repaint();
            // Work that the scroll step queued, such as loading a further page, counts towards
            // this frame's gap.
            QCoreApplication::processEvents();
            gaps.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    std::sort(gaps.begin(), gaps.end());
    // With 40 gaps the index is 40 * 95 / 100 = 38, the second longest. No gaps, as when the list
    // fits its viewport, gives 0.
    const double p95 = gaps.empty() ? 0 : gaps[std::min(gaps.size() - 1, gaps.size() * 95 / 100)];
    // The reported time is the p95 gap, not the length of the scroll. It is set once after the
    // loop, so the cases must stay at one iteration, or it would be divided among them.
    state.SetIterationTime(p95 / 1e3);
    state.counters["frames"] = static_cast<double>(gaps.size());
    state.counters["gap_p95_ms"] = p95;
    state.counters["gap_max_ms"] = gaps.empty() ? 0 : gaps.back();
}

void BM_ContactsListScroll(benchmark::State& state) {
    ShownList shown;
    // The list pages in as it scrolls: the first pages are loaded before the measure.
    QScrollBar* bar = shown.list->listView()->verticalScrollBar();
    // Each jump to the bottom asks for another page. The limit of 20 jumps ends the loop when the
    // directory is too small to reach 1100 rows, as in the smoke.
    for (int i = 0; i < 20 && shown.list->model()->rowCount() < 1100; ++i) {
        bar->setValue(bar->maximum());
        test::waitUntil([&] { return !shown.list->searchCubit().state().isDataRequested; },
                        std::chrono::seconds(30));
    }
    scrollPages(shown.list->listView(), state);
    state.counters["rows"] = shown.list->model()->rowCount();
}
BENCHMARK(BM_ContactsListScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BareListScroll(benchmark::State& state) {
    QStringList rows;
    for (int i = 0; i < individuals(); ++i) {
        // arg() replaces both %1 markers, giving "First7 Last7".
        rows << QStringLiteral("First%1 Last%1").arg(i);
    }
    QStringListModel model(rows);
    QListView view;
    view.setModel(&model);
    view.setUniformItemSizes(true);
    // Makes the bar's value count pixels, as the step in scrollPages expects; per item, a step
    // would skip hundreds of rows.
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(360, 800);
    view.show();
    // Lets the shown view lay itself out, so its scroll bar has a range before scrolling starts.
    QCoreApplication::processEvents();
    scrollPages(&view, state);
    state.counters["rows"] = rows.size();
}
BENCHMARK(BM_BareListScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform when constructed. A platform already set
    // in the environment is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Seeding, syncing and exporting happen here once, outside the measured cases.
    g_directory = std::make_unique<Directory>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Left to static destruction, the directory would be torn down after the application was gone.
    g_directory.reset();
    return 0;
}
