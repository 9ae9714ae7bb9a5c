#pragma once

#include "features/files/csv_parser.h"
#include "foundation/async/task.h"

#include <QWidget>

#include <memory>

class QComboBox;

namespace orvo {

class DocumentViewerFrame;
class PagedTable;

// Shows a CSV file as a paged table: the first row is the header, every data row has
// exactly one cell per header column. The file is read and parsed on a worker.
class FilePreviewCsv : public QWidget {
    Q_OBJECT
public:
    explicit FilePreviewCsv(QString path, QWidget* parent = nullptr);

    DocumentViewerFrame* frame() const { return m_frame; }
    // The table once the file is shown, else nullptr.
    PagedTable* table() const { return m_table; }
    QComboBox* rowsPerPage() const { return m_rowsPerPage; }

Q_SIGNALS:
    // The read ended: shown, empty or failed.
    void loaded();

private:
    Task<> load();

    QString m_path;
    DocumentViewerFrame* m_frame;
    PagedTable* m_table = nullptr;
    QComboBox* m_rowsPerPage;
};

} // namespace orvo
