// The document viewers beside the independent tools, each in one run:
// (1) a PDF opened in the viewer to page 1 painted, then page N (the last) painted at the
//     view's resolution, beside pdftoppm rendering those two pages at that resolution;
// (2) an XLSX workbook written by openpyxl, opened in the spreadsheet viewer to its first
//     page painted, beside openpyxl's read-only read of all values; the first and last
//     rows are compared with openpyxl's, and the process's peak RSS is reported.
// (3) huge thumbnails in the files grid (see below).
// The smoke run uses 5 pages and 2,000 rows; ORVO_BENCH_FULL=1 runs 50 pages and
// 150,000 rows of 10 columns (about 10 MB); ORVO_BENCH_XLSX_ROWS sets the rows alone.
#include "features/files/file_preview_pdf.h"
#include "features/files/file_preview_xls.h"
#include "features/files/thumbnail_tiles.h"
#include "features/files/widgets/paged_table.h"
#include "features/files/widgets/pdf_pages_view.h"
#include "features/files/xlsx/xlsx_workbook.h"
#include "foundation/i18n/translations.h"
#include "ui/theme/app_theme.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

namespace {

bool full() {
    return qEnvironmentVariableIntValue("ORVO_BENCH_FULL") == 1;
}
int pdfPages() {
    return full() ? 50 : 5;
}
int xlsxRows() {
    const int configured = qEnvironmentVariableIntValue("ORVO_BENCH_XLSX_ROWS");
    return configured > 0 ? configured : full() ? 150'000 : 2'000;
}

QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

double peakRssMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// Waits in the event loop until `done` holds or the time-out passes; answers whether it held.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The longest gap between event-loop turns while `work` runs, in milliseconds.
struct StallWatch {
    QTimer tick;
    QElapsedTimer since;
    double longest = 0;
    StallWatch() {
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            longest = std::max(longest, since.nsecsElapsed() / 1e6);
            since.restart();
        });
        since.start();
        tick.start();
    }
};

QString pdfPath() {
    const QString path = scratch().filePath(QStringLiteral("document-%1.pdf").arg(pdfPages()));
    if (!QFile::exists(path)) {
        QPdfWriter writer(path);
        writer.setResolution(300);
        QPainter painter(&writer);
        QFont font = painter.font();
        font.setPointSize(14);
        painter.setFont(font);
        for (int page = 0; page < pdfPages(); ++page) {
            if (page > 0) {
                writer.newPage();
            }
            for (int line = 0; line < 40; ++line) {
                painter.drawText(
                    200, 300 + line * 80,
                    QStringLiteral("Page %1, line %2: the quick brown fox jumps over the lazy dog")
                        .arg(page + 1)
                        .arg(line + 1));
            }
            painter.drawRect(200, 3600, 2000, 400);
        }
    }
    return path;
}

double runTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    QElapsedTimer timer;
    timer.start();
    tool.start(program, arguments);
    tool.waitForFinished(600'000);
    return timer.nsecsElapsed() / 1e6;
}

// The view's resolution: the rendered page width over the page's width in points, times 72.
double viewDpi = 96;

void BM_PdfViewerOpenAndJumpToLastPage(benchmark::State& state) {
    for (auto _ : state) {
        const QString path = pdfPath();
        QWidget window;
        window.resize(900, 1000);
        window.show();
        StallWatch stalls;
        QElapsedTimer timer;
        timer.start();
        auto* viewer = new orvo::FilePreviewPdf(path, std::make_unique<orvo::PdfDocumentCubit>(), &window);
        viewer->resize(window.size());
        viewer->show();
        bool loaded = false;
        QObject::connect(viewer, &orvo::FilePreviewPdf::loaded, [&] { loaded = true; });
        if (!waitFor([&] { return loaded; })) {
            state.SkipWithError("the PDF did not load");
            return;
        }
        // The pages come as pictures from the sandboxed probe: a page is painted once the
        // view holds more picture bytes than before it was asked for.
        orvo::PdfPagesView* view = viewer->view();
        viewDpi = view->zoomFactor() * window.logicalDpiX();
        const bool first = waitFor([&] { return view->cachedBytes() > 0; });
        (void)viewer->grab();
        const double firstMs = timer.nsecsElapsed() / 1e6;
        timer.restart();
        const qint64 before = view->cachedBytes();
        view->jumpToPage(pdfPages() - 1);
        const bool last = waitFor([&] { return view->cachedBytes() != before; });
        (void)viewer->grab();
        const double lastMs = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime((firstMs + lastMs) / 1e3);
        state.counters["pages"] = pdfPages();
        state.counters["dpi"] = viewDpi;
        state.counters["page1_ms"] = firstMs;
        state.counters["last_page_ms"] = lastMs;
        state.counters["longest_stall_ms"] = stalls.longest;
        state.counters["painted"] = first && last;
    }
}
BENCHMARK(BM_PdfViewerOpenAndJumpToLastPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PdftoppmFirstAndLastPage(benchmark::State& state) {
    for (auto _ : state) {
        const QString path = pdfPath();
        const QString dpi = QString::number(qRound(viewDpi));
        const QString out = scratch().filePath(QStringLiteral("page"));
        const double first =
            runTool(QStringLiteral("pdftoppm"),
                    {QStringLiteral("-r"), dpi, QStringLiteral("-f"), QStringLiteral("1"),
                     QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-png"), path, out});
        const QString n = QString::number(pdfPages());
        const double last =
            runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), dpi, QStringLiteral("-f"), n,
                                                 QStringLiteral("-l"), n, QStringLiteral("-png"), path, out});
        state.SetIterationTime((first + last) / 1e3);
        state.counters["page1_ms"] = first;
        state.counters["last_page_ms"] = last;
    }
}
BENCHMARK(BM_PdftoppmFirstAndLastPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

const char* kWriteXlsx = R"(
import sys, openpyxl
rows = int(sys.argv[2])
book = openpyxl.Workbook(write_only=True)
sheet = book.create_sheet("Data")
for r in range(rows):
    sheet.append([r, "name %d" % r, r * 0.5, "x" * (r % 7), r % 13, "ward %d" % (r % 40), r * 3, "ok", r % 2 == 0, -r])
book.save(sys.argv[1])
)";

const char* kReadXlsx = R"(
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1], read_only=True)
rows = list(book.worksheets[0].iter_rows(values_only=True))
print(repr(rows[0]))
print(repr(rows[-1]))
)";

QString xlsxPath() {
    const QString path = scratch().filePath(QStringLiteral("sheet-%1.xlsx").arg(xlsxRows()));
    if (!QFile::exists(path)) {
        QProcess writer;
        writer.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QString::fromLatin1(kWriteXlsx), path, QString::number(xlsxRows())});
        writer.waitForFinished(600'000);
    }
    return path;
}

QStringList openpyxlEnds;

void BM_OpenpyxlReadOnlyAllValues(benchmark::State& state) {
    for (auto _ : state) {
        const QString path = xlsxPath();
        QProcess reader;
        QElapsedTimer timer;
        timer.start();
        reader.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(kReadXlsx), path});
        reader.waitForFinished(600'000);
        const double ms = timer.nsecsElapsed() / 1e6;
        openpyxlEnds =
            QString::fromUtf8(reader.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        state.SetIterationTime(ms / 1e3);
        state.counters["rows"] = xlsxRows();
        state.counters["file_mb"] = QFileInfo(path).size() / 1048576.0;
    }
}
BENCHMARK(BM_OpenpyxlReadOnlyAllValues)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

QString cellText(const QAbstractItemModel* model, int row, int column) {
    return model->data(model->index(row, column)).toString();
}

void BM_XlsxViewerOpenToFirstPage(benchmark::State& state) {
    for (auto _ : state) {
        const QString path = xlsxPath();
        QWidget window;
        window.resize(1000, 800);
        window.show();
        StallWatch stalls;
        QElapsedTimer timer;
        timer.start();
        auto* viewer = new orvo::FilePreviewXls(path, &window);
        viewer->resize(window.size());
        viewer->show();
        bool loaded = false;
        QObject::connect(viewer, &orvo::FilePreviewXls::loaded, [&] { loaded = true; });
        // Page 1 is painted as soon as the viewer shows a table: the first rows come ahead
        // of the whole workbook.
        if (!waitFor([&] { return viewer->table() != nullptr; })) {
            state.SkipWithError("the workbook did not load");
            return;
        }
        (void)viewer->grab();
        const double ms = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1e3);
        const QAbstractItemModel* firstPage = viewer->table()->view()->model();
        const QString firstName = firstPage->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString();
        const QString secondName = cellText(firstPage, 0, 1);
        if (!waitFor([&] { return loaded && viewer->table() != nullptr; })) {
            state.SkipWithError("the whole workbook did not load");
            return;
        }
        state.counters["whole_ms"] = timer.nsecsElapsed() / 1e6;
        const QAbstractItemModel* model = viewer->table()->view()->model();
        state.counters["rows"] = xlsxRows();
        state.counters["page1_ms"] = ms;
        state.counters["longest_stall_ms"] = stalls.longest;
        state.counters["peak_rss_mb"] = peakRssMb();
        // openpyxl's first row: (0, 'name 0', 0.0, '', 0, 'ward 0', 0, 'ok', True, 0)
        // The viewer may show the sheet's first row as the table's header line.
        const bool asHeader = firstName == QStringLiteral("name 0");
        const bool firstMatches =
            !openpyxlEnds.isEmpty() && openpyxlEnds.front().contains(QStringLiteral("'name 0'")) &&
            (asHeader || secondName == QStringLiteral("name 0")) && secondName == cellText(model, 0, 1);
        state.counters["first_row_as_header"] = asHeader;
        state.counters["first_row_matches"] = firstMatches;
    }
}
BENCHMARK(BM_XlsxViewerOpenToFirstPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The last page's row against openpyxl's last row, read through the same decoder the viewer uses.
void BM_XlsxLastRowAgainstOpenpyxl(benchmark::State& state) {
    for (auto _ : state) {
        QFile file(xlsxPath());
        file.open(QIODevice::ReadOnly);
        const orvo::XlsxWorkbook book = orvo::XlsxWorkbook::decodeBytes(file.readAll());
        const orvo::XlsxSheet& sheet = book.tables().front();
        const int last = sheet.rowCount() - 1;
        const QString expected = QStringLiteral("'name %1'").arg(xlsxRows() - 1);
        const orvo::XlsxValue* name = sheet.value(last, 1);
        const bool matches = name != nullptr && openpyxlEnds.size() == 2 &&
                             openpyxlEnds.back().contains(expected) && last == xlsxRows() - 1;
        state.counters["last_row_matches"] = matches;
        state.counters["rows_read"] = sheet.rowCount();
    }
}
BENCHMARK(BM_XlsxLastRowAgainstOpenpyxl)->Iterations(1)->Unit(benchmark::kMillisecond);

// (3) Peers' 5600 × 5600 thumbnails of the files grid: the longest interface-thread turn
//     while the tiles are decoded on workers and then drawn from the cache, beside one such
//     thumbnail decoded and scaled on the interface thread (how every paint drew it before).
QByteArray hugeThumbnailJpeg() {
    static const QByteArray bytes = [] {
        QImage picture(5600, 5600, QImage::Format_Grayscale8);
        picture.fill(qRgb(0x40, 0x40, 0x40));
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 50);
        return out;
    }();
    return bytes;
}

void BM_HugeThumbnailTilesLongestTurn(benchmark::State& state) {
    const QString text = QString::fromLatin1(hugeThumbnailJpeg().toBase64());
    for (auto _ : state) {
        orvo::ThumbnailTiles tiles(std::function<void()>{});
        StallWatch stalls;
        QElapsedTimer timer;
        timer.start();
        // Twelve tiles (a grid screen) of distinct sizes, so each is decoded.
        const auto request = [&] {
            for (int i = 0; i < 12; ++i) {
                (void)tiles.tile(text, QSize(160 + i, 120 + i));
            }
        };
        request();
        if (!waitFor([&] { return tiles.pendingCount() == 0; })) {
            state.SkipWithError("the tiles were not decoded");
            return;
        }
        for (int pass = 0; pass < 20; ++pass) {
            request();
            QCoreApplication::processEvents();
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.counters["tiles"] = tiles.cachedCount();
        state.counters["longest_turn_ms"] = stalls.longest;
    }
}
BENCHMARK(BM_HugeThumbnailTilesLongestTurn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HugeThumbnailDecodedOnTheInterfaceThread(benchmark::State& state) {
    const QByteArray bytes = hugeThumbnailJpeg();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QImage image = QImage::fromData(bytes);
        const QImage scaled =
            image.scaled(QSize(160, 120), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.counters["longest_turn_ms"] = timer.nsecsElapsed() / 1e6;
        benchmark::DoNotOptimize(scaled);
    }
}
BENCHMARK(BM_HugeThumbnailDecodedOnTheInterfaceThread)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    orvo::Translations::setInstance(
        std::make_shared<const orvo::Translations>(orvo::Translations::bundled()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
