// The day's visits model against Qt's model checker, through a reload and a refresh.
#include "features/visit_path/visit_path_screen_context.h"
#include "features/visit_path/widgets/visit_path_visit_item.h"
#include "features/visit_path/widgets/visit_schedules_list.h"
#include "support/model_contract.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// Each step pairs a label and a change to the model with the row count expected after it: 3, 3, 1,
// 0, 0. All of them act on the one model, so order matters: the refresh with 2 needs the three
// visits loaded just before it.
TEST(VisitPathModels, TheDaysVisitsReloadAndRefreshInStep) {
    ScheduleLocations locations(std::make_shared<NoGeocoder>());
    VisitSchedulesModel model(locations);
    const auto day = [](int count) {
        std::vector<VisitScheduleEntity> out(static_cast<std::size_t>(count));
        const QDateTime start = QDateTime::currentDateTime();
        for (int i = 0; i < count; ++i) {
            auto& visit = out[std::size_t(i)];
            visit.id = i + 1;
            visit.patientName = QStringLiteral("Patient %1").arg(i);
            visit.address = QStringLiteral("%1 Main St").arg(i);
            // Visits begin an hour apart and last 30 minutes, so none overlap: for i = 2 the start
            // is 7200 seconds after the shared base time and the end 9000.
            visit.expectedStartTime = start.addSecs(3600 * i);
            visit.expectedEndTime = start.addSecs(3600 * i + 1800);
        }
        return out;
    };
    checkModelContract(model,
                       {{"the day", [&] { model.setSchedules(day(3)); }, 3},
                        {"a visit starts here",
                         [&] {
                             GeoPosition here;
                             here.latitude = 52.4;
                             here.longitude = 16.9;
                             // The refresh must leave the number of rows alone, so three are still
                             // expected.
                             model.refresh(2, here);
                         },
                         3},
                        {"another day", [&] { model.setSchedules(day(1)); }, 1},
                        {"no visits", [&] { model.setSchedules({}); }, 0},
                        {"refresh of nothing", [&] { model.refresh(std::nullopt, std::nullopt); }, 0}});
}

} // namespace
} // namespace orvo::test
