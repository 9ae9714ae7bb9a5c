#pragma once

#include "features/visit_path/visit_sos_state.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

namespace orvo {

// The distress (SOS) flag of a clocked-in user and the last known position. A change
// is shown at once, sent as a tracker event and stored under visitPathDistressMode;
// a failed send or write takes it back. Keeps its state across sign-out.
class VisitPathSOSCubit : public Cubit<VisitSOSState> {
public:
    VisitPathSOSCubit();

    // Ignored while a change is being sent.
    Task<> sendSos(bool distress, double latitude, double longitude);
    void updateLocationPosition(double latitude, double longitude);
    // Distress on without sending or storing (restored at sign-in).
    void setDistressMode();
};

} // namespace orvo
