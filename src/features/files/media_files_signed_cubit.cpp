/*
 * Fills one state from two queries: one over the signed documents of the screen's type, the other
 * narrowed further by the search term and the view settings. Sign-in opens both, while sign-out
 * and close cancel both. Each result replaces only its own list in a copy of the current state, so
 * neither query overwrites the other's documents.
 */
#include "features/files/media_files_signed_cubit.h"

#include "database/repositories/media_files_repository.h"
#include "features/files/media_files_view_cubit.h"

namespace orvo {

MediaFilesSignedCubit::MediaFilesSignedCubit(MediaFileType filesType, MediaFilesViewCubit& view)
    : SensitiveCubit<MediaFilesSignedState>([&] {
        // The base class is built before the members, so the type is placed in the initial state,
        // where both queries read it later.
        MediaFilesSignedState initial;
        initial.filesType = filesType;
        return initial;
    }())
    , m_search(view, MediaFilesSearch::Options{
                         .term = [this] { return state().searchTerm; },
                         .filters =
                             [this](MediaFileSearchArguments& arguments) {
                                 // Signed documents have no type order: the newest come first.
                                 if (arguments.fileOrder == MediaFileOrder::type) {
                                     arguments.fileOrder = MediaFileOrder::modified;
                                 }
                                 arguments.fileType = state().filesType;
                                 arguments.signedOnly = true;
                             },
                         .deliver =
                             [this](const std::vector<MediaFileEntity>& found) {
                                 MediaFilesSignedState next = state();
                                 next.searchResult = found;
                                 emit(std::move(next));
                             },
                         .what = QStringLiteral("the signed documents' search"),
                     }) {}

MediaFilesSignedCubit::~MediaFilesSignedCubit() = default;

void MediaFilesSignedCubit::onSignIn(const AuthorizationSignInEvent& event) {
    (void)event;
    load();
}

void MediaFilesSignedCubit::onSignOut() {
    AppLog::info(QStringLiteral("Cancel all subscriptions"));
    // Comes before the base class handles the sign-out, so a late search result cannot put
    // documents back afterwards.
    cancelQueries();
    SensitiveCubit<MediaFilesSignedState>::onSignOut();
}

void MediaFilesSignedCubit::cancelQueries() {
    m_files.cancel();
    m_search.cancel();
}

void MediaFilesSignedCubit::load() {
    // After a sign-out the search is still cancelled and `resubscribe` would return at once, so it
    // has to be resumed first.
    m_search.resume();
    MediaFileSearchArguments files;
    // Order, starred flag and term keep their defaults here: the view settings shape the search
    // result only.
    files.fileType = state().filesType;
    files.signedOnly = true;
    m_files.open([files] { return MediaFilesRepository::streamSearchAllMediaFiles(files); },
                 [this](const std::vector<MediaFileEntity>& found) {
                     MediaFilesSignedState next = state();
                     next.mediaFiles = found;
                     emit(std::move(next));
                 },
                 QStringLiteral("the signed documents"));
    m_search.resubscribe();
}

void MediaFilesSignedCubit::search(const QString& text) {
    if (text == state().searchTerm) {
        return;
    }
    MediaFilesSignedState next = state();
    next.searchTerm = text;
    // Emitted before the query opens, so a later reopening by the view settings reads the same
    // term from the state.
    emit(next);
    m_search.resubscribe(text);
}

void MediaFilesSignedCubit::refreshFilters() {
    emit(state().cleanSearchState());
    m_search.resubscribe();
}

UnscopedTask<> MediaFilesSignedCubit::close() {
    cancelQueries();
    co_await SensitiveCubit<MediaFilesSignedState>::close();
}

} // namespace orvo
