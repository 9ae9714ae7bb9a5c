#pragma once

#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace orvo {

class PdfPageRenderer;

struct PdfDocumentState {
    enum class Status { opening, ready, failed };
    Status status = Status::opening;
    // Every page's size in points, once the document opened (kept when it fails later).
    std::vector<QSizeF> pages;
    bool operator==(const PdfDocumentState&) const = default;
};

// One untrusted PDF, opened and drawn page by page by the sandboxed probe: the pages' sizes
// once it opens, then the pictures of the pages asked for. A damaged document, a page past
// the probe's bounds or a probe that cannot start fails it for good.
class PdfDocumentCubit : public Cubit<PdfDocumentState> {
public:
    struct PageRequest {
        int page = 0;
        QSize size;
    };
    PdfDocumentCubit();
    ~PdfDocumentCubit() override;

    // Where each page drawn as asked goes (the view that shows it): its number and its
    // picture (null when the document could not draw it).
    void setOnPage(std::function<void(int page, QImage picture)> onPage);

    // Starts the probe on `path`; the state turns ready or failed.
    void open(const QString& path);
    // The pages to draw next, in this order, in place of those asked for before and not yet begun.
    void request(const QList<PageRequest>& pages);

    // Ends the probe at once: no page is drawn after the close.
    UnscopedTask<> close() override;

private:
    void fail();

    std::function<void(int, QImage)> m_onPage;
    std::unique_ptr<PdfPageRenderer> m_renderer;
};

} // namespace orvo
