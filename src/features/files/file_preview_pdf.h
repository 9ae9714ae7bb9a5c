#pragma once

#include "features/files/pdf_document_cubit.h"
#include "foundation/async/subscription.h"

#include <QSizeF>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QToolButton;

namespace orvo {

class PdfPagesView;

// The PDF toolbar: previous page, "page of count", next page, then extra controls.
class FilePreviewPdfToolbar : public QWidget {
    Q_OBJECT
public:
    explicit FilePreviewPdfToolbar(QWidget* parent = nullptr);

    void setPages(int currentPage, int pageCount);
    void addExtra(QWidget* control);
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    QLabel* pageLabel() const { return m_label; }

Q_SIGNALS:
    // Asks for a page, from 1.
    void pageRequested(int page);

private:
    QToolButton* m_previous;
    QLabel* m_label;
    QToolButton* m_next;
    int m_currentPage = 1;
};

// Shows a PDF file: the toolbar over the pages one below the other, with page navigation
// and zoom steps between the fitting scale and three times it. The document is opened and
// drawn by the sandboxed probe, page by page within its bounds; this process holds only the
// pages' pictures (at most PdfPagesView::kMaxCachedBytes), and a page past a bound ends the
// view on its error.
class FilePreviewPdf : public QWidget {
    Q_OBJECT
public:
    // Opens `path` through `document`, which it owns and retires with itself.
    FilePreviewPdf(const QString& path, std::unique_ptr<PdfDocumentCubit> document,
                   QWidget* parent = nullptr);
    ~FilePreviewPdf() override;

    int currentPage() const { return m_currentPage; }
    int pageCount() const { return m_pageCount; }
    double maxZoom() const { return m_maxZoom; }
    double zoomShown() const { return m_zoomShown; }
    // The scale at which a page fits the view's width, measured when the document is ready
    // (1 for a single page, which is not fitted).
    double minimumScale() const { return m_fitScale; }

    FilePreviewPdfToolbar* toolbar() const { return m_toolbar; }
    PdfPagesView* view() const { return m_view; }
    QToolButton* zoomInButton() const { return m_zoomIn; }
    QToolButton* zoomOutButton() const { return m_zoomOut; }
    QLabel* zoomLabel() const { return m_zoomLabel; }
    // True once the document was refused (damaged, or a page past the probe's bounds); the
    // view then shows `errorLabel`.
    bool failed() const { return m_failed; }
    QLabel* errorLabel() const { return m_error; }
    // The longest side, in pixels, any page may be drawn at.
    static constexpr double kMaxRenderSide = 8192;

Q_SIGNALS:
    // The document is ready or failed to open.
    void loaded();

private:
    void render(const PdfDocumentState& state);
    void refuse();
    // The largest zoom at which every page stays within kMaxRenderSide.
    double renderCap() const;
    double measureFit() const;
    void documentReady(std::vector<QSizeF> pages);
    void requestPage(int page);
    void zoomBy(int direction);
    void showZoom();
    void refreshToolbar();

    PdfPagesView* m_view;
    std::vector<QSizeF> m_pages;
    FilePreviewPdfToolbar* m_toolbar;
    QToolButton* m_zoomIn;
    QLabel* m_zoomLabel;
    QToolButton* m_zoomOut;
    QLabel* m_error = nullptr;
    bool m_failed = false;
    double m_renderCap = 1e3;
    int m_currentPage = 1;
    int m_pageCount = 1;
    double m_maxZoom = 3.0;
    double m_zoomShown = 1.0;
    double m_fitScale = 1.0;
    bool m_ready = false;
    std::unique_ptr<PdfDocumentCubit> m_document;
    Subscription m_state;
};

} // namespace orvo
