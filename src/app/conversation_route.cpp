/*
 * Shows a stored conversation on a page of its own, driven by the route's cubit. The constructor
 * subscribes and starts the lookup, render() turns a loaded state into the conversation's view,
 * and a missing conversation or a null view ends in closeRoute(). While a view stands, further
 * states change nothing.
 */
#include "app/conversation_route.h"

#include "features/app_services/app_routes.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/navigation/navigator.h"

#include <QVBoxLayout>

namespace orvo {

ConversationRoutePage::ConversationRoutePage(std::unique_ptr<ConversationRouteCubit> cubit, Build build,
                                             Navigator& navigator, QWidget* parent)
    : QWidget(parent)
    , m_cubit(std::move(cubit))
    , m_build(std::move(build))
    , m_navigator(navigator) {
    setObjectName(QStringLiteral("ConversationRoutePage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Subscribed before load() starts, so the state it emits finds render() listening.
    m_subscription = m_cubit->listen([this](const ConversationRouteState& state) { render(state); });
    runDetached(m_cubit->load(), QStringLiteral("Opening the conversation route failed"));
}

ConversationRoutePage::~ConversationRoutePage() {
    // Cancelled first: no state may reach render() on a page being destroyed.
    m_subscription.cancel();
    retire(std::move(m_cubit));
}

void ConversationRoutePage::render(const ConversationRouteState& state) {
    if (!state.loaded || m_conversation) {
        return;
    }
    if (!state.opened) {
        AppLog::warn(QStringLiteral("The conversation of the route is not stored: the route closes"));
        closeRoute();
        return;
    }
    QPointer<ConversationRoutePage> self(this);
    // Holds the page weakly: by the time the queued call runs, the route may already be gone.
    const auto close = [self] {
        // Queued: the close may come from inside the conversation's own holders.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) {
                    self->closeRoute();
                }
            },
            Qt::QueuedConnection);
    };
    // A conversation that cannot be built shows the failure page in its place.
    const OpenedConversation& opened = *state.opened;
    m_conversation =
        m_navigator.buildInPlace(routes::kConversationScreen.name(), [&] { return m_build(opened, close); });
    if (!m_conversation) {
        closeRoute();
        return;
    }
    // The layout makes the page the view's parent, so the view is deleted with it.
    layout()->addWidget(m_conversation);
}

void ConversationRoutePage::closeRoute() {
    m_navigator.removeRouteOf(this);
}

} // namespace orvo
