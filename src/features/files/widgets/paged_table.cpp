/*
 * Shows a long row source one page at a time. PagedTableModel turns the page number and the page
 * size into an offset into the shared source, so the view sees at most one page of rows.
 * PagedTable wires the model to a table view, a range label and two arrow buttons. No model signal
 * updates the label or the buttons, so refresh() has to follow each change of page or page size,
 * as the button handlers and PagedTable::setRowsPerPage do.
 */
#include "features/files/widgets/paged_table.h"

#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

PagedTableModel::PagedTableModel(std::shared_ptr<const PagedTableSource> source, QObject* parent)
    : QAbstractTableModel(parent)
    , m_source(std::move(source)) {}

// The last page may be short: with 25 rows, 10 per page and page 2, 5 rows are left and 5 is
// returned. The clamp also turns a negative remainder into 0. The source is used unchecked, so it
// must not be null.
int PagedTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    const qint64 left = m_source->rowCount() - firstRow();
    return int(std::clamp<qint64>(left, 0, m_rowsPerPage));
}

int PagedTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_source->columnCount();
}

QVariant PagedTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    return m_source->cell(firstRow() + index.row(), index.column());
}

QVariant PagedTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return m_source->header(section);
    // Row labels count from 1 through the whole source, not within the page: the first row of page
    // 2 at 10 per page is labelled 21.
    return QString::number(firstRow() + section + 1);
}

// Rounds up, so 25 rows at 10 per page give 34 / 10 = 3 pages. An empty source still has one page,
// which keeps the upper bound in setPage() from going below 0.
qint64 PagedTableModel::pageCount() const {
    const qint64 rows = m_source->rowCount();
    return std::max<qint64>(1, (rows + m_rowsPerPage - 1) / m_rowsPerPage);
}

void PagedTableModel::setPage(qint64 page) {
    page = std::clamp<qint64>(page, 0, pageCount() - 1);
    if (page == m_page)
        return;
    beginResetModel();
    m_page = page;
    endResetModel();
}

void PagedTableModel::setRowsPerPage(int rowsPerPage) {
    if (rowsPerPage < 1 || rowsPerPage == m_rowsPerPage)
        return;
    beginResetModel();
    // The old first row must be read before the page size changes, since firstRow() depends on
    // both fields. Going from page 3 at 10 rows to 25 rows gives 30 / 25 = page 1, which shows
    // rows 25 to 49 and so still holds row 30.
    const qint64 first = firstRow();
    m_rowsPerPage = rowsPerPage;
    m_page = first / rowsPerPage;
    endResetModel();
}

PagedTable::PagedTable(std::shared_ptr<const PagedTableSource> source, const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_model(new PagedTableModel(std::move(source), this))
    , m_view(new QTableView(this))
    , m_range(new QLabel(this))
    , m_previous(new QToolButton(this))
    , m_next(new QToolButton(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!title.isEmpty()) {
        auto* header = new QLabel(this);
        setOutsideText(header, title);
        header->setObjectName(QStringLiteral("pagedTableTitle"));
        header->setContentsMargins(16, 12, 16, 12);
        QFont font = header->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 1.2);
        header->setFont(font);
        layout->addWidget(header);
    }
    m_view->setModel(m_model);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setWordWrap(false);
    m_view->horizontalHeader()->setDefaultSectionSize(140);
    m_view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(m_view, 1);

    auto* controls = new QHBoxLayout();
    controls->setContentsMargins(16, 8, 16, 8);
    controls->addStretch(1);
    controls->addWidget(m_range);
    controls->addSpacing(24);
    m_previous->setObjectName(QStringLiteral("previousPage"));
    m_next->setObjectName(QStringLiteral("nextPage"));
    m_previous->setArrowType(Qt::LeftArrow);
    m_next->setArrowType(Qt::RightArrow);
    m_previous->setAutoRaise(true);
    m_next->setAutoRaise(true);
    m_previous->setFixedSize(36, 36);
    m_next->setFixedSize(36, 36);
    controls->addWidget(m_previous);
    controls->addWidget(m_next);
    layout->addLayout(controls);

    // The handler may ask for page -1, because setPage() clamps the number.
    connect(m_previous, &QToolButton::clicked, this, [this] {
        m_model->setPage(m_model->page() - 1);
        refresh();
    });
    connect(m_next, &QToolButton::clicked, this, [this] {
        m_model->setPage(m_model->page() + 1);
        refresh();
    });
    refresh();
}

void PagedTable::setRowsPerPage(int rowsPerPage) {
    m_model->setRowsPerPage(rowsPerPage);
    refresh();
}

void PagedTable::refresh() {
    const qint64 total = m_model->totalRows();
    // Positions are shown from 1, but an empty source reads 0 to 0. Page 2 of 25 rows at 10 per
    // page reads 21 to 25, as the minimum with the total cuts off the 30.
    const qint64 first = total == 0 ? 0 : m_model->firstRow() + 1;
    const qint64 last = std::min(total, m_model->firstRow() + m_model->rowsPerPage());
    const QMap<QString, QString> params{{QStringLiteral("first"), QString::number(first)},
                                        {QStringLiteral("last"), QString::number(last)},
                                        {QStringLiteral("count"), QString::number(total)}};
    m_range->setText(uiText(QStringLiteral("label.table.range"), params));
    m_previous->setEnabled(m_model->page() > 0);
    m_next->setEnabled(m_model->page() + 1 < m_model->pageCount());
    m_view->scrollToTop();
    // Fitting columns reads every shown cell: only for sheets of ordinary width.
    if (m_model->columnCount() <= 200)
        m_view->resizeColumnsToContents();
}

} // namespace orvo
