#pragma once

#include "features/files/xlsx/xlsx_workbook.h"
#include "foundation/async/task.h"

#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;

namespace orvo {

class DocumentViewerFrame;
class PagedTable;

// Shows an XLSX workbook one sheet at a time as a paged table headed by the sheet's name;
// the first row of the sheet is the header. The workbook is decoded on a worker, which
// hands over the first sheet's first page before the rest; `loaded` follows the whole.
class FilePreviewXls : public QWidget {
    Q_OBJECT
public:
    explicit FilePreviewXls(QString path, QWidget* parent = nullptr);

    DocumentViewerFrame* frame() const { return m_frame; }
    PagedTable* table() const { return m_table; }
    QComboBox* sheets() const { return m_sheets; }
    QComboBox* rowsPerPage() const { return m_rowsPerPage; }
    QString selectedSheet() const { return m_selectedSheet; }

Q_SIGNALS:
    void loaded();

private:
    // The header row and the largest page.
    static constexpr int kFirstRows = 101;

    Task<> load();
    void showWorkbook(std::shared_ptr<const XlsxWorkbook> workbook);
    void showSheet(const QString& name);

    QString m_path;
    DocumentViewerFrame* m_frame;
    QComboBox* m_sheets;
    QComboBox* m_rowsPerPage;
    QWidget* m_choices;
    PagedTable* m_table = nullptr;
    std::shared_ptr<const XlsxWorkbook> m_workbook;
    QString m_selectedSheet;
};

} // namespace orvo
