#pragma once

#include "domain/values/optional.h"
#include "foundation/state/cubit.h"

#include <optional>

namespace orvo {

// The answer of a dialog or sheet: empty until the content gives one.
template <typename T> struct PopupResultState {
    Optional<T> result;
    bool operator==(const PopupResultState&) const = default;
};

// Carries the answer of a dialog or sheet back to whoever opened it: the content
// calls `setResult`, the opener's listener closes the popup on that state and
// passes the value on. A null answer is the empty state, which still goes out as
// the holder's first emission.
template <typename T> class PopupResultCubit : public Cubit<PopupResultState<T>> {
public:
    PopupResultCubit()
        : Cubit<PopupResultState<T>>(PopupResultState<T>{}) {}

    void setResult(std::optional<T> value) {
        this->emit(PopupResultState<T>{toOptionalNull(std::move(value))});
    }
};

} // namespace orvo
