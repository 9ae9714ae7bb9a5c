#pragma once

#include "foundation/async/task.h"
#include "foundation/async/task_scope.h"

#include <QString>

#include <exception>
#include <functional>
#include <vector>

namespace orvo {

// What every state holder shares: its type name, the close chain of the mixins
// applied to it, the error hook, and the scope its coroutines run in.
//
// Each coroutine of a holder starts with `auto guard = enterScope();`: while it runs,
// `close()` waits for it, so whoever awaits the close may free the holder. Freeing a
// holder while one of them is suspended is a use after free waiting to happen: the
// destructor logs it, and aborts under the unit tests. Hand a holder that a widget
// owns to `retire` (state/retire.h) rather than freeing it in a destructor.
class StateHolderBase {
public:
    StateHolderBase();
    StateHolderBase(const StateHolderBase&) = delete;
    StateHolderBase& operator=(const StateHolderBase&) = delete;
    virtual ~StateHolderBase();

    // The runtime type's unqualified name ("ChatsCubit").
    QString typeName() const;
    // The holder's text form in log lines ("Instance of 'ChatsCubit'").
    virtual QString toString() const;

    // Refuses new coroutines, runs the close operations of the applied mixins in the
    // reverse order of their application, closes the holder itself, then completes once
    // its running coroutines have ended. Closing twice is harmless; each close waits.
    virtual Task<> close();
    bool isClosed() const { return m_closed; }
    // The holder's coroutines still running (suspended).
    int runningTasks() const { return m_tasks.active(); }

    // Logs an error raised inside the holder: "Error occurred in <Type>.".
    void addError(std::exception_ptr error, const QString& stackTrace = {}) const;

protected:
    // The guard each of the holder's coroutines takes at its start and keeps to its end.
    // Throws a StateError once the holder is closing: no work starts on a holder going away.
    [[nodiscard]] TaskScope::Guard enterScope();
    // Awaits `task` unless the holder starts closing first, so that a close need not wait
    // for a server: then it returns at once and the task runs on to its end on its own (it
    // must not touch the holder), a failure then logged with `failure`.
    Task<> unlessClosing(Task<> task, QString failure);

    // Called by each mixin as it is applied (in its constructor).
    void addCloseStep(std::function<void()> step);
    // The holder's own close, after the mixins' steps.
    virtual void closeHolder() { m_closed = true; }

private:
    std::vector<std::function<void()>> m_closeSteps;
    bool m_closed = false;
    TaskScope m_tasks;

    friend class MixinHost;
};

// Lets mixins register close steps on the host they are applied to.
class MixinHost {
public:
    static void addCloseStep(StateHolderBase& host, std::function<void()> step) {
        host.addCloseStep(std::move(step));
    }
};

} // namespace orvo
