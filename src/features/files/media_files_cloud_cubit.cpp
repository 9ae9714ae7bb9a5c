#include "features/files/media_files_cloud_cubit.h"

#include "database/repositories/media_files_repository.h"
#include "features/files/media_files_view_cubit.h"

namespace orvo {
namespace {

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
    , m_view(view) {
    std::weak_ptr<bool> alive = m_alive;
    m_viewStates = m_view.listen([this, alive](const MediaFilesViewState&) {
        if (alive.lock()) {
            resubscribeSearch();
        }
    });
}

MediaFilesCloudCubit::~MediaFilesCloudCubit() {
    m_alive.reset();
}

void MediaFilesCloudCubit::emitState(MediaFilesCloudState next) {
    const bool termChanged = next.searchTerm != state().searchTerm;
    emit(next);
    if (termChanged) {
        resubscribeSearch(next.searchTerm);
    }
}

void MediaFilesCloudCubit::load() {
    std::weak_ptr<bool> alive = m_alive;
    MediaFileSearchArguments files;
    files.statuses = {state().status};
    files.fileOrder = m_view.state().filesOrder;
    m_files.open([files] { return MediaFilesRepository::streamSearchAllMediaFiles(files); },
                 [this, alive](const std::vector<MediaFileEntity>& found) {
                     if (alive.lock()) {
                         MediaFilesCloudState next = state();
                         next.cloudFiles = found;
                         emit(std::move(next));
                     }
                 },
                 QStringLiteral("the remote target's files"));
    QList<MediaFileUploadShareType> shareTypes;
    if (const auto type = shareTypeOf(state().status)) {
        shareTypes << *type;
    }
    m_uploads.open([shareTypes] { return MediaFilesRepository::streamAllMediaFileUpload(shareTypes); },
                   [this, alive](const std::vector<MediaFileUploadEntity>& rows) {
                       if (!alive.lock()) {
                           return;
                       }
                       MediaFilesCloudState next = state();
                       next.mediaFileUploads = rows;
                       next.uploadingFiles.clear();
                       next.pendingUploadFiles.clear();
                       for (const MediaFileUploadEntity& row : rows) {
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
    resubscribeSearch();
}

void MediaFilesCloudCubit::search(const QString& text) {
    MediaFilesCloudState next = state();
    next.searchTerm = text;
    emitState(std::move(next));
}

void MediaFilesCloudCubit::refreshFilters() {
    emit(state().cleanSearchState());
    resubscribeSearch();
}

void MediaFilesCloudCubit::resubscribeSearch(std::optional<QString> term) {
    if (isClosed()) {
        return;
    }
    MediaFileSearchArguments arguments;
    arguments.search = term.value_or(state().searchTerm);
    arguments.fileOrder = m_view.state().filesOrder;
    arguments.starredOnly = m_view.state().isStarredOnly;
    arguments.statuses = {state().status};
    arguments.fileType = state().filesType;
    std::weak_ptr<bool> alive = m_alive;
    m_search.open([arguments] { return MediaFilesRepository::streamSearchAllMediaFiles(arguments); },
                  [this, alive](const std::vector<MediaFileEntity>& found) {
                      if (alive.lock()) {
                          MediaFilesCloudState next = state();
                          next.searchResult = found;
                          emit(std::move(next));
                      }
                  },
                  QStringLiteral("the remote target's search"));
}

QCoro::Task<> MediaFilesCloudCubit::close() {
    m_viewStates.cancel();
    m_files.cancel();
    m_uploads.cancel();
    m_search.cancel();
    co_await Cubit<MediaFilesCloudState>::close();
}

} // namespace orvo
