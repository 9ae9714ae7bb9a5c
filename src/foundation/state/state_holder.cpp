#include "foundation/state/state_holder.h"

#include "foundation/state/retire.h"

#include "foundation/async/detached.h"

#include "foundation/errors/argument_error.h"
#include "foundation/errors/error_text.h"
#include "foundation/log/app_log.h"

#include <QtGlobal>

namespace orvo {

StateHolderBase::StateHolderBase()
    : m_tasks(QStringLiteral("The state holder is closed")) {}

StateHolderBase::~StateHolderBase() {
    if (m_tasks.active() == 0) {
        return;
    }
    // A suspended coroutine of this holder would resume on freed memory and write into
    // whatever lives there now (a store's rows, a key): ending the process here, with the
    // reason in the log, is the smaller harm, in the tests and in the running client alike.
    const QString message = QStringLiteral("A state holder was destroyed with ") +
                            QString::number(m_tasks.active()) +
                            QStringLiteral(" of its coroutines still running; await its close first");
    AppLog::fatal(message);
    qFatal("%s", qPrintable(message));
}

QString StateHolderBase::typeName() const {
    return typeNameOf(typeid(*this));
}

QString StateHolderBase::toString() const {
    return QStringLiteral("Instance of '") + typeName() + QLatin1Char('\'');
}

UnscopedTask<> StateHolderBase::close() {
    // Starts at once: no guard is handed out from here on.
    Task<> drained = m_tasks.close();
    if (!m_closed) {
        auto steps = std::exchange(m_closeSteps, {});
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            try {
                (*it)();
            } catch (...) {
                addError(std::current_exception());
            }
        }
        closeHolder();
    }
    // The holder is not touched after this wait: the caller may free it once it ends.
    co_await std::move(drained);
}

TaskScope::Guard StateHolderBase::enterScope() {
    if (m_tasks.isClosed()) {
        throw StateError(typeName() + QStringLiteral(" is closed"));
    }
    return m_tasks.enter();
}

UnscopedTask<> StateHolderBase::unlessClosing(Task<> task, QString failure) {
    Completion<> first;
    runDetached(
        [](Task<> work, Completion<> done) -> Task<> {
            try {
                co_await std::move(work);
                done.complete();
            } catch (...) {
                // The caller gets it when it still waits; otherwise it is logged here.
                if (!done.completeError(std::current_exception())) {
                    throw;
                }
            }
        }(std::move(task), first),
        failure);
    runDetached(
        [](Completion<> closing, Completion<> done) -> Task<> {
            co_await closing;
            done.complete();
        }(m_tasks.closing(), first),
        failure);
    co_await first;
}

void StateHolderBase::addError(std::exception_ptr error, const QString& stackTrace) {
    onError(std::move(error), stackTrace);
}

void StateHolderBase::onError(std::exception_ptr error, const QString& stackTrace) {
    AppLog::error(QStringLiteral("Error occurred in ") + typeName() + QLatin1Char('.'), error, stackTrace);
}

void StateHolderBase::runHandler(Task<> handler, QString failure) {
    // Not one of the holder's own coroutines: a closed holder refuses those, and the
    // handler's failure must still be seen. The holder outlives the handler's end, which
    // resumes this at once, before a close waiting for that handler can go on.
    runDetached(
        [](StateHolderBase* holder, Task<> running) -> Task<> {
            std::exception_ptr failed;
            try {
                co_await std::move(running);
            } catch (...) {
                failed = std::current_exception();
            }
            if (failed && holder->isClosed()) {
                std::rethrow_exception(failed);
            }
            if (failed) {
                holder->addError(failed);
            }
        }(this, std::move(handler)),
        std::move(failure));
}

void StateHolderBase::addCloseStep(std::function<void()> step) {
    m_closeSteps.push_back(std::move(step));
}

namespace {
int g_retiring = 0;
} // namespace

int holdersRetiring() {
    return g_retiring;
}

detail::RetiringMark::RetiringMark() {
    ++g_retiring;
}

detail::RetiringMark::~RetiringMark() {
    --g_retiring;
}

} // namespace orvo
