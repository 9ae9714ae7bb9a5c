/*
 * Holds the state of one previewed file: its record, the actions allowed on it and whether it is
 * still to be created. The host's settings and the file's type fix the action flags at
 * construction; afterwards the database stream opened by init and direct calls to update replace
 * the record and leave those flags alone. The stream's callback uses this object, so it is
 * cancelled both on close and on destruction.
 */
#include "features/files/media_file_preview_cubit.h"

#include "database/repositories/media_files_repository.h"
#include "domain/exceptions/file_system_exception.h"
#include "domain/media/media_file_type.h"

#include <QFile>
#include <QStringDecoder>

namespace orvo {

// This preset and those below start from default settings and set just what differs for their
// host, so a changed default reaches each preset that does not override it.
MediaFilePreviewHostSettings MediaFilePreviewHostSettings::route(bool cloudFile) {
    MediaFilePreviewHostSettings s;
    s.cloudFile = cloudFile;
    return s;
}

MediaFilePreviewHostSettings MediaFilePreviewHostSettings::routeModal() {
    MediaFilePreviewHostSettings s;
    s.enableRename = false;
    return s;
}

MediaFilePreviewHostSettings MediaFilePreviewHostSettings::routeEdit(bool cloudFile) {
    MediaFilePreviewHostSettings s;
    s.enableEditDocument = true;
    s.cloudFile = cloudFile;
    return s;
}

// Both flags are needed: createFile marks the document as new, but editing it still depends on
// enableEditDocument in initialState.
MediaFilePreviewHostSettings MediaFilePreviewHostSettings::routeCreate() {
    MediaFilePreviewHostSettings s;
    s.createFile = true;
    s.enableEditDocument = true;
    return s;
}

MediaFilePreviewHostSettings MediaFilePreviewHostSettings::detailPane() {
    MediaFilePreviewHostSettings s;
    s.enableEditDocument = true;
    return s;
}

MediaFilePreviewHostSettings MediaFilePreviewHostSettings::attachment() {
    MediaFilePreviewHostSettings s;
    s.enableRename = false;
    s.enableDelete = false;
    return s;
}

// The comparison is exact: the extension must come in lower case and without a dot, so neither
// "TXT" nor ".txt" matches.
bool isEditableTextExtension(const QString& extension) {
    return extension == QLatin1String("txt") || extension == QLatin1String("yml") ||
           extension == QLatin1String("yaml") || extension == QLatin1String("log");
}

MediaFilePreviewState MediaFilePreviewCubit::initialState(MediaFileEntity file,
                                                          const MediaFilePreviewHostSettings& settings,
                                                          bool emrIntegrationEnabled) {
    MediaFilePreviewState state;
    // Both sides must agree: a .txt file in a host without document editing stays read-only, and
    // so does a .pdf in a host that has it.
    state.flags.canEditDocument = isEditableTextExtension(file.fileExt) && settings.enableEditDocument;
    state.flags.canAttachAndSend = true;
    state.flags.canUploadToPellary = true;
    state.flags.canUploadToEmr = emrIntegrationEnabled;
    state.flags.canRename = settings.enableRename;
    state.flags.canToggleStarred = true;
    state.flags.canSave = true;
    state.flags.canSaveAsPdf = file.mediaType == MediaFileType::image;
    state.flags.canPrint = isPrintable(file.mediaType);
    state.flags.cloudFile = settings.cloudFile;
    state.flags.canDelete = settings.enableDelete;
    state.createFile = settings.createFile;
    // The file is moved last because the flags above still read its extension and media type.
    state.mediaFile = std::move(file);
    return state;
}

MediaFilePreviewCubit::MediaFilePreviewCubit(MediaFileEntity file,
                                             const MediaFilePreviewHostSettings& settings,
                                             bool emrIntegrationEnabled)
    : Cubit<MediaFilePreviewState>(initialState(std::move(file), settings, emrIntegrationEnabled)) {}

MediaFilePreviewCubit::~MediaFilePreviewCubit() {
    // Covers an object destroyed without close; after a close this is a second cancel.
    m_row.cancel();
}

void MediaFilePreviewCubit::init() {
    const std::optional<std::int64_t> id = state().mediaFile.id;
    // A document that has not been saved has no id and so no row to follow. A later update that
    // brings an id does not open the stream by itself.
    if (!id) {
        return;
    }
    m_row.open([id = *id] { return MediaFilesRepository::streamById(id); },
               [this](const std::optional<MediaFileEntity>& row) {
                   // An empty result, as when the row is gone, keeps the last known record on
                   // show. The closed check stops a late row from being emitted after close.
                   if (row && !isClosed()) {
                       MediaFilePreviewState next = state();
                       next.mediaFile = *row;
                       emit(std::move(next));
                   }
               },
               QStringLiteral("the previewed file"));
}

// Without a value for createFile the flag keeps its state. Passing both sends the new record and
// the flag in one emission, so listeners do not see one without the other.
void MediaFilePreviewCubit::update(MediaFileEntity file, std::optional<bool> createFile) {
    if (isClosed()) {
        return;
    }
    MediaFilePreviewState next = state();
    next.mediaFile = std::move(file);
    if (createFile) {
        next.createFile = *createFile;
    }
    emit(std::move(next));
}

// Computed from the current state on each call, so a caller that keeps the list must ask again
// after a state change.
std::vector<MediaFilePreviewOption> MediaFilePreviewCubit::getOptions() const {
    return previewOptions(state().mediaFile, state().flags);
}

bool MediaFilePreviewCubit::isOptionAvailable(MediaFilePreviewOption option) const {
    const auto options = getOptions();
    return std::find(options.begin(), options.end(), option) != options.end();
}

// Reads and decodes on the calling thread. A missing decrypted path, a file that cannot be opened,
// one over the limit and one that is not valid UTF-8 all end in a FileSystemException; an empty
// file gives an empty text.
QString MediaFilePreviewCubit::readFileAsTextSync() const {
    const QString path = state().mediaFile.decryptedFilePath.value_or(QString());
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        throw FileSystemException(QStringLiteral("Cannot open the file"), path);
    }
    if (file.size() > kMaxTextBytes) {
        throw FileSystemException(QStringLiteral("The file is too large to show as text"), path);
    }
    // Read at most one byte past the limit: a file that grew since the size check is refused too.
    const QByteArray bytes = file.read(kMaxTextBytes + 1);
    if (bytes.size() > kMaxTextBytes) {
        throw FileSystemException(QStringLiteral("The file is too large to show as text"), path);
    }
    // Stateless makes a character cut off at the end of the file count as an error; otherwise the
    // decoder would hold the partial bytes back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode returns a lazy object, and the conversion to QString does the work. Declared as auto,
    // the text would not be decoded yet when hasError is asked.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw FileSystemException(QStringLiteral("The file is not UTF-8 text"), path);
    }
    return text;
}

UnscopedTask<> MediaFilePreviewCubit::close() {
    // The stream is stopped before the base class closes, so no row arrives while closing is under
    // way.
    m_row.cancel();
    co_await Cubit<MediaFilePreviewState>::close();
}

} // namespace orvo
