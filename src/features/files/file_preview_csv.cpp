/*
 * Shows a CSV file as a paged table. The constructor queues load(), which reads and parses the
 * file on a worker and gets back a CsvOutcome: a row source, an empty mark or an error text. Back
 * in the widget, load() puts the source into a PagedTable, or has the frame show its empty or
 * failure state, and then emits loaded. The rows travel as one shared source whose deleter passes
 * the freeing to the thread pool, so dropping the table does not free them on the interface
 * thread.
 */
#include "features/files/file_preview_csv.h"

#include "features/files/widgets/document_viewer_frame.h"
#include "features/files/widgets/paged_table.h"
#include "foundation/async/detached.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/log/app_log.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/blur_box.h"

#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

namespace orvo {

namespace {

// The data rows under the first row, cut or padded to the header's width.
class CsvDataSource : public PagedTableSource {
public:
    // Needs at least one row, since columnCount() and header() read the front one; load() reports
    // an empty file before it gets here.
    explicit CsvDataSource(CsvRows rows)
        : m_rows(std::move(rows)) {}
    int columnCount() const override { return int(m_rows.front().size()); }
    QString header(int column) const override { return xlsxValueText(m_rows.front()[size_t(column)]); }
    qint64 rowCount() const override { return qint64(m_rows.size()) - 1; }
    // Row 0 is the file's second row, hence the + 1. Under a header of 3 fields, a row of 2 gives
    // an empty string for column 2, and a row of 5 has its last two fields outside columnCount().
    QString cell(qint64 row, int column) const override {
        const auto& values = m_rows[size_t(row + 1)];
        return size_t(column) < values.size() ? xlsxValueText(values[size_t(column)]) : QString();
    }

private:
    CsvRows m_rows;
};

// load() tests `empty` first and then the source, so a null source without `empty` means failure,
// with the reason in `error`.
struct CsvOutcome {
    // The table's rows, made here on the worker and freed on one too: a file of 20 million
    // fields takes seconds to free.
    std::shared_ptr<const PagedTableSource> source;
    bool empty = false;
    QString error;
};

// The deleter runs on whichever thread drops the last reference, and there it just queues the
// delete.
std::shared_ptr<const PagedTableSource> sourceOf(CsvRows rows) {
    return std::shared_ptr<const PagedTableSource>(
        new CsvDataSource(std::move(rows)),
        [](const PagedTableSource* source) { (void)QtConcurrent::run([source] { delete source; }); });
}

} // namespace

FilePreviewCsv::FilePreviewCsv(QString path, QWidget* parent)
    : QWidget(parent)
    , m_path(std::move(path))
    , m_frame(new DocumentViewerFrame(this))
    , m_rowsPerPage(DocumentViewerFrame::rowsPerPageChoice(nullptr)) {
    DocumentViewerFrame::applyLightLook(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame, 1);
    auto* box = new BlurBox(m_rowsPerPage, 12, 8, DocumentViewerFrame::choicesBoxColor(), this);
    box->setObjectName(QStringLiteral("choicesBox"));
    layout->addWidget(box, 0, Qt::AlignHCenter);
    box->hide();
    // Until a table exists the choice simply stays in the combo box; load() applies it when it
    // builds the table.
    connect(m_rowsPerPage, &QComboBox::currentIndexChanged, this, [this] {
        if (m_table != nullptr)
            m_table->setRowsPerPage(m_rowsPerPage->currentData().toInt());
    });
    // Started on the next turn of the event loop: a read that ends at once still reports
    // `loaded` to listeners connected after construction.
    QMetaObject::invokeMethod(
        this, [this] { runDetached(load(), QStringLiteral("Reading the CSV file failed")); },
        Qt::QueuedConnection);
}

Task<> FilePreviewCsv::load() {
    // The widget can be destroyed while the worker runs. The worker therefore gets its own copy of
    // the path, and after the await no member is touched before this pointer is checked.
    QPointer<FilePreviewCsv> self(this);
    m_frame->showBusy();
    CsvOutcome outcome = co_await runOnWorker([path = m_path]() -> CsvOutcome {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {nullptr, false, QStringLiteral("The file cannot be opened.")};
        try {
            // At most one byte past the limit is read, so a huge file is refused without
            // being held in memory whole.
            CsvRows rows = parseCsv(file.read(CsvLimits{}.maxBytes + 1));
            if (rows.empty())
                return {nullptr, true, {}};
            return {sourceOf(std::move(rows)), false, {}};
        } catch (const CsvError& error) {
            return {nullptr, false, QString::fromUtf8(error.what())};
        }
    });
    if (self.isNull())
        co_return;
    if (outcome.empty) {
        m_frame->showEmpty();
    } else if (!outcome.source) {
        AppLog::warn(QStringLiteral("A CSV file could not be shown: %1").arg(outcome.error));
        // The frame gets a callback that runs load() again, so `loaded` is emitted once more after
        // such a retry.
        m_frame->showFailure([this] { runDetached(load(), QStringLiteral("Reading the CSV file failed")); });
    } else {
        PagedTable* built = nullptr;
        // Moves the source into the table, so it can serve a single call.
        const auto build = [&]() -> QWidget* {
            built = new PagedTable(std::move(outcome.source), QString());
            built->setRowsPerPage(m_rowsPerPage->currentData().toInt());
            return built;
        };
        Navigator* navigator = Navigator::of(this);
        QWidget* table =
            navigator != nullptr ? navigator->buildInPlace(QStringLiteral("PagedTable"), build) : build();
        // The navigator may return a widget other than the table built here. The frame then shows
        // that widget, the unused table is deleted, and m_table becomes null, which the
        // rows-per-page handler allows for.
        if (table != built) {
            delete built;
            built = nullptr;
        }
        m_table = built;
        m_frame->showContent(table);
        findChild<BlurBox*>(QStringLiteral("choicesBox"))->show();
    }
    Q_EMIT loaded();
}

} // namespace orvo
