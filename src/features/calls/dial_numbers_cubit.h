#pragma once

#include "database/entities/individual_entity.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace orvo {

struct DialNumbersState {
    // The callback numbers used before; absent until loaded or when none is stored.
    std::optional<QStringList> usedNumbers;

    bool operator==(const DialNumbersState&) const = default;
};

// The stored numbers behind the dial dialogs: the callback numbers used before and the
// contacts a typed number finds. One per dialog.
class DialNumbersCubit : public Cubit<DialNumbersState> {
public:
    DialNumbersCubit()
        : Cubit(DialNumbersState{}) {}

    Task<> loadUsedNumbers();
    // Keeps `number` among the used callback numbers.
    Task<> rememberUsedNumber(QString number);
    // The stored contacts whose mobile number holds `digits`.
    Task<std::vector<IndividualEntity>> searchContacts(QString digits);
};

} // namespace orvo
