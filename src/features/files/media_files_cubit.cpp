/*
 * Holds the signed-in user's file list with its counters, downloads and edits. State changes that
 * can affect the list query go through emitState, which compares old and new state and reopens the
 * query when needed; results come back through handleSearchResult. Edits set the status to
 * process, write to the database or the media store, and rely on the open queries to show the new
 * rows. onSignIn must have created the media store before files can be opened, replaced or added,
 * and close ends waiting and running downloads before the base closes.
 */
#include "features/files/media_files_cubit.h"

#include "database/repositories/media_files_repository.h"
#include "engine/change_notifications/change_notification_listener.h"
#include "engine/media/media_file_manager.h"
#include "foundation/async/detached.h"
#include "foundation/env/app_env.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/string_utils.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace orvo {

namespace {

QString idText(const MediaFileEntity& file) {
    return file.id ? QString::number(*file.id) : QStringLiteral("null");
}

// The extension of a name with its dot, or empty when it has none.
QString extensionWithDot(const QString& fileName) {
    // Cuts off as many characters as the bare name has, which relies on that name being a prefix:
    // for "scan.pdf" the bare name is "scan", and mid(4) leaves ".pdf".
    const QString bare = StringUtils::fileNameWithoutType(fileName);
    return fileName.mid(bare.size());
}

// Brings two spellings of a path to one form for comparison: "/data//u/../7/a.pdf" becomes
// "/data/7/a.pdf". The work is done on the text, so it also serves for a file that is already
// gone.
QString clean(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

MediaFilesCubit::MediaFilesCubit(MediaFilesViewCubit& view, FolderWatcher& watcher, MediaFilesAlerts alerts)
    : SensitiveCubit<MediaFilesState>(MediaFilesState{})
    , m_view(view)
    , m_watcher(watcher)
    , m_alerts(std::move(alerts)) {
    // Checked before anything is subscribed, so the later calls of these functions need no test
    // for an empty one.
    if (!m_alerts.success || !m_alerts.confirmRetry || !m_alerts.retryUploads) {
        throw ArgumentError(QStringLiteral("MediaFilesCubit needs its success, retry and re-upload sinks"));
    }
    // This subscription lasts from construction to close, across sign-outs. Without the flag a
    // changed view setting would open queries while nobody is signed in; onSignIn opens them
    // itself.
    m_viewSubscription = m_view.listen([this](const MediaFilesViewState&) {
        if (m_signedIn) {
            resubscribeMain();
        }
    });
    m_changeNotifications = std::make_unique<ChangeNotificationListener>(ChangeNotificationHooks{
        .pellaryStatus = [this](const CNEventPellaryUploadStatus& event) { onPellaryStatus(event); },
    });
    m_changeNotifications->subscribe();
}

MediaFilesCubit::~MediaFilesCubit() = default;

// The one gate to the media store for opening, replacing and adding files. Inside a coroutine the
// exception is raised at the call, so callers that must restore the status keep it within their
// try block.
MediaFileManager& MediaFilesCubit::requireMedia() const {
    if (!m_media) {
        throw StateError(QStringLiteral("No media store while signed out"));
    }
    return *m_media;
}

void MediaFilesCubit::emitState(MediaFilesState next, bool isResult) {
    // Only what the list query depends on is kept: a copy of the whole state copies every file.
    const QString previousTerm = state().searchTerm;
    // Type and pagination are saved with the term because emit replaces the state they are read
    // from.
    const MediaFileType previousType = state().filesType;
    const PaginationData previousPagination = state().paginationData;
    emit(std::move(next));
    const MediaFilesState& current = state();
    // The end of loading is no part of the query: the same limit would run the whole list
    // again for each page's end of loading. A new request for a page is, even at the same
    // limit (the same search typed again): only a result ends its loading.
    const auto limit = [](const PaginationData& p) { return std::int64_t(p.currentPage) * p.pageSize; };
    // Covers a request that leaves the limit as it was. Searching the same word again on page 1
    // turns isLoading from false to true, so the pagination differs and the query is reopened,
    // while a result with isLoading still set is kept out by isResult.
    const bool pageRequested =
        !isResult && current.paginationData.isLoading && current.paginationData != previousPagination;
    // Other changes, such as a counter, a status or download progress, pass through without
    // touching the query. The closed check keeps a late emit from opening a query that close has
    // already cancelled.
    if (m_signedIn && !isClosed() &&
        (current.searchTerm != previousTerm || current.filesType != previousType ||
         limit(current.paginationData) != limit(previousPagination) || pageRequested)) {
        resubscribeSearch(current.searchTerm, current.filesType, current.paginationData);
    }
}

// ---- Lists and counters ----

void MediaFilesCubit::search(const QString& text) {
    // Each keystroke restarts the wait under one key, so just the last text within kSearchDebounce
    // reaches the state.
    debounce(
        DebounceKey::of(&MediaFilesCubit::search),
        [this, text] {
            MediaFilesState next = state();
            next.searchTerm = text;
            // A new term starts from page 1 with the end not reached and loading on, keeping the
            // page size. The loading flag is what makes emitState treat it as a page request.
            next.paginationData = PaginationData{1, false, true, next.paginationData.pageSize};
            emitState(std::move(next));
        },
        kSearchDebounce);
}

void MediaFilesCubit::refreshFilters() {
    emitState(state().cleanSearchState());
    if (m_signedIn) {
        // Opened explicitly because emitState does nothing when the clean state has the same term,
        // type and limit as before.
        resubscribeSearch();
    }
}

void MediaFilesCubit::setFilesType(MediaFileType type) {
    MediaFilesState next = state();
    next.filesType = type;
    // Worked out before next is moved away and before emitState replaces the state.
    const bool changed = next.filesType != state().filesType;
    emitState(std::move(next));
    if (m_signedIn) {
        // With a new type emitState has reopened the list already; doing it here too would run the
        // query twice. The same type chosen again still refreshes the list.
        if (!changed) {
            resubscribeSearch();
        }
        // The counters filter by type as well, but emitState does not watch over them.
        subscribeCounters();
    }
}

void MediaFilesCubit::loadNextPage() {
    const PaginationData& current = state().paginationData;
    // Scrolling may ask repeatedly: a request is dropped while a page is loading or once the end
    // is reached.
    if (current.hasReachedMax || current.isLoading) {
        return;
    }
    MediaFilesState next = state();
    next.paginationData = current.nextPageRequest();
    emitState(std::move(next));
}

void MediaFilesCubit::resetPagination() {
    const PaginationData& current = state().paginationData;
    // On page 1 there is nothing to shrink, and emitting would needlessly mark the list as
    // loading.
    if (current.currentPage == 1) {
        return;
    }
    MediaFilesState next = state();
    next.paginationData = current.firstPageRequest();
    emitState(std::move(next));
}

// Arguments left out are taken from the state. Order and starred-only always come from the view
// settings, which is why a change there ends up here.
void MediaFilesCubit::resubscribeSearch(std::optional<QString> term, std::optional<MediaFileType> type,
                                        std::optional<PaginationData> pagination) {
    const PaginationData cursor = pagination.value_or(state().paginationData);
    MediaFileSearchArguments arguments;
    arguments.fileOrder = m_view.state().filesOrder;
    arguments.starredOnly = m_view.state().isStarredOnly;
    arguments.search = term.value_or(state().searchTerm);
    arguments.fileType = type.value_or(state().filesType);
    // The limit covers the list from its start through the current page: page 3 of 50 asks for 150
    // rows, so one live query serves the whole visible list. The cast comes first so that the
    // product is computed in 64 bits.
    arguments.limit = std::int64_t(cursor.currentPage) * cursor.pageSize;
    m_list.open([arguments] { return MediaFilesRepository::streamSearchAllMediaFiles(arguments); },
                [this](const Files& files) { handleSearchResult(files); }, QStringLiteral("the file list"));
}

void MediaFilesCubit::handleSearchResult(const Files& files) {
    const PaginationData current = state().paginationData;
    // Fewer rows than asked for means the end: on page 2 of 50 the limit is 100, so 80 rows end
    // the list and exactly 100 do not. A full last page therefore costs one more request.
    const PaginationData pagination = current.copyWith(
        std::nullopt, std::int64_t(files.size()) < std::int64_t(current.currentPage) * current.pageSize);
    MediaFilesState next = state();
    // This also ends the busy status that toggleFileStarred and renameFile leave behind when they
    // succeed.
    next.status = StateStatusProcess::success;
    next.mediaFiles = files;
    next.paginationData = pagination;
    // Marked as a result because loading is still on here. Otherwise a changed hasReachedMax would
    // look like a page request and reopen the query that has just answered.
    emitState(std::move(next), true);
    // A newer result replaces the pending end of loading; a page asked for meanwhile
    // is not undone by it.
    debounce(
        DebounceKey::named("loadingEnd"),
        [this, pagination] {
            if (state().paginationData != pagination) {
                return;
            }
            MediaFilesState loaded = state();
            // Only isLoading changes, so emitState sees the same limit and no request, and the
            // query stays open.
            loaded.paginationData = pagination.copyWith(std::nullopt, std::nullopt, false);
            emitState(std::move(loaded));
        },
        kLoadingEndDelay);
}

void MediaFilesCubit::subscribeCounters() {
    const bool starredOnly = m_view.state().isStarredOnly;
    const MediaFileType type = state().filesType;
    // Ties a query to its filter and, by a pointer to member, to the state field it fills, so one
    // loop serves the three counters.
    struct Counter {
        SampledQuery<std::optional<std::int64_t>>* query;
        MediaFileStatus status;
        bool signedOnly;
        std::int64_t MediaFilesState::*field;
    };
    const Counter counters[] = {
        {&m_pellaryCount, MediaFileStatus::uploadedToPellary, false, &MediaFilesState::pellaryFilesCount},
        {&m_emrCount, MediaFileStatus::uploadedToEmr, false, &MediaFilesState::emrFilesCount},
        {&m_signedCount, MediaFileStatus::normal, true, &MediaFilesState::signedFilesCount},
    };
    // The old queries are stopped before a new one starts, so that no count for the old filter
    // arrives among the new ones.
    for (const Counter& counter : counters) {
        counter.query->cancel();
    }
    for (const Counter& counter : counters) {
        // The filter values and the table entry are captured by value, since the table is gone
        // when this method returns.
        counter.query->open(
            [starredOnly, type, counter] {
                return MediaFilesRepository::streamCountMediaFiles(starredOnly, type, {counter.status},
                                                                   counter.signedOnly);
            },
            [this, field = counter.field](const std::optional<std::int64_t>& count) {
                MediaFilesState next = state();
                // A missing count is shown as 0.
                next.*field = count.value_or(0);
                emitState(std::move(next));
            },
            QStringLiteral("a file counter"));
    }
}

void MediaFilesCubit::resubscribeMain() {
    subscribeCounters();
    resubscribeSearch();
}

// Stops what belongs to a signed-in user. The view subscription is left alone, since it has to
// survive a sign-out; close cancels it separately.
void MediaFilesCubit::cancelAllSubscriptions() {
    m_watch.reset();
    m_list.cancel();
    m_pellaryCount.cancel();
    m_emrCount.cancel();
    m_signedCount.cancel();
}

// ---- Downloads ----

Task<> MediaFilesCubit::acquireSlot() {
    // Limits how many downloads run at once. A caller that finds a free slot goes on without
    // suspending, the others queue in order of arrival.
    if (m_freeSlots > 0) {
        --m_freeSlots;
        co_return;
    }
    // The queue keeps a copy that shares its outcome with this one, so completing the queued copy
    // resumes the wait below. close can fail it instead, and then the caller holds no slot.
    Completion<> turn;
    m_slotWaiters.push_back(turn);
    // A released slot passes straight to this waiter (the count stays taken).
    co_await turn;
}

void MediaFilesCubit::releaseSlot() {
    // With a waiter present the counter is not raised, or a newcomer could take the slot first.
    // With 0 free and two waiting, the first two releases resume them in turn and the third makes
    // the count 1. The waiter leaves the queue before it is completed, because it may run at once.
    if (!m_slotWaiters.empty()) {
        Completion<> next = m_slotWaiters.front();
        m_slotWaiters.pop_front();
        next.complete();
        return;
    }
    ++m_freeSlots;
}

// Returns a copy, as a reference into the state would not survive the next emit.
std::optional<MediaFileDownloadInfo> MediaFilesCubit::getDownloadInfo(std::int64_t id) const {
    const auto& downloads = state().downloadMediaFiles;
    const auto it = downloads.find(id);
    return it == downloads.end() ? std::nullopt : std::optional(it->second);
}

void MediaFilesCubit::updateDownloadProgress(std::int64_t id, double progress) {
    const auto& downloads = state().downloadMediaFiles;
    const auto it = downloads.find(id);
    // Progress can arrive after the entry was removed or completed; writing it then would bring a
    // finished download back to life.
    if (it == downloads.end() || it->second.isCompleted()) {
        return;
    }
    MediaFilesState next = state();
    // The iterator points into the current state, not into next, so it stays valid until
    // emitState.
    next.downloadMediaFiles[id] = it->second.copyWith(progress);
    emitState(std::move(next));
}

void MediaFilesCubit::removeDownload(std::int64_t id) {
    if (state().downloadMediaFiles.count(id) == 0) {
        return;
    }
    MediaFilesState next = state();
    next.downloadMediaFiles.erase(id);
    emitState(std::move(next));
}

Task<std::optional<MediaFileEntity>> MediaFilesCubit::storeMediaFile(MediaFileEntity file) {
    // The id is the key of the running downloads, so a file without one cannot be tracked.
    if (!file.id) {
        throw ArgumentError(QStringLiteral("Only a stored file can be opened"));
    }
    const std::int64_t id = *file.id;
    if (const auto running = getDownloadInfo(id)) {
        // Joins the running download, so one file is fetched once.
        Completion<std::optional<MediaFileEntity>> shared = running->completion;
        // A joined call learns of a failure as an empty result, because the completion never
        // carries an exception.
        std::optional<MediaFileEntity> result = co_await shared;
        co_return result;
    }
    MediaFileDownloadInfo info;
    info.id = id;
    Completion<std::optional<MediaFileEntity>> completion = info.completion;
    {
        // Registered before the first suspension, so a second call for the same id finds the entry
        // and joins instead of fetching again.
        MediaFilesState next = state();
        next.downloadMediaFiles[id] = info;
        emitState(std::move(next));
    }
    std::optional<MediaFileEntity> result;
    bool unverified = false;
    try {
        // Outside the inner try on purpose: if the wait fails there is no slot to give back, and
        // the inner handler would release one that was never taken.
        co_await acquireSlot();
        try {
            const CancelToken token = info.token;
            // Kept so that close can cancel the transfer; removed on both ways out below.
            m_downloadTokens[id] = token;
            auto progress = [this, id](qint64 received, qint64 total) {
                // An unknown size would divide by zero, so nothing is reported then. 512 of 2048
                // bytes give 0.25.
                if (total > 0) {
                    updateDownloadProgress(id, double(received) / double(total));
                }
            };
            MediaFileEntity prepared = co_await requireMedia().getPreparedMediaFile(file, token, progress);
            result = std::move(prepared);
        } catch (...) {
            m_downloadTokens.erase(id);
            releaseSlot();
            throw;
        }
        m_downloadTokens.erase(id);
        releaseSlot();
    } catch (const UnverifiedFileError&) {
        // Logged by the store, which knows why.
        unverified = true;
        result.reset();
    } catch (...) {
        AppLog::error(QStringLiteral("File could not be opened."), std::current_exception());
        result.reset();
    }
    // Reached after success and failure alike, so joined calls never wait forever.
    completion.complete(result);
    // Removed in the same turn, so a later call starts afresh.
    removeDownload(id);
    // Thrown only after the slot, the completion and the entry are settled, so the error leaves no
    // download behind.
    if (unverified) {
        throw UnverifiedFileError();
    }
    co_return result;
}

// Turns the one error that storeMediaFile throws for a file failing verification into a flag, so a
// caller can tell it from an ordinary failure, where the file is empty and the flag stays false.
Task<MediaFilesCubit::StoredMediaFile> MediaFilesCubit::storeMediaFileChecked(MediaFileEntity file) {
    StoredMediaFile answer;
    try {
        answer.file = co_await storeMediaFile(std::move(file));
    } catch (const UnverifiedFileError&) {
        answer.unverified = true;
    }
    co_return answer;
}

// Goes straight to the store: it takes no slot, shows no progress in the state and is not joined
// with a running download. Errors reach the caller.
Task<MediaFileEntity> MediaFilesCubit::prepareForViewer(MediaFileEntity file) {
    co_return co_await requireMedia().getPreparedMediaFile(std::move(file));
}

// Empty while signed out, where the other users of the store get an exception.
QString MediaFilesCubit::handOverFolder() const {
    return m_media ? m_media->userHandOverFilesPath() : QString();
}

// ---- Edits ----

namespace {

// What `changed` changes of `file` stored, and the row as stored; a row deleted meanwhile
// is left as it is and fails the edit.
Task<MediaFileEntity> storedChanges(MediaFileEntity file, MediaFileEntity changed) {
    // Both the caller's copy and the edited one are passed, so the difference between them tells
    // which columns to write.
    std::optional<MediaFileEntity> stored =
        co_await MediaFilesRepository::updateMediaFileChanges(std::move(file), std::move(changed));
    if (!stored) {
        throw StateError(QStringLiteral("The media file is no longer stored"));
    }
    co_return std::move(*stored);
}

} // namespace

// On success the status stays at process, and the list's next result sets it back; a failure
// changes no row, so the status is reset here. The caller is not told of an error by exception but
// gets its own file back unchanged.
Task<MediaFileEntity> MediaFilesCubit::toggleFileStarred(MediaFileEntity file, bool starred) {
    AppLog::info(QStringLiteral("Toggling starred media file ") + idText(file) + QStringLiteral("..."));
    MediaFilesState processing = state();
    processing.status = StateStatusProcess::process;
    emitState(std::move(processing));
    try {
        MediaFileEntity changed = file;
        changed.isStarred = starred;
        // Only the star is written: the screen's copy may be older than the row.
        MediaFileEntity updated = co_await storedChanges(file, changed);
        AppLog::info(QStringLiteral("Toggled starred media file ") + idText(file) + QStringLiteral("!"));
        co_return updated;
    } catch (...) {
        AppLog::error(QStringLiteral("Failed to toggle starred media file ") + idText(file),
                      std::current_exception());
    }
    MediaFilesState failed = state();
    failed.status = StateStatusProcess::success;
    emitState(std::move(failed));
    co_return file;
}

Task<MediaFileEntity> MediaFilesCubit::renameFile(MediaFileEntity file, QString name) {
    // Returns before the status turns busy, since no row would change and no list result would end
    // it.
    if (name == file.fileName) {
        co_return file;
    }
    AppLog::info(QStringLiteral("Renaming media file ") + idText(file) + QStringLiteral("..."));
    MediaFilesState processing = state();
    processing.status = StateStatusProcess::process;
    emitState(std::move(processing));
    try {
        MediaFileEntity changed = file;
        // The stored extension wins over a typed one: "scan.pdf" renamed to "report.docx" becomes
        // "report.pdf".
        changed.fileName = StringUtils::fileNameWithoutType(name) + extensionWithDot(file.fileName);
        // Only the name is written: the screen's copy may be older than the row.
        MediaFileEntity updated = co_await storedChanges(file, changed);
        AppLog::info(QStringLiteral("Renamed media file ") + idText(file) + QStringLiteral("!"));
        co_return updated;
    } catch (...) {
        AppLog::error(QStringLiteral("Failed to rename media file ") + idText(file),
                      std::current_exception());
    }
    MediaFilesState failed = state();
    failed.status = StateStatusProcess::success;
    emitState(std::move(failed));
    co_return file;
}

Task<MediaFileEntity> MediaFilesCubit::replaceFile(MediaFileEntity file, QString newContentPath) {
    AppLog::info(QStringLiteral("Replacing media file ") + idText(file));
    MediaFilesState processing = state();
    processing.status = StateStatusProcess::process;
    emitState(std::move(processing));
    // The exception is kept aside so that the status can be reset first and the caller still gets
    // it. Unlike a rename, a failed replacement must not look like success.
    std::exception_ptr failure;
    std::optional<MediaFileEntity> replaced;
    try {
        replaced = co_await requireMedia().replace(file, newContentPath);
        AppLog::info(QStringLiteral("Replaced media file ") + idText(file));
    } catch (...) {
        failure = std::current_exception();
        AppLog::error(QStringLiteral("Failed to replace media file ") + idText(file), failure);
    }
    // The edit has ended either way: the screens leave their busy state.
    MediaFilesState done = state();
    done.status = StateStatusProcess::success;
    emitState(std::move(done));
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Filled whenever no failure was caught, so the dereference holds.
    co_return *replaced;
}

Task<MediaFileEntity> MediaFilesCubit::addFile(QString path, std::optional<MediaFileType> type,
                                               QString fileName, bool isSigned) {
    // The source may lie outside the application's folders: its path is not logged.
    AppLog::info(QStringLiteral("Adding media file"));
    MediaFilesState processing = state();
    processing.status = StateStatusProcess::process;
    emitState(std::move(processing));
    std::exception_ptr failure;
    try {
        // A type left out is stored as unknown. The new row starts with the normal status, as no
        // upload exists for it yet.
        MediaFileEntity created = co_await requireMedia().createFile(
            path, fileName, type.value_or(MediaFileType::unknown), MediaFileStatus::normal, std::nullopt,
            std::nullopt, std::nullopt, false, isSigned, false);
        AppLog::info(QStringLiteral("Added media file ") + idText(created));
        MediaFilesState done = state();
        done.status = StateStatusProcess::success;
        emitState(std::move(done));
        co_return created;
    } catch (...) {
        failure = std::current_exception();
        AppLog::error(QStringLiteral("Failed to add media file"), failure);
    }
    // Reset before the rethrow, or the screens would stay busy after a failed add.
    MediaFilesState failed = state();
    failed.status = StateStatusProcess::success;
    emitState(std::move(failed));
    std::rethrow_exception(failure);
}

Task<> MediaFilesCubit::deleteFile(MediaFileEntity file) {
    const QString id = idText(file);
    AppLog::info(QStringLiteral("Deleting media file ") + id + QStringLiteral("..."));
    MediaFilesState processing = state();
    processing.status = StateStatusProcess::process;
    emitState(std::move(processing));
    try {
        // Upload rows are looked up just for a file that has reached a remote target and has an
        // id.
        if (isUploadedToRemote(file.status) && file.id) {
            const std::vector<MediaFileUploadEntity> uploads =
                co_await MediaFilesRepository::findAllUploadsByMediaFileId(*file.id);
            AppLog::info(QStringLiteral("Deleting media file ") + id + QStringLiteral(" uploads ") +
                         QString::number(uploads.size()) + QStringLiteral("..."));
            // Works from the dependent rows inward: status logs, then their upload, and the file
            // last. An error on the way skips the rest, so the file's row is still there and the
            // deletion can be tried again.
            for (const MediaFileUploadEntity& upload : uploads) {
                if (upload.id) {
                    co_await MediaFilesRepository::deleteAllMediaFileUploadStatusLogs(*upload.id);
                }
                co_await MediaFilesRepository::deleteMediaFileUpload(upload);
            }
            AppLog::info(QStringLiteral("Deleted media file ") + id + QStringLiteral(" uploads!"));
        }
        AppLog::info(QStringLiteral("Delete media file ") + id);
        co_await MediaFilesRepository::deleteMediaFile(file);
        AppLog::info(QStringLiteral("Deleted media file ") + id);
    } catch (...) {
        // The error ends here: the caller is not told, and the file simply stays in the list.
        AppLog::error(QStringLiteral("Failed to delete media file ") + id, std::current_exception());
    }
    MediaFilesState done = state();
    done.status = StateStatusProcess::success;
    emitState(std::move(done));
}

// ---- The media folder ----

void MediaFilesCubit::subscribeFileSystemEvents() {
    // The old watch goes first, so a new sign-in never leaves two watches reporting, and without a
    // store none remains.
    m_watch.reset();
    if (!m_media) {
        return;
    }
    try {
        m_watch = m_watcher.watch(m_media->userEncryptedFilesPath(), [this](const FolderWatchEvent& event) {
            // An event for a directory does not tell which files it concerns, so the queries are
            // reopened; one for a file is handled in the state alone.
            if (event.isDirectory) {
                resubscribeMain();
            } else {
                onFileUpdated(event.path);
            }
        });
    } catch (const std::exception& error) {
        // Watching is an extra: without it the list still works from its queries, so the error is
        // not passed on.
        AppLog::error(QStringLiteral("Cannot watch the media folder: ") + QString::fromUtf8(error.what()));
    }
}

void MediaFilesCubit::onFileUpdated(const QString& path) {
    // Cleaned like the stored paths below, since the watcher may spell the same file differently.
    const QString removed = clean(path);
    const auto names = [&removed](const std::optional<QString>& file) {
        return file && clean(*file) == removed;
    };
    // Most folder events name no listed file: the list is copied only when one does.
    const auto& shown = state().mediaFiles;
    if (std::none_of(shown.begin(), shown.end(), [&](const MediaFileEntity& file) {
            return names(file.decryptedFilePath) || names(file.encryptedFilePath);
        })) {
        return;
    }
    MediaFilesState next = state();
    std::vector<MediaFileEntity> files = next.mediaFiles;
    for (MediaFileEntity& file : files) {
        // Only the matching path is cleared and the file stays listed. The database is not
        // touched, and as term, type and pagination are unchanged, the emit does not reopen the
        // query.
        if (names(file.decryptedFilePath)) {
            file.decryptedFilePath.reset();
        } else if (names(file.encryptedFilePath)) {
            file.encryptedFilePath.reset();
        }
    }
    next.mediaFiles = std::move(files);
    emitState(std::move(next));
}

// ---- Upload status popups ----

void MediaFilesCubit::onPellaryStatus(const CNEventPellaryUploadStatus& event) {
    // The popup belongs on the device that made the upload; events from others are just logged.
    if (!event.isCurrentDevice) {
        AppLog::info(QStringLiteral("Ignore Pellary status popup showing for upload ") +
                     event.upload.uploadUuid + QStringLiteral(" since it is not from this device"));
        return;
    }
    runDetached(showUploadStatus(event.upload), QStringLiteral("Failed to show the upload status"));
}

Task<> MediaFilesCubit::showUploadStatus(MediaFileUploadEntity upload) {
    // Runs detached, so it holds what it uses: the holder may be closed and freed while the
    // file is read or the question is open, and nothing here touches it after this point.
    const std::shared_ptr<MediaFileManager> media = m_media;
    const MediaFilesAlerts alerts = m_alerts;
    std::optional<MediaFileEntity> file;
    if (media) {
        // Without a store the file stays empty and the check below ends the task quietly.
        file = co_await media->getPreparedMediaFileById(upload.mediaFileId);
    }
    if (!file || !file->canBeOpened()) {
        AppLog::info(QStringLiteral("Ignore Pellary status popup showing for upload ") + upload.uploadUuid +
                     QStringLiteral(" since file is not decrypted"));
        co_return;
    }
    const QString share = toName(upload.shareType);
    AppLog::info(QStringLiteral("Share type: ") + share + QStringLiteral("; status: ") +
                 toName(upload.status));
    // The popup names the file, or the upload's identifier when the file has no name.
    const QString value = file->fileName.isEmpty() ? upload.uploadUuid : file->fileName;
    // Statuses that are neither a final success nor an error show nothing, so steps in between
    // raise no popup.
    if (isFinalSucceeded(upload.status)) {
        // Text keys: message.file.upload_to_{pellary,emr,fax}_success.{title,message}
        alerts.success(QStringLiteral("message.file.upload_to_") + share + QStringLiteral("_success.title"),
                       QStringLiteral("message.file.upload_to_") + share + QStringLiteral("_success.message"),
                       value);
    } else if (isErrorOccurred(upload.status)) {
        const auto retry = alerts.retryUploads;
        const bool again = co_await alerts.confirmRetry(
            QStringLiteral("message.file.upload_to_pellary_failed.title"),
            QStringLiteral("message.file.upload_to_pellary_failed.message"), value);
        if (again) {
            retry();
        }
    }
}

// ---- Lifecycle ----

void MediaFilesCubit::onSignIn(const AuthorizationSignInEvent& event) {
    const QString supportDir = AppEnv::supportDir();
    // Returning before the flag is set leaves the cubit as signed out: no queries, no watch, and
    // requireMedia throws.
    if (supportDir.isEmpty()) {
        AppLog::error(QStringLiteral("The file list has no support folder for the media store"));
        return;
    }
    // Each account has its own folder named after its id: id 7 gives "<support folder>/7".
    m_media =
        std::make_shared<MediaFileManager>(supportDir + QLatin1Char('/') + QString::number(event.orvoId));
    // Set before the queries open, because emitState reopens the list only while this is true.
    m_signedIn = true;
    resubscribeMain();
    subscribeFileSystemEvents();
}

void MediaFilesCubit::onSignOut() {
    AppLog::info(QStringLiteral("Setting initial state on sign-out."));
    // Cleared first, so neither the reset to the initial state nor a view change can open a query
    // again.
    m_signedIn = false;
    cancelAllSubscriptions();
    // Drops this cubit's share alone; a running showUploadStatus keeps the store alive through its
    // own pointer.
    m_media.reset();
    SensitiveCubit<MediaFilesState>::onSignOut();
}

UnscopedTask<> MediaFilesCubit::close() {
    m_signedIn = false;
    m_viewSubscription.cancel();
    cancelAllSubscriptions();
    // The close waits for the running opens: those queued for a slot fail at once and
    // the downloads are cancelled, so none keeps it waiting for a transfer.
    const auto closed = std::make_exception_ptr(StateError(QStringLiteral("The file list is closed")));
    // The waiters fail before the running downloads are cancelled. The other way round, a
    // cancelled download would pass its slot to a waiter and start a new transfer.
    for (Completion<>& waiter : std::exchange(m_slotWaiters, {})) {
        waiter.completeError(closed);
    }
    // The map is emptied before the loop because a cancelled download may resume at once and erase
    // its own token, which would disturb an iteration over the member.
    for (auto& [id, token] : std::exchange(m_downloadTokens, {})) {
        token.cancel(QStringLiteral("The file list is closed"));
    }
    m_changeNotifications->unsubscribe();
    // The base closes last, when nothing above can start new work for it to wait on.
    co_await SensitiveCubit<MediaFilesState>::close();
}

} // namespace orvo
