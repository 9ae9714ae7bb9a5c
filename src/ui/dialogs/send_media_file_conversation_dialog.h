#pragma once

#include "domain/json/json.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;

namespace orvo {

// What the send-media dialog needs from the chat list above the kit.
struct SendMediaFileConversationHooks {
    // Makes the section listing the conversations that can receive the file,
    // titled `title`, for a fresh dialog: it calls `onConversation` with a pressed
    // conversation's uuid and `onNew` for its new-conversation action.
    std::function<QWidget*(const QString& title, std::function<void(const QString& uuid)> onConversation,
                           std::function<void()> onNew)>
        buildSection;
    // Lets the user pick a contact; none when nothing was picked.
    std::function<Task<std::optional<qint64>>(Navigator&)> pickContact;
    // Opens the conversation with the file ready to send.
    std::function<void(Navigator&, const QString& uuid)> openConversation;
    // Starts a conversation with the contact carrying the file (or offers the
    // contact's active conversations first).
    std::function<void(Navigator&, qint64 contactId)> createChatWithContact;
};

// The picker of the conversation a media file is sent to. Each dialog builds
// its own section and state; nothing is carried from one showing to the next.
class SendMediaFileConversationDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"CreateNewConversationModal"};
    SendMediaFileConversationDialog(Navigator& navigator, std::optional<QString> pageInitialRoute,
                                    SendMediaFileConversationHooks hooks, QWidget* parent = nullptr);

    // Pushes the modal page "CreateNewConversationModal" with {"mediaFile": the
    // file's short map}; completes when that route is gone.
    static Task<> show(Navigator& navigator, Json mediaFileShortMap, std::optional<QString> pageInitialRoute,
                       SendMediaFileConversationHooks hooks);

    void bindRoute(const RoutePtr& route) { m_route = route; }
    QWidget* section() const { return m_section; }
    QAbstractButton* cancelButton() const { return m_cancel; }

private:
    void conversationPressed(const QString& uuid);
    void newConversationPressed();

    QPointer<Navigator> m_navigator;
    std::optional<QString> m_pageInitialRoute;
    SendMediaFileConversationHooks m_hooks;
    std::weak_ptr<Route> m_route;
    QWidget* m_section = nullptr;
    QAbstractButton* m_cancel = nullptr;
};

} // namespace orvo
