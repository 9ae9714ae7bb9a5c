/*
 * Stacks page sheets in one vertical column and paints whichever pictures have been supplied for
 * them. Page sizes, zoom or viewport changes go through relayout(), which computes the page tops
 * and the scroll ranges. Layout and scrolling then start a timer whose ask() emits the visible
 * pages that still need a picture, and setPicture() brings each answer into a bounded cache. Page
 * positions are in document coordinates, so painting and hit tests shift them by the scroll bar
 * values.
 */
#include "features/files/widgets/pdf_pages_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace orvo {

PdfPagesView::PdfPagesView(QWidget* parent)
    : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("pdfPages"));
    viewport()->setAutoFillBackground(false);
    m_ask.setSingleShot(true);
    // A zero interval delays ask() until control is back in the event loop, so several scroll or
    // layout steps in a row lead to one request.
    m_ask.setInterval(0);
    connect(&m_ask, &QTimer::timeout, this, &PdfPagesView::ask);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_jumping || m_tops.empty()) {
            return;
        }
        // A page becomes current once its top is no more than m_spacing below the view's top edge.
        // With tops 6 and 809 and a spacing of 3, value 805 still means page 0 and value 806 means
        // page 1.
        const auto after = std::upper_bound(m_tops.begin(), m_tops.end(), value + m_spacing);
        const int page = std::max(0, int(after - m_tops.begin()) - 1);
        if (page != m_current) {
            m_current = page;
            Q_EMIT currentPageChanged(page);
        }
    });
}

void PdfPagesView::setPages(std::vector<QSizeF> points) {
    m_points = std::move(points);
    m_pictures.clear();
    m_current = 0;
    relayout();
}

void PdfPagesView::setZoomFactor(double zoom) {
    if (zoom <= 0 || zoom == m_zoom) {
        return;
    }
    // The page at the top stays there.
    const int page = m_current;
    m_zoom = zoom;
    relayout();
    if (!m_tops.empty()) {
        // The page was copied before relayout() because new scroll ranges can clamp the value and
        // run the handler that changes m_current. The flag keeps that handler out of this
        // deliberate move.
        m_jumping = true;
        verticalScrollBar()->setValue(m_tops[size_t(page)] - m_margins.top());
        m_jumping = false;
    }
}

void PdfPagesView::jumpToPage(int page) {
    if (page < 0 || page >= pageCount()) {
        return;
    }
    m_jumping = true;
    verticalScrollBar()->setValue(m_tops[size_t(page)] - m_margins.top());
    m_jumping = false;
    // The page is set here and not derived from the scroll value: near the end of the document the
    // bar stops early, and the position would name an earlier page.
    if (page != m_current) {
        m_current = page;
        Q_EMIT currentPageChanged(page);
    }
}

QSize PdfPagesView::pagePixels(int page) const {
    // Page sizes are in points, 72 to the inch. At 96 dpi and zoom 1 a page of 595 by 842 points
    // becomes 793 by 1123 pixels. The lower bound of 1 keeps a tiny page from vanishing.
    const double pixelsPerPoint = logicalDpiX() / 72.0;
    const QSizeF points = m_points[size_t(page)];
    return QSize(std::max(1, int(std::lround(points.width() * m_zoom * pixelsPerPoint))),
                 std::max(1, int(std::lround(points.height() * m_zoom * pixelsPerPoint))));
}

qint64 PdfPagesView::cachedBytes() const {
    qint64 total = 0;
    for (const int page : m_pictures.keys()) {
        total += m_pictures.object(page)->sizeInBytes();
    }
    return total;
}

void PdfPagesView::setPicture(int page, const QImage& image) {
    if (page < 0 || page >= pageCount()) {
        return;
    }
    // A page that cannot be drawn keeps its blank sheet and is not asked for again.
    m_pictures.insert(page, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    // The cost above is in kilobytes and at least 1, so a null image counts too. The repaint
    // covers just this page, moved from document to viewport coordinates.
    viewport()->update(
        pageRect(page).translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value()));
}

void PdfPagesView::relayout() {
    m_tops.assign(m_points.size(), 0);
    int y = m_margins.top();
    int widest = 0;
    for (size_t page = 0; page < m_points.size(); ++page) {
        m_tops[page] = y;
        const QSize size = pagePixels(int(page));
        widest = std::max(widest, size.width());
        // Bounded: a hostile count of tall pages cannot overflow the layout.
        y = int(std::min<qint64>(qint64(y) + size.height() + m_spacing, 1 << 30));
    }
    // Pages 800 and 600 pixels high get tops 6 and 809, and y ends at 1412. Taking off the gap
    // after the last page and adding the bottom margin gives a height of 1415.
    m_contentWidth = widest + m_margins.left() + m_margins.right();
    m_contentHeight = y - m_spacing + m_margins.bottom();
    const QSize shown = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, m_contentWidth - shown.width()));
    horizontalScrollBar()->setPageStep(shown.width());
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - shown.height()));
    verticalScrollBar()->setPageStep(shown.height());
    verticalScrollBar()->setSingleStep(20);
    viewport()->update();
    askLater();
}

QRect PdfPagesView::pageRect(int page) const {
    const QSize size = pagePixels(page);
    // A page is centred in the content or the viewport, whichever is wider, so narrow pages line
    // up with the widest one when the view scrolls sideways.
    const int room = std::max(m_contentWidth, viewport()->width());
    return QRect(QPoint((room - size.width()) / 2, m_tops[size_t(page)]), size);
}

int PdfPagesView::firstPageFrom(int y) const {
    // The tops never decrease, which the binary search needs. The page found may end above `y`
    // when `y` falls in a gap, so callers still test for an intersection.
    const auto after = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    return std::max(0, int(after - m_tops.begin()) - 1);
}

void PdfPagesView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void PdfPagesView::scrollContentsBy(int, int) {
    viewport()->update();
    askLater();
}

void PdfPagesView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().color(QPalette::Dark));
    const QPoint offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QRect seen = event->rect().translated(offset);
    for (int page = firstPageFrom(seen.top()); page < pageCount(); ++page) {
        const QRect rect = pageRect(page);
        if (rect.top() > seen.bottom()) {
            break;
        }
        if (!rect.intersects(seen)) {
            continue;
        }
        const QRect target = rect.translated(-offset);
        painter.fillRect(target, Qt::white);
        // After a zoom the old picture is stretched over the sheet until the new one comes.
        // Smoothing is switched on only when the picture's size differs from the sheet's device
        // pixels.
        if (const QImage* picture = m_pictures.object(page); picture != nullptr && !picture->isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform,
                                  picture->size() != (QSizeF(rect.size()) * devicePixelRatioF()).toSize());
            painter.drawImage(target, *picture);
        }
    }
}

void PdfPagesView::askLater() {
    if (!m_ask.isActive()) {
        m_ask.start();
    }
}

void PdfPagesView::ask() {
    if (m_points.empty()) {
        return;
    }
    const QRect seen =
        viewport()->rect().translated(horizontalScrollBar()->value(), verticalScrollBar()->value());
    QList<Wanted> pages;
    for (int page = firstPageFrom(seen.top()); page < pageCount(); ++page) {
        const QRect rect = pageRect(page);
        if (rect.top() > seen.bottom()) {
            break;
        }
        if (!rect.intersects(seen)) {
            continue;
        }
        // Drawn in device pixels, so a page stays sharp on a dense screen.
        QSize size = (QSizeF(rect.size()) * devicePixelRatioF()).toSize().expandedTo(QSize(1, 1));
        const qint64 pixels = qint64(size.width()) * size.height();
        if (pixels > kMaxPagePixels) {
            // Both sides shrink by the square root of the excess, which keeps the proportions:
            // 8192 by 8192 is four times the limit, so the factor is 0.5 and the request is 4096
            // by 4096.
            const double shrink = std::sqrt(double(kMaxPagePixels) / double(pixels));
            size = QSize(std::max(1, int(size.width() * shrink)), std::max(1, int(size.height() * shrink)));
        }
        const QImage* picture = m_pictures.object(page);
        // Nothing records requests already sent, so a page is asked for again at each pass until a
        // picture of exactly this size, or a null one, is stored.
        if (picture != nullptr && (picture->isNull() || picture->size() == size)) {
            continue;
        }
        pages.append(Wanted{page, size});
    }
    if (!pages.isEmpty()) {
        Q_EMIT wanted(pages);
    }
}

} // namespace orvo
