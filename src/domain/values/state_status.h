#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace orvo {

// Where a state's last load stands.
enum class StateStatus { initial, request, success, failure };

// The progress of a long operation inside a state.
enum class StateStatusProcess { initial, request, process, success };

inline bool isRequestOrProcess(StateStatusProcess status) {
    return status == StateStatusProcess::request || status == StateStatusProcess::process;
}

// What a failed state shows: translation keys of its title and message, and
// the failure behind it.
struct StateStatusDescriptor {
    QString title;
    QString message;
    std::optional<QString> details;
    std::exception_ptr error;
    std::optional<QString> stackTrace;

    bool isEmpty() const { return title.isEmpty() && message.isEmpty(); }
    bool operator==(const StateStatusDescriptor&) const = default;
};

} // namespace orvo
