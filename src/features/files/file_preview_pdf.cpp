/*
 * Shows a PDF as a column of pages under a toolbar with page and zoom buttons. The document cubit
 * is opened on a later event loop turn and reports its state to render(), which sets up the zoom
 * limits and pages once, or swaps the view for an error label. From then on the view asks for the
 * pages it wants, the requests go to the cubit, and finished pictures come back into the view.
 * Page numbers count from 1 in the toolbar and in this widget but from 0 in the view, so they are
 * converted where the two meet.
 */
#include "features/files/file_preview_pdf.h"

#include "features/files/widgets/pdf_pages_view.h"
#include "foundation/state/retire.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// Material icon code points of the toolbar's buttons.
constexpr char16_t kChevronUp = 0xE316;
constexpr char16_t kAdd = 0xE145;
constexpr char16_t kRemove = 0xE15B;
// Added to the zoom factor itself rather than multiplied, so each step changes the shown figure by
// 25 points unless a limit cuts it short.
constexpr double kZoomStep = 0.25;

QToolButton* iconButton(char16_t icon, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setFixedSize(32, 32);
    followThemedIcon(button, icon, 20, &primaryColorOf);
    return button;
}

} // namespace

// The row is added to the column before the divider because addExtra() finds it as item 0 of the
// layout.
FilePreviewPdfToolbar::FilePreviewPdfToolbar(QWidget* parent)
    : QWidget(parent)
    , m_previous(iconButton(kChevronUp, QStringLiteral("previousPage"), this))
    , m_label(new QLabel(this))
    , m_next(iconButton(MaterialIcon::keyboardArrowDown, QStringLiteral("nextPage"), this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(8, 6, 8, 6);
    row->addStretch(1);
    row->addWidget(m_previous);
    m_label->setObjectName(QStringLiteral("pageLabel"));
    row->addWidget(m_label);
    row->addWidget(m_next);
    row->addSpacing(8);
    row->setObjectName(QStringLiteral("toolbarRow"));
    column->addLayout(row);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    // The buttons just ask for a page. m_currentPage changes when setPages() is called, so a
    // request that is ignored leaves the label correct.
    connect(m_previous, &QToolButton::clicked, this, [this] { Q_EMIT pageRequested(m_currentPage - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { Q_EMIT pageRequested(m_currentPage + 1); });
    setPages(1, 1);
}

// On page 1 of 1 both buttons are disabled; on page 2 of 3 both are enabled.
void FilePreviewPdfToolbar::setPages(int currentPage, int pageCount) {
    m_currentPage = currentPage;
    m_previous->setEnabled(currentPage >= 2);
    m_next->setEnabled(currentPage < pageCount);
    m_label->setText(
        uiText(QStringLiteral("label.page"), {{QStringLiteral("page"), QString::number(currentPage)},
                                              {QStringLiteral("count"), QString::number(pageCount)}}));
}

void FilePreviewPdfToolbar::addExtra(QWidget* control) {
    auto* row = qobject_cast<QHBoxLayout*>(layout()->itemAt(0)->layout());
    row->addWidget(control);
}

FilePreviewPdf::FilePreviewPdf(const QString& path, std::unique_ptr<PdfDocumentCubit> document,
                               QWidget* parent)
    : QWidget(parent)
    , m_view(new PdfPagesView(this))
    , m_toolbar(new FilePreviewPdfToolbar(this))
    , m_zoomIn(iconButton(kAdd, QStringLiteral("zoomIn"), this))
    , m_zoomLabel(new QLabel(this))
    , m_zoomOut(iconButton(kRemove, QStringLiteral("zoomOut"), this))
    , m_document(std::move(document)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolbar);
    layout->addWidget(m_view, 1);
    m_error = new QLabel(uiText(QStringLiteral("message.unable_to_open_file.message_corrupted_doc")), this);
    m_error->setObjectName(QStringLiteral("pdfError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error, 1);
    m_zoomLabel->setObjectName(QStringLiteral("zoomText"));
    m_toolbar->addExtra(m_zoomIn);
    m_toolbar->addExtra(m_zoomLabel);
    m_toolbar->addExtra(m_zoomOut);
    // Added after the extras, so the stretch at each end of the row keeps the controls centred. A
    // control added later would land to the right of this stretch.
    static_cast<QHBoxLayout*>(m_toolbar->layout()->itemAt(0)->layout())->addStretch(1);

    connect(m_toolbar, &FilePreviewPdfToolbar::pageRequested, this, &FilePreviewPdf::requestPage);
    connect(m_zoomIn, &QToolButton::clicked, this, [this] { zoomBy(1); });
    connect(m_zoomOut, &QToolButton::clicked, this, [this] { zoomBy(-1); });
    connect(m_view, &PdfPagesView::currentPageChanged, this, [this](int page) {
        m_currentPage = page + 1;
        refreshToolbar();
    });
    // The callback holds a guarded pointer instead of `this`, because the destructor hands the
    // cubit to retire() and a picture could arrive after the view has gone.
    m_document->setOnPage([view = QPointer<PdfPagesView>(m_view)](int page, QImage picture) {
        if (view) {
            view->setPicture(page, std::move(picture));
        }
    });
    connect(m_view, &PdfPagesView::wanted, this, [this](const QList<PdfPagesView::Wanted>& pages) {
        QList<PdfDocumentCubit::PageRequest> requests;
        for (const PdfPagesView::Wanted& page : pages) {
            requests.append(PdfDocumentCubit::PageRequest{page.page, page.size});
        }
        m_document->request(requests);
    });
    m_state = m_document->listen([this](const PdfDocumentState& state) { render(state); });
    showZoom();
    refreshToolbar();
    // Opened by the sandboxed probe, which also draws every page: a document that loops or
    // swells, on any page, ends there. Started on a later turn, once the view has its size,
    // so the fitting scale is measured on the shown view and listeners connected after
    // construction hear it.
    QMetaObject::invokeMethod(
        this, [this, path] { m_document->open(path); }, Qt::QueuedConnection);
}

// The state subscription is cancelled first, so that no state change calls render() on a widget
// being destroyed. Then the cubit is given away, which leaves m_document null.
FilePreviewPdf::~FilePreviewPdf() {
    m_state.cancel();
    retire(std::move(m_document));
}

// The two flags make each transition count once, however often the same status is reported. A
// failure can still follow a ready document, for instance when a later page passes a bound.
void FilePreviewPdf::render(const PdfDocumentState& state) {
    if (state.status == PdfDocumentState::Status::ready && !m_ready) {
        m_ready = true;
        documentReady(state.pages);
        Q_EMIT loaded();
    }
    if (state.status == PdfDocumentState::Status::failed && !m_failed) {
        refuse();
    }
}

// When the document had been ready, `loaded` was already emitted and is not repeated; the pages
// just give way to the error.
void FilePreviewPdf::refuse() {
    const bool wasReady = m_ready;
    m_failed = true;
    m_view->hide();
    m_error->show();
    if (!wasReady) {
        Q_EMIT loaded(); // page and count stay at 1
    }
}

// Takes the longest side over all pages, in points, and converts it at the screen's DPI. At 96 DPI
// a 14,400-pt side is 19,200 pixels at 100%, so the cap is 8192 / 19200, about 0.43; an 842-pt
// side gives about 7.3. Tiny pages stop at 1000, and a document without a usable size gives 1.
double FilePreviewPdf::renderCap() const {
    double longest = 0;
    for (const QSizeF& points : m_pages) {
        longest = std::max({longest, points.width(), points.height()});
    }
    const double pixelsPerPoint = logicalDpiX() / 72.0;
    return longest > 0 ? std::min(kMaxRenderSide / (longest * pixelsPerPoint), 1e3) : 1.0;
}

// Fits the first page's width; later pages of other widths are not considered. With a 1000-pixel
// viewport, a hidden bar of 16 and margins of 12 on each side, 960 pixels remain; a 600-pt page is
// 800 pixels wide at 96 DPI, so the scale is 1.2.
double FilePreviewPdf::measureFit() const {
    if (m_pages.empty())
        return 1.0;
    const QSizeF points = m_pages.front();
    const double pixelsPerPoint = logicalDpiX() / 72.0;
    const QMargins margins = m_view->documentMargins();
    // Pages below one another need the vertical bar: measure as if it were already shown.
    QScrollBar* bar = m_view->verticalScrollBar();
    // A visible bar has already been taken out of the viewport's width, so subtracting it again
    // would count it twice.
    const int barWidth = bar->isVisible() ? 0 : bar->sizeHint().width();
    const double width = m_view->viewport()->width() - barWidth - margins.left() - margins.right();
    if (points.width() <= 0 || width <= 0)
        return 1.0;
    return width / (points.width() * pixelsPerPoint);
}

// m_pages must be filled first, because renderCap() and measureFit() both read it.
void FilePreviewPdf::documentReady(std::vector<QSizeF> pages) {
    m_pages = std::move(pages);
    // No zoom draws a page larger than the bound (a 14,400-pt page at 100% is 1.5 GB).
    m_renderCap = renderCap();
    double zoom = 1.0;
    // Lowers the fitting scale and the maximum together with the zoom, so that zoomBy() still has
    // a lower limit no higher than its upper one.
    if (zoom > m_renderCap) {
        zoom = m_renderCap;
        m_fitScale = std::min(m_fitScale, m_renderCap);
        m_maxZoom = std::min(m_maxZoom, m_renderCap);
    }
    m_pageCount = int(m_pages.size());
    // A single page opens at 100% or at the cap. Several pages open fitted to the width, with
    // three times that scale as the maximum unless the cap is lower.
    if (m_pageCount > 1) {
        m_fitScale = std::min(measureFit(), m_renderCap);
        m_maxZoom = std::min(3 * m_fitScale, m_renderCap);
        zoom = m_fitScale;
    }
    m_view->setZoomFactor(zoom);
    m_view->setPages(m_pages);
    m_view->verticalScrollBar()->setValue(0);
    m_view->horizontalScrollBar()->setValue(0);
    showZoom();
    refreshToolbar();
}

// The clamp turns page 9 of 5 into 5, while 0 survives it and is dropped below. m_currentPage is
// not set here: it follows the view's currentPageChanged signal once the view has moved.
void FilePreviewPdf::requestPage(int page) {
    page = std::clamp(page, 0, m_pageCount);
    if (page == m_currentPage || page < 1)
        return;
    m_view->jumpToPage(page - 1);
}

void FilePreviewPdf::zoomBy(int direction) {
    const double fit = m_fitScale;
    // The cap is applied again because a single page keeps its default maximum of 3 when the cap
    // lies between 1 and 3.
    const double upper = std::min(m_pageCount > 1 ? 3 * fit : m_maxZoom, m_renderCap);
    const double next = std::clamp(m_view->zoomFactor() + direction * kZoomStep, fit, upper);
    m_view->setZoomFactor(next);
    m_maxZoom = upper;
    showZoom();
}

// With a fitting scale of 1.2, a zoom factor of 1.2 reads 100.00% and one step up, 1.45, reads
// 125.00%. The offset is subtracted, not divided out, so the maximum of 3.6 reads 340.00%.
void FilePreviewPdf::showZoom() {
    const double fit = m_fitScale;
    // Shown relative to the fitting scale, so a fitted page reads 100.00%.
    m_zoomShown = m_view->zoomFactor() - (fit - 1);
    m_zoomLabel->setText(QString::number(m_zoomShown * 100, 'f', 2) + u'%');
}

void FilePreviewPdf::refreshToolbar() {
    m_toolbar->setPages(m_currentPage, m_pageCount);
}

} // namespace orvo
