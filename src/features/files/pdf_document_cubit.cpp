/*
 * Turns the page renderer's signals into a document state and a page callback. Opening gives the
 * page sizes, a failure changes the status, and drawn pages go straight to the callback without
 * touching the state. Once `close` has destroyed the renderer, `open` and `request` return without
 * effect.
 */
#include "features/files/pdf_document_cubit.h"

#include "engine/media/pdf_sandbox.h"
#include "foundation/log/app_log.h"

namespace orvo {

PdfDocumentCubit::PdfDocumentCubit()
    : Cubit<PdfDocumentState>(PdfDocumentState{})
    , m_renderer(std::make_unique<PdfPageRenderer>()) {
    // The renderer is also the context of its own connections, so they end with it and no handler
    // runs afterwards.
    PdfPageRenderer* renderer = m_renderer.get();
    QObject::connect(renderer, &PdfPageRenderer::opened, renderer, [this](std::vector<QSizeF> pages) {
        emit(PdfDocumentState{PdfDocumentState::Status::ready, std::move(pages)});
    });
    QObject::connect(renderer, &PdfPageRenderer::rendered, renderer, [this](int page, QImage image) {
        if (m_onPage) {
            m_onPage(page, std::move(image));
        }
    });
    QObject::connect(renderer, &PdfPageRenderer::failed, renderer, [this] { fail(); });
}

PdfDocumentCubit::~PdfDocumentCubit() = default;

void PdfDocumentCubit::setOnPage(std::function<void(int, QImage)> onPage) {
    m_onPage = std::move(onPage);
}

void PdfDocumentCubit::open(const QString& path) {
    if (!m_renderer) {
        return;
    }
    try {
        m_renderer->open(path);
    } catch (...) {
        // An exception ends in the same failed state as the renderer's own signal, so the screen
        // has one failure to handle.
        AppLog::error(QStringLiteral("The PDF could not be checked"), std::current_exception());
        fail();
    }
}

void PdfDocumentCubit::request(const QList<PageRequest>& pages) {
    if (!m_renderer) {
        return;
    }
    QList<PdfPageRenderer::Request> requests;
    requests.reserve(pages.size());
    for (const PageRequest& page : pages) {
        requests.append(PdfPageRenderer::Request{page.page, page.size});
    }
    m_renderer->request(std::move(requests));
}

void PdfDocumentCubit::fail() {
    emit(PdfDocumentState{PdfDocumentState::Status::failed, state().pages});
}

UnscopedTask<> PdfDocumentCubit::close() {
    // Dropped first, so nothing can reach the view while the renderer is being destroyed.
    m_onPage = {};
    // Kills a probe still running.
    m_renderer.reset();
    co_await Cubit<PdfDocumentState>::close();
}

} // namespace orvo
