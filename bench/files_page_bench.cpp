// The Files page over the real encrypted store and media-file holders, one run each:
// the tab opened to its grid painted, a typed search, the order switched to name, and a
// scroll to the end with paging, beside a bare icon-mode QListView of as many rows
// scrolled the same way (frame gaps, p95 and longest), and beside SQLCipher's own shell
// running the page's list query for the grid and for the search on the same file.
// 300 files in the smoke; ORVO_BENCH_FILES=10000 for the full size (a fifth of them
// with thumbnails).
#include "database/secrets/database_secret.h"
#include "database/service/database_service.h"
#include "features/files/files_grid_list_view.h"
#include "features/files/files_list.h"
#include "features/files/files_preview.h"
#include "features/files/files_screens_fixture.h"
#include "features/files/media_file_preview_provider.h"
#include "ui/input/orvo_text_field.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QProcess>
#include <QScrollBar>
#include <QStringListModel>
#include <QToolButton>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

int fileCount() {
    const int configured = qEnvironmentVariableIntValue("ORVO_BENCH_FILES");
    return configured > 0 ? configured : 300;
}

class Session : public orvo::test::FilesScreensTest {
public:
    void TestBody() override {}
    using FilesScreensTest::context;
    using FilesScreensTest::files;
    using FilesScreensTest::kUser;
    using FilesScreensTest::navigator;
    using FilesScreensTest::press;
    using FilesScreensTest::SetUp;
    using FilesScreensTest::showPage;
    using FilesScreensTest::TearDown;
    using FilesScreensTest::view;
    using FilesScreensTest::window;

    void fill(int count) {
        const QString thumbnail = databases.support().file(QStringLiteral("thumb.png"));
        QImage picture(96, 96, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        picture.save(thumbnail);
        for (int i = 0; i < count; ++i) {
            orvo::MediaFileEntity row =
                insertRow(QStringLiteral("file-%1.%2")
                              .arg(i, 5, 10, QLatin1Char('0'))
                              .arg(i % 5 == 0 ? QStringLiteral("png") : QStringLiteral("pdf")),
                          1000 + i);
            if (i % 5 == 0) {
                row.thumbnail = thumbnail;
                orvo::test::await(orvo::MediaFilesRepository::upsertMediaFile(row));
            }
        }
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// Wheel turns over `list` until its end stays put; each turn is one painted frame.
std::vector<double> scrollToEnd(QListView* list, const std::function<bool()>& finished) {
    std::vector<double> frames;
    QElapsedTimer frame;
    int still = 0;
    for (int turn = 0; turn < 200000 && still < 30; ++turn) {
        frame.start();
        const int before = list->verticalScrollBar()->value();
        const QPointF at = list->viewport()->rect().center();
        QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -360), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list->viewport(), &wheel);
        list->viewport()->repaint();
        QCoreApplication::processEvents();
        frames.push_back(frame.nsecsElapsed() / 1e6);
        if (frames.back() > 30 && qEnvironmentVariableIsSet("ORVO_BENCH_TRACE")) {
            qInfo("long frame at turn %d: %.1f ms, rows %d", turn, frames.back(), list->model()->rowCount());
        }
        const bool atEnd = list->verticalScrollBar()->value() == before;
        if (turn % 200 == 0 && qEnvironmentVariableIsSet("ORVO_BENCH_TRACE")) {
            qInfo("turn %d value %d max %d rows %d", turn, list->verticalScrollBar()->value(),
                  list->verticalScrollBar()->maximum(), list->model()->rowCount());
        }
        still = atEnd && finished() ? still + 1 : 0;
        if (atEnd && !finished()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    return frames;
}

// The page's list query as MediaFileDao::searchStream writes it, values inlined: every
// type, unsigned, starred or not, normal files only, the first page of 100.
QString listQuery(const QString& term, const char* order) {
    return QStringLiteral(
               "SELECT * FROM media_files   WHERE media_type LIKE '%'   AND is_hidden_by_retention = 0   "
               "AND is_signed = 0   AND (is_starred = 1 OR is_starred = 0)   AND file_name LIKE '%' || "
               "'%1' || '%'   AND status IN (%2)   ORDER BY %3   LIMIT 100;")
        .arg(term)
        .arg(static_cast<int>(orvo::MediaFileStatus::normal))
        .arg(QString::fromLatin1(order));
}

struct ShellRun {
    double ms = -1;
    std::vector<std::int64_t> ids; // the first column of each row, in order
};

// One run of the shell from its start to its exit, which is when its rows come out (its
// output to a pipe is buffered to the end). The pass phrase goes in through standard input
// as PRAGMA key, so no process list shows it. A failed run has no time.
ShellRun shellOnce(const QString& file, const QString& key, const QString& sql) {
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("ORVO_DB_KEY"));
    shell.setProcessEnvironment(environment);
    QString quotedKey = key;
    quotedKey.replace(QLatin1Char('\''), QStringLiteral("''"));
    QElapsedTimer timer;
    timer.start();
    shell.start(QStringLiteral(ORVO_SQLCIPHER_SHELL), {file});
    shell.write((QStringLiteral("PRAGMA key = '") + quotedKey + QStringLiteral("';\n") + sql).toUtf8());
    shell.closeWriteChannel();
    if (!shell.waitForFinished(60'000)) {
        shell.kill();
        shell.waitForFinished();
        return ShellRun{};
    }
    ShellRun run;
    run.ms = timer.nsecsElapsed() / 1e6;
    const QByteArray out = shell.readAllStandardOutput();
    if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0) {
        qWarning("the shell failed: %s", shell.readAllStandardError().constData());
        return ShellRun{};
    }
    QList<QByteArray> lines = out.split('\n');
    lines.removeAll(QByteArray());
    // SQLCipher answers PRAGMA key with one "ok" row.
    if (!lines.isEmpty() && lines.front() == "ok") {
        lines.pop_front();
    }
    for (const QByteArray& line : lines) {
        run.ids.push_back(line.left(line.indexOf('|')).toLongLong());
    }
    return run;
}

// The median of five runs, so one slow start of a process does not set the peer's figure.
ShellRun shellMedian(const QString& file, const QString& key, const QString& sql) {
    std::vector<ShellRun> runs;
    for (int i = 0; i < 5; ++i) {
        runs.push_back(shellOnce(file, key, sql));
    }
    std::sort(runs.begin(), runs.end(), [](const ShellRun& a, const ShellRun& b) { return a.ms < b.ms; });
    return runs[runs.size() / 2];
}

std::vector<std::int64_t> idsOf(const std::vector<orvo::MediaFileEntity>& files) {
    std::vector<std::int64_t> ids;
    for (const orvo::MediaFileEntity& file : files) {
        ids.push_back(file.id.value_or(-1));
    }
    return ids;
}

double bareP95 = 0;

void BM_BareIconListViewScrolledToTheEnd(benchmark::State& state) {
    for (auto _ : state) {
        QStringList names;
        for (int i = 0; i < fileCount(); ++i) {
            names << QStringLiteral("file-%1.pdf").arg(i, 5, 10, QLatin1Char('0'));
        }
        QStringListModel model(names);
        QListView list;
        list.setViewMode(QListView::IconMode);
        list.setUniformItemSizes(true);
        list.setGridSize(QSize(120, 110));
        list.setModel(&model);
        list.resize(400, 600);
        list.show();
        QCoreApplication::processEvents();
        const std::vector<double> frames = scrollToEnd(&list, [] { return true; });
        bareP95 = percentile(frames, 0.95);
        state.SetIterationTime(bareP95 / 1e3);
        state.counters["rows"] = fileCount();
        state.counters["frame_p95_ms"] = bareP95;
        state.counters["frame_max_ms"] = percentile(frames, 1.0);
    }
}
BENCHMARK(BM_BareIconListViewScrolledToTheEnd)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FilesTabGridSearchOrderAndScroll(benchmark::State& state) {
    for (auto _ : state) {
        Session session;
        session.SetUp();
        session.fill(fileCount());
        // The peer first, on the same file with the same pass phrase, before the page opens.
        const QString file = orvo::DatabaseService::getUserDatabasePath(Session::kUser);
        const QString key = orvo::test::await(orvo::DatabaseSecret::getUserDbSecret(Session::kUser, false));
        const ShellRun cliGrid = shellMedian(file, key, listQuery(QString(), "timestamp DESC"));
        const ShellRun cliSearch =
            shellMedian(file, key, listQuery(QStringLiteral("file-0012"), "timestamp DESC"));
        if (cliGrid.ms < 0 || cliSearch.ms < 0) {
            state.SkipWithError("SQLCipher's shell did not list the files");
            session.TearDown();
            break;
        }
        // The holder, alive since sign-in as in the client, has settled on the filled store
        // before the tab opens: its last sampled list is the shell's.
        orvo::test::waitUntil([&] { return idsOf(session.files->state().mediaFiles) == cliGrid.ids; },
                              std::chrono::seconds(60));
        QElapsedTimer timer;
        timer.start();
        orvo::FilesListContext list;
        list.preview = session.context;
        list.view = &session.view;
        list.snapAndSignEnabled = [] { return true; };
        list.addNewFile = []() -> QCoro::Task<> { co_return; };
        const auto none = [](bool) -> QCoro::Task<std::optional<orvo::MediaFileEntity>> {
            co_return std::nullopt;
        };
        list.openPellary = none;
        list.openEmr = none;
        list.openSnapAndSign = none;
        list.buildDetail = [&session](const orvo::MediaFileEntity& file) -> QWidget* {
            return new orvo::MediaFilePreviewProvider(
                session.context, file, orvo::MediaFilePreviewHostSettings::detailPane(),
                [&session](orvo::MediaFilePreviewCubit& c) {
                    return new orvo::FilesPreview(session.context, c, true);
                });
        };
        auto* page = new orvo::FilesList(std::move(list), false);
        session.showPage(page);
        orvo::test::waitUntil([&] { return !page->shownFiles().empty(); }, std::chrono::seconds(60));
        (void)page->grab();
        const double gridMs = timer.nsecsElapsed() / 1e6;
        const std::vector<std::int64_t> gridIds = idsOf(page->shownFiles());

        // A typed search.
        session.press(page->cardHeader()->searchButton());
        session.press(page->searchField());
        timer.restart();
        QTest::keyClicks(page->searchField(), QStringLiteral("file-0012"));
        orvo::test::waitUntil(
            [&] {
                const auto& shown = page->shownFiles();
                return session.files->state().searchTerm == QStringLiteral("file-0012") &&
                       std::all_of(shown.begin(), shown.end(),
                                   [](const auto& f) {
                                       return f.fileName.startsWith(QStringLiteral("file-0012"));
                                   }) &&
                       (!shown.empty() || page->listPlaceholder() != nullptr);
            },
            std::chrono::seconds(60));
        (void)page->grab();
        const double searchMs = timer.nsecsElapsed() / 1e6;
        const std::vector<std::int64_t> searchIds = idsOf(page->shownFiles());
        session.press(page->cardHeader()->cancelSearchButton());
        orvo::test::waitUntil(
            [&] { return session.files->state().searchTerm.isEmpty() && page->shownFiles().size() > 1; },
            std::chrono::seconds(60));

        // The order switched to name.
        session.view.setFilesOrder(orvo::MediaFileOrder::modified);
        orvo::test::drainEvents();
        timer.restart();
        session.view.setFilesOrder(orvo::MediaFileOrder::name);
        orvo::test::waitUntil(
            [&] {
                const auto& shown = page->shownFiles();
                return !shown.empty() && shown.front().fileName == QStringLiteral("file-00000.png");
            },
            std::chrono::seconds(60));
        (void)page->grab();
        const double orderMs = timer.nsecsElapsed() / 1e6;

        // To the end, the list paging in as it goes.
        timer.restart();
        const std::vector<double> frames = scrollToEnd(page->list(), [&] {
            return session.files->state().paginationData.hasReachedMax ||
                   int(page->shownFiles().size()) >= fileCount();
        });
        const double scrollMs = timer.nsecsElapsed() / 1e6;
        const double p95 = percentile(frames, 0.95);
        state.SetIterationTime((gridMs + searchMs + orderMs) / 1e3);
        state.counters["files"] = fileCount();
        state.counters["tab_to_grid_ms"] = gridMs;
        state.counters["search_ms"] = searchMs;
        state.counters["order_by_name_ms"] = orderMs;
        state.counters["scroll_ms"] = scrollMs;
        state.counters["shown_at_end"] = static_cast<double>(page->shownFiles().size());
        state.counters["frame_p95_ms"] = p95;
        state.counters["frame_max_ms"] = percentile(frames, 1.0);
        state.counters["p95_vs_bare"] = bareP95 > 0 ? p95 / bareP95 : 0;
        // The targets against the shell; a ratio at or under 1 meets its target. The
        // search's allows the 300 ms typing debounce and a further 100 ms.
        const double gridTarget = 150 + 2 * cliGrid.ms;
        const double searchTarget = 300 + 2 * cliSearch.ms + 100;
        state.counters["cli_grid_ms"] = cliGrid.ms;
        state.counters["cli_grid_rows"] = static_cast<double>(cliGrid.ids.size());
        state.counters["cli_search_ms"] = cliSearch.ms;
        state.counters["cli_search_rows"] = static_cast<double>(cliSearch.ids.size());
        // 1 when the shell listed the very files the page showed, in its order.
        state.counters["cli_rows_match"] = gridIds == cliGrid.ids && searchIds == cliSearch.ids;
        state.counters["grid_target_ms"] = gridTarget;
        state.counters["search_target_ms"] = searchTarget;
        state.counters["grid_vs_target"] = gridMs / gridTarget;
        state.counters["search_vs_target"] = searchMs / searchTarget;
        session.TearDown();
    }
}
BENCHMARK(BM_FilesTabGridSearchOrderAndScroll)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
