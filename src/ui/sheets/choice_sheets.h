#pragma once

#include "domain/chat/conversation_submit_action.h"
#include "domain/settings/contacts_name_order.h"
#include "domain/settings/user_settings_bean.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace orvo {

// Callers of the attachment, new-file, file-option, archived-conversation and
// avatar sheets act on a value by its position: keep these orders.
enum class AddAttachmentSheetOption { quickForms, camera, orvoFiles, photos, files, location };
enum class AddFileSheetOption { image, pdfDocument, textDocument, audio, video, files };
enum class FileQuickOptionsSheetOption { star, unstar, rename, info, deleteFile };
enum class ArchivedConversationSheetOptions { unarchive, open, deleteConversation };
enum class NewContactType { individual, messagingGroup };
enum class QuickMessageActions { edit, remove };
enum class ResendMessageModalResult { cancel, deleteMessage, resend };
enum class AvatarSourceResult { camera, gallery, file, remove };

// The value names of the translation keys ("delete" for the C++ deleteFile).
QString toName(AddAttachmentSheetOption option);
QString toName(AddFileSheetOption option);
QString toName(FileQuickOptionsSheetOption option);
QString toName(ArchivedConversationSheetOptions option);
QString toName(NewContactType type);
QString toName(QuickMessageActions action);
QString toName(ResendMessageModalResult result);
QString toName(AvatarSourceResult result);
// "AddFileSheetOption.audio" and the like.
QString toString(AddAttachmentSheetOption option);
QString toString(AddFileSheetOption option);

// The reminder row's label for a number of minutes: do not remind (0), whole
// hours from 60 on (90 reads as one hour), minutes below.
QString reminderLabel(int minutes);

// A signed-in user as the user-selection sheet lists it.
struct SheetUser {
    qint64 id = 0;
    QString displayName;
};

struct ActionSheetRow;

// The view of one entry of the attachment sheet: the source's icon, then its title over its
// subtitle.
struct ChatAttachmentAction {
    static ActionSheetRow row(AddAttachmentSheetOption option);
};

struct AddAttachmentSheet {
    static constexpr RouteName kRoute{"AddAttachmentSheet"};
    static Task<std::optional<AddAttachmentSheetOption>> show(Navigator& navigator,
                                                              QList<AddAttachmentSheetOption> options);
};
struct AddFileSheet {
    static constexpr RouteName kRoute{"AddFileSheet"};
    static Task<std::optional<AddFileSheetOption>> show(Navigator& navigator,
                                                        QList<AddFileSheetOption> options);
};
struct FileQuickOptionsSheet {
    static Task<std::optional<FileQuickOptionsSheetOption>> show(Navigator& navigator,
                                                                 QList<FileQuickOptionsSheetOption> options);
};
struct ArchivedConversationSheet {
    static Task<std::optional<ArchivedConversationSheetOptions>> show(Navigator& navigator, bool canOpen);
};
struct ContactsNameOrderSheet {
    static Task<std::optional<ContactsNameOrder>> show(Navigator& navigator, QString title);
};
struct ContactsSearchFilterSheet {
    static const QStringList& defaultFilters();
    // Yields the chosen filter's value text.
    static Task<std::optional<QString>> show(Navigator& navigator, QStringList filters);
};
struct ConversationSubmitActionSheet {
    static Task<std::optional<ConversationSubmitAction>> show(Navigator& navigator);
};
struct ConversationTextScaleSheet {
    static Task<std::optional<ConversationTextScale>> show(Navigator& navigator);
};
struct NewContactTypeSheet {
    static Task<std::optional<NewContactType>> show(Navigator& navigator);
};
struct ReminderSheet {
    struct Options {
        bool removeVisible = false;
        QList<int> values{0, 1, 5, 10, 30, 45, 60, 120};
    };
    static Task<std::optional<int>> show(Navigator& navigator, QString title, Options options);
    static Task<std::optional<int>> show(Navigator& navigator, QString title) {
        return show(navigator, std::move(title), Options{});
    }
};
// Never nothing: closed without a choice is cancel.
Task<ResendMessageModalResult> showResendMessageSheet(Navigator& navigator, bool canResend);
Task<std::optional<AvatarSourceResult>> showAvatarOptionsSheet(Navigator& navigator);
Task<std::optional<QuickMessageActions>> showQuickMessageSheet(Navigator& navigator, bool showEdit = true);

struct UserSelectionSheet {
    // `users` are the signed-in users of the current authentication state, read
    // by the caller when the sheet opens. The action runs with the chosen user
    // after the sheet has closed; never on cancel.
    static Task<std::optional<SheetUser>> show(Navigator& navigator, QList<SheetUser> users,
                                               std::function<void(Navigator&, const SheetUser&)> action);
};
struct VoiceCallNumbersSheet {
    static constexpr RouteName kRoute{"VoiceCallNumbersSheet"};
    static Task<std::optional<QString>> show(Navigator& navigator, QStringList numbers);
};

// The individual a call is offered for, as the call sheet needs it.
struct VoiceCallContact {
    qint64 orvoId = 0;
    std::optional<QString> phone;
    std::optional<QString> mobileNumber;
};

// What the call sheet needs from the layers above the kit.
struct VoiceCallOptionsHooks {
    // The organisation policy's blockCallerid setting (read when the row is pressed).
    std::function<bool()> blockCallerId;
    // Opens the assisted call for the number (the caller knows the contact).
    std::function<void(Navigator&, const QString& number)> startAssistedCall;
};

struct VoiceCallOptionsSheet {
    static constexpr RouteName kRoute{"PhoneCallOptionsSheet"};
    // A contact without any number gets an alert and no sheet. Completes when the
    // sheet (or the alert) has closed; the assisted call opens after the sheet is gone.
    static Task<> show(Navigator& navigator, VoiceCallContact contact, VoiceCallOptionsHooks hooks);
};

} // namespace orvo
