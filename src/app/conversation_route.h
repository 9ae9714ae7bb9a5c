#pragma once

#include "app/conversation_route_cubit.h"
#include "foundation/async/subscription.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace orvo {

class Navigator;

// The "ConversationScreen" route: its arguments carry ids only (the conversation's uuid,
// the message to scroll to, the file to attach), so the page's holder looks them up and
// the page then shows the conversation built by `build`. A conversation that is not
// stored closes the route again. `build` is given how the conversation closes its route.
class ConversationRoutePage : public QWidget {
    Q_OBJECT
public:
    using Build = std::function<QWidget*(const OpenedConversation& opened, std::function<void()> close)>;

    ConversationRoutePage(std::unique_ptr<ConversationRouteCubit> cubit, Build build, Navigator& navigator,
                          QWidget* parent = nullptr);
    ~ConversationRoutePage() override;

    // The conversation's view once it is loaded, else null.
    QWidget* conversation() const { return m_conversation; }

private:
    void render(const ConversationRouteState& state);
    void closeRoute();

    std::unique_ptr<ConversationRouteCubit> m_cubit;
    Build m_build;
    Navigator& m_navigator;
    QPointer<QWidget> m_conversation;
    Subscription m_subscription;
};

} // namespace orvo
