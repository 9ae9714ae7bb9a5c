#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <vector>

namespace orvo {

// What every state holder shares: its type name, the close chain of the mixins
// applied to it, and the error hook.
class StateHolderBase {
public:
    StateHolderBase() = default;
    StateHolderBase(const StateHolderBase&) = delete;
    StateHolderBase& operator=(const StateHolderBase&) = delete;
    virtual ~StateHolderBase() = default;

    // The runtime type's unqualified name ("ChatsCubit").
    QString typeName() const;
    // The holder's text form in log lines ("Instance of 'ChatsCubit'").
    virtual QString toString() const;

    // Runs the close operations of the applied mixins in the reverse order of
    // their application, then closes the holder itself. Closing twice is harmless.
    virtual QCoro::Task<> close();
    bool isClosed() const { return m_closed; }

    // Logs an error raised inside the holder: "Error occurred in <Type>.".
    void addError(std::exception_ptr error, const QString& stackTrace = {}) const;

protected:
    // Called by each mixin as it is applied (in its constructor).
    void addCloseStep(std::function<void()> step);
    // The holder's own close, after the mixins' steps.
    virtual void closeHolder() { m_closed = true; }

private:
    std::vector<std::function<void()>> m_closeSteps;
    bool m_closed = false;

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
