#include "features/visit_path/visit_path_holders.h"

#include "features/visit_path/modals/visit_path_clock_out_reminder_modal.h"
#include "foundation/async/detached.h"
#include "ui/navigation/navigator.h"

#include <QPointer>

#include <algorithm>

namespace orvo {

namespace {

// Whether a route other than a toast lies above the first one.
bool coveredAboveFirst(const Navigator& navigator) {
    const auto& routes = navigator.routes();
    return std::any_of(routes.begin() + std::min<std::ptrdiff_t>(1, std::ssize(routes)), routes.end(),
                       [](const RoutePtr& route) { return route->kind != RouteKind::toast; });
}

} // namespace

VisitPathHolders::VisitPathHolders(std::shared_ptr<BackgroundLocationService> backgroundLocation,
                                   std::unique_ptr<VisitPathReminderNotifications> notifications)
    : m_notifications(std::move(notifications))
    , m_clockIn(m_sos)
    , m_reminder(*m_notifications)
    , m_visitPath(m_clockIn, m_reminder, m_schedule, m_sos, std::move(backgroundLocation)) {}

std::unique_ptr<VisitPathHolders> VisitPathHolders::createDefault() {
    return std::make_unique<VisitPathHolders>(BackgroundLocationService::createDefault(),
                                              std::make_unique<DesktopVisitPathReminderNotifications>());
}

VisitPathReminderCubit& VisitPathHolders::reminder() {
    if (m_reminderLoadedSession != m_reminder.session()) {
        m_reminderLoadedSession = m_reminder.session();
        // Waiters from an earlier session keep the signal of their own restore.
        m_reminderRestored = Completion<>();
        runDetached(
            [](VisitPathReminderCubit& reminder, Completion<> restored) -> Task<> {
                try {
                    co_await reminder.load();
                } catch (...) {
                    restored.complete();
                    throw;
                }
                restored.complete();
            }(m_reminder, m_reminderRestored),
            QStringLiteral("Failed to restore reminder state"));
    }
    return m_reminder;
}

Task<> VisitPathHolders::homeStarted(Navigator& navigator) {
    const QPointer<const QObject> alive(&m_lifetime);
    QPointer<Navigator> context(&navigator);
    // The home's own screens (the active-visit bar's reminder) may have started the restore
    // already: until it ends the reminder reads as not due, so wait for it either way.
    reminder();
    const Completion<> restored = m_reminderRestored;
    co_await restored;
    if (!alive || !context || m_reminder.isReminderValid()) {
        co_return;
    }
    // The dialog goes over the home itself: the routes that led here (the sign-in pages, a
    // first-run step) are popped or closed first, and a pop of them must not take it along.
    while (alive && context && coveredAboveFirst(*context)) {
        Completion<> changed;
        const QMetaObject::Connection onChange = QObject::connect(
            context.data(), &Navigator::routesChanged, [changed]() mutable { changed.complete(); });
        const QMetaObject::Connection onGone = QObject::connect(context.data(), &QObject::destroyed,
                                                                [changed]() mutable { changed.complete(); });
        co_await changed;
        QObject::disconnect(onChange);
        QObject::disconnect(onGone);
    }
    if (alive && context && !m_reminder.isReminderValid()) {
        co_await VisitPathClockOutReminderModal::show(*context, m_reminder, alive);
    }
}

Task<> VisitPathHolders::close() {
    co_await m_visitPath.close();
    co_await m_reminder.close();
    co_await m_schedule.close();
    co_await m_clockIn.close();
    co_await m_sos.close();
}

} // namespace orvo
