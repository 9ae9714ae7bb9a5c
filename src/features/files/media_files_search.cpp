/*
 * Holds one search query open for a file list. A change of the view settings or a call from the
 * holder builds the arguments anew and opens the query again, while the cancelled flag stops both
 * reopening and delivery until `resume` clears it.
 */
#include "features/files/media_files_search.h"

#include "features/files/media_files_view_cubit.h"

namespace orvo {

MediaFilesSearch::MediaFilesSearch(MediaFilesViewCubit& view, Options options)
    : m_view(view)
    , m_options(std::move(options)) {
    m_viewStates = m_view.listen([this](const MediaFilesViewState&) { resubscribe(); });
}

void MediaFilesSearch::resubscribe(std::optional<QString> term) {
    if (m_cancelled) {
        return;
    }
    MediaFileSearchArguments arguments;
    arguments.search = term.value_or(m_options.term());
    arguments.fileOrder = m_view.state().filesOrder;
    arguments.starredOnly = m_view.state().isStarredOnly;
    // Runs last, so the holder can override what the view settings chose, as the signed documents
    // do with the order.
    m_options.filters(arguments);
    m_query.open([arguments] { return MediaFilesRepository::streamSearchAllMediaFiles(arguments); },
                 [this](const std::vector<MediaFileEntity>& found) {
                     if (!m_cancelled) {
                         m_options.deliver(found);
                     }
                 },
                 m_options.what);
}

void MediaFilesSearch::resume() {
    if (!m_cancelled) {
        // Not cancelled means the view settings are still followed, as on a first load.
        return;
    }
    m_cancelled = false;
    m_viewStates = m_view.listen([this](const MediaFilesViewState&) { resubscribe(); });
}

void MediaFilesSearch::cancel() {
    m_cancelled = true;
    m_viewStates.cancel();
    m_query.cancel();
}

} // namespace orvo
