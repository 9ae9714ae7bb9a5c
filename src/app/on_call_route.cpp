/*
 * Shows the details of one on-call group inside a page. The constructor subscribes render() before
 * it starts the load, and render() acts on the first loaded state alone: it either removes the
 * route or builds the details into the page's layout.
 */
#include "app/on_call_route.h"

#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/navigation/navigator.h"

#include <QVBoxLayout>

namespace orvo {

OnCallRoutePage::OnCallRoutePage(std::unique_ptr<OnCallRouteCubit> cubit, OnCallDetails::Options options,
                                 Navigator& navigator, QWidget* parent)
    : QWidget(parent)
    , m_cubit(std::move(cubit))
    , m_options(std::move(options))
    , m_navigator(navigator) {
    setObjectName(QStringLiteral("OnCallRoutePage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_options.ownRoute = true;
    m_subscription = m_cubit->listen([this](const OnCallRouteState& state) { render(state); });
    runDetached(m_cubit->load(), QStringLiteral("Opening the on-call group's details failed"));
}

OnCallRoutePage::~OnCallRoutePage() {
    // Ends first, because the callback captures this and reads members that are about to go.
    m_subscription.cancel();
    retire(std::move(m_cubit));
}

void OnCallRoutePage::render(const OnCallRouteState& state) {
    if (!state.loaded || m_shown) {
        return;
    }
    // Set before either branch, so a later state can neither remove the route again nor build from
    // m_options after they were moved out.
    m_shown = true;
    if (!state.group) {
        AppLog::warn(QStringLiteral("The on-call group of the route is not stored: the route closes"));
        m_navigator.removeRouteOf(this);
        return;
    }
    const OnCallGroupEntity& group = *state.group;
    QWidget* details = m_navigator.buildInPlace(QStringLiteral("OnCallDetails"), [&]() -> QWidget* {
        return new OnCallDetails(group, m_navigator, std::move(m_options), this);
    });
    // Null when the built widget is of another type; that widget is still laid out.
    m_details = qobject_cast<OnCallDetails*>(details);
    if (details != nullptr) {
        layout()->addWidget(details);
    }
}

} // namespace orvo
