#pragma once

#include <QAbstractScrollArea>
#include <QCache>
#include <QImage>
#include <QList>
#include <QMargins>
#include <QSize>
#include <QSizeF>
#include <QTimer>

#include <vector>

namespace orvo {

// A document's pages one below the other, drawn from pictures handed in: the view never
// reads the document. It asks, through `wanted`, for the pictures of the pages in sight at
// the shown zoom, and keeps at most kMaxCachedBytes of them.
class PdfPagesView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // The pictures kept, all pages together (128 MB).
    static constexpr qint64 kMaxCachedBytes = 128LL * 1024 * 1024;
    // The most pixels one page's picture has; a page drawn larger is drawn from it scaled.
    static constexpr qint64 kMaxPagePixels = 4096LL * 4096;

    struct Wanted {
        int page = 0;
        QSize size;
    };

    explicit PdfPagesView(QWidget* parent = nullptr);

    void setPages(std::vector<QSizeF> points);
    int pageCount() const { return int(m_points.size()); }
    double zoomFactor() const { return m_zoom; }
    void setZoomFactor(double zoom);
    QMargins documentMargins() const { return m_margins; }
    // The page at the top of the view, from 0.
    int currentPage() const { return m_current; }
    void jumpToPage(int page);
    // The picture of `page` drawn at `size` pixels (null: it cannot be drawn).
    void setPicture(int page, const QImage& image);
    // The pixels a page is drawn with at this zoom.
    QSize pagePixels(int page) const;
    // The bytes of the pictures now kept.
    qint64 cachedBytes() const;

Q_SIGNALS:
    void currentPageChanged(int page);
    // The pages in sight whose pictures are missing or at another size, nearest first.
    void wanted(QList<PdfPagesView::Wanted> pages);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void relayout();
    QRect pageRect(int page) const;
    // The first page whose sheet may reach below `y`.
    int firstPageFrom(int y) const;
    void askLater();
    void ask();

    std::vector<QSizeF> m_points;
    std::vector<int> m_tops;
    int m_contentWidth = 0;
    int m_contentHeight = 0;
    double m_zoom = 1.0;
    QMargins m_margins{6, 6, 6, 6};
    int m_spacing = 3;
    int m_current = 0;
    bool m_jumping = false;
    // Cost in kilobytes.
    QCache<int, QImage> m_pictures{int(kMaxCachedBytes / 1024)};
    QTimer m_ask;
};

} // namespace orvo
