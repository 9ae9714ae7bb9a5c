#include "foundation/state/state_holder.h"

#include "foundation/errors/error_text.h"
#include "foundation/log/app_log.h"

namespace orvo {

QString StateHolderBase::typeName() const {
    return typeNameOf(typeid(*this));
}

QString StateHolderBase::toString() const {
    return QStringLiteral("Instance of '") + typeName() + QLatin1Char('\'');
}

QCoro::Task<> StateHolderBase::close() {
    if (m_closed) {
        co_return;
    }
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

void StateHolderBase::addError(std::exception_ptr error, const QString& stackTrace) const {
    AppLog::error(QStringLiteral("Error occurred in ") + typeName() + QLatin1Char('.'), error, stackTrace);
}

void StateHolderBase::addCloseStep(std::function<void()> step) {
    m_closeSteps.push_back(std::move(step));
}

} // namespace orvo
