#pragma once

#include "foundation/async/task.h"

// The encrypted per-user media store: every file of the signed-in user kept in
// <user folder>/media_files encrypted under its own AES key, with a plain working
// copy in media_files/decrypted while it is in use.

#include "api/http/cancel_token.h"
#include "api/http/request_options.h"
#include "database/entities/contact_key_pair_entity.h"
#include "engine/chat_engine_dependencies.h"
#include "foundation/errors/argument_error.h"

#include <QString>
#include <QStringList>

#include <functional>

#include <chrono>
#include <optional>

namespace orvo {

class CompressionError : public Exception {
public:
    CompressionError(QString message, QString error)
        : m_message(std::move(message))
        , m_error(std::move(error)) {}
    QString toString() const override {
        return QStringLiteral("CompressionError: ") + m_message + QStringLiteral("; Error: ") + m_error;
    }

private:
    QString m_message;
    QString m_error;
};

class CompressionCancelledError : public CompressionError {
public:
    CompressionCancelledError()
        : CompressionError(QStringLiteral("Compression cancelled"), QString()) {}
};

// A downloaded copy that is not the file its message describes (another size or
// checksum): it is dropped, not decrypted, and not fetched again in this session.
class UnverifiedFileError : public StateError {
public:
    UnverifiedFileError()
        : StateError(QStringLiteral("The downloaded file could not be verified")) {}
};

// What a file fetched by its URL is for; each use has its own bound on the size.
enum class DirectDownloadUse { thumbnail, voice, file };

class MediaFileManager : public ChatEngineMedia {
public:
    // The most bytes a download for `use` may bring; a longer one fails at the mark.
    static qint64 maxDirectDownloadBytes(DirectDownloadUse use);
    // The bound of an attachment download without a size in its message.
    static constexpr qint64 kMaxAttachmentDownloadBytes = 512LL * 1024 * 1024;

    // Creates media_files, media_files/decrypted and temp_files under `userDirectoryPath`.
    explicit MediaFileManager(QString userDirectoryPath);

    const QString& userDirectoryPath() const { return m_userDirectoryPath; }
    QString userEncryptedFilesPath() const;
    QString userDecryptedFilesPath() const;
    QString userTemporaryFilesPath() const;

    // A new random id of 32 hexadecimal characters: the only source of local file names.
    static QString generateFileId();
    // The extension as it may appear in a local name: lower-case letters and digits, at
    // most 10 of them; empty otherwise.
    static QString safeExtension(const QString& fileName);

    Task<std::optional<MediaFileEntity>> findById(qint64 id) override;
    Task<std::optional<MediaFileEntity>> getPreparedMediaFileById(qint64 id) override;
    Task<std::vector<MediaFileEntity>> findMediaFilesByUrl(QString url) override;
    Task<MediaFileEntity> updateMediaFile(MediaFileEntity file) override;
    bool shouldBeUploaded(const MediaFileEntity& file) const override;
    Task<MediaFileEntity> upload(MediaFileEntity file, qint64 contactId) override;
    Task<MediaFileEntity> createAttachment(ReceivedAttachment attachment) override;
    Task<MediaFileEntity> create(QString path, QString fileName, std::optional<QString> thumbnail,
                                 std::optional<MediaFileType> mediaType, bool isAttachment) override;
    Task<> deleteMediaFile(MediaFileEntity file) override;

    // `create` with every option: key pairs get an RSA-wrapped copy of the file key; a
    // temporary file is not stored.
    Task<MediaFileEntity> createFile(QString sourcePath, QString fileName,
                                     std::optional<MediaFileType> mediaType, MediaFileStatus status,
                                     std::optional<QString> thumbnail,
                                     std::optional<ContactKeyPairEntity> keyPair,
                                     std::optional<ContactKeyPairEntity> extraKeyPair, bool isAttachment,
                                     bool isSigned, bool isTemporary);
    // A row that can be opened: its plain copy, decrypted from the encrypted copy, or
    // downloaded by its url and decrypted. A download is checked against the row's size
    // and checksum before it is kept: a mismatch throws UnverifiedFileError, and so does
    // every later call for that url in this process, without fetching it again. Throws
    // StateError when none works.
    Task<MediaFileEntity> getPreparedMediaFile(MediaFileEntity file,
                                               std::optional<CancelToken> cancelToken = std::nullopt,
                                               ProgressCallback onReceiveProgress = {});
    // The stored row `id` prepared as above; throws StateError for an unknown id.
    Task<MediaFileEntity> getPreparedMediaFileById(qint64 id, std::optional<CancelToken> cancelToken,
                                                   ProgressCallback onReceiveProgress);
    // The row with a plain copy decrypted from its encrypted one. Throws StateError when it
    // has none, or when that copy is torn (see decryptWhole).
    Task<MediaFileEntity> decrypt(MediaFileEntity file);
    // A plain copy of a file picked for a message, <uuid>.<ext> in the decrypted folder,
    // not stored. Throws ArgumentError for anything but a readable regular file (a
    // folder, a broken link) and StateError when the copy fails.
    Task<MediaFileEntity> createTemporaryAttachment(QString sourcePath);
    // The unencrypted file at `url` in the decrypted folder. Its local name is a hash of
    // the URL with the checked extension of `fileName` (the server's name never becomes a
    // path). A copy already there is complete (downloads land under a temporary name and
    // are renamed when complete) and is reported once as (length, length). Throws
    // ArgumentError without a url; download failures, a body past the bound of `use`
    // and cancellation propagate and leave no file.
    Task<QString> downloadDirectlyFromFileUrl(QString url, std::optional<CancelToken> cancelToken,
                                              QString fileName, DirectDownloadUse use,
                                              ProgressCallback onReceiveProgress = {});
    // media_files/decrypted/`name`; throws ArgumentError when `name` is not one plain
    // component inside that folder.
    QString getUserDecryptedFile(const QString& name) const;
    // The local name of a URL-only file (see downloadDirectlyFromFileUrl).
    static QString directDownloadName(const QString& url, const QString& fileName);
    // Stored paths from a moved application folder, repaired into the current one.
    Task<std::optional<MediaFileEntity>> abilityToOpen(MediaFileEntity file);
    Task<std::optional<MediaFileEntity>> abilityToDecrypt(MediaFileEntity file);
    // New content under a fresh key in the same encrypted path. The wrapped copies of
    // the key are renewed for the key pairs given (matched by public-key MD5) and
    // cleared for any other, so no copy of the old key stays.
    Task<MediaFileEntity> replace(MediaFileEntity file, QString newContentFile,
                                  QList<ContactKeyPairEntity> keyPairs = {});
    // Deletes both copies of a stored file and marks the row deleted.
    Task<> deleteMediaFileById(qint64 id);

    // Thumbnails (base64 JPEG): the standard one has a longest side of 128 and at most
    // 16384 characters (quality lowered from 60 until it fits), the high one 384 at 100.
    // Only images and videos have them; failures give nothing and are logged.
    Task<std::optional<QString>> createThumbnail(QString path, bool isHigh, MediaFileType type);
    struct Thumbnails {
        std::optional<QString> standard;
        std::optional<QString> high;
    };
    // The thumbnails asked for, from one decode of the image (or one video frame).
    Task<Thumbnails> createThumbnails(QString path, MediaFileType type, bool standard, bool high);
    // The row with its missing thumbnails made (not stored).
    Task<MediaFileEntity> checkMediaFileThumbnail(MediaFileEntity file, bool onlyLowResolution = false);

    // Compresses a video into a new plain file (H.264/AAC, longer side at most 1280 with
    // the aspect kept) and answers its path. `onProgress` gets 0..1; a cancelled token
    // kills ffmpeg and throws CompressionCancelledError; a failure, or a run past the
    // compression time-out (killed), throws CompressionError and leaves no output.
    Task<QString> compressVideo(QString sourcePath, std::function<void(double)> onProgress = {},
                                std::optional<CancelToken> cancelToken = std::nullopt);
    // The duration in whole seconds times 1000, or -1 when it cannot be probed.
    static Task<qint64> probeVideoDurationMillis(QString path);
    // The arguments given to ffmpeg (no shell).
    static QStringList compressionArguments(const QString& sourcePath, const QString& outputPath);
    // An empty plain file <prefix><uuid>[.ext] in the decrypted folder.
    QString generateDecryptedFile(const QString& ext, const QString& prefix = {}) const;
    // How long a compression may run before it is killed and fails (10 minutes).
    void setCompressionTimeout(std::chrono::milliseconds timeout) { m_compressionTimeout = timeout; }

private:
    // `decrypt`, or none when the encrypted copy is a download this process has not seen
    // whole and it differs from the row's size or checksum: a power loss tore it.
    Task<std::optional<MediaFileEntity>> decryptWhole(MediaFileEntity file);
    // Removes a torn encrypted copy and clears its path, so the file is fetched again.
    Task<MediaFileEntity> dropTornCopy(MediaFileEntity file);
    // `folder`/`name` for a name made here; throws when it would leave the folder.
    QString inside(const QString& folder, const QString& name) const;
    // True when `path` names a file inside `folder` (after resolving links).
    static bool isInside(const QString& folder, const QString& path);
    static void deleteFile(const std::optional<QString>& path, const QString& baseFolder);

    QString m_userDirectoryPath;
    std::chrono::milliseconds m_compressionTimeout{10 * 60 * 1000};
};

} // namespace orvo
