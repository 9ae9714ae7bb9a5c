/*
 * Turns a media file row into a plain file that can be opened, by the cheapest way that works: the
 * plain copy, the encrypted copy, a copy whose stored folder has moved, then a download by url.
 * Each file has an encrypted copy and a working plain one in the user's folders, and a path from a
 * row is used or deleted only when it lies inside its folder. Downloads are checked against the
 * size and checksum of the encrypted bytes, and two sets kept for the life of the process remember
 * which copies are whole and which urls gave a wrong file. Changes to a row go through
 * storeChanges, which also clears up a new file when the row was deleted meanwhile. Copying,
 * hashing, decrypting and removing run away from the calling coroutine.
 */
#include "engine/media/media_file_manager.h"

#include "api/apis/files_api.h"
#include "api/networking/networking.h"
#include "api/resolver/data_resolver.h"
#include "database/app/user_media_directory.h"
#include "database/repositories/media_files_repository.h"
#include "domain/media/safe_file_extension.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/crypto/aes_file_worker.h"
#include "foundation/crypto/crypto_error.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/private_files.h"

#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

namespace orvo {
namespace {

// The platform's table by extension, with the kinds it may lack: a JFIF photo is a picture
// (thumbnails, the viewer) rather than an unknown file.
QString mimeTypeFor(const QString& path) {
    // suffix() is the part after the last dot, so "a.tar.YML" gives "yml" here. Only the path is
    // looked at, not the content.
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("yml") || ext == QLatin1String("yaml")) {
        return QStringLiteral("application/x-yaml");
    }
    if (ext == QLatin1String("jfif")) {
        return QStringLiteral("image/jpeg");
    }
    return FilesAPI::contentTypeFor(path);
}

QString label(const MediaFileEntity& file) {
    // The file name is the user's or a peer's text; the log gets the id only.
    return QStringLiteral("\"%1\"").arg(file.id ? QString::number(*file.id) : QStringLiteral("new"));
}

// Encrypted copies this process downloaded, or found whole. A download is not flushed to
// the disk before it is renamed into place (it is a copy of what the server keeps), so a
// power loss may leave one torn under its name; every later run checks a copy once
// before it trusts it. Touched on the interface thread only.
QSet<QString>& wholeCopies() {
    // Keyed by full path. decryptWhole skips its size and checksum checks for a path found here,
    // so a path may go in only after the bytes were checked; dropTornCopy takes it out again.
    static QSet<QString> paths;
    return paths;
}

// Urls whose download was not the file its message describes, by user folder. A server or
// peer that hands out a tampered copy hands out the same one again: it is not fetched again
// in this process. Touched on the interface thread only.
QSet<QString>& unverifiedUrls() {
    // The key is the user folder, a '|' and the url, so a refusal for one user does not block the
    // same url for another. Entries stay until the process ends.
    static QSet<QString> urls;
    return urls;
}

// The lower-case MD5 hex of the file; empty when it cannot be read.
QString md5OfFile(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    // addData reads the device to its end, so the file need not fit in memory. An unreadable file
    // gives an empty string, which differs from a real checksum and so counts as a mismatch for
    // the callers.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

MediaFileManager::MediaFileManager(QString userDirectoryPath)
    : m_userDirectoryPath(std::move(userDirectoryPath)) {
    // The decrypted folder lies inside the encrypted one. mkpath also succeeds for a folder that
    // is already there, so a second manager for the same user is fine; a failure means no manager
    // exists without its folders, which isInside needs in order to accept a path.
    for (const QString& folder :
         {userEncryptedFilesPath(), userDecryptedFilesPath(), userTemporaryFilesPath()}) {
        if (!QDir().mkpath(folder)) {
            throw StateError(QStringLiteral("The media folder cannot be created"));
        }
    }
}

qint64 MediaFileManager::maxDirectDownloadBytes(DirectDownloadUse use) {
    switch (use) {
    case DirectDownloadUse::thumbnail:
        return 8LL * 1024 * 1024;
    case DirectDownloadUse::voice:
        // Well over an hour of the recorder's AAC.
        return 64LL * 1024 * 1024;
    case DirectDownloadUse::file:
        break;
    }
    // Reached by the file use through its break, and by a value outside the enumeration.
    return kMaxAttachmentDownloadBytes;
}

QString MediaFileManager::userEncryptedFilesPath() const {
    return m_userDirectoryPath + QStringLiteral("/media_files");
}
QString MediaFileManager::userDecryptedFilesPath() const {
    return m_userDirectoryPath + QStringLiteral("/media_files/decrypted");
}
QString MediaFileManager::userTemporaryFilesPath() const {
    return m_userDirectoryPath + QStringLiteral("/temp_files");
}

QString MediaFileManager::userHandOverFilesPath() const {
    return UserMediaDirectory::handOverPathIn(m_userDirectoryPath);
}

QString MediaFileManager::generateFileId() {
    // Id128 is the 32 hex digits without braces or hyphens, so the name needs no escaping and
    // tells nothing about the file.
    return QUuid::createUuid().toString(QUuid::Id128);
}

QString MediaFileManager::safeExtension(const QString& fileName) {
    return safeFileExtension(fileName);
}

bool MediaFileManager::isInside(const QString& folder, const QString& path) {
    // canonicalFilePath resolves links and ".." and is empty for a folder that does not exist,
    // which would otherwise turn the prefix test below into a test for "/". The path itself may
    // not be a link: its parent could be inside while its target is elsewhere.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QFileInfo info(path);
    if (canonicalFolder.isEmpty() || info.isSymLink()) {
        return false;
    }
    // The parent is resolved rather than the file, so the file need not exist yet. The added slash
    // keeps a sibling out: with the folder /u/media_files, the parent /u/media_files/decrypted
    // passes and /u/media_files2 does not.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    return parent == canonicalFolder || parent.startsWith(canonicalFolder + QLatin1Char('/'));
}

QString MediaFileManager::inside(const QString& folder, const QString& name) const {
    return FilesAPI::confinedPath(folder, name);
}

Task<std::optional<MediaFileEntity>> MediaFileManager::findById(qint64 id) {
    co_return co_await MediaFilesRepository::findById(id);
}

Task<std::optional<MediaFileEntity>> MediaFileManager::getPreparedMediaFileById(qint64 id) {
    // Unlike the overload with a cancel token, this one hands back the stored row when preparing
    // fails, so a caller must still check that the file can be opened. No value means only that
    // there is no such row.
    const std::optional<MediaFileEntity> stored = co_await MediaFilesRepository::findById(id);
    if (!stored) {
        co_return std::nullopt;
    }
    try {
        co_return co_await getPreparedMediaFile(*stored);
    } catch (...) {
        AppLog::error(QStringLiteral("Error preparing media file by id ") + QString::number(id),
                      std::current_exception());
    }
    co_return stored;
}

Task<std::vector<MediaFileEntity>> MediaFileManager::findMediaFilesByUrl(QString url) {
    co_return co_await MediaFilesRepository::findMediaFilesByUrl(url);
}

Task<MediaFileEntity> MediaFileManager::reviveMediaFile(qint64 id) {
    // Only the status is changed. deleteMediaFile has removed the local copies, so the next
    // preparation of a revived row usually has to download the file again.
    const std::optional<MediaFileEntity> stored =
        co_await MediaFilesRepository::setMediaFileStatus(id, MediaFileStatus::normal);
    if (!stored) {
        throw StateError(QStringLiteral("The media file ") + QString::number(id) +
                         QStringLiteral(" does not exist"));
    }
    co_return *stored;
}

bool MediaFileManager::shouldBeUploaded(const MediaFileEntity& file) const {
    return file.shouldBeUploaded();
}

Task<MediaFileEntity> MediaFileManager::create(QString path, QString fileName,
                                               std::optional<QString> thumbnail,
                                               std::optional<MediaFileType> mediaType, bool isAttachment) {
    co_return co_await createFile(path, fileName, mediaType, MediaFileStatus::normal, thumbnail, std::nullopt,
                                  std::nullopt, isAttachment, false, false);
}

Task<MediaFileEntity> MediaFileManager::createFile(QString sourcePath, QString fileName,
                                                   std::optional<MediaFileType> mediaType,
                                                   MediaFileStatus status, std::optional<QString> thumbnail,
                                                   std::optional<ContactKeyPairEntity> keyPair,
                                                   std::optional<ContactKeyPairEntity> extraKeyPair,
                                                   bool isAttachment, bool isSigned, bool isTemporary) {
    AppLog::info(QStringLiteral("Create a media file; temporary: %1; attachment: %2; signed: %3;")
                     .arg(isTemporary)
                     .arg(isAttachment)
                     .arg(isSigned));
    const QFileInfo source(sourcePath);
    if (!source.isFile()) {
        throw ArgumentError(QStringLiteral("The source file does not exist"));
    }
    // The given name wins over the source's own, for the row and for both extensions. The
    // extension in the row describes the file, while localExt is the one allowed into a name on
    // the disk.
    const QString name = fileName.isEmpty() ? source.fileName() : fileName;
    const QString ext = mediaFileTypeExtensionFromFileName(name);
    const QString localExt = safeExtension(name);
    const QString mime = mimeTypeFor(sourcePath);
    AppLog::info(QStringLiteral("Source file info: size %1").arg(source.size()));

    // Both copies share one id: the plain one is the id with its extension in the decrypted
    // folder, the encrypted one the bare id in the encrypted folder.
    const QString id = generateFileId();
    const QString plain =
        inside(userDecryptedFilesPath(), localExt.isEmpty() ? id : id + QLatin1Char('.') + localExt);
    const QString encrypted = inside(userEncryptedFilesPath(), id);
    // A copy keeps its source's mode; the copy is the user's alone. A large file takes
    // seconds to copy: on a worker.
    const bool copied = co_await runOnWorker([sourcePath, plain] {
        if (QFile::copy(sourcePath, plain) && PrivateFiles::restrictFile(plain)) {
            return true;
        }
        // Removes a partial copy as well as a full one whose access could not be narrowed, so no
        // plain copy with the source's mode is left behind.
        QFile::remove(plain);
        return false;
    });
    if (!copied) {
        throw StateError(QStringLiteral("The source file cannot be copied"));
    }
    const AESResult aes = co_await CryptoUtil::aesEncryptFile(plain, encrypted);
    AppLog::info(QStringLiteral("Encrypted file ") + id + QStringLiteral(" created"));

    MediaFileEntity row;
    row.mime = mime;
    row.key = aes.key;
    row.fileName = name;
    row.fileExt = ext;
    // The size is that of the encrypted copy, not of the source, because the receiving side
    // compares it with the encrypted bytes it downloaded.
    row.size = QFileInfo(encrypted).size();
    row.checksum = aes.checksum;
    row.thumbnail = thumbnail;
    row.encryptedFilePath = encrypted;
    row.decryptedFilePath = plain;
    row.status = status;
    row.timestamp = QDateTime::currentDateTime();
    row.encryptionMethod = 1;
    const auto crypto = CryptoUtil::instance();
    // The file's key is stored a second time, encrypted for the contact's public key. The MD5 of
    // that public key records whose it is, and replace uses it to find the pair again when the
    // file key changes.
    if (keyPair && keyPair->publicKey) {
        row.encryptedKey = crypto->encryptToBase64WithKey(aes.key, *keyPair->publicKey);
        row.publicKeyMd5 = CryptoUtil::generateMd5(*keyPair->publicKey);
    }
    if (extraKeyPair && extraKeyPair->publicKey) {
        row.extraKeyEncryptedKey = crypto->encryptToBase64WithKey(aes.key, *extraKeyPair->publicKey);
        row.extraKeyPublicKeyMd5 = CryptoUtil::generateMd5(*extraKeyPair->publicKey);
        if (extraKeyPair->orvoId) {
            row.extraKeyOrvoId = QString::number(*extraKeyPair->orvoId);
        }
    }
    row.isSigned = isSigned;
    // A type given by the caller wins; otherwise it is worked out from the extension and the MIME
    // type.
    row.mediaType = mediaType ? *mediaType : mediaFileTypeFromExtensionOrMime(ext, mime);
    row.isAttachment = isAttachment;
    // A thumbnail failure never fails the creation.
    row = co_await checkMediaFileThumbnail(row, isTemporary && isAttachment);
    // A temporary row is not inserted, so it has no id. storeChanges returns such a row without
    // touching the database, and deleteMediaFile removes its copies only.
    if (isTemporary) {
        co_return row;
    }
    co_return co_await MediaFilesRepository::insertMediaFile(row);
}

Task<MediaFileEntity> MediaFileManager::createAttachment(ReceivedAttachment attachment) {
    // The row gets no local path: nothing is fetched here, and the first getPreparedMediaFile
    // finds only the url to work with. The size and checksum are stored as received and are what
    // that download is checked against.
    MediaFileEntity row;
    row.mime = attachment.mime;
    row.key = attachment.key;
    row.fileName = attachment.fileName;
    row.fileExt = mediaFileTypeExtensionFromFileName(attachment.fileName);
    row.size = attachment.size;
    row.checksum = attachment.checksum;
    row.thumbnail = attachment.thumbnail;
    row.url = attachment.url;
    // A deleted attachment still gets its row, but getPreparedMediaFile refuses it before it looks
    // at the url.
    row.status = attachment.deleted ? MediaFileStatus::deleted : MediaFileStatus::normal;
    row.timestamp = attachment.createdAt.isValid() ? attachment.createdAt : QDateTime::currentDateTime();
    row.encryptionMethod = attachment.encryptionMethod;
    row.mediaType = mediaFileTypeFromExtensionOrMime(row.fileExt, row.mime);
    row.isAttachment = true;
    co_return co_await MediaFilesRepository::insertMediaFile(row);
}

Task<MediaFileEntity> MediaFileManager::getPreparedMediaFile(MediaFileEntity file,
                                                             std::optional<CancelToken> cancelToken,
                                                             ProgressCallback onReceiveProgress) {
    // Tested first, so a deleted row does not bring its copies back through the url.
    if (file.status == MediaFileStatus::deleted) {
        throw StateError(QStringLiteral("The file has Deleted status so cannot be prepared"));
    }
    // A path in the row is not enough: it must lie in this user's folder, or the file is treated
    // as not being there and the next ways are tried.
    if (file.canBeOpened() && isInside(userDecryptedFilesPath(), *file.decryptedFilePath)) {
        co_return file;
    }
    if (file.canBeDecrypted() && isInside(userEncryptedFilesPath(), *file.encryptedFilePath)) {
        // No value means a torn copy that has a url, so dropping it loses nothing: the row goes on
        // without an encrypted path and reaches the download below. Other failures throw and end
        // the preparation with the copy kept.
        std::optional<MediaFileEntity> decrypted = co_await decryptWhole(file);
        if (decrypted) {
            co_return std::move(*decrypted);
        }
        file = co_await dropTornCopy(file);
    }
    // The stored path may name the same file under an earlier user folder. The plain copy is tried
    // first since it needs no decryption.
    if (file.decryptedFilePath) {
        if (const auto repaired = co_await abilityToOpen(file)) {
            AppLog::warn(QStringLiteral("Decrypted file ") + label(file) +
                         QStringLiteral(" exists but app directory was changed"));
            co_return *repaired;
        }
    }
    // Skipped when a torn copy was dropped above, because the row then has no encrypted path.
    if (file.encryptedFilePath) {
        if (const auto repaired = co_await abilityToDecrypt(file)) {
            AppLog::warn(QStringLiteral("Encrypted file ") + label(file) +
                         QStringLiteral(" exists but app directory was changed"));
            std::optional<MediaFileEntity> decrypted = co_await decryptWhole(*repaired);
            if (decrypted) {
                co_return std::move(*decrypted);
            }
            file = co_await dropTornCopy(*repaired);
        }
    }
    if (file.url && !file.url->isEmpty()) {
        if (unverifiedUrls().contains(m_userDirectoryPath + QLatin1Char('|') + *file.url)) {
            AppLog::warn(QStringLiteral("The file ") + label(file) +
                         QStringLiteral(" was not the file its message describes; it is not fetched again"));
            throw UnverifiedFileError();
        }
        AppLog::info(QStringLiteral("The file ") + label(file) + QStringLiteral(" can be downloaded"));
        // The local name is ours; the server's name only goes into the request.
        const QString localName = generateFileId();
        // The message gives the size: a longer reply is not this file, and stops there.
        const qint64 maxBytes = file.size > 0 ? file.size : kMaxAttachmentDownloadBytes;
        bool downloaded = false;
        // At most three requests, with a pause before the second and the third. Every attempt uses
        // the same local name.
        for (int attempt = 0; attempt < 3 && !downloaded; ++attempt) {
            if (attempt > 0) {
                // A server that just failed is given a moment before it is asked again.
                co_await DataResolver::pause();
            }
            downloaded = co_await FilesAPI::getFile(*file.url, userEncryptedFilesPath(), localName,
                                                    cancelToken, onReceiveProgress, maxBytes);
            // Cancelling stops further attempts, but a download that had already succeeded is
            // still checked and stored. Otherwise the method ends with the StateError at its end.
            if (cancelToken && cancelToken->isCancelled()) {
                break;
            }
        }
        if (downloaded) {
            const QString copy = inside(userEncryptedFilesPath(), localName);
            // Checked before anything is decrypted or shown: the size and checksum are the
            // sender's, of the encrypted bytes.
            QString actual;
            if (file.checksum) {
                const QString hashed = co_await runOnWorker([copy] { return md5OfFile(copy); });
                actual = hashed;
            }
            // An unknown size and a missing checksum are each left out of the comparison. With a
            // stored size of 2048, a reply that ended at 1500 bytes is refused even when there is
            // no checksum.
            const bool sizeDiffers = file.size > 0 && QFileInfo(copy).size() != file.size;
            const bool checksumDiffers =
                file.checksum && actual.compare(*file.checksum, Qt::CaseInsensitive) != 0;
            if (sizeDiffers || checksumDiffers) {
                // The copy is removed before the error is thrown, since no row names it yet and
                // nothing else would find it.
                co_await runOnWorker([copy, folder = userEncryptedFilesPath()] { deleteFile(copy, folder); });
                unverifiedUrls().insert(m_userDirectoryPath + QLatin1Char('|') + *file.url);
                AppLog::error(QStringLiteral("The downloaded copy of the file ") + label(file) +
                              QStringLiteral(" does not match its message (%1); it is dropped")
                                  .arg(sizeDiffers ? QStringLiteral("size") : QStringLiteral("checksum")));
                throw UnverifiedFileError();
            }
            // The bytes were just compared, so decryptWhole, called through decrypt below, need
            // not hash the same file a second time.
            wholeCopies().insert(copy);
            MediaFileEntity stored =
                co_await storeChanges(file, file.copyWith({.encryptedFilePath = Optional<QString>(copy)}),
                                      copy, userEncryptedFilesPath());
            AppLog::info(QStringLiteral("The file ") + label(file) + QStringLiteral(" downloaded"));
            // The encrypted path is stored before decrypting, so a failed decryption does not cost
            // another download next time.
            MediaFileEntity prepared = co_await decrypt(stored);
            if (isImageOrVideo(prepared.mediaType)) {
                const MediaFileEntity withThumbnails = co_await checkMediaFileThumbnail(prepared);
                // Written only when the thumbnail check changed the row, which saves a database
                // update for the rest.
                if (withThumbnails != prepared) {
                    prepared = co_await storeChanges(prepared, withThumbnails);
                }
            }
            co_return prepared;
        }
        AppLog::warn(QStringLiteral("The file ") + label(file) + QStringLiteral(" was not downloaded."));
    }
    // Reached without a usable url, after the failed attempts, or after a cancelled one.
    throw StateError(QStringLiteral("The media file ") + label(file) +
                     QStringLiteral(" could not be opened, decrypted, and downloaded by url."));
}

Task<MediaFileEntity> MediaFileManager::getPreparedMediaFileById(qint64 id,
                                                                 std::optional<CancelToken> cancelToken,
                                                                 ProgressCallback onReceiveProgress) {
    const std::optional<MediaFileEntity> stored = co_await MediaFilesRepository::findById(id);
    if (!stored) {
        throw StateError(QStringLiteral("The media file ") + QString::number(id) +
                         QStringLiteral(" does not exist"));
    }
    co_return co_await getPreparedMediaFile(*stored, std::move(cancelToken), std::move(onReceiveProgress));
}

Task<MediaFileEntity> MediaFileManager::createTemporaryAttachment(QString sourcePath) {
    // Makes a plain working copy only: no key, no encrypted copy and no database row. The size is
    // therefore that of the plain file, unlike in createFile.
    const QFileInfo source(sourcePath);
    // A folder, a dangling link or an unreadable file cannot be sent.
    if (!source.exists() || !source.isFile() || !source.isReadable()) {
        throw ArgumentError(QStringLiteral("The picked path is not a readable file"));
    }
    const QString name = source.fileName();
    const QString ext = mediaFileTypeExtensionFromFileName(name);
    const QString localExt = safeExtension(name);
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString plain =
        inside(userDecryptedFilesPath(), localExt.isEmpty() ? uuid : uuid + QLatin1Char('.') + localExt);
    const bool copied = co_await runOnWorker([sourcePath, plain] {
        if (QFile::copy(sourcePath, plain) && PrivateFiles::restrictFile(plain)) {
            return true;
        }
        QFile::remove(plain);
        return false;
    });
    if (!copied) {
        throw StateError(QStringLiteral("The picked file cannot be copied"));
    }
    // Read from the row without an id: later changes to it are returned to the caller by
    // storeChanges and not saved.
    MediaFileEntity row;
    row.mime = mimeTypeFor(sourcePath);
    row.fileName = name;
    row.fileExt = ext;
    row.size = QFileInfo(plain).size();
    row.decryptedFilePath = plain;
    row.status = MediaFileStatus::normal;
    row.timestamp = QDateTime::currentDateTime();
    row.mediaType = mediaFileTypeFromExtensionOrMime(ext, row.mime);
    row.isAttachment = true;
    // The composer shows a picked picture or video by its thumbnail before it is sent.
    co_return co_await checkMediaFileThumbnail(std::move(row));
}

QString MediaFileManager::directDownloadName(const QString& url, const QString& fileName) {
    // The name depends only on the url and the extension, so the same request finds its earlier
    // download. 32 hex digits are 128 bits of the hash; a url's own characters never reach the
    // file system.
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    const QString ext = safeExtension(fileName);
    return ext.isEmpty() ? hash : hash + QLatin1Char('.') + ext;
}

QString MediaFileManager::getUserDecryptedFile(const QString& name) const {
    return inside(userDecryptedFilesPath(), name);
}

Task<QString> MediaFileManager::downloadDirectlyFromFileUrl(QString url,
                                                            std::optional<CancelToken> cancelToken,
                                                            QString fileName, DirectDownloadUse use,
                                                            ProgressCallback onReceiveProgress) {
    if (url.isEmpty()) {
        throw ArgumentError(QStringLiteral("Given mediaFile does not have url property set"));
    }
    const QString target = getUserDecryptedFile(directDownloadName(url, fileName));
    const QFileInfo existing(target);
    // An empty file does not count as a finished download and is fetched again. For a file already
    // there, progress is reported once as complete, so a caller waiting for the last step still
    // gets it.
    if (existing.isFile() && existing.size() > 0) {
        if (onReceiveProgress) {
            onReceiveProgress(existing.size(), existing.size());
        }
        co_return target;
    }
    // The reply is written beside the target and renamed over it only when complete.
    co_await Networking::download(url, target, std::move(cancelToken), std::move(onReceiveProgress),
                                  std::nullopt, maxDirectDownloadBytes(use));
    if (!QFileInfo(target).isFile()) {
        throw StateError(QStringLiteral("The downloaded file is missing"));
    }
    co_return target;
}

Task<MediaFileEntity> MediaFileManager::decrypt(MediaFileEntity file) {
    // For callers that have no other way to get the file: the torn result becomes an error here,
    // while getPreparedMediaFile calls decryptWhole itself to go on to a download.
    std::optional<MediaFileEntity> decrypted = co_await decryptWhole(std::move(file));
    if (!decrypted) {
        throw StateError(QStringLiteral("The encrypted copy of the file is damaged"));
    }
    co_return std::move(*decrypted);
}

Task<std::optional<MediaFileEntity>> MediaFileManager::decryptWhole(MediaFileEntity file) {
    // Gives one of three results: the row with a plain path, no value for a torn copy that can be
    // fetched again, or an exception for everything else.
    if (file.canBeOpened() && isInside(userDecryptedFilesPath(), *file.decryptedFilePath)) {
        co_return file;
    }
    // A missing key throws instead of giving no value, because no value makes the caller delete
    // the encrypted copy, and a new copy would not bring the key.
    if (!file.canBeDecrypted() || !file.key || !isInside(userEncryptedFilesPath(), *file.encryptedFilePath)) {
        throw StateError(QStringLiteral("The file ") + label(file) + QStringLiteral(" cannot be decrypted"));
    }
    const QString source = *file.encryptedFilePath;
    // Only a copy that can be fetched again is checked: it is the one written unflushed.
    // The size and checksum are the sender's, of the encrypted bytes.
    const bool check = file.url && !file.url->isEmpty() && !wholeCopies().contains(source);
    // The size costs no reading of the file, so it is compared before any hashing or decrypting
    // starts.
    if (check && file.size > 0 && QFileInfo(source).size() != file.size) {
        AppLog::warn(QStringLiteral("The encrypted copy of the file ") + label(file) +
                     QStringLiteral(" is not its stored size"));
        co_return std::nullopt;
    }
    // A fresh name for each decryption, so two running at once for the same file do not write to
    // one target.
    const QString target =
        inside(userDecryptedFilesPath(), QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The plain copy is a working copy of the encrypted one the store keeps: no checksum and
    // no flush to the disk (a lost copy is decrypted again), still complete or absent.
    QFuture<aes_worker::Outcome> decrypting = QtConcurrent::run([source, target, key = *file.key] {
        return aes_worker::decryptFile(source, target, key,
                                       aes_worker::WriteOptions{.checksum = false, .durable = false});
    });
    // Hashed beside the decryption, which reads the same bytes: the check costs no wait of
    // its own unless the hash is the slower of the two.
    const std::optional<QString> expected = check ? file.checksum : std::nullopt;
    // Without an expected checksum this task returns an empty string at once and reads nothing.
    QFuture<QString> hashing = QtConcurrent::run(
        [source, hash = expected.has_value()] { return hash ? md5OfFile(source) : QString(); });
    // Both tasks are awaited before anything is decided: a torn result makes the caller delete the
    // source, which neither may still be reading.
    const aes_worker::Outcome outcome = co_await decrypting;
    const QString actual = co_await hashing;
    // Without a checksum a torn tail still shows: its padding does not decrypt.
    const bool torn = check && (expected ? actual.compare(*expected, Qt::CaseInsensitive) != 0
                                         : outcome.failure == aes_worker::Outcome::Failure::cipher);
    if (torn) {
        // The decryption may have finished although the source is wrong, so its output must go.
        QFile::remove(target);
        AppLog::warn(QStringLiteral("The encrypted copy of the file ") + label(file) +
                     QStringLiteral(" is torn"));
        co_return std::nullopt;
    }
    // A cipher failure also ends here when the checksum matched or the copy was not checked: the
    // bytes are the expected ones, and fetching them again would not help.
    if (outcome.failure != aes_worker::Outcome::Failure::none) {
        throw CryptoError(outcome.error);
    }
    if (check) {
        wholeCopies().insert(source);
    }
    // If the row was deleted during the decryption, storeChanges removes the new plain file and
    // throws.
    co_return co_await storeChanges(file, file.copyWith({.decryptedFilePath = Optional<QString>(target)}),
                                    target, userDecryptedFilesPath());
}

Task<MediaFileEntity> MediaFileManager::dropTornCopy(MediaFileEntity file) {
    const QString path = file.encryptedFilePath.value_or(QString());
    // Forgotten before the file goes, so that a file later found under this path is checked again.
    wholeCopies().remove(path);
    co_await runOnWorker([path, folder = userEncryptedFilesPath()] { deleteFile(path, folder); });
    // The empty Optional clears the field; a field left out of copyWith keeps its value. The row
    // returned without the path is what sends getPreparedMediaFile on to the download.
    co_return co_await storeChanges(file,
                                    file.copyWith({.encryptedFilePath = Optional<QString>(std::nullopt)}));
}

Task<std::optional<MediaFileEntity>> MediaFileManager::abilityToOpen(MediaFileEntity file) {
    static const QRegularExpression moved(QStringLiteral(".*/media_files/decrypted"));
    if (!file.decryptedFilePath) {
        co_return std::nullopt;
    }
    QString path = *file.decryptedFilePath;
    // The greedy ".*" takes all up to the last match, so "/old/media_files/decrypted/a.jpg"
    // becomes this user's decrypted folder plus "/a.jpg". A path without that part stays as it was
    // and has to pass the test below by itself.
    path.replace(moved, userDecryptedFilesPath());
    MediaFileEntity repaired = file.copyWith({.decryptedFilePath = Optional<QString>(path)});
    if (!repaired.canBeOpened() || !isInside(userDecryptedFilesPath(), path)) {
        co_return std::nullopt;
    }
    // The repaired path is saved, so the next preparation succeeds at its first step.
    co_return co_await storeChanges(file, repaired);
}

Task<std::optional<MediaFileEntity>> MediaFileManager::abilityToDecrypt(MediaFileEntity file) {
    static const QRegularExpression moved(QStringLiteral(".*/media_files"));
    if (!file.encryptedFilePath) {
        co_return std::nullopt;
    }
    QString path = *file.encryptedFilePath;
    // Works as in abilityToOpen, with the encrypted folder: "/old/media_files/ab" becomes this
    // user's folder plus "/ab". Nothing is moved on the disk; only the path in the row changes.
    path.replace(moved, userEncryptedFilesPath());
    MediaFileEntity repaired = file.copyWith({.encryptedFilePath = Optional<QString>(path)});
    if (!repaired.canBeDecrypted() || !isInside(userEncryptedFilesPath(), path)) {
        co_return std::nullopt;
    }
    co_return co_await storeChanges(file, repaired);
}

Task<MediaFileEntity> MediaFileManager::upload(MediaFileEntity file, qint64 contactId) {
    // A row that has a url is returned as it is, so calling this again after a success does not
    // send the file twice.
    if (file.url) {
        co_return file;
    }
    // Only an encrypted copy inside the user's folder is sent; the plain file is not used as a
    // substitute.
    if (!file.encryptedFilePath || !isInside(userEncryptedFilesPath(), *file.encryptedFilePath)) {
        throw AttachmentUploadError(QStringLiteral("Error happened during attachment upload"));
    }
    const QString url = co_await FilesAPI::uploadFile({contactId, *file.encryptedFilePath});
    co_return co_await storeChanges(file, file.copyWith({.url = url}));
}

Task<MediaFileEntity> MediaFileManager::replace(MediaFileEntity file, QString newContentFile,
                                                QList<ContactKeyPairEntity> keyPairs) {
    if (!file.encryptedFilePath || !isInside(userEncryptedFilesPath(), *file.encryptedFilePath)) {
        throw StateError(QStringLiteral("The file ") + label(file) +
                         QStringLiteral(" has no encrypted copy"));
    }
    // Encrypted beside the old copy and renamed over it: a failure keeps the old file.
    const QString staged = inside(userEncryptedFilesPath(), generateFileId() + QStringLiteral(".new"));
    const AESResult aes = co_await CryptoUtil::aesEncryptFile(newContentFile, staged);
    QFile::remove(*file.encryptedFilePath);
    if (!QFile::rename(staged, *file.encryptedFilePath)) {
        QFile::remove(staged);
        throw StateError(QStringLiteral("The replaced file cannot be stored"));
    }
    // The path stays the same while the key, size and checksum change together: they describe the
    // new encrypted bytes, and an old value among them would make the file look torn or impossible
    // to decrypt.
    MediaFileEntity row = file.copyWith({.key = aes.key,
                                         .size = QFileInfo(*file.encryptedFilePath).size(),
                                         .checksum = aes.checksum,
                                         .timestamp = QDateTime::currentDateTime()});
    // A stored wrapped key still holds the old file key. It is wrapped anew for the pair whose
    // public key has the stored MD5; if no given pair matches, both fields are cleared, since the
    // old value could not open the new content.
    const auto rewrap = [&](std::optional<QString>& wrapped, std::optional<QString>& md5) {
        if (!wrapped && !md5) {
            return;
        }
        for (const ContactKeyPairEntity& pair : keyPairs) {
            if (pair.publicKey && md5 && CryptoUtil::generateMd5(*pair.publicKey) == *md5) {
                wrapped = CryptoUtil::instance()->encryptToBase64WithKey(aes.key, *pair.publicKey);
                return;
            }
        }
        wrapped.reset();
        md5.reset();
    };
    rewrap(row.encryptedKey, row.publicKeyMd5);
    rewrap(row.extraKeyEncryptedKey, row.extraKeyPublicKeyMd5);
    // This id belongs to the extra key and has no meaning once that key is gone.
    if (!row.extraKeyEncryptedKey) {
        row.extraKeyOrvoId.reset();
    }
    co_return co_await storeChanges(file, row, *file.encryptedFilePath, userEncryptedFilesPath());
}

void MediaFileManager::deleteFile(const std::optional<QString>& path, const QString& baseFolder) {
    // A missing path or one outside the folder is ignored silently, so a wrong path in a row
    // cannot remove a file elsewhere.
    if (!path || !isInside(baseFolder, *path)) {
        return;
    }
    QFile::remove(*path);
    const QString parent = QFileInfo(*path).absolutePath();
    // Removes a subfolder that the file leaves empty; rmdir fails on a folder that still holds
    // something. The base folder itself is left out, because isInside refuses every path once it
    // is gone.
    if (QFileInfo(parent).canonicalFilePath() != QFileInfo(baseFolder).canonicalFilePath()) {
        QDir().rmdir(parent);
    }
}

Task<> MediaFileManager::deleteMediaFile(MediaFileEntity file) {
    // The copies go first, then the row is marked deleted, changing nothing else of it.
    // A copy stored for the row in between (a decryption that was running) is named by
    // the row as it was at the mark, and goes after it; one made after the mark finds the
    // row deleted and removes itself.
    const auto removeCopies = [this](QList<std::optional<QString>> decrypted,
                                     QList<std::optional<QString>> encrypted) -> Task<> {
        // Removing a large file takes the file system a while: on a worker.
        co_await runOnWorker([decrypted, encrypted, decryptedFolder = userDecryptedFilesPath(),
                              encryptedFolder = userEncryptedFilesPath()] {
            for (const std::optional<QString>& path : decrypted) {
                deleteFile(path, decryptedFolder);
            }
            for (const std::optional<QString>& path : encrypted) {
                deleteFile(path, encryptedFolder);
            }
        });
    };
    // The lambda is a coroutine that reads its captured this from the lambda object, so it is kept
    // in a local that outlives both awaits.
    co_await removeCopies({file.decryptedFilePath}, {file.encryptedFilePath});
    if (!file.id) {
        co_return;
    }
    // The row comes back as it stood at the mark; no value means it no longer exists, and nothing
    // is left to do.
    const std::optional<MediaFileEntity> stored =
        co_await MediaFilesRepository::setMediaFileStatus(*file.id, MediaFileStatus::deleted);
    // Paths equal to those already handled need no second trip to the worker.
    if (stored && (stored->decryptedFilePath != file.decryptedFilePath ||
                   stored->encryptedFilePath != file.encryptedFilePath)) {
        co_await removeCopies({stored->decryptedFilePath}, {stored->encryptedFilePath});
    }
}

Task<MediaFileEntity> MediaFileManager::storeChanges(MediaFileEntity read, MediaFileEntity changed,
                                                     std::optional<QString> madeHere, QString madeIn) {
    // A row without an id is not in the database, so the change lives only in the returned value.
    if (!changed.id) {
        co_return changed;
    }
    // Both the row as it was read and the changed one are passed, and the stored row is returned.
    // Callers must go on with that one rather than with their own copy.
    std::optional<MediaFileEntity> stored =
        co_await MediaFilesRepository::updateMediaFileChanges(std::move(read), std::move(changed));
    if (stored) {
        co_return std::move(*stored);
    }
    // No value is treated as a row deleted meanwhile. The file just made for it is named by no
    // row, so it is removed here; madeIn is the folder deleteFile confines the path to.
    if (madeHere) {
        co_await runOnWorker([path = *madeHere, folder = madeIn] { deleteFile(path, folder); });
    }
    throw StateError(QStringLiteral("The file has Deleted status so cannot be prepared"));
}

Task<> MediaFileManager::deleteMediaFileById(qint64 id) {
    const std::optional<MediaFileEntity> stored = co_await MediaFilesRepository::findById(id);
    // An id without a row is not an error: there is nothing to delete.
    if (stored) {
        co_await deleteMediaFile(*stored);
    }
}

} // namespace orvo
