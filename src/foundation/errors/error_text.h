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

} // namespace orvo
