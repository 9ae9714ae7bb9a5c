#pragma once

#include "foundation/async/task.h"
#include "ui/sheets/choice_sheets.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class ChatRoomInputCubit;
class Navigator;

// The conversation's attachment menu: the sources it offers and how a choice becomes the
// composer's attachment.
class ConversationAttachmentStateMixin {
public:
    // The system's file-open dialog for one file; absent when the user closed it.
    using PickLocalFile = std::function<Task<std::optional<QString>>(Navigator&)>;

    // Without a file picker the file-browser source throws StateError. `host` owns this: a
    // choice answered after it is gone attaches nothing.
    ConversationAttachmentStateMixin(Navigator& navigator, ChatRoomInputCubit& input,
                                     PickLocalFile pickLocalFile, QObject& host);
    ~ConversationAttachmentStateMixin();

    // The sources of a conversation, in the order the menu lists them.
    static QList<AddAttachmentSheetOption> conversationOptions();

    // Shows the menu, attaches what the chosen source gives, then focuses the text field
    // (also when the source gave nothing).
    Task<> showAddAttachmentSheet();
    Task<> attachCameraPhoto(ChatRoomInputCubit& input);
    Task<> attachOrvoFile(ChatRoomInputCubit& input);
    Task<> attachLocalFile(ChatRoomInputCubit& input);
    // What the location choice runs, where a menu offers it (the conversation's does not).
    void setShareLocation(std::function<Task<>()> shareLocation) {
        m_shareLocation = std::move(shareLocation);
    }

private:
    Navigator& m_navigator;
    ChatRoomInputCubit& m_input;
    PickLocalFile m_pickLocalFile;
    std::function<Task<>()> m_shareLocation;
    QPointer<QObject> m_host;
};

} // namespace orvo
