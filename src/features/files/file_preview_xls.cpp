/*
 * Reads a spreadsheet on a worker, decodes it as a stream of results and shows one sheet over a
 * row of choices for sheet and page size. load() drives it: the first partial workbook goes to
 * showWorkbook() as soon as it arrives, the final one at the end, and showWorkbook() passes the
 * sheet's name to showSheet(), which builds the table. A null m_workbook means that the current
 * load has shown nothing yet. The widget can be destroyed while load() waits, so a QPointer is
 * checked before members are used again.
 */
#include "features/files/file_preview_xls.h"

#include "features/files/widgets/document_viewer_frame.h"
#include "features/files/widgets/paged_table.h"
#include "foundation/async/detached.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/log/app_log.h"
#include "ui/widgets/blur_box.h"

#include <QComboBox>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace orvo {

namespace {

// One sheet's rows under its first row; the sheet's width for every row.
class XlsDataSource : public PagedTableSource {
public:
    XlsDataSource(std::shared_ptr<const XlsxWorkbook> workbook, const XlsxSheet* sheet)
        : m_workbook(std::move(workbook))
        , m_sheet(sheet) {}
    int columnCount() const override { return m_sheet->columnCount(); }
    QString header(int column) const override { return text(0, column); }
    // The header takes one row, so a sheet of 5 rows has 4 here; an empty sheet gives 0, not -1.
    qint64 rowCount() const override { return std::max(0, m_sheet->rowCount() - 1); }
    // Table rows start under the header: table row 0 is sheet row 1.
    QString cell(qint64 row, int column) const override { return text(int(row) + 1, column); }

private:
    QString text(int row, int column) const {
        // Null becomes empty text, so the table gets a string for any cell it asks about.
        const XlsxValue* value = m_sheet->value(row, column);
        return value != nullptr ? xlsxValueText(*value) : QString();
    }
    std::shared_ptr<const XlsxWorkbook> m_workbook; // keeps the sheet alive
    const XlsxSheet* m_sheet;
};

} // namespace

FilePreviewXls::FilePreviewXls(QString path, QWidget* parent)
    : QWidget(parent)
    , m_path(std::move(path))
    , m_frame(new DocumentViewerFrame(this))
    , m_sheets(new QComboBox())
    , m_rowsPerPage(DocumentViewerFrame::rowsPerPageChoice(nullptr)) {
    DocumentViewerFrame::applyLightLook(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame, 1);
    m_sheets->setObjectName(QStringLiteral("sheetNames"));
    m_sheets->setFrame(false);
    auto* row = new QWidget();
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(12, 4, 12, 4);
    rowLayout->setSpacing(16);
    // The layout makes the combo box, created without a parent, a child of the row.
    rowLayout->addWidget(m_sheets);
    rowLayout->addWidget(m_rowsPerPage);
    m_choices = new BlurBox(row, 12, 8, DocumentViewerFrame::choicesBoxColor(), this);
    layout->addWidget(m_choices, 0, Qt::AlignHCenter);
    m_choices->hide();
    connect(m_rowsPerPage, &QComboBox::currentIndexChanged, this, [this] {
        // There is no table before the first workbook or after a failed load; showSheet() reads
        // the choice when it builds the next one.
        if (m_table != nullptr)
            m_table->setRowsPerPage(m_rowsPerPage->currentData().toInt());
    });
    // textActivated follows the user's choice only, so setCurrentText() in showWorkbook() does not
    // build the table twice.
    connect(m_sheets, &QComboBox::textActivated, this, [this](const QString& name) { showSheet(name); });
    // Started on the next turn of the event loop: a read that ends at once still reports
    // `loaded` to listeners connected after construction.
    QMetaObject::invokeMethod(
        this, [this] { runDetached(load(), QStringLiteral("Reading the spreadsheet failed")); },
        Qt::QueuedConnection);
}

Task<> FilePreviewXls::load() {
    QPointer<FilePreviewXls> self(this);
    m_frame->showBusy();
    // The handler for partial results below works only while this is null.
    m_workbook.reset();
    // Read on a worker: a workbook near the input limit would hold the interface for seconds.
    // Larger files are refused by the reader's input limit without being read whole.
    QByteArray bytes = co_await runOnWorker([path = m_path] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > XlsxLimits{}.maxInputBytes)
            return QByteArray();
        return file.readAll();
    });
    if (self.isNull())
        co_return;
    XlsxOutcome outcome;
    if (bytes.isEmpty()) {
        outcome.error = XlsxError(XlsxError::Kind::Damaged, QStringLiteral("The file cannot be read."));
    } else {
        // The first page shows as soon as the worker has read it; the whole workbook follows.
        QFuture<XlsxOutcome> decoding = XlsxWorkbook::decodeStreamed(std::move(bytes), kFirstRows);
        // As a child of this widget the watcher goes with it if the widget is destroyed during
        // decoding; otherwise it is deleted below.
        auto* ahead = new QFutureWatcher<XlsxOutcome>(this);
        connect(ahead, &QFutureWatcherBase::resultReadyAt, this, [this, ahead](int index) {
            const XlsxOutcome& partial = ahead->resultAt(index);
            // Only the first partial workbook passes, since showing it sets m_workbook. The
            // complete one waits for the error checks at the end.
            if (partial.workbook && partial.workbook->isPartial() && !m_workbook)
                showWorkbook(partial.workbook);
        });
        // Set after connecting, so that no early result is missed.
        ahead->setFuture(decoding);
        co_await decoding;
        if (self.isNull())
            co_return;
        ahead->deleteLater();
        // The last result counts: with a partial at index 0 and the whole at index 1,
        // resultCount() is 2 and index 1 is read.
        outcome = decoding.resultAt(decoding.resultCount() - 1);
        try {
            // Called only for what it may throw: an XlsxError here fails the load although a
            // workbook is present.
            if (outcome.workbook)
                outcome.workbook->tables();
        } catch (const XlsxError& e) {
            outcome.error = e;
        }
    }
    if (self.isNull())
        co_return;
    if (!outcome.workbook || outcome.error) {
        const QString error = outcome.error ? outcome.error->message().trimmed() : QString();
        AppLog::warn(QStringLiteral("A spreadsheet could not be shown: %1").arg(error));
        // A first page may already be showing, so the table pointer is cleared too and the page
        // size handler has nothing left to change.
        m_workbook.reset();
        m_table = nullptr;
        m_choices->hide();
        m_frame->showFailure(
            [this] { runDetached(load(), QStringLiteral("Reading the spreadsheet failed")); });
        Q_EMIT loaded();
        co_return;
    }
    showWorkbook(std::move(outcome.workbook));
    Q_EMIT loaded();
}

void FilePreviewXls::showWorkbook(std::shared_ptr<const XlsxWorkbook> workbook) {
    // The sheet chosen while the first rows showed stays chosen.
    const QString chosen = m_workbook ? m_selectedSheet : QString();
    m_workbook = std::move(workbook);
    const QStringList names = m_workbook->sheetNames();
    // With 3 entries and 3 names the list is left alone once a sheet is chosen; a different count
    // refills it.
    if (m_sheets->count() != names.size() || chosen.isEmpty()) {
        m_sheets->clear();
        m_sheets->addItems(names);
    }
    // front() needs a workbook with at least one sheet.
    const QString shown = names.contains(chosen) ? chosen : names.front();
    m_sheets->setCurrentText(shown);
    m_choices->show();
    showSheet(shown);
}

void FilePreviewXls::showSheet(const QString& name) {
    const XlsxSheet* sheet = m_workbook->sheet(name);
    if (sheet == nullptr)
        return;
    m_selectedSheet = name;
    // The source shares ownership of its workbook, so a table over the partial one stays valid
    // after m_workbook moves on to the complete one.
    m_table = new PagedTable(std::make_shared<XlsDataSource>(m_workbook, sheet), name);
    m_table->setRowsPerPage(m_rowsPerPage->currentData().toInt());
    m_frame->showContent(m_table);
}

} // namespace orvo
