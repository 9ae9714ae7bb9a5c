#pragma once

#include "app/on_call_route_cubit.h"
#include "features/contacts/on_call_details.h"
#include "foundation/async/subscription.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace orvo {

class Navigator;

// The "OnCallGroupDetails" route: its argument "orvoId" names the group, which the page's
// holder reads from the contacts database; a group that is not stored closes the route again.
class OnCallRoutePage : public QWidget {
    Q_OBJECT
public:
    OnCallRoutePage(std::unique_ptr<OnCallRouteCubit> cubit, OnCallDetails::Options options,
                    Navigator& navigator, QWidget* parent = nullptr);
    ~OnCallRoutePage() override;

    // The group's details once it is read, else null.
    OnCallDetails* details() const { return m_details; }

private:
    void render(const OnCallRouteState& state);

    std::unique_ptr<OnCallRouteCubit> m_cubit;
    OnCallDetails::Options m_options;
    Navigator& m_navigator;
    QPointer<OnCallDetails> m_details;
    bool m_shown = false;
    Subscription m_subscription;
};

} // namespace orvo
