#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include <memory>

class QLabel;
class QTableView;
class QToolButton;

namespace orvo {

// The rows a paged table shows: a header line and data rows, read by position.
class PagedTableSource {
public:
    virtual ~PagedTableSource() = default;
    virtual int columnCount() const = 0;
    virtual QString header(int column) const = 0;
    virtual qint64 rowCount() const = 0;
    virtual QString cell(qint64 row, int column) const = 0;
};

// One page of a source: rows [page × rowsPerPage, +rowsPerPage).
class PagedTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit PagedTableModel(std::shared_ptr<const PagedTableSource> source, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    qint64 page() const { return m_page; }
    qint64 pageCount() const;
    int rowsPerPage() const { return m_rowsPerPage; }
    qint64 firstRow() const { return m_page * m_rowsPerPage; }
    qint64 totalRows() const { return m_source->rowCount(); }
    void setPage(qint64 page);
    // Keeps the first shown row on the new page.
    void setRowsPerPage(int rowsPerPage);

private:
    std::shared_ptr<const PagedTableSource> m_source;
    qint64 m_page = 0;
    int m_rowsPerPage = 10;
};

// A paged data table: an optional header line, the table (scrolling both ways with
// always-visible bars) and the page controls: the shown range and previous/next page.
class PagedTable : public QWidget {
    Q_OBJECT
public:
    PagedTable(std::shared_ptr<const PagedTableSource> source, const QString& title,
               QWidget* parent = nullptr);

    PagedTableModel* model() const { return m_model; }
    QTableView* view() const { return m_view; }
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    QLabel* rangeLabel() const { return m_range; }
    void setRowsPerPage(int rowsPerPage);

private:
    void refresh();

    PagedTableModel* m_model;
    QTableView* m_view;
    QLabel* m_range;
    QToolButton* m_previous;
    QToolButton* m_next;
};

} // namespace orvo
