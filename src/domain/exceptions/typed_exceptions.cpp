/*
 * Holds the constructors and texts of the two exceptions that wrap another error. The start-up one
 * prints the wrapped error's own text, the database one just its type name, so the cause's details
 * must be read through cause().
 */
#include "domain/exceptions/typed_exceptions.h"

#include "foundation/errors/error_text.h"

namespace orvo {

AppInitException::AppInitException(std::exception_ptr error, ResetAction resetAction, QString stackTrace)
    : m_error(std::move(error))
    , m_resetAction(std::move(resetAction))
    , m_stackTrace(std::move(stackTrace)) {}

QString AppInitException::toString() const {
    return QStringLiteral("AppInitException: ") + errorText(m_error);
}

DatabaseServiceException::DatabaseServiceException(std::exception_ptr cause)
    : m_cause(std::move(cause)) {}

QString DatabaseServiceException::toString() const {
    return errorTypeName(m_cause) + QStringLiteral(": Database service exception occurred");
}

} // namespace orvo
