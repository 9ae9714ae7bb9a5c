#pragma once

#include "api/http/cancel_token.h"
#include "features/files/media_files_state.h"
#include "features/files/media_files_view_cubit.h"
#include "features/files/sampled_query.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"
#include "foundation/debounce/debounce_cubit_mixin.h"
#include "foundation/platform/folder_watch.h"

#include <QMap>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace orvo {

class ChangeNotificationListener;
class CNEventPellaryUploadStatus;

class MediaFileManager;

// The popups of finished cloud-store and EMR uploads made from this device. Each
// is required.
struct MediaFilesAlerts {
    // A success alert of the title and message keys, with the parameter "value".
    std::function<void(const QString& titleKey, const QString& messageKey, const QString& value)> success;
    // A cancel-or-retry question; true when retry was chosen.
    std::function<Task<bool>(const QString& titleKey, const QString& messageKey, const QString& value)>
        confirmRetry;
    // Forces a pass of the cloud-store upload queue.
    std::function<void()> retryUploads;
};

// The Files page's holder: the live, paged, searchable list of the signed-in user's
// stored files with the three counters beside it, downloads before opening (at most
// five at once, shared per file), edits of stored files, the watch of the media
// folder for files removed behind its back, and the upload-status popups.
// Interface thread only.
class MediaFilesCubit : public SensitiveCubit<MediaFilesState>, public DebounceCubitMixin {
public:
    static constexpr int kDownloadSlots = 5;
    static constexpr std::chrono::milliseconds kSearchDebounce{300};
    static constexpr std::chrono::milliseconds kLoadingEndDelay{100};

    // Throws ArgumentError when an alert is missing.
    MediaFilesCubit(MediaFilesViewCubit& view, FolderWatcher& watcher, MediaFilesAlerts alerts);
    ~MediaFilesCubit() override;

    void search(const QString& text);
    void refreshFilters();
    void setFilesType(MediaFileType type);
    void loadNextPage();
    void resetPagination();

    // The file made ready to open (downloaded and/or decrypted), or none after a
    // failure, which is logged. Concurrent calls for one file share its download. A
    // download that is not the described file throws UnverifiedFileError to the call
    // that started it (a joining call gets none), so it can say so.
    Task<std::optional<MediaFileEntity>> storeMediaFile(MediaFileEntity file);
    // As storeMediaFile, with the unverified download as a flag of the answer in place of
    // the exception, for the screens that say so.
    struct StoredMediaFile {
        std::optional<MediaFileEntity> file;
        bool unverified = false;
    };
    Task<StoredMediaFile> storeMediaFileChecked(MediaFileEntity file);
    // The file made ready for its viewer by the media store (downloaded and decrypted), outside
    // the download slots; its failures reach the caller. Throws StateError while signed out.
    Task<MediaFileEntity> prepareForViewer(MediaFileEntity file);
    // The folder of the copies handed to other applications; empty while signed out.
    QString handOverFolder() const;
    std::optional<MediaFileDownloadInfo> getDownloadInfo(std::int64_t id) const;

    // Stores a new encrypted file; its failure reaches the caller.
    Task<MediaFileEntity> addFile(QString path, std::optional<MediaFileType> type, QString fileName = {},
                                  bool isSigned = false);
    // The new name keeps the file's current extension. Failures leave the file as it was.
    Task<MediaFileEntity> renameFile(MediaFileEntity file, QString name);
    // New content from `newContentPath`; a failure reaches the caller and keeps the file.
    Task<MediaFileEntity> replaceFile(MediaFileEntity file, QString newContentPath);
    Task<> deleteFile(MediaFileEntity file);
    Task<MediaFileEntity> toggleFileStarred(MediaFileEntity file, bool starred);

    UnscopedTask<> close() override;

    // The signed-in user's media store; null while signed out.
    const std::shared_ptr<MediaFileManager>& media() const { return m_media; }
    // The media-folder watch, while one runs.
    const FolderWatch* folderWatch() const { return m_watch.get(); }

protected:
    void onSignIn(const AuthorizationSignInEvent& event) override;
    void onSignOut() override;
    void onPellaryStatus(const CNEventPellaryUploadStatus& event);

private:
    using Files = std::vector<MediaFileEntity>;

    // Every emit goes through here: a new search, type or page request re-runs the list;
    // `isResult` marks the list's own result, which asks for nothing.
    void emitState(MediaFilesState next, bool isResult = false);
    void resubscribeSearch(std::optional<QString> term = std::nullopt,
                           std::optional<MediaFileType> type = std::nullopt,
                           std::optional<PaginationData> pagination = std::nullopt);
    void subscribeCounters();
    void resubscribeMain();
    void cancelAllSubscriptions();
    void handleSearchResult(const Files& files);
    void subscribeFileSystemEvents();
    void onFileUpdated(const QString& path);
    void updateDownloadProgress(std::int64_t id, double progress);
    void removeDownload(std::int64_t id);
    Task<> acquireSlot();
    void releaseSlot();
    Task<> showUploadStatus(MediaFileUploadEntity upload);
    MediaFileManager& requireMedia() const;

    MediaFilesViewCubit& m_view;
    FolderWatcher& m_watcher;
    MediaFilesAlerts m_alerts;
    bool m_signedIn = false;
    std::shared_ptr<MediaFileManager> m_media;
    Subscription m_viewSubscription;
    SampledQuery<Files> m_list;
    SampledQuery<std::optional<std::int64_t>> m_pellaryCount;
    SampledQuery<std::optional<std::int64_t>> m_emrCount;
    SampledQuery<std::optional<std::int64_t>> m_signedCount;
    std::unique_ptr<FolderWatch> m_watch;
    int m_freeSlots = kDownloadSlots;
    std::deque<Completion<>> m_slotWaiters;
    // The running downloads' tokens, so that closing ends them rather than waiting for them.
    std::map<std::int64_t, CancelToken> m_downloadTokens;
    // Follows the change notifications from the construction to the close.
    std::unique_ptr<ChangeNotificationListener> m_changeNotifications;
};

} // namespace orvo
