#pragma once

#include "domain/json/json.h"
#include "features/chat_list/chats_provider.h"
#include "foundation/async/task.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace orvo {

class Navigator;

// The "ConversationScreen" route: its arguments carry ids only (the conversation's uuid,
// the message to scroll to, the file to attach), so the page looks them up in the user
// database and then shows the conversation built by `build`. A conversation that is not
// stored closes the route again. `build` is given how the conversation closes its route.
class ConversationRoutePage : public QWidget {
    Q_OBJECT
public:
    using Build = std::function<QWidget*(const OpenedConversation& opened, std::function<void()> close)>;

    ConversationRoutePage(Json arguments, Build build, Navigator& navigator, QWidget* parent = nullptr);

    // The conversation's view once it is loaded, else null.
    QWidget* conversation() const { return m_conversation; }

private:
    Task<> load(Json arguments);
    void closeRoute();

    Build m_build;
    Navigator& m_navigator;
    QPointer<QWidget> m_conversation;
};

} // namespace orvo
