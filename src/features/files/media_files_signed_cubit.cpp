#include "features/files/media_files_signed_cubit.h"

#include "database/repositories/media_files_repository.h"
#include "features/files/media_files_view_cubit.h"

namespace orvo {

MediaFilesSignedCubit::MediaFilesSignedCubit(MediaFileType filesType, MediaFilesViewCubit& view)
    : Cubit<MediaFilesSignedState>([&] {
        MediaFilesSignedState initial;
        initial.filesType = filesType;
        return initial;
    }())
    , m_view(view) {
    std::weak_ptr<bool> alive = m_alive;
    m_viewStates = m_view.listen([this, alive](const MediaFilesViewState&) {
        if (alive.lock()) {
            resubscribeSearch();
        }
    });
}

MediaFilesSignedCubit::~MediaFilesSignedCubit() {
    m_alive.reset();
}

void MediaFilesSignedCubit::load() {
    std::weak_ptr<bool> alive = m_alive;
    MediaFileSearchArguments files;
    files.fileType = state().filesType;
    files.signedOnly = true;
    m_files.open([files] { return MediaFilesRepository::streamSearchAllMediaFiles(files); },
                 [this, alive](const std::vector<MediaFileEntity>& found) {
                     if (alive.lock()) {
                         MediaFilesSignedState next = state();
                         next.mediaFiles = found;
                         emit(std::move(next));
                     }
                 },
                 QStringLiteral("the signed documents"));
    resubscribeSearch();
}

void MediaFilesSignedCubit::search(const QString& text) {
    if (text == state().searchTerm) {
        return;
    }
    MediaFilesSignedState next = state();
    next.searchTerm = text;
    emit(next);
    resubscribeSearch(text);
}

void MediaFilesSignedCubit::refreshFilters() {
    emit(state().cleanSearchState());
    resubscribeSearch();
}

void MediaFilesSignedCubit::resubscribeSearch(std::optional<QString> term) {
    if (isClosed()) {
        return;
    }
    MediaFileSearchArguments arguments;
    arguments.search = term.value_or(state().searchTerm);
    const MediaFileOrder order = m_view.state().filesOrder;
    arguments.fileOrder = order == MediaFileOrder::type ? MediaFileOrder::modified : order;
    arguments.starredOnly = m_view.state().isStarredOnly;
    arguments.fileType = state().filesType;
    arguments.signedOnly = true;
    std::weak_ptr<bool> alive = m_alive;
    m_search.open([arguments] { return MediaFilesRepository::streamSearchAllMediaFiles(arguments); },
                  [this, alive](const std::vector<MediaFileEntity>& found) {
                      if (alive.lock()) {
                          MediaFilesSignedState next = state();
                          next.searchResult = found;
                          emit(std::move(next));
                      }
                  },
                  QStringLiteral("the signed documents' search"));
}

QCoro::Task<> MediaFilesSignedCubit::close() {
    m_viewStates.cancel();
    m_files.cancel();
    m_search.cancel();
    co_await Cubit<MediaFilesSignedState>::close();
}

} // namespace orvo
