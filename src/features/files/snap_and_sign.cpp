/*
 * Answers the calls of the fill-and-sign module and stores the documents it returns. A call enters
 * through SnapAndSignChannel, which passes it to the handler installed by SnapAndSign::initialize;
 * handle then picks the method by name and turns standard exceptions into SnapAndSignCallError.
 * Locking and saving also need a context from registerContext, without which they fail. An
 * inactivity report sets a restore flag that checkRestoreState later consumes to call the module
 * in the other direction. One bridge exists at a time, tied to the MediaFilesCubit it was made
 * for.
 */
#include "features/files/snap_and_sign.h"

#include "database/repositories/contacts_repository.h"
#include "database/repositories/media_files_repository.h"
#include "engine/media/media_file_manager.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "features/files/upload_to_cloud.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/interaction.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace orvo {
namespace {

// Owns the one bridge; empty before initialize and after release.
std::unique_ptr<SnapAndSign>& single() {
    static std::unique_ptr<SnapAndSign> bridge;
    return bridge;
}

// Remembers which holder the bridge was made for. The pointer is only compared here, never
// followed, and changes together with single().
MediaFilesCubit*& singleFor() {
    static MediaFilesCubit* files = nullptr;
    return files;
}

// An unset value becomes an invalid QVariant, so the key stays in the map and the module can tell
// "unset" from an empty text.
QVariant orNull(const std::optional<QString>& value) {
    return value ? QVariant(*value) : QVariant();
}

// The module's documents must be its own regular files in the temporary folder, never a
// link that could point the store at another file.
void requireTemporaryDocument(const QString& path) {
    const QFileInfo info(path);
    // isFile follows links, so a link to a regular file would pass it; the link test has to stand
    // on its own.
    if (path.isEmpty() || info.isSymLink() || !info.isFile()) {
        throw SnapAndSignCallError("The document is not a regular file");
    }
    // Both sides are made canonical, so a temporary folder that is itself reached through a link
    // still matches, and links or ".." inside the document's path are resolved before the
    // comparison.
    const QString folder = QFileInfo(QDir::tempPath()).canonicalFilePath();
    const QString canonical = info.canonicalFilePath();
    // The added slash keeps out neighbours: with the folder "/tmp", the path "/tmpother/a.pdf"
    // does not match. An empty folder must be refused first, since the prefix would shrink to "/"
    // and match every absolute Unix path.
    if (folder.isEmpty() || !canonical.startsWith(folder + QLatin1Char('/'))) {
        throw SnapAndSignCallError("The document is not in the temporary folder");
    }
}

} // namespace

SnapAndSignChannel& SnapAndSignChannel::instance() {
    static SnapAndSignChannel channel;
    return channel;
}

Task<QVariant> SnapAndSignChannel::invokeMethod(QString method, QVariant argument) {
    if (!m_application) {
        throw SnapAndSignCallError("No handler is installed on the fill-and-sign channel");
    }
    // The copy lives in this coroutine's frame, so a handler that is replaced or cleared while the
    // call is suspended does not destroy the callable that is still running.
    const Handler handler = m_application;
    co_return co_await handler(std::move(method), std::move(argument));
}

Task<QVariant> SnapAndSignChannel::invokeModule(QString method, QVariant argument) {
    if (!m_module) {
        throw SnapAndSignCallError("No fill-and-sign module is present");
    }
    // Copied for the same reason as in invokeMethod: setModuleHandler may run during the await.
    const Handler handler = m_module;
    co_return co_await handler(std::move(method), std::move(argument));
}

// Paths and names only have to be strings here; whether the path is acceptable is decided later by
// requireTemporaryDocument. Unknown keys are ignored.
SaveDocumentResult SaveDocumentResult::fromJson(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw SnapAndSignCallError("The saved document is not a JSON object");
    }
    const QJsonObject map = document.object();
    const auto text_ = [&](const char* key) {
        const QJsonValue value = map.value(QLatin1String(key));
        if (!value.isString()) {
            throw SnapAndSignCallError(std::string("The saved document has no text \"") + key + "\"");
        }
        return value.toString();
    };
    // A missing key and an explicit null both give an unset value, while a value of another type
    // is an error and not treated as unset.
    const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
        const QJsonValue value = map.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) {
            return std::nullopt;
        }
        // toInteger gives 0 for a number that is not whole, so the comparison exposes it: 12.0
        // yields 12 and passes, 12.5 yields 0 and is refused.
        if (!value.isDouble() || value.toDouble() != static_cast<double>(value.toInteger())) {
            throw SnapAndSignCallError(std::string("The saved document's \"") + key + "\" is not an integer");
        }
        return value.toInteger();
    };
    SaveDocumentResult result;
    result.documentPath = text_("documentPath");
    result.documentName = text_("documentName");
    const QJsonValue upload = map.value(QStringLiteral("uploadToPellary"));
    // Only a JSON true or false is taken; 1 or "true" throws, so an upload is never started from a
    // loosely typed value.
    if (!upload.isBool()) {
        throw SnapAndSignCallError("The saved document has no boolean \"uploadToPellary\"");
    }
    result.uploadToPellary = upload.toBool();
    result.pellaryOrvoId = integer("pellaryOrvoId");
    result.setPellaryAsDefault = integer("setPellaryAsDefault");
    return result;
}

QVariantMap SaveDocumentResult::toMap() const {
    QVariantMap map{{QStringLiteral("documentPath"), documentPath},
                    {QStringLiteral("documentName"), documentName},
                    {QStringLiteral("uploadToPellary"), uploadToPellary}};
    // Unset ids are left out, not written as null; fromJson reads an absent key back as unset, so
    // the round trip keeps them.
    if (pellaryOrvoId) {
        map.insert(QStringLiteral("pellaryOrvoId"), QVariant::fromValue<qint64>(*pellaryOrvoId));
    }
    if (setPellaryAsDefault) {
        map.insert(QStringLiteral("setPellaryAsDefault"), QVariant::fromValue<qint64>(*setPellaryAsDefault));
    }
    return map;
}

QString SaveDocumentResult::toJson() const {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(toMap())).toJson(QJsonDocument::Compact));
}

SnapAndSign::SnapAndSign(MediaFilesCubit& files)
    : m_files(files)
    , m_defaultStore(userStorePellaryDefault())
    , m_pellarys(&activePellaryTargets) {}

SnapAndSign& SnapAndSign::initialize(MediaFilesCubit& files) {
    // A repeated call for the same holder keeps the bridge with its context, replaced stores and
    // pending restore. A different holder gets a new bridge that has none of these, so
    // registerContext has to be called again.
    if (single() && singleFor() == &files) {
        return *single();
    }
    single().reset(new SnapAndSign(files));
    singleFor() = &files;
    SnapAndSign* bridge = single().get();
    // The handler holds a plain pointer to the bridge, so each new bridge needs its own handler,
    // and the handler must be cleared whenever the bridge goes.
    SnapAndSignChannel::instance().setMethodCallHandler([bridge](QString method, QVariant argument) {
        return bridge->handle(std::move(method), std::move(argument));
    });
    return *bridge;
}

SnapAndSign* SnapAndSign::instance() {
    return single().get();
}

void SnapAndSign::release(MediaFilesCubit& files) {
    // A holder that was already replaced by a later initialize changes nothing here, so its late
    // release cannot remove the newer holder's bridge. The handler is cleared before the bridge it
    // points to is destroyed.
    if (singleFor() == &files) {
        SnapAndSignChannel::instance().setMethodCallHandler({});
        single().reset();
        singleFor() = nullptr;
    }
}

void SnapAndSign::resetForTesting() {
    // Unlike release, this drops the bridge whoever it was made for and also removes the module's
    // handler.
    SnapAndSignChannel::instance().setMethodCallHandler({});
    SnapAndSignChannel::instance().setModuleHandler({});
    single().reset();
    singleFor() = nullptr;
}

void SnapAndSign::registerContext(SnapAndSignContext context) {
    m_context = std::move(context);
}

void SnapAndSign::clearContext() {
    m_context.reset();
}

// The store must not be null: onGetPellarys reads it and checkUploadToPellary writes it without a
// check.
void SnapAndSign::setPellaryDefaultStore(std::shared_ptr<PellaryDefaultStore> store) {
    m_defaultStore = std::move(store);
}

// The source must be callable, as onGetPellarys invokes it without testing it.
void SnapAndSign::setPellarySource(std::function<Task<QList<PellaryTarget>>()> source) {
    m_pellarys = std::move(source);
}

// Checks every pointer and callback at once, so callers can use any of them without further tests.
// The returned reference points into m_context and must not be held across a suspension, during
// which the context may be replaced or cleared.
const SnapAndSignContext& SnapAndSign::requireContext() const {
    if (!m_context || m_context->navigator == nullptr || m_context->selection == nullptr ||
        !m_context->uploadToPellary || !m_context->forceLock || !m_context->inactivitySeconds ||
        !m_context->uploadToPellarySetting || !m_context->showFilesTab) {
        throw SnapAndSignCallError("No screen context is registered with the fill-and-sign bridge");
    }
    return *m_context;
}

Task<QVariant> SnapAndSign::handle(QString method, QVariant argument) {
    try {
        if (method == QLatin1String("saveFillDocument")) {
            // A null answer means the call was accepted, not that the document was stored:
            // onSaveFillDocument logs a failed store and returns normally.
            co_await onSaveFillDocument(SaveDocumentResult::fromJson(argument.toString()));
            co_return QVariant();
        }
        if (method == QLatin1String("getContacts")) {
            co_return co_await onGetContacts();
        }
        if (method == QLatin1String("getFiles")) {
            co_return co_await onGetFiles();
        }
        if (method == QLatin1String("getPellarys")) {
            co_return co_await onGetPellarys();
        }
        if (method == QLatin1String("decryptFile")) {
            co_return co_await onDecryptFile(argument);
        }
        if (method == QLatin1String("onInactivity")) {
            onInactivity();
            co_return QVariant();
        }
        // Thrown inside the try block, so an unknown name is logged and reported like any other
        // failed call.
        throw SnapAndSignCallError(
            QStringLiteral("The method call \"%1\" is not implemented").arg(method).toStdString());
    } catch (const std::exception& error) {
        AppLog::debug(QStringLiteral("SnapAndSign.fillAndSign error: ") + QString::fromUtf8(error.what()));
        // The module gets one exception type whatever failed below; only the message of the
        // original error survives.
        throw SnapAndSignCallError(error.what());
    }
}

Task<QVariant> SnapAndSign::onGetContacts() {
    AppLog::info(QStringLiteral("Native on get contacts list"));
    const std::vector<IndividualEntity> contacts = co_await ContactsRepository::findAllIndividuals();
    QVariantList list;
    for (const IndividualEntity& contact : contacts) {
        QVariantMap map;
        map.insert(QStringLiteral("orvoId"), QVariant::fromValue<qint64>(contact.orvoId));
        map.insert(QStringLiteral("firstName"), contact.firstName);
        map.insert(QStringLiteral("lastName"), orNull(contact.lastName));
        map.insert(QStringLiteral("displayName"), orNull(contact.displayName));
        map.insert(QStringLiteral("title"), orNull(contact.title));
        std::optional<QString> avatar;
        if (contact.avatar) {
            // The thumbnail is preferred and the full picture's address is the fallback; a contact
            // without an avatar gets a null entry.
            avatar = contact.avatar->thumbnailUrl.value_or(contact.avatar->url);
        }
        map.insert(QStringLiteral("avatar"), orNull(avatar));
        list << map;
    }
    co_return list;
}

Task<QVariant> SnapAndSign::onGetFiles() {
    AppLog::info(QStringLiteral("Native on get files list"));
    // The module gets the images it can open: stored normally, not hidden (the query
    // leaves out the statuses it is given).
    const std::vector<MediaFileEntity> files = co_await MediaFilesRepository::findAllByMediaType(
        {MediaFileStatus::archived, MediaFileStatus::deleted, MediaFileStatus::uploadedToPellary,
         MediaFileStatus::uploadedToEmr, MediaFileStatus::uploadedToFax});
    QVariantList list;
    for (const MediaFileEntity& file : files) {
        QVariantMap map;
        // A file without an id is listed with 0.
        map.insert(QStringLiteral("id"), QVariant::fromValue<qint64>(file.id.value_or(0)));
        map.insert(QStringLiteral("name"), file.fileName);
        map.insert(QStringLiteral("size"), QVariant::fromValue<qint64>(file.size));
        map.insert(QStringLiteral("thumbnail"), orNull(file.thumbnail));
        map.insert(QStringLiteral("canBeOpened"), file.canBeOpened());
        list << map;
    }
    co_return list;
}

Task<QVariant> SnapAndSign::onGetPellarys() {
    AppLog::info(QStringLiteral("Native on get pellarys"));
    const QList<PellaryTarget> stores = co_await m_pellarys();
    // The early return also protects the front() call below, which needs at least one store.
    if (stores.isEmpty()) {
        AppLog::info(QStringLiteral("Native no pellarys available."));
        co_return QVariantList();
    }
    AppLog::info(QStringLiteral("Native found %1 pellarys.").arg(stores.size()));
    // The first store is the default until a stored value that parses as a number replaces it.
    // With stores 7 and 9, a stored "9" marks 9, while an unreadable "abc" leaves 7. A stored "12"
    // matches neither, so no entry is marked.
    std::int64_t defaultId = stores.front().id;
    const std::optional<QString> stored = co_await m_defaultStore->read();
    if (stored) {
        bool ok = false;
        const qint64 parsed = stored->toLongLong(&ok);
        if (ok) {
            defaultId = parsed;
        }
    }
    AppLog::info(QStringLiteral("Native default pellary %1.").arg(defaultId));
    QVariantList list;
    for (const PellaryTarget& store : stores) {
        list << QVariantMap{{QStringLiteral("orvoId"), QVariant::fromValue<qint64>(store.id)},
                            {QStringLiteral("name"), store.name},
                            {QStringLiteral("isDefault"), store.id == defaultId}};
    }
    co_return list;
}

// An argument that is no number, an absent media manager, an unknown id and a failed preparation
// all answer with a null variant instead of an error. A prepared file without a decrypted path
// answers with an empty string.
Task<QVariant> SnapAndSign::onDecryptFile(QVariant argument) {
    bool ok = false;
    const qint64 id = argument.toLongLong(&ok);
    AppLog::info(QStringLiteral("Native on decrypt file %1").arg(id));
    if (!ok || m_files.media() == nullptr) {
        co_return QVariant();
    }
    const std::optional<MediaFileEntity> file = co_await MediaFilesRepository::findById(id);
    if (!file) {
        co_return QVariant();
    }
    // The shared pointer keeps the manager alive while the preparation is suspended, even if the
    // holder lets go of it meanwhile.
    const std::shared_ptr<MediaFileManager> media = m_files.media();
    try {
        const MediaFileEntity prepared = co_await media->getPreparedMediaFile(*file);
        AppLog::info(QStringLiteral("Native file %1 is decrypted").arg(id));
        co_return QVariant(prepared.decryptedFilePath.value_or(QString()));
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Error while preparing media file"), error);
    }
    co_return QVariant();
}

void SnapAndSign::onInactivity() {
    AppLog::info(QStringLiteral("Native on inactivity"));
    // Set first: the next unlock restores the module even when the lock cannot be reached.
    m_restore = true;
    // Throws when no context is registered; handle passes that on to the module, and the flag set
    // above stays set.
    requireContext().forceLock();
}

Task<> SnapAndSign::onSaveFillDocument(SaveDocumentResult result) {
    AppLog::info(
        QStringLiteral("Native on save Fill document at %1 \"%2\" Pellary: %3 Upload: %4")
            .arg(result.documentPath, result.documentName,
                 result.pellaryOrvoId ? QString::number(*result.pellaryOrvoId) : QStringLiteral("null"),
                 result.uploadToPellary ? QStringLiteral("true") : QStringLiteral("false")));
    // A copy, because the context may be cleared or replaced while addFile is suspended, and
    // showFilesTab is called after that. The navigator and the selection are still plain pointers
    // and must outlive the call.
    const SnapAndSignContext context = requireContext();
    // Runs before the dialog opens, so a refused path reaches the module as an error and leaves no
    // dialog to close.
    requireTemporaryDocument(result.documentPath);
    Navigator& navigator = *context.navigator;
    const RoutePtr processing =
        ProcessingDialog::show(navigator, uiText(QStringLiteral("label.files.file_processing")));
    try {
        const MediaFileEntity stored = co_await m_files.addFile(
            result.documentPath, MediaFileType::document, result.documentName + QStringLiteral(".pdf"), true);
        AppLog::info(QStringLiteral("Native select a new file %1").arg(stored.fileName));
        context.showFilesTab();
        context.selection->select(stored, true);
        checkUploadToPellary(result, stored);
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Native Error while adding a file after Fill&Sign"), error);
    }
    // Placed after the catch so the dialog also goes when storing fails. The test covers a dialog
    // that was already closed during the wait.
    if (processing && processing->isActive()) {
        navigator.removeRoute(processing);
    }
}

void SnapAndSign::checkUploadToPellary(const SaveDocumentResult& result, const MediaFileEntity& file) {
    AppLog::info(QStringLiteral("Native check upload to Pellary"));
    // Storing the default does not depend on uploading: a result may set a default and still
    // return below without an upload.
    if (result.setPellaryAsDefault) {
        AppLog::info(
            QStringLiteral("Native save %1 as default Pellary").arg(result.pellaryOrvoId.value_or(0)));
        // Not awaited, so the upload need not wait for the store. The id is written as decimal
        // text, the form onGetPellarys parses back.
        runDetached(m_defaultStore->write(QString::number(*result.setPellaryAsDefault)),
                    QStringLiteral("Storing the default cloud store failed"));
    }
    if (!result.uploadToPellary) {
        return;
    }
    AppLog::info(QStringLiteral("Native uploading to Pellary: %1").arg(result.pellaryOrvoId.value_or(0)));
    // Without a target id only the upload is skipped; the document is already in the file list and
    // stays there.
    if (!result.pellaryOrvoId) {
        AppLog::warn(QStringLiteral("Native Skip upload document, Pellary OrvoId is missing."));
        return;
    }
    AppLog::info(QStringLiteral("Native upload media file to Pellary"));
    m_context->uploadToPellary(*result.pellaryOrvoId, file);
}

Task<> SnapAndSign::checkRestoreState() {
    if (!m_restore) {
        co_return;
    }
    // Cleared before the call is awaited, so a second unlock in the meantime does not send it
    // again. A failed call is not repeated either; it takes a new inactivity report to set the
    // flag.
    m_restore = false;
    try {
        // The reference is safe to use here because both values are read into the arguments before
        // the coroutine suspends.
        const SnapAndSignContext& context = requireContext();
        const QVariantMap arguments{
            {QStringLiteral("uploadToPellary"), context.uploadToPellarySetting()},
            {QStringLiteral("inactivityTime"), QVariant::fromValue<qint64>(context.inactivitySeconds())}};
        // With no module handler installed this throws, and the catch below turns it into a debug
        // line, so unlocking goes on undisturbed.
        co_await SnapAndSignChannel::instance().invokeModule(QStringLiteral("restoreState"), arguments);
    } catch (const std::exception& error) {
        AppLog::debug(QStringLiteral("SnapAndSign.restoreState error: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace orvo
