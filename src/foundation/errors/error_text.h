#pragma once

#include <QString>

#include <exception>
#include <typeinfo>

namespace orvo {

// The unqualified, demangled name of a type ("ChatsCubit" for orvo::ChatsCubit).
QString typeNameOf(const std::type_info& type);

template <typename T> QString typeNameOf(const T& value) {
    return typeNameOf(typeid(value));
}

// The usual text form of a caught error: `toString()` of our typed exceptions,
// `what()` of other standard exceptions, a fixed text for anything else.
QString errorText(const std::exception_ptr& error);
QString errorText(const std::exception& error);

// The type name of a caught error's dynamic type ("unknown" for non-standard throws).
QString errorTypeName(const std::exception_ptr& error);

// Whether a caught error is an E (or derives from it); false for an empty pointer.
template <typename E> bool exceptionIs(const std::exception_ptr& error) {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace orvo
