#pragma once

#include "database/entities/media_file_entity.h"
#include "foundation/async/task.h"
#include "ui/sheets/pellary_list_sheet.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace orvo {

class MediaFileManager;
class MediaFilesCubit;
class MediaFilesSelectionCubit;
class Navigator;

// A failed call on the fill-and-sign channel, with the message the other side reads.
class SnapAndSignCallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The method channel between the fill-and-sign module and the application. The desktop
// build has no native module, so the channel is in process: a method name and a variant
// argument each way, answered by a variant or failed with a message.
class SnapAndSignChannel {
public:
    using Handler = std::function<Task<QVariant>(QString method, QVariant argument)>;

    static SnapAndSignChannel& instance();

    // The application's side: answers the module's calls.
    void setMethodCallHandler(Handler handler) { m_application = std::move(handler); }
    // The module's side: answers the application's calls; none while no module is present.
    void setModuleHandler(Handler handler) { m_module = std::move(handler); }

    // A call of the module to the application; throws SnapAndSignCallError.
    Task<QVariant> invokeMethod(QString method, QVariant argument = {});
    // A call of the application to the module; throws SnapAndSignCallError.
    Task<QVariant> invokeModule(QString method, QVariant argument = {});

private:
    Handler m_application;
    Handler m_module;
};

// The finished document the module hands back ("saveFillDocument"), parsed from JSON text.
struct SaveDocumentResult {
    QString documentPath;
    QString documentName;
    bool uploadToPellary = false;
    std::optional<std::int64_t> pellaryOrvoId;
    std::optional<std::int64_t> setPellaryAsDefault;

    bool operator==(const SaveDocumentResult&) const = default;
    // Throws SnapAndSignCallError on a missing or wrong-typed required key.
    static SaveDocumentResult fromJson(const QString& text);
    QVariantMap toMap() const;
    QString toJson() const;
};

// What the handlers reach in the view tree: registered by the composition root once the
// main window exists, the lock and security values read through it.
struct SnapAndSignContext {
    Navigator* navigator = nullptr;
    MediaFilesSelectionCubit* selection = nullptr;
    // Queues a stored file for the cloud store of that id (the upload queue).
    std::function<void(std::int64_t pellaryOrvoId, MediaFileEntity file)> uploadToPellary;
    std::function<void()> forceLock;
    std::function<std::int64_t()> inactivitySeconds;
    std::function<bool()> uploadToPellarySetting;
    std::function<void()> showFilesTab;
};

// The application's side of the fill-and-sign channel over the media-file list: the
// lists the module asks for, decryption, the inactivity lock and the storing of a signed
// document; after the unlock that follows an inactivity report it asks the module to
// restore its state, once.
class SnapAndSign {
public:
    // The single bridge; made again (and installed on the channel) for another holder.
    static SnapAndSign& initialize(MediaFilesCubit& files);
    static SnapAndSign* instance();
    // Drops the bridge (and its channel handler) when it was made for `files`.
    static void release(MediaFilesCubit& files);
    static void resetForTesting();

    void registerContext(SnapAndSignContext context);
    void clearContext();
    // Called on every unlock; sends "restoreState" when an inactivity report came first.
    Task<> checkRestoreState();
    // The user left the lock screen by signing out or switching user.
    void resetRestoreValue() { m_restore = false; }
    bool restorePending() const { return m_restore; }

    // The cloud-store default; the user's secure store unless replaced.
    void setPellaryDefaultStore(std::shared_ptr<PellaryDefaultStore> store);
    // The active cloud stores; the engine's list unless replaced.
    void setPellarySource(std::function<Task<QList<PellaryTarget>>()> source);

private:
    explicit SnapAndSign(MediaFilesCubit& files);

    Task<QVariant> handle(QString method, QVariant argument);
    Task<QVariant> onGetContacts();
    Task<QVariant> onGetFiles();
    Task<QVariant> onGetPellarys();
    Task<QVariant> onDecryptFile(QVariant argument);
    void onInactivity();
    Task<> onSaveFillDocument(SaveDocumentResult result);
    void checkUploadToPellary(const SaveDocumentResult& result, const MediaFileEntity& file);
    const SnapAndSignContext& requireContext() const;

    MediaFilesCubit& m_files;
    std::optional<SnapAndSignContext> m_context;
    std::shared_ptr<PellaryDefaultStore> m_defaultStore;
    std::function<Task<QList<PellaryTarget>>()> m_pellarys;
    bool m_restore = false;
};

} // namespace orvo
