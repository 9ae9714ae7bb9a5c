/*
 * Turns exceptions of unknown type into text and type names for people and logs. An exception_ptr
 * cannot be inspected directly, so it is rethrown and sorted by catch clauses, with fixed texts
 * for null and for unrecognised types.
 */
#include "foundation/errors/error_text.h"

#include "foundation/errors/exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace orvo {

// The text is kept in the exception so that the returned pointer outlives the call; the next call
// to what() rewrites it. Building it may throw, and this function must not, hence the fixed
// fallback.
const char* Exception::what() const noexcept {
    try {
        m_what = toString().toStdString();
    } catch (...) {
        return "orvo::Exception";
    }
    return m_what.c_str();
}

QString typeNameOf(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates with malloc, so the result must go back through free.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : type.name());
    // Drop template arguments before looking for the last scope separator.
    const qsizetype templateStart = name.indexOf(QLatin1Char('<'));
    const QString head = templateStart >= 0 ? name.left(templateStart) : name;
    const qsizetype scope = head.lastIndexOf(QLatin1String("::"));
    // The cut is applied to the full name, so template arguments stay: "orvo::Box<std::string>"
    // becomes "Box<std::string>".
    return scope >= 0 ? name.mid(scope + 2) : name;
}

QString errorText(const std::exception& error) {
    if (const auto* typed = dynamic_cast<const Exception*>(&error)) {
        return typed->toString();
    }
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr& error) {
    if (!error) {
        return QStringLiteral("null");
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (const QString& text) {
        return text;
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString errorTypeName(const std::exception_ptr& error) {
    if (!error) {
        return QStringLiteral("Null");
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return typeNameOf(typeid(e));
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace orvo
