#pragma once

#include "domain/chat/conversation_type.h"
#include "domain/chat/subject_model.h"
#include "domain/contacts/orvo_contact_type.h"
#include "domain/contacts/presence_status.h"
#include "domain/media/media_file_type.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace orvo {

enum class SaveFileAction { cancel, save };

struct SaveFileResult {
    SaveFileAction action = SaveFileAction::cancel;
    QString fileName; // trimmed name and the kept extension (filled for a cancel too)
    bool uploadToPellary = false;
    bool isSave() const { return action == SaveFileAction::save; }
    bool isCancel() const { return action == SaveFileAction::cancel; }
};

// Names without path separators, colons, wildcards, quotes, angle brackets or bars.
const QRegularExpression& saveFileNamePattern();
// The last extension with its dot ("report.pdf" → ".pdf"), or empty (also for ".env").
QString lastExtension(const QString& fileName);
// The name the dialog proposes: for a rename the name without its last
// extension; otherwise the type's name, "-" and the time as "MM-dd-yy_HHmmss".
QString proposedFileName(const QString& currentName, bool isRename,
                         const std::optional<QString>& customFileType, std::optional<MediaFileType> fileType,
                         const QDateTime& now);

struct SaveFileDialogOptions {
    std::optional<QString> customFileType;
    std::optional<MediaFileType> fileType;
    bool isRename = false;
    // The user's automatic-upload setting: where the upload switch starts.
    bool autoUploadToPellary = false;
};
Task<SaveFileResult> showSaveFileDialog(Navigator& navigator, QString currentName, QString title,
                                        SaveFileDialogOptions options);

struct SuccessAlertOptions {
    std::optional<QString> actionText;
};
Task<> showSuccessAlertDialog(Navigator& navigator, QString message, QString title,
                              SuccessAlertOptions options = {});

// True for yes; false for no and for a close without an answer.
Task<bool> showSendLargeGroupWarningDialog(Navigator& navigator, int members);
// True to modify the existing conversation, false to create a new one, none when cancelled.
Task<std::optional<bool>> showMpcEditOptionsDialog(Navigator& navigator, bool createFromSpc = false);
// chat or sentBroadcast, none when cancelled.
Task<std::optional<ConversationType>> showChatTypeDialog(Navigator& navigator);

// What the assisted-call dialog needs from the layers above the kit.
struct AssistedCallHooks {
    // The organisation policy's blockCallerid setting.
    std::function<bool()> blockCallerId;
    // Opens the assisted call for the number.
    std::function<void(const QString& number)> startAssistedCall;
    // Whether the system can open a "tel:" address, and opening it (one QUrl, never a shell).
    std::function<bool(const QUrl&)> canOpen;
    std::function<void(const QUrl&)> open;
};
Task<> showOrvoAssistedCallDialog(Navigator& navigator, QString phoneNumber, AssistedCallHooks hooks);

// The contact a new conversation is started with, as the subject dialog shows it.
struct SubjectDialogContact {
    qint64 id = 0; // the contact's orvo id
    QString name;  // already in the user's display order
    OrvoContactType type = OrvoContactType::unknown;
    std::optional<PresenceStatus> presence;
    // A person's picture: its thumbnail's address, else the picture's.
    std::optional<QString> avatarAddress;
};

struct CreateConversationSubjectDialog {
    static constexpr RouteName kRoute{"ConversationSubjectDialog"};
    struct Options {
        bool checkType = false;
        bool continueCreationFlow = false;
        std::optional<qint64> mediaFileToSendId;
        // With continueCreationFlow: builds and opens the new conversation (the
        // dialog is closed by that navigation).
        std::function<void(Navigator&, const SubjectModel&)> continueWith;
        std::function<void(Navigator&, const SubjectModel&)> onResult;
    };
    static Task<std::optional<SubjectModel>> show(Navigator& navigator, SubjectDialogContact contact,
                                                  bool isBroadcast, Options options);
};

} // namespace orvo
