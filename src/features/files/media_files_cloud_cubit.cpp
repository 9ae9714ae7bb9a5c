/*
 * Keeps the state of one remote target's list from three live queries: the files with the target's
 * status, the upload rows, and a search. load opens them; after that each result is copied into a
 * new state and emitted by itself, so the parts may change at different times. Typed text goes
 * through emitState, which restarts the search when the term differs. close stops the queries
 * before the base closes.
 */
#include "features/files/media_files_cloud_cubit.h"

#include "database/repositories/media_files_repository.h"
#include "features/files/media_files_view_cubit.h"

namespace orvo {
namespace {

// Statuses without a remote target give no share type, and load then passes on an empty list of
// types.
std::optional<MediaFileUploadShareType> shareTypeOf(MediaFileStatus status) {
    switch (status) {
    case MediaFileStatus::uploadedToPellary:
        return MediaFileUploadShareType::pellary;
    case MediaFileStatus::uploadedToEmr:
        return MediaFileUploadShareType::emr;
    case MediaFileStatus::uploadedToFax:
        return MediaFileUploadShareType::fax;
    default:
        return std::nullopt;
    }
}

} // namespace

MediaFilesCloudCubit::MediaFilesCloudCubit(MediaFileType filesType, MediaFileStatus status,
                                           MediaFilesViewCubit& view)
    : Cubit<MediaFilesCloudState>([&] {
        MediaFilesCloudState initial;
        initial.status = status;
        initial.filesType = filesType;
        return initial;
    }())
    , m_view(view)
    , m_search(view, MediaFilesSearch::Options{
                         .term = [this] { return state().searchTerm; },
                         .filters =
                             [this](MediaFileSearchArguments& arguments) {
                                 arguments.statuses = {state().status};
                                 arguments.fileType = state().filesType;
                             },
                         .deliver =
                             [this](const std::vector<MediaFileEntity>& found) {
                                 MediaFilesCloudState next = state();
                                 next.searchResult = found;
                                 emit(std::move(next));
                             },
                         .what = QStringLiteral("the remote target's search"),
                     }) {}

MediaFilesCloudCubit::~MediaFilesCloudCubit() = default;

void MediaFilesCloudCubit::emitState(MediaFilesCloudState next) {
    // Compared before emit, which replaces the state. next is passed on as a copy because its term
    // is still needed for the search.
    const bool termChanged = next.searchTerm != state().searchTerm;
    emit(next);
    if (termChanged) {
        m_search.resubscribe(next.searchTerm);
    }
}

void MediaFilesCloudCubit::load() {
    MediaFileSearchArguments files;
    files.statuses = {state().status};
    files.fileOrder = m_view.state().filesOrder;
    // The arguments are captured by value, as the query outlives this call.
    m_files.open([files] { return MediaFilesRepository::streamSearchAllMediaFiles(files); },
                 [this](const std::vector<MediaFileEntity>& found) {
                     MediaFilesCloudState next = state();
                     next.cloudFiles = found;
                     emit(std::move(next));
                 },
                 QStringLiteral("the remote target's files"));
    QList<MediaFileUploadShareType> shareTypes;
    if (const auto type = shareTypeOf(state().status)) {
        shareTypes << *type;
    }
    m_uploads.open([shareTypes] { return MediaFilesRepository::streamAllMediaFileUpload(shareTypes); },
                   [this](const std::vector<MediaFileUploadEntity>& rows) {
                       MediaFilesCloudState next = state();
                       next.mediaFileUploads = rows;
                       // next starts as a copy of the old state, so both groups must be emptied or
                       // earlier rows would pile up.
                       next.uploadingFiles.clear();
                       next.pendingUploadFiles.clear();
                       for (const MediaFileUploadEntity& row : rows) {
                           // Failed uploads wait with the pending ones; rows of other statuses
                           // stay in mediaFileUploads alone. One uploading, one pending, one
                           // failed and one other row give groups of 1 and 2 out of 4.
                           if (row.status == MediaFileUploadStatus::uploading) {
                               next.uploadingFiles.push_back(row);
                           } else if (row.status == MediaFileUploadStatus::pendingUpload ||
                                      row.status == MediaFileUploadStatus::uploadToCloudFailed) {
                               next.pendingUploadFiles.push_back(row);
                           }
                       }
                       emit(std::move(next));
                   },
                   QStringLiteral("the remote target's uploads"));
    m_search.resubscribe();
}

void MediaFilesCloudCubit::search(const QString& text) {
    MediaFilesCloudState next = state();
    next.searchTerm = text;
    emitState(std::move(next));
}

void MediaFilesCloudCubit::refreshFilters() {
    // Plain emit, not emitState: clearing a term would start the search there and again on the
    // next line.
    emit(state().cleanSearchState());
    m_search.resubscribe();
}

UnscopedTask<> MediaFilesCloudCubit::close() {
    // Cancelled first, so that no query delivers into a cubit that is closing.
    m_files.cancel();
    m_uploads.cancel();
    m_search.cancel();
    co_await Cubit<MediaFilesCloudState>::close();
}

} // namespace orvo
