#pragma once

#include "database/entities/group_entities.h"
#include "features/contacts/on_call_views.h"
#include "foundation/async/subscription.h"
#include "ui/navigation/navigator.h"

#include <QWidget>

#include <functional>
#include <memory>

class QCalendarWidget;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace orvo {

class Navigator;
class OnCallEventsCubit;
class OnCallOverrideCubit;

// The details of one on-call group: a calendar marking every day with a shift, the
// members on call on the selected day with their times, roles and notes, the warning
// when nobody is on call now, the day's notes, and the start-conversation button.
class OnCallDetails : public QWidget {
    Q_OBJECT
public:
    struct Options {
        OnCallViewContext members;
        // Starts a conversation with the group; without one the button is not offered.
        std::function<void(const OnCallGroupEntity&)> startConversation;
        // Opens the group's own details.
        std::function<void(const OnCallGroupEntity&)> openGroupDetails;
        // Shown as a route of its own: the frame offers the way back.
        bool ownRoute = false;
    };
    OnCallDetails(OnCallGroupEntity group, Navigator& navigator, Options options, QWidget* parent = nullptr);
    ~OnCallDetails() override;

    QCalendarWidget* calendar() const { return m_calendar; }
    OnCallOverrideCubit& overrides() const { return *m_overrides; }
    OnCallEventsCubit& events() const { return *m_events; }
    // Null when the view has no way to start a conversation; hidden while the group allows none.
    QWidget* startConversationButton() const { return m_start; }
    QToolButton* groupDetailsButton() const { return m_groupDetails; }
    QWidget* daySection() const { return m_day; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The start button's distance from the body's foot.
    static constexpr int kStartMargin = 16;

    void renderCalendar();
    void renderDay();
    void placeStart();
    void pressStart();

    Navigator& m_navigator;
    Options m_options;
    std::unique_ptr<OnCallEventsCubit> m_events;
    std::unique_ptr<OnCallOverrideCubit> m_overrides;
    QCalendarWidget* m_calendar;
    QProgressBar* m_calendarLoading;
    QWidget* m_day = nullptr;
    QVBoxLayout* m_dayHost;
    QWidget* m_start = nullptr;
    QWidget* m_body = nullptr; // the start button floats over it
    QToolButton* m_groupDetails = nullptr;
    bool m_busy = false;
    std::vector<QDate> m_marked;
    Subscription m_eventsState;
    Subscription m_overridesState;
};

// The notes of a day's dated exceptions.
struct NotesModal {
    static constexpr RouteName kRoute{"NotesModal"};
    static void show(Navigator& navigator, QStringList notes, const QDateTime& date);
};

} // namespace orvo
