#pragma once

#include "database/entities/individual_entity.h"
#include "domain/values/state_status.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <memory>
#include <optional>

namespace orvo {

struct QuickAssistedCallState {
    StateStatus status = StateStatus::initial;
    std::optional<IndividualEntity> calleeContact;
    std::optional<QString> callbackNumber;
    QString calleeNumber;
    std::optional<QString> error;

    bool operator==(const QuickAssistedCallState&) const = default;
};

// One assisted-call request: the callee's stored contact, the chosen callback number,
// and the request the service turns into a phone call between the two. One per dialog.
class QuickAssistedCallCubit : public Cubit<QuickAssistedCallState> {
public:
    explicit QuickAssistedCallCubit(QString calleeNumber);
    ~QuickAssistedCallCubit() override;

    // The given contact, else the first active individual whose number holds the digits.
    Task<> init(std::optional<IndividualEntity> contact);
    void setCallbackNumber(QString number);
    // Never throws: every failure ends as status failure (an HTTP error with its reply's text).
    Task<> requestOrvoAssistedCall();
};

} // namespace orvo
