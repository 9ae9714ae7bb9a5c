#include "features/visit_path/visit_path_holders.h"

#include "features/visit_path/modals/visit_path_clock_out_reminder_modal.h"
#include "foundation/async/detached.h"

#include <QPointer>

namespace orvo {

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
    if (!m_reminderLoaded) {
        m_reminderLoaded = true;
        runDetached(m_reminder.load(), QStringLiteral("Failed to restore reminder state"));
    }
    return m_reminder;
}

Task<> VisitPathHolders::homeStarted(Navigator& navigator) {
    const QPointer<const QObject> alive(&m_lifetime);
    QPointer<Navigator> context(&navigator);
    const bool firstUse = !m_reminderLoaded;
    m_reminderLoaded = true;
    if (firstUse) {
        co_await m_reminder.load();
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
